// The generator is getrandom(2) on the kernel's pool; it blocks only until the pool is first
// seeded at boot, and short reads (possible above 256 bytes or after a signal) are continued.
#include "parlune/random/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace parlune::random {

std::expected<void, std::string> fill_random(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string(std::strerror(errno)));
    }
    filled += static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace parlune::random
