// Test support for the account module: an account manager pointed at a local HTTPS server through
// the code's own parameters (address and trusted CA), with short limits.
#pragma once

#include <memory>

#include "parlune/auth/auth_manager.hpp"
#include "parlune/config/url.hpp"
#include "parlune/credentials/testing/memory_backend.hpp"
#include "peers/https_server.hpp"
#include "support/coroutine_run.hpp"

namespace parlune::auth::testing {

// The endpoints of the server's account service: "/oauth/authorize" and "/api/v1/".
inline config::AuthEndpoints local_endpoints(const peers::HttpsServer& server) {
  return config::AuthEndpoints{*config::parse_absolute_url(server.url("/oauth/authorize")),
                               *config::parse_absolute_url(server.url("/api/v1/"))};
}

// Client settings that trust the test CA, with the given limits.
inline HttpClientSettings local_client(
    std::chrono::milliseconds connect = std::chrono::seconds(8),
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

// The credential entry of the saved session.
inline constexpr const char* SESSION_TARGET = "auth.refresh-session.com.velmora.parlune";

// An in-memory credential store for the test's lifetime.
struct MemoryKeyring {
  std::shared_ptr<credentials::testing::MemoryStore> store = [] {
    auto memory = std::make_shared<credentials::testing::MemoryStore>();
    credentials::set_default_store(memory);
    return memory;
  }();
  ~MemoryKeyring() {
    credentials::set_default_store(std::make_shared<credentials::testing::MemoryStore>());
  }

  std::optional<std::string> saved() const { return store->peek(SESSION_TARGET); }
  void save(std::string record) { store->put(SESSION_TARGET, std::move(record)); }
  // Every call of `operation` fails with a store error.
  void refuse(credentials::testing::MemoryStore::Operation refused) {
    store->set_hook([refused](credentials::testing::MemoryStore::Operation operation,
                              std::string_view) -> std::optional<credentials::Error> {
      if (operation != refused) return std::nullopt;
      return credentials::Error{credentials::ErrorKind::Failed, "refused by the keyring"};
    });
  }
};

}  // namespace parlune::auth::testing
