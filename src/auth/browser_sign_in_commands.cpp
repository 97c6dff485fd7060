// Bodies of auth_begin_oauth and auth_cancel_oauth.
#include "parlune/auth/browser_sign_in.hpp"
#include "parlune/guard/main_window_guard.hpp"

namespace parlune::auth {
namespace {

// Starts and cancels a browser sign-in on the shared account state. Both commands check the window
// first, wait for the operation permit, change the state under it, and send the snapshot to the
// windows once the permit's block has ended. Starting stores the attempt before the browser opens.
constexpr std::string_view BROWSER_FAILED = "Could not open the secure Velmora sign-in page.";

// Steps under the operation lock: the 409 check, the secrets, the URL, the new attempt, the
// browser. A refusal or a URL failure leaves the state as it was.
std::expected<AuthSnapshot, CommandError> begin_under_lock(shell::App& app, AuthManager& manager,
                                                           OAuthProvider provider) {
  if (auto free = manager.with_state(ensure_no_pending_authorization); !free)
    return std::unexpected(free.error());
  auto state = random_urlsafe_token(OAUTH_STATE_BYTES);
  if (!state) return std::unexpected(state.error());
  auto code_verifier = random_urlsafe_token(PKCE_VERIFIER_BYTES);
  if (!code_verifier) return std::unexpected(code_verifier.error());
  // The URL takes copies of the state and the challenge, so both secrets can be moved into the
  // attempt afterwards; moving them earlier would leave empty text here.
  auto url = build_browser_authorization_url(manager.endpoints, provider, *state,
                                             pkce_code_challenge(*code_verifier));
  if (!url) return std::unexpected(url.error());
  PendingAuthorization attempt{std::move(*state), std::move(*code_verifier), manager.clock()};
  manager.with_state([&](AuthState& held) {
    // Replaces the whole state, so a held session and an earlier error message are dropped with
    // it.
    held = AuthState{std::move(attempt), std::nullopt, std::nullopt, false};
  });
  // The attempt is already stored at this point, because the callback can come as soon as the
  // browser is open and needs the state and verifier to match.
  if (!app.open_url(url->buffer())) {
    set_auth_error(manager, std::string(BROWSER_FAILED));
    return std::unexpected(new_command_error(500, "browser_open_failed", BROWSER_FAILED));
  }
  return auth_snapshot(manager);
}

}  // namespace

boost::asio::awaitable<std::expected<AuthSnapshot, CommandError>> auth_begin_oauth(
    std::string window, shell::AppHandle app, std::shared_ptr<AuthManager> manager,
    OAuthProvider provider) {
  if (!guard::ensure_main_window(window)) co_return std::unexpected(account_window_refused());
  std::expected<AuthSnapshot, CommandError> outcome;
  {
    auto permit = co_await manager->operation_lock.acquire();
    outcome = begin_under_lock(*app, *manager, provider);
  }
  // Runs after failures too, since a browser that did not open has changed the state. This
  // snapshot is read after the permit's block, so it may already show a later operation, unlike
  // `outcome`.
  emit_auth_changed(*app, auth_snapshot(*manager));
  co_return outcome;
}

boost::asio::awaitable<std::expected<AuthSnapshot, CommandError>> auth_cancel_oauth(
    std::string window, shell::AppHandle app, std::shared_ptr<AuthManager> manager) {
  if (!guard::ensure_main_window(window)) co_return std::unexpected(account_window_refused());
  AuthSnapshot snapshot;
  {
    auto permit = co_await manager->operation_lock.acquire();
    // Without a session the state is reset even if no attempt was pending, so cancelling twice
    // succeeds both times.
    manager->with_state([](AuthState& state) {
      // A held session is not the attempt's to drop.
      if (!state.session) state = AuthState{};
    });
    snapshot = auth_snapshot(*manager);
  }
  emit_auth_changed(*app, snapshot);
  co_return snapshot;
}

}  // namespace parlune::auth
