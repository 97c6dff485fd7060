// The account manager: the checked sign-in endpoints, the account service's HTTP client, the
// account state behind a short mutex and the one-permit operation lock; and the snapshot of
// the state that the page sees.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "parlune/auth/http_client.hpp"
#include "parlune/common/async/one_permit_lock.hpp"
#include "parlune/config/endpoints.hpp"
#include "parlune/secret_store/secret_store.hpp"
#include "parlune/secret_store/stored_session.hpp"
#include "parlune/shell/shell.hpp"

namespace parlune::auth {

// A signed-in session is of the kind its saved record names.
using secret_store::SessionKind;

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

inline constexpr std::string_view AUTH_CHANGED_EVENT = "auth:changed";

// The waits of the account operations that are not the HTTP client's; the defaults are the real
// ones, tests pass shorter ones.
struct AuthLimits {
  std::chrono::milliseconds credential_read_timeout = secret_store::CREDENTIAL_READ_TIMEOUT;
};

// Locks: operation_lock first, then the state mutex. The state mutex is the manager's own: only
// state() and with_state() take it, for a few field reads or writes, so it is never held across
// a wait, a request, a credential-store call or an emit.
class AuthManager {
 public:
  config::AuthEndpoints endpoints;
  std::shared_ptr<HttpClient> client;  // shared by every exchange, several at once
  // One permit, first come first served, no time limit: one session operation at a time.
  async::OnePermitLock operation_lock;
  AuthLimits limits;
  // Reads the monotonic clock for the browser sign-in's attempt age; tests move it.
  std::function<std::chrono::steady_clock::time_point()> clock = std::chrono::steady_clock::now;
  secret_store::SecretStore secrets;

  // A copy of the account state.
  AuthState state() const {
    std::lock_guard lock(state_mutex_);
    return state_;
  }

  // Runs `step` on the account state under the state mutex and returns its result (a copy: no
  // reference into the state leaves the lock). A step only reads and writes fields.
  template <typename Step>
  auto with_state(Step&& step) {
    std::lock_guard lock(state_mutex_);
    return std::forward<Step>(step)(state_);
  }

 private:
  mutable std::mutex state_mutex_;
  AuthState state_;
};

enum class AuthPhase { bootstrapping, authenticated, authorizing, error, signed_out };

struct AuthSnapshot {
  AuthPhase phase = AuthPhase::signed_out;
  std::optional<boost::json::object> profile;  // with "authenticated" only
  std::optional<std::string> message;          // with "error" only
};

// The manager with the initial state and a free permit. Building the client reads nothing: its
// TLS set-up happens on the first request.
std::shared_ptr<AuthManager> new_auth_manager(config::AuthEndpoints endpoints,
                                              HttpClientSettings settings = {},
                                              AuthLimits limits = {});

// The state operations, each one step on the manager's state. clear_auth_state
// signs out; set_authenticated replaces the session; set_auth_error keeps the message to show.
void clear_auth_state(AuthManager& manager);
void set_authenticated(AuthManager& manager, SessionKind kind, std::string access_token,
                       boost::json::object profile);
void set_auth_error(AuthManager& manager, std::string message);

// Copies of the state's fields, taken in one read of the manager's state.
AuthSnapshot auth_snapshot(AuthManager& manager);

// Sends "auth:changed" with the snapshot to every window. The shell drops an event it cannot
// deliver, and no command's outcome depends on it.
void emit_auth_changed(shell::App& app, const AuthSnapshot& snapshot);

// {"phase": ..., "profile": object with keys in byte order or null, "message": text or null}.
std::string serialize_auth_snapshot(const AuthSnapshot& snapshot);

// Completes a browser sign-in from its callback URL, then brings the main window forward.
// Nobody awaits it and it reports to nobody but the account state and "auth:changed".
boost::asio::awaitable<void> complete_oauth_callback(shell::AppHandle app,
                                                     std::shared_ptr<AuthManager> manager,
                                                     std::string url);

}  // namespace parlune::auth
