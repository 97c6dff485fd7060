// Test support for the account module: running a coroutine to its end on a strand, and an
// account manager pointed at a local HTTPS server through the code's own parameters (address
// and trusted CA), with short limits.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <memory>

#include "parlune/auth/auth_manager.hpp"
#include "parlune/config/url.hpp"
#include "peers/https_server.hpp"

namespace parlune::auth::testing {

// Runs `task` on a strand of its own (as the runtime runs command tasks) until it ends.
template <class T>
T run_task(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  auto result = boost::asio::co_spawn(boost::asio::make_strand(io), std::move(task), boost::asio::use_future);
  io.run();
  return result.get();
}

// The endpoints of the server's account service: "/oauth/authorize" and "/api/v1/".
inline config::AuthEndpoints local_endpoints(const peers::HttpsServer& server) {
  return config::AuthEndpoints{*config::parse_absolute_url(server.url("/oauth/authorize")),
                               *config::parse_absolute_url(server.url("/api/v1/"))};
}

// Client settings that trust the test CA, with the given limits.
inline HttpClientSettings local_client(std::chrono::milliseconds connect = std::chrono::seconds(8),
                                       std::chrono::milliseconds request = std::chrono::seconds(20)) {
  HttpClientSettings settings;
  settings.trust = peers::test_pki().ca_pem;
  settings.connect_timeout = connect;
  settings.request_timeout = request;
  return settings;
}

inline std::shared_ptr<AuthManager> local_manager(const peers::HttpsServer& server,
                                                  HttpClientSettings settings = local_client(),
                                                  AuthLimits limits = {}) {
  return new_auth_manager(local_endpoints(server), std::move(settings), limits);
}

}  // namespace parlune::auth::testing
