// Bodies of auth_bootstrap, auth_me and auth_refresh, and the restore that follows a late
// unlock of the keyring.
#include "parlune/auth/session_commands.hpp"

#include <functional>
#include <variant>

#include "parlune/auth/token_refresh.hpp"
#include "parlune/common/async/runtime.hpp"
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

boost::asio::awaitable<void> restore_after_unlock(shell::AppHandle app,
                                                  std::shared_ptr<AuthManager> manager);

// Given to a restore's read: when the read has given up at its limit on the keyring's unlock
// prompt and the person answers it after all, the restore runs again.
std::function<void()> restore_once_unlocked(shell::AppHandle app,
                                            std::shared_ptr<AuthManager> manager) {
  return [app = std::move(app), manager = std::move(manager)] {
    async::spawn(restore_after_unlock(app, manager));
  };
}

// auth_bootstrap's steps under the operation lock: the state afresh, the saved session restored,
// and the phase that leaves.
boost::asio::awaitable<AuthSnapshot> bootstrap_under_lock(
    const shell::AppHandle& app, const std::shared_ptr<AuthManager>& manager) {
  manager->with_state([](AuthState& state) {
    state = AuthState{std::nullopt, std::nullopt, std::nullopt, true};
  });
  auto unlocked_late = restore_once_unlocked(app, manager);
  auto restored = co_await resume_saved_session(*manager, std::move(unlocked_late));
  if (!restored && restored.error().code == "not_authenticated") {
    clear_auth_state(*manager);
  } else if (!restored) {
    set_auth_error(*manager, std::move(restored.error().message));
  }
  co_return auth_snapshot(*manager);
}

// The person unlocked the keyring after a restore had given up on it: unless a sign-in has
// begun or ended since, the saved session is restored after all, as at start, and the page told.
boost::asio::awaitable<void> restore_after_unlock(shell::AppHandle app,
                                                  std::shared_ptr<AuthManager> manager) {
  AuthSnapshot snapshot;
  {
    auto permit = co_await manager->operation_lock.acquire();
    const bool signing_in = manager->with_state([](const AuthState& state) {
      return state.session.has_value() || state.pending.has_value();
    });
    if (signing_in) co_return;
    snapshot = co_await bootstrap_under_lock(app, manager);
  }
  emit_auth_changed(*app, snapshot);
}

boost::asio::awaitable<std::expected<Profile, CommandError>> me_under_lock(
    const shell::AppHandle& app, const std::shared_ptr<AuthManager>& manager) {
  auto found = current_session_for_me(*manager);
  if (auto* refused = std::get_if<CommandError>(&found))
    co_return std::unexpected(std::move(*refused));
  if (std::holds_alternative<NoSession>(found)) {
    auto unlocked_late = restore_once_unlocked(app, manager);
    co_return co_await resume_saved_session(*manager, std::move(unlocked_late));
  }
  auto held = std::get<HeldSession>(std::move(found));
  auto profile = co_await fetch_auth_profile(*manager, held.access_token, held.kind);
  if (profile) {
    set_authenticated(*manager, held.kind, std::move(held.access_token), *profile);
    co_return profile;
  }
  // An access token the service refuses is renewed once; the renewal fetches the profile.
  if (profile.error().status == 401) co_return co_await refresh_saved_session(*manager);
  co_return profile;
}

boost::asio::awaitable<std::expected<Profile, CommandError>> refresh_under_lock(
    const shell::AppHandle&, const std::shared_ptr<AuthManager>& manager) {
  return refresh_saved_session(*manager);
}

using ProfileOperation = boost::asio::awaitable<std::expected<Profile, CommandError>> (*)(
    const shell::AppHandle&, const std::shared_ptr<AuthManager>&);

// The window check, the operation under the lock, then the event with the snapshot taken after
// the lock is released.
boost::asio::awaitable<std::expected<Profile, CommandError>> locked_then_emitted(
    std::string window, shell::AppHandle app, std::shared_ptr<AuthManager> manager,
    ProfileOperation operation) {
  if (!guard::ensure_main_window(window)) co_return std::unexpected(account_window_refused());
  std::expected<Profile, CommandError> outcome;
  {
    auto permit = co_await manager->operation_lock.acquire();
    outcome = co_await operation(app, manager);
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
    snapshot = co_await bootstrap_under_lock(app, manager);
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
                             refresh_under_lock);
}

}  // namespace parlune::auth
