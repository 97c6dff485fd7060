// The password reset's input checks and its two requests.
#include "parlune/auth/password_reset.hpp"

#include <boost/json/object.hpp>

#include "parlune/auth/account_client.hpp"
#include "parlune/common/unicode.hpp"
#include "parlune/guard/main_window_guard.hpp"

namespace parlune::auth {

std::expected<void, CommandError> validate_email(std::string_view email) {
  bool valid = email.size() >= EMAIL_MIN_BYTES && email.size() <= EMAIL_MAX_BYTES &&
               text::trim_white_space(email).size() == email.size() &&
               email.find('@') != email.npos && !text::has_control(email);
  if (!valid) return std::unexpected(invalid_request("Email is invalid."));
  return {};
}

std::expected<void, CommandError> validate_password_reset_confirm(
    const PasswordResetConfirmRequest& request) {
  // Fields are checked in the order email, code, password, and the first failure is the one
  // reported.
  if (auto email = validate_email(request.email); !email) return email;
  const std::string& code = request.code;
  if (code.size() < RESET_CODE_MIN_BYTES || code.size() > RESET_CODE_MAX_BYTES ||
      text::has_control(code))
    return std::unexpected(invalid_request("Password reset code is invalid."));
  const std::size_t length = request.password.size();
  // The length is in bytes, so in UTF-8 a Cyrillic letter counts as two. Unlike the code, the
  // password may contain control characters.
  if (length < NEW_PASSWORD_MIN_BYTES || length > NEW_PASSWORD_MAX_BYTES)
    return std::unexpected(invalid_request("New password length is invalid."));
  return {};
}

boost::asio::awaitable<std::expected<void, CommandError>> auth_password_reset_request(
    std::string window, std::shared_ptr<AuthManager> manager, std::string email) {
  if (!guard::ensure_main_window(window)) co_return std::unexpected(account_window_refused());
  if (auto valid = validate_email(email); !valid) co_return valid;
  boost::json::object body{{"email", email}};
  co_return co_await send_auth_request(
      *manager, json_request(api_endpoint_url(*manager, PASSWORD_RESET_REQUEST_PATH), body));
}

boost::asio::awaitable<std::expected<void, CommandError>> auth_password_reset_confirm(
    std::string window, std::shared_ptr<AuthManager> manager, PasswordResetConfirmRequest request) {
  if (!guard::ensure_main_window(window)) co_return std::unexpected(account_window_refused());
  if (auto valid = validate_password_reset_confirm(request); !valid) co_return valid;
  boost::json::object body{
      {"code", request.code}, {"email", request.email}, {"password", request.password}};
  co_return co_await send_auth_request(
      *manager, json_request(api_endpoint_url(*manager, PASSWORD_RESET_CONFIRM_PATH), body));
}

}  // namespace parlune::auth
