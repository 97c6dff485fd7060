// Bodies of auth_bootstrap, auth_me and auth_refresh.
#include "parlune/auth/session_commands.hpp"

#include <variant>

#include "parlune/auth/token_refresh.hpp"
#include "parlune/guard/main_window_guard.hpp"

namespace parlune::auth {
namespace {

struct HeldSession {
  SessionKind kind;
  std::string access_token;
};
struct NoSession {};

// What auth_me finds in one read of the state: a copy of the session, the refusal while a
// browser sign-in is pending, or nothing.
std::variant<HeldSession, CommandError, NoSession> current_session_for_me(AuthManager& manager) {
  return manager.with_state(
      [](const AuthState& state) -> std::variant<HeldSession, CommandError, NoSession> {
        if (state.session) return HeldSession{state.session->kind, state.session->access_token};
        if (state.pending) return not_authenticated_error();
        return NoSession{};
      });
}

boost::asio::awaitable<std::expected<Profile, CommandError>> me_under_lock(AuthManager& manager) {
  auto found = current_session_for_me(manager);
  if (auto* refused = std::get_if<CommandError>(&found))
    co_return std::unexpected(std::move(*refused));
  if (std::holds_alternative<NoSession>(found)) co_return co_await resume_saved_session(manager);
  auto held = std::get<HeldSession>(std::move(found));
  auto profile = co_await fetch_auth_profile(manager, held.access_token, held.kind);
  if (profile) {
    set_authenticated(manager, held.kind, std::move(held.access_token), *profile);
    co_return profile;
  }
  // An access token the service refuses is renewed once; the renewal fetches the profile.
  if (profile.error().status == 401) co_return co_await refresh_saved_session(manager);
  co_return profile;
}

using ProfileOperation =
    boost::asio::awaitable<std::expected<Profile, CommandError>> (*)(AuthManager&);

// The window check, the operation under the lock, then the event with the snapshot taken after
// the lock is released.
boost::asio::awaitable<std::expected<Profile, CommandError>> locked_then_emitted(
    std::string window, shell::AppHandle app, std::shared_ptr<AuthManager> manager,
    ProfileOperation operation) {
  if (!guard::ensure_main_window(window)) co_return std::unexpected(account_window_refused());
  std::expected<Profile, CommandError> outcome;
  {
    auto permit = co_await manager->operation_lock.acquire();
    outcome = co_await operation(*manager);
  }
  emit_auth_changed(*app, auth_snapshot(*manager));
  co_return outcome;
}

}  // namespace

boost::asio::awaitable<std::expected<AuthSnapshot, CommandError>> auth_bootstrap(
    std::string window, shell::AppHandle app, std::shared_ptr<AuthManager> manager) {
  if (!guard::ensure_main_window(window)) co_return std::unexpected(account_window_refused());
  AuthSnapshot snapshot;
  {
    auto permit = co_await manager->operation_lock.acquire();
    manager->with_state([](AuthState& state) {
      state = AuthState{std::nullopt, std::nullopt, std::nullopt, true};
    });
    auto restored = co_await resume_saved_session(*manager);
    if (!restored && restored.error().code == "not_authenticated") {
      clear_auth_state(*manager);
    } else if (!restored) {
      set_auth_error(*manager, std::move(restored.error().message));
    }
    snapshot = auth_snapshot(*manager);
  }
  emit_auth_changed(*app, snapshot);
  co_return snapshot;
}

boost::asio::awaitable<std::expected<Profile, CommandError>> auth_me(
    std::string window, shell::AppHandle app, std::shared_ptr<AuthManager> manager) {
  return locked_then_emitted(std::move(window), std::move(app), std::move(manager), me_under_lock);
}

boost::asio::awaitable<std::expected<Profile, CommandError>> auth_refresh(
    std::string window, shell::AppHandle app, std::shared_ptr<AuthManager> manager) {
  return locked_then_emitted(std::move(window), std::move(app), std::move(manager),
                             refresh_saved_session);
}

}  // namespace parlune::auth
