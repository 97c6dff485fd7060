// The password reset's input checks and its two requests.
#include "parlune/auth/password_reset.hpp"

#include "parlune/common/unicode.hpp"

namespace parlune::auth {
namespace {

CommandError refused(std::string_view message) { return new_command_error(400, "invalid_native_request", message); }

}  // namespace

std::expected<void, CommandError> validate_email(std::string_view email) {
  bool valid = email.size() >= EMAIL_MIN_BYTES && email.size() <= EMAIL_MAX_BYTES &&
               text::trim_white_space(email).size() == email.size() && email.find('@') != email.npos &&
               !text::has_control(email);
  if (!valid) return std::unexpected(refused("Email is invalid."));
  return {};
}

std::expected<void, CommandError> validate_password_reset_confirm(const PasswordResetConfirmRequest& request) {
  if (auto email = validate_email(request.email); !email) return email;
  const std::string& code = request.code;
  if (code.size() < RESET_CODE_MIN_BYTES || code.size() > RESET_CODE_MAX_BYTES || text::has_control(code))
    return std::unexpected(refused("Password reset code is invalid."));
  const std::size_t length = request.password.size();
  if (length < NEW_PASSWORD_MIN_BYTES || length > NEW_PASSWORD_MAX_BYTES)
    return std::unexpected(refused("New password length is invalid."));
  return {};
}

}  // namespace parlune::auth
