// The private network on a system whose /etc lacks the files it maps: each test forks a child that
// first covers /etc with one of its own (a private user and mount namespace around the one the
// helper enters), so that nothing of the real /etc changes.
#include "peers/private_network.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace parlune::peers {
namespace {

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out.flush());
}

// The first IPv4 address `name` resolves to, or "" when it does not.
std::string ipv4_of(const char* name) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0) return "";
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text);
  freeaddrinfo(found);
  return text;
}

// In the child: an /etc of a tmpfs with only nsswitch.conf, a file of our own and a relative link
// to it (no hosts, no resolv.conf), then the private network, then what it shows. Returns what
// failed.
std::string check_in_child(const std::filesystem::path& folder) {
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return "unshare";
  if (!write_text("/proc/self/setgroups", "deny") ||
      !write_text("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
      !write_text("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
    return "mapping the ids";
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "private mounts";
  if (mount("tmpfs", "/etc", "tmpfs", 0, "mode=755") != 0) return "a tmpfs on /etc";
  if (!write_text("/etc/nsswitch.conf", "hosts: files\n") || !write_text("/etc/kept", "kept\n") ||
      symlink("kept", "/etc/kept-link") != 0)
    return "the bare /etc";

  auto entered = enter_private_network({.hosts = {{"peer.test", "127.0.0.5"}}}, folder);
  if (!entered) return "entering: " + entered.error();
  if (ipv4_of("peer.test") != "127.0.0.5")
    return "peer.test resolves to \"" + ipv4_of("peer.test") + "\"";
  if (ipv4_of("localhost") != "127.0.0.1")
    return "localhost resolves to \"" + ipv4_of("localhost") + "\"";
  if (read_text("/etc/nsswitch.conf") != "hosts: files\n") return "nsswitch.conf changed";
  if (read_text("/etc/kept-link") != "kept\n") return "the relative link lost its file";
  return "";
}

TEST(PrivateNetwork, MapsItsNamesWhereTheSystemHasNoHostsFile) {
  char pattern[] = "/tmp/parlune-network-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path folder = pattern;
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipe_fds[0]);
    const std::string failed = check_in_child(folder);
    (void)!write(pipe_fds[1], failed.data(), failed.size());
    _exit(failed.empty() ? 0 : 1);
  }
  close(pipe_fds[1]);
  std::string failed;
  char buffer[256];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) failed.append(buffer, n);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  std::filesystem::remove_all(folder);

  EXPECT_EQ(failed, "");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace
}  // namespace parlune::peers
