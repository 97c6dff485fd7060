// A private user, mount and network namespace for the whole test process, so that the real
// executable reaches the local peers under the service host names it has built in: loopback
// is up, /etc/hosts maps each name to its own 127.0.0.x, and the test CA is the only trust
// anchor of the system store (/etc/ssl/certs, where OpenSSL's default paths lead). Nothing
// inside reaches any other network; sockets on the file system (the session bus, the sound
// server) stay reachable.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace parlune::desktop {

struct HostEntry {
  std::string name;
  std::string address;
};

// Enters the namespaces (the process must still have one thread) and lays the files out in
// `folder`, which must outlive the process's use of them.
std::expected<void, std::string> enter_private_network(const std::vector<HostEntry>& hosts,
                                                       const std::string& ca_pem,
                                                       const std::filesystem::path& folder);

}  // namespace parlune::desktop
