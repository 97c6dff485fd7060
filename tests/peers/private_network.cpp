// unshare(2) with the caller's own user and group ids mapped onto themselves, loopback brought
// up with an interface ioctl, and bind mounts over the files in /etc in the private mount
// namespace.
#include "peers/private_network.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace parlune::peers {
namespace {

std::unexpected<std::string> failure(const std::string& what) {
  return std::unexpected(what + ": " + std::strerror(errno));
}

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
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ioctl(socket_fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags |= IFF_UP;
  up = up && ioctl(socket_fd, SIOCSIFFLAGS, &request) == 0;
  const int saved = errno;
  close(socket_fd);
  errno = saved;
  if (!up) return failure("bringing up lo");
  return {};
}

}  // namespace

std::expected<void, std::string> enter_private_network(const PrivateNetwork& network,
                                                       const std::filesystem::path& folder) {
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET) != 0) return failure("unshare");
  if (!write_text("/proc/self/setgroups", "deny") ||
      !write_text("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
      !write_text("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
    return failure("mapping the user and group ids");
  }
  if (auto up = bring_up_loopback(); !up) return up;
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return failure("making the mounts private");

  std::string hosts_text = "127.0.0.1 localhost\n::1 localhost\n";
  for (const auto& [name, address] : network.hosts) hosts_text += address + " " + name + "\n";
  std::vector<std::pair<std::string, std::string>> etc_files = {{"hosts", hosts_text}};
  if (network.name_server_on_loopback) {
    // Long waits and many tries: a lookup there outlasts every limit under test by far.
    etc_files.emplace_back("resolv.conf", "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n");
    etc_files.emplace_back("nsswitch.conf", "hosts: files dns\n");
  }
  for (const auto& [name, text] : etc_files) {
    const auto target = "/etc/" + name;
    if (!write_text(folder / name, text))
      return std::unexpected("cannot write " + (folder / name).string());
    if (mount((folder / name).c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
      return failure("mounting " + target);
  }
  if (network.only_trusted_ca) {
    std::error_code error;
    std::filesystem::create_directories(folder / "certs", error);
    if (error || !write_text(folder / "certs/ca-certificates.crt", *network.only_trusted_ca))
      return std::unexpected("cannot write the certificates in " + folder.string());
    if (mount((folder / "certs").c_str(), "/etc/ssl/certs", nullptr, MS_BIND, nullptr) != 0)
      return failure("mounting /etc/ssl/certs");
  }
  return {};
}

int run_tests_in_private_network(int argc, char** argv, const PrivateNetwork& network) {
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  char pattern[] = "/tmp/parlune-network-XXXXXX";
  const std::filesystem::path folder = mkdtemp(pattern);
  auto entered = enter_private_network(network, folder);
  if (!entered) {
    std::fprintf(stderr, "cannot enter the private network: %s\n", entered.error().c_str());
    return 1;
  }
  const int result = RUN_ALL_TESTS();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return result;
}

}  // namespace parlune::peers
