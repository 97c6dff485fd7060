// A private user, mount and network namespace for a whole test process: loopback is up and
// nothing else is reachable; /etc/hosts maps the given names to loopback addresses; the test CA
// may be made the only trust anchor of the system store (/etc/ssl/certs, where OpenSSL's default
// paths lead), names may be looked up at a name server on 127.0.0.1 (see SilentNameServer), and
// an IPv6 route may lose every packet.
// Sockets on the file system (the session bus, the sound server) stay reachable.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace parlune::peers {

struct HostEntry {
  std::string name;
  std::string address;
};

// An address on the IPv6 route whose packets vanish (PrivateNetwork::ipv6_black_hole).
inline constexpr const char* BLACK_HOLE_IPV6 = "2001:db8:dead::1";

// A name that the private networks of test executables list in their hosts file (127.0.0.5).
inline constexpr const char* HOSTS_FILE_NAME = "listed.test";

struct PrivateNetwork {
  std::vector<HostEntry> hosts{};                // beside localhost
  std::optional<std::string> only_trusted_ca{};  // PEM; none keeps the system store
  bool name_server_on_loopback = false;          // else names not in hosts find no name server
  // A global IPv6 address, so that lookups put IPv6 addresses first as on a network with IPv6,
  // and a route to BLACK_HOLE_IPV6's /64 into a device that nobody reads: a connect there is
  // never answered.
  bool ipv6_black_hole = false;
};

// Enters the namespaces (the process must still have one thread) and lays the files out in
// `folder`, which must outlive the process's use of them.
std::expected<void, std::string> enter_private_network(const PrivateNetwork& network,
                                                       const std::filesystem::path& folder);

// The whole of a test executable's main(): the tests are listed as usual, or run inside
// `network`, with its files in a temporary folder removed at the end.
int run_tests_in_private_network(int argc, char** argv, const PrivateNetwork& network);

}  // namespace parlune::peers
