// The account manager: the checked sign-in endpoints, the account service's HTTP client, the
// account state behind a short mutex and the one-permit operation lock; and the snapshot of
// the state that the page sees.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "parlune/auth/http_client.hpp"
#include "parlune/auth/stored_session.hpp"
#include "parlune/common/async/one_permit_lock.hpp"
#include "parlune/config/endpoints.hpp"
#include "parlune/shell/shell.hpp"

namespace parlune::auth {

struct PendingAuthorization {
  std::string state;
  std::string code_verifier;
  std::chrono::steady_clock::time_point started_at;
};

struct AuthSession {
  std::string access_token;
  boost::json::object profile;
  SessionKind kind = SessionKind::password;
};

struct AuthState {
  std::optional<PendingAuthorization> pending;
  std::optional<AuthSession> session;
  std::optional<std::string> last_error;
  bool bootstrapping = false;
};

// Lock order: operation_lock first, then state_mutex; state_mutex is never held across a wait,
// a request, a credential-store call or an emit.
struct AuthManager {
  config::AuthEndpoints endpoints;
  std::shared_ptr<HttpClient> client;
  std::mutex state_mutex;
  AuthState auth_state;
  async::OnePermitLock operation_lock;
};

enum class AuthPhase { bootstrapping, authenticated, authorizing, error, signed_out };

struct AuthSnapshot {
  AuthPhase phase = AuthPhase::signed_out;
  std::optional<boost::json::object> profile;  // with "authenticated" only
  std::optional<std::string> message;          // with "error" only
};

// Error: "Could not initialize the HTTP client: {}" with the client builder's text.
std::expected<std::shared_ptr<AuthManager>, std::string> new_auth_manager(
    config::AuthEndpoints endpoints, HttpClientSettings settings = {});

// Copies of the state's fields, taken under the state mutex.
AuthSnapshot auth_snapshot(AuthManager& manager);

// {"phase": ..., "profile": object with keys in byte order or null, "message": text or null}.
std::string serialize_auth_snapshot(const AuthSnapshot& snapshot);

// Completes a browser sign-in from its callback URL, then brings the main window forward.
// Nobody awaits it and it reports to nobody but the account state and "auth:changed".
boost::asio::awaitable<void> complete_oauth_callback(shell::AppHandle app,
                                                     std::shared_ptr<AuthManager> manager,
                                                     std::string url);

}  // namespace parlune::auth
