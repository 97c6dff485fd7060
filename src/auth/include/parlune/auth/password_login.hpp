// Password sign-in: the login request's checks, the login body with the accepted legal
// documents, the token answer, and the command that turns it into a password session.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "parlune/auth/auth_manager.hpp"
#include "parlune/auth/command_error.hpp"
#include "parlune/auth/requests.hpp"
#include "parlune/auth/session.hpp"

namespace parlune::auth {

inline constexpr std::size_t USERNAME_MAX_BYTES = 255;
inline constexpr std::size_t PASSWORD_MAX_BYTES = 1024;
inline constexpr std::size_t MAX_LEGAL_ACCEPTANCES = 16;
inline constexpr std::size_t DOCUMENT_SLUG_MAX_BYTES = 128;
inline constexpr std::size_t DOCUMENT_VERSION_MAX_BYTES = 64;

// The 2xx answer of the password token endpoints: exactly these two keys.
struct NativeTokenResponse {
  std::string access_token;
  std::string refresh_token;
};

json::Result<NativeTokenResponse> decode_native_token_response(const json::Value& value);

// 400 "invalid_native_request" with "Email or username is invalid.", "Password is invalid." or
// "Legal consent payload is invalid.", the first failing rule deciding.
std::expected<void, CommandError> validate_login_request(const LoginRequest& request);

// One {"document_slug","language","version"} object per acceptance, in the order received.
boost::json::array legal_acceptances_json(std::vector<LegalAcceptance> acceptances);

// The command body: checks, then under the operation lock the login request and the session;
// emits "auth:changed" once past the window check, whatever the outcome.
boost::asio::awaitable<std::expected<Profile, CommandError>> auth_login(
    std::string window, shell::AppHandle app, std::shared_ptr<AuthManager> manager,
    LoginRequest request);

}  // namespace parlune::auth
