// The session commands: auth_bootstrap restores the saved session afresh and reports the phase;
// auth_me fetches the profile anew (renewing once after a 401, restoring when nothing is held);
// auth_refresh renews from the saved refresh token. Each holds the operation lock for its
// account work and emits "auth:changed" after it, once past the window check. A restore whose
// read gave up at its limit while the keyring's unlock prompt was open runs again, as
// auth_bootstrap does, once the person unlocks the keyring there (unless a sign-in has begun or
// ended since), and emits "auth:changed" with what it found.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <string>

#include "parlune/auth/auth_manager.hpp"
#include "parlune/auth/command_error.hpp"
#include "parlune/auth/session.hpp"

namespace parlune::auth {

// Fails only the window check; every restore outcome is the snapshot's phase.
boost::asio::awaitable<std::expected<AuthSnapshot, CommandError>> auth_bootstrap(
    std::string window, shell::AppHandle app, std::shared_ptr<AuthManager> manager);
boost::asio::awaitable<std::expected<Profile, CommandError>> auth_me(
    std::string window, shell::AppHandle app, std::shared_ptr<AuthManager> manager);
boost::asio::awaitable<std::expected<Profile, CommandError>> auth_refresh(
    std::string window, shell::AppHandle app, std::shared_ptr<AuthManager> manager);

}  // namespace parlune::auth
