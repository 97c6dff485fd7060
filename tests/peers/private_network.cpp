// unshare(2) with the caller's own user and group ids mapped onto themselves, loopback (and the
// black hole's TUN device) brought up and IPv6 set up with interface and route ioctls, and bind
// mounts over the files in /etc in the private mount namespace (over a private copy of /etc where
// the real one lacks one of them).
#include "peers/private_network.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <net/route.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>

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

bool create_empty_file(const std::string& path) {
  const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  close(fd);
  return true;
}

constexpr const char* BLACK_HOLE_DEVICE = "blackhole0";
constexpr const char* GLOBAL_IPV6 = "2001:db8:1::1";
constexpr std::uint16_t BLACK_HOLE_PREFIX_BITS = 64;

// An ioctl on a fresh socket of `family`; errno tells why it failed.
template <class Request>
bool socket_ioctl(int family, unsigned long operation, Request& request) {
  const int socket_fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socket_fd < 0) return false;
  const bool done = ioctl(socket_fd, operation, &request) == 0;
  const int saved = errno;
  close(socket_fd);
  errno = saved;
  return done;
}

ifreq interface_request(const char* name) {
  ifreq request{};
  std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
  return request;
}

std::expected<void, std::string> bring_up(const char* name) {
  ifreq request = interface_request(name);
  bool up = socket_ioctl(AF_INET, SIOCGIFFLAGS, request);
  request.ifr_flags |= IFF_UP;
  up = up && socket_ioctl(AF_INET, SIOCSIFFLAGS, request);
  if (!up) return failure(std::string("bringing up ") + name);
  return {};
}

std::optional<int> interface_index(const char* name) {
  ifreq request = interface_request(name);
  if (!socket_ioctl(AF_INET, SIOCGIFINDEX, request)) return std::nullopt;
  return request.ifr_ifindex;
}

// The kernel's in6_ifreq, which no C library header declares.
struct Ipv6InterfaceAddress {
  in6_addr address;
  std::uint32_t prefix_bits;
  int interface;
};

std::expected<void, std::string> set_up_ipv6_black_hole() {
  const int tun = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (tun < 0) return failure("opening /dev/net/tun");
  ifreq device = interface_request(BLACK_HOLE_DEVICE);
  device.ifr_flags = IFF_TUN | IFF_NO_PI;
  // Persistent, so that it stays (unread) when this descriptor closes.
  const bool made = ioctl(tun, TUNSETIFF, &device) == 0 && ioctl(tun, TUNSETPERSIST, 1) == 0;
  const int saved = errno;
  close(tun);
  errno = saved;
  if (!made) return failure("making the TUN device");
  if (auto up = bring_up(BLACK_HOLE_DEVICE); !up) return up;

  const auto loopback = interface_index("lo");
  const auto black_hole = interface_index(BLACK_HOLE_DEVICE);
  if (!loopback || !black_hole) return failure("finding the interfaces");
  Ipv6InterfaceAddress global{{}, 128, *loopback};
  inet_pton(AF_INET6, GLOBAL_IPV6, &global.address);
  if (!socket_ioctl(AF_INET6, SIOCSIFADDR, global)) return failure("adding a global IPv6 address");
  in6_rtmsg route{};
  inet_pton(AF_INET6, BLACK_HOLE_IPV6, &route.rtmsg_dst);
  route.rtmsg_dst_len = BLACK_HOLE_PREFIX_BITS;
  route.rtmsg_metric = 1;
  route.rtmsg_flags = RTF_UP;
  route.rtmsg_ifindex = *black_hole;
  if (!socket_ioctl(AF_INET6, SIOCADDRT, route)) return failure("adding the black-hole route");
  return {};
}

// Covers /etc with a tmpfs holding the real one's entries (its folders and files bind-mounted from
// it, its links copied as they are) except `own`, which are left as empty files to mount over: the
// real /etc may lack them, and a file cannot be mounted where there is none. Nothing is written to
// the real /etc.
std::expected<void, std::string> mirror_etc(const std::vector<std::string>& own) {
  struct Entry {
    std::string name;
    bool folder = false;
    std::optional<std::filesystem::path> link{};
  };
  std::vector<Entry> entries;
  std::error_code error;
  for (const auto& found : std::filesystem::directory_iterator("/etc", error)) {
    Entry entry{found.path().filename()};
    if (std::ranges::find(own, entry.name) != own.end()) continue;
    if (found.is_symlink(error))
      entry.link = std::filesystem::read_symlink(found.path(), error);
    else
      entry.folder = found.is_directory(error);
    if (error) break;
    entries.push_back(std::move(entry));
  }
  if (error) return std::unexpected("cannot list /etc: " + error.message());
  // The real /etc stays reachable through this descriptor once the tmpfs covers it.
  const int real_etc = open("/etc", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (real_etc < 0) return failure("opening /etc");
  const std::string real = "/proc/self/fd/" + std::to_string(real_etc) + "/";
  const auto mirrored = [&]() -> std::expected<void, std::string> {
    if (mount("tmpfs", "/etc", "tmpfs", MS_NOSUID | MS_NODEV, "mode=755") != 0)
      return failure("mounting a tmpfs on /etc");
    for (const auto& entry : entries) {
      const std::string target = "/etc/" + entry.name;
      if (entry.link) {
        if (symlink(entry.link->c_str(), target.c_str()) != 0) return failure("copying " + target);
        continue;
      }
      const bool made = entry.folder ? mkdir(target.c_str(), 0755) == 0 : create_empty_file(target);
      if (!made || mount((real + entry.name).c_str(), target.c_str(), nullptr, MS_BIND | MS_REC,
                         nullptr) != 0)
        return failure("mounting " + target);
    }
    for (const auto& name : own) {
      const std::string target = "/etc/" + name;
      if (!create_empty_file(target)) return failure("creating " + target);
    }
    return {};
  }();
  close(real_etc);
  return mirrored;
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
  if (auto up = bring_up("lo"); !up) return up;
  if (network.ipv6_black_hole) {
    if (auto black_hole = set_up_ipv6_black_hole(); !black_hole) return black_hole;
  }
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
  std::vector<std::string> etc_names;
  for (const auto& [name, text] : etc_files) etc_names.push_back(name);
  // A system may have no /etc/hosts, for one; a dangling link cannot be mounted over either.
  if (std::ranges::any_of(
          etc_names, [](const auto& name) { return !std::filesystem::exists("/etc/" + name); })) {
    if (auto mirrored = mirror_etc(etc_names); !mirrored) return mirrored;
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
  const char* made = mkdtemp(pattern);
  if (made == nullptr) {
    std::perror("cannot make the private network's folder");
    return 1;
  }
  const std::filesystem::path folder = made;
  const auto result = [&] {
    auto entered = enter_private_network(network, folder);
    if (!entered) {
      std::fprintf(stderr, "cannot enter the private network: %s\n", entered.error().c_str());
      return 1;
    }
    return RUN_ALL_TESTS();
  }();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return result;
}

}  // namespace parlune::peers
