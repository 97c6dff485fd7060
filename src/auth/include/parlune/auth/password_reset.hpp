// Password reset in two steps, both forwarded to the account service after their input checks:
// asking for a reset code by e-mail, and confirming it with a new password. Neither signs in,
// touches the account state, takes the operation lock or emits.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "parlune/auth/auth_manager.hpp"
#include "parlune/auth/command_error.hpp"
#include "parlune/auth/requests.hpp"

namespace parlune::auth {

inline constexpr std::size_t EMAIL_MIN_BYTES = 3;
inline constexpr std::size_t EMAIL_MAX_BYTES = 255;
inline constexpr std::size_t RESET_CODE_MIN_BYTES = 4;
inline constexpr std::size_t RESET_CODE_MAX_BYTES = 32;
inline constexpr std::size_t NEW_PASSWORD_MIN_BYTES = 8;
inline constexpr std::size_t NEW_PASSWORD_MAX_BYTES = 1024;

// 3 to 255 bytes, no white space at either end, an "@" somewhere, no control character; else
// 400 "invalid_native_request" "Email is invalid.".
std::expected<void, CommandError> validate_email(std::string_view email);

// The e-mail, then the code (4 to 32 bytes, no control character), then the new password (8 to
// 1024 bytes); the first broken rule decides.
std::expected<void, CommandError> validate_password_reset_confirm(
    const PasswordResetConfirmRequest& request);

inline constexpr std::string_view PASSWORD_RESET_REQUEST_PATH = "auth/password/reset/request/";
inline constexpr std::string_view PASSWORD_RESET_CONFIRM_PATH = "auth/password/reset/confirm/";

// The command bodies: the checks, then the POST with the values as received; a 2xx answer is
// success whatever its body.
boost::asio::awaitable<std::expected<void, CommandError>> auth_password_reset_request(
    std::string window, std::shared_ptr<AuthManager> manager, std::string email);
boost::asio::awaitable<std::expected<void, CommandError>> auth_password_reset_confirm(
    std::string window, std::shared_ptr<AuthManager> manager, PasswordResetConfirmRequest request);

}  // namespace parlune::auth
