// Body of auth_logout, step by step.
#include "parlune/auth/sign_out.hpp"

#include "parlune/auth/account_client.hpp"
#include "parlune/auth/session.hpp"
#include "parlune/guard/main_window_guard.hpp"

namespace parlune::auth {
namespace {

// The request that revokes the saved refresh token; the in-memory access token is the bearer
// of a password session's request only.
HttpRequest revocation_request(const AuthManager& manager, const secret_store::StoredSession& saved,
                               const std::optional<AuthSession>& held) {
  // The OAuth form carries no bearer: the client id and the refresh token in the body are all it
  // sends.
  if (saved.kind == SessionKind::o_auth2) {
    return form_request(api_endpoint_url(manager, OAUTH_REVOKE_PATH),
                        {{"client_id", std::string(OAUTH_CLIENT_ID)},
                         {"token", saved.refresh_token},
                         {"token_type_hint", "refresh_token"}});
  }
  // Stays empty when no password session is held in memory; the refresh token in the body then
  // goes out alone.
  std::optional<std::string_view> bearer;
  if (held && held->kind == SessionKind::password) bearer = held->access_token;
  return json_request(api_endpoint_url(manager, LOGOUT_PATH),
                      boost::json::object{{"refresh_token", saved.refresh_token}}, bearer);
}

}  // namespace

// Clears the memory only once the stored copy is gone. Clearing it after a failed deletion would
// show a signed-out user whose saved session could come back at the next restore.
std::expected<void, CommandError> finish_logout(AuthState& state,
                                                const std::expected<void, std::string>& deleted) {
  if (!deleted) {
    return std::unexpected(new_command_error(
        500, "credential_store_unavailable",
        "Could not clear the saved session from the OS credential store. You remain signed in."));
  }
  state = AuthState{};
  return {};
}

boost::asio::awaitable<std::expected<void, CommandError>> auth_logout(
    std::string window, shell::AppHandle app, std::shared_ptr<AuthManager> manager) {
  if (!guard::ensure_main_window(window)) co_return std::unexpected(account_window_refused());
  std::expected<void, CommandError> outcome;
  {
    // The permit is held from the read to the state change, so no other holder of this lock can
    // replace the saved session in between. The block ends before the event is emitted.
    auto permit = co_await manager->operation_lock.acquire();
    // A saved session that cannot be read counts as none: nothing to revoke.
    auto saved = co_await secret_store::read_stored_session_with_timeout(
        manager->secrets, manager->limits.credential_read_timeout);
    const std::optional<AuthSession> held = manager->state().session;
    if (saved && *saved) {
      auto revoke = revocation_request(*manager, **saved, held);
      // The answer is dropped on purpose: a failed revocation must not stop the local sign-out.
      static_cast<void>(co_await send_auth_request(*manager, std::move(revoke)));
    }
    auto deleted = co_await forget_stored_session(*manager);
    outcome = manager->with_state([&](AuthState& state) { return finish_logout(state, deleted); });
  }
  // Emitted after a failed deletion too; the snapshot is then taken from a state that
  // finish_logout left as it was.
  emit_auth_changed(*app, auth_snapshot(*manager));
  co_return outcome;
}

}  // namespace parlune::auth
