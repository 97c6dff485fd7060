// auth_logout: under the operation lock revokes the saved refresh token (best effort), deletes
// the saved session and signs out. A deletion the credential store refuses keeps the user signed
// in and fails the command. The command's entry stops both realtime channels before this.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <string>

#include "parlune/auth/auth_manager.hpp"
#include "parlune/auth/command_error.hpp"

namespace parlune::auth {

// Applies the deletion's outcome under the state mutex the caller holds: signed out, or the
// state untouched with 500 "credential_store_unavailable".
std::expected<void, CommandError> finish_logout(AuthState& state,
                                                const std::expected<void, std::string>& deleted);

boost::asio::awaitable<std::expected<void, CommandError>> auth_logout(
    std::string window, shell::AppHandle app, std::shared_ptr<AuthManager> manager);

}  // namespace parlune::auth
