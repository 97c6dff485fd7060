// unshare(2) with the caller's own user and group ids mapped onto themselves, loopback brought
// up with an interface ioctl, and two bind mounts in the private mount namespace.
#include "private_network.hpp"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace parlune::desktop {
namespace {

// Moves the calling process into new namespaces in a fixed order: id maps first, then loopback,
// mount propagation, the files, and the bind mounts over the system paths. A failed step returns
// at once with a message, and earlier steps are not undone. Messages built from errno must be made
// before another call can change it.
std::unexpected<std::string> failure(const std::string& what) {
  return std::unexpected(what + ": " + std::strerror(errno));
}

// The text is short enough to stay in the stream's buffer until close, so the id maps reach the
// kernel in one write, as it requires. The state is read after close because a refused write shows
// up only then.
bool write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

std::expected<void, std::string> bring_up_loopback() {
  const int socket_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socket_fd < 0) return failure("socket");
  ifreq request{};
  // The request starts zeroed and at most IFNAMSIZ - 1 characters are copied, so the name stays
  // terminated.
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  // The current flags are read first so that setting IFF_UP keeps the others.
  bool up = ioctl(socket_fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags |= IFF_UP;
  up = up && ioctl(socket_fd, SIOCSIFFLAGS, &request) == 0;
  // close may change errno, which failure() still has to report.
  const int saved = errno;
  close(socket_fd);
  errno = saved;
  if (!up) return failure("bringing up lo");
  return {};
}

}  // namespace

std::expected<void, std::string> enter_private_network(const std::vector<HostEntry>& hosts,
                                                       const std::string& ca_pem,
                                                       const std::filesystem::path& folder) {
  // The ids are read before unshare, since afterwards they show as the overflow id until a map is
  // written.
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET) != 0) return failure("unshare");
  // An unprivileged process may write gid_map only after setgroups is denied. A map line holds the
  // inside id, the outside id and a count: user 1000 writes "1000 1000 1".
  if (!write_text("/proc/self/setgroups", "deny") ||
      !write_text("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
      !write_text("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
    return failure("mapping the user and group ids");
  }
  if (auto up = bring_up_loopback(); !up) return up;
  // Private propagation keeps the bind mounts below from spreading to other mount namespaces.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return failure("making the mounts private");

  std::error_code error;
  std::filesystem::create_directories(folder / "certs", error);
  std::string hosts_text = "127.0.0.1 localhost\n::1 localhost\n";
  for (const auto& [name, address] : hosts) hosts_text += address + " " + name + "\n";
  if (error || !write_text(folder / "hosts", hosts_text) ||
      !write_text(folder / "certs/ca-certificates.crt", ca_pem)) {
    return std::unexpected("cannot write the namespace's files in " + folder.string());
  }
  if (mount((folder / "hosts").c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
    return failure("mounting /etc/hosts");
  if (mount((folder / "certs").c_str(), "/etc/ssl/certs", nullptr, MS_BIND, nullptr) != 0)
    return failure("mounting /etc/ssl/certs");
  return {};
}

}  // namespace parlune::desktop
