// The private network's /etc/resolv.conf (a file of the test's own, see PrivateNetwork) holding a
// text of the test's while this lives, then what it held. Every write gets a modification time
// of its own, so that each reader of the file (this program's resolver, the C library's) sees it
// as changed however soon one write follows another.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace parlune::net::testing {

class ResolverConfiguration {
 public:
  explicit ResolverConfiguration(std::string_view text) : saved_(read()) { write(text); }
  ~ResolverConfiguration() { write(saved_); }
  ResolverConfiguration(const ResolverConfiguration&) = delete;
  ResolverConfiguration& operator=(const ResolverConfiguration&) = delete;

  static void write(std::string_view text) {
    std::ofstream(PATH, std::ios::trunc | std::ios::binary) << text;
    static long writes = 0;
    const timespec times[2] = {{0, UTIME_OMIT}, {++writes, 0}};
    utimensat(AT_FDCWD, PATH, times, 0);
  }

 private:
  static constexpr const char* PATH = "/etc/resolv.conf";
  static std::string read() {
    std::ostringstream text;
    text << std::ifstream(PATH, std::ios::binary).rdbuf();
    return text.str();
  }
  std::string saved_;
};

}  // namespace parlune::net::testing
