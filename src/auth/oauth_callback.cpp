// Completion of a browser sign-in from its deep-link callback, and the code exchange.
#include "parlune/auth/oauth_callback.hpp"

#include <variant>

#include "parlune/auth/account_client.hpp"
#include "parlune/auth/session.hpp"
#include "parlune/auth/token_refresh.hpp"

namespace parlune::auth {
namespace {

// Finishes a browser sign-in when its deep link comes back. The URL is parsed, matched against the
// pending attempt and, if it carries a code, the code is exchanged for tokens that
// establish_session turns into a session. The pending attempt is taken out of the shared state
// before the network calls, so a repeated link finds nothing to match. Failures after a match are
// written to the state as an error message, and the page learns of them through the emitted
// snapshot.
constexpr std::string_view DENIED = "Authorization was cancelled or denied.";

// Everything but the focus, under the operation lock. An unreadable or unmatched callback
// changes nothing and emits nothing.
boost::asio::awaitable<void> complete_under_lock(shell::App& app, AuthManager& manager,
                                                 std::string_view url) {
  auto callback = parse_oauth_callback(url);
  if (!callback) co_return;
  const std::string& state =
      std::visit([](const auto& form) -> const std::string& { return form.state; }, *callback);
  const auto now = manager.clock();
  TakenAuthorization taken = manager.with_state(
      [&](AuthState& held) { return take_pending_authorization(held, state, now); });
  // An expired attempt passes this check: take_pending_authorization has already put its message
  // into the state, so what remains is to emit it.
  if (taken.match == PendingMatch::no_match) co_return;
  if (taken.match == PendingMatch::matched) {
    if (auto* granted = std::get_if<OAuthCodeCallback>(&*callback)) {
      auto tokens = co_await exchange_authorization_code(manager, granted->code,
                                                         taken.attempt->code_verifier);
      if (!tokens) {
        set_auth_error(manager, tokens.error().message);
      } else {
        auto session =
            co_await establish_session(manager, std::move(*tokens), SessionKind::o_auth2);
        if (!session) set_auth_error(manager, session.error().message);
      }
    } else {
      // A matched callback without a code is an error callback; its own text was dropped by the
      // parser, so a fixed message is shown.
      set_auth_error(manager, std::string(DENIED));
    }
  }
  emit_auth_changed(app, auth_snapshot(manager));
}

}  // namespace

boost::asio::awaitable<std::expected<SessionTokens, CommandError>> exchange_authorization_code(
    AuthManager& manager, std::string code, std::string code_verifier) {
  const FormPairs pairs{{"grant_type", "authorization_code"},
                        {"client_id", std::string(OAUTH_CLIENT_ID)},
                        {"code", std::move(code)},
                        {"redirect_uri", std::string(OAUTH_REDIRECT_URI)},
                        {"code_verifier", std::move(code_verifier)}};
  auto request = form_request(api_endpoint_url(manager, OAUTH_TOKEN_PATH), pairs);
  co_return co_await request_oauth_tokens(manager, std::move(request));
}

boost::asio::awaitable<void> complete_oauth_callback(shell::AppHandle app,
                                                     std::shared_ptr<AuthManager> manager,
                                                     std::string url) {
  {
    // The inner block releases the permit before the window is focused.
    auto permit = co_await manager->operation_lock.acquire();
    co_await complete_under_lock(*app, *manager, url);
  }
  // After every callback, whatever its outcome.
  shell::focus_main_window(*app);
}

}  // namespace parlune::auth
