// A host name with two addresses, an IPv4 one on loopback and a black-holed IPv6 one that the
// lookup puts first (PrivateNetwork::ipv6_black_hole), and an HTTPS server under that name on the
// IPv4 one: a client that waits on the IPv6 connect before it tries IPv4 shows in the time its
// request takes. Inside a private network only (the name server takes port 53).
//
//   BrokenIpv6Host host("account.dual.test");
//   host.server.route("POST", "/api/v1/auth/token/login/", HttpsAnswer::json(200, "{}"));
//   ... client.send(host.url("/api/v1/auth/token/login/")) ...
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "peers/https_server.hpp"
#include "peers/private_network.hpp"
#include "peers/silent_name_server.hpp"
#include "peers/test_ca.hpp"

namespace parlune::peers {

struct BrokenIpv6Host {
  explicit BrokenIpv6Host(std::string host_name)
      : name(std::move(host_name)),
        names(AnsweredNames{{name, {"127.0.0.1", BLACK_HOLE_IPV6}}}),
        server(issue_server_identity("DNS:" + name)) {}

  // "https://<name>:<port><path>".
  std::string url(std::string_view path = "") const {
    return "https://" + name + ":" + std::to_string(server.port()) + std::string(path);
  }

  const std::string name;
  SilentNameServer names;
  HttpsServer server;
};

}  // namespace parlune::peers
