// Renewing a session from its saved refresh token, by the grant of the session's kind, and the
// OAuth token endpoint's answer forms (shared with the browser sign-in's code exchange). A
// refused refresh token ends the saved session; every other failure keeps it for later.
// Callers hold the operation lock and emit afterwards.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "parlune/auth/auth_manager.hpp"
#include "parlune/auth/command_error.hpp"
#include "parlune/auth/http_client.hpp"
#include "parlune/auth/session.hpp"
#include "parlune/common/json_reader.hpp"

namespace parlune::auth {

inline constexpr std::string_view OAUTH_SCOPE = "openid profile email offline_access";

// The 2xx answer of "auth/oauth2/token/"; other keys are ignored, null counts as absent.
struct OAuthTokenResponse {
  std::string access_token;
  std::string token_type;
  std::optional<std::string> refresh_token;
  std::optional<std::string> scope;
};

// An error answer of "auth/oauth2/token/": exactly "error" and, optionally, "error_description".
struct OAuthErrorResponse {
  std::string error;
  std::optional<std::string> error_description;
};

json::Result<OAuthTokenResponse> decode_oauth_token_response(const json::Value& value);
json::Result<OAuthErrorResponse> decode_oauth_error_response(const json::Value& value);

// A usable OAuth error keeps the status, takes "error" as the code and the description (or
// "OAuth authorization was rejected.") as the message; anything else is api_error_from_response.
CommandError map_oauth_token_error(std::uint16_t status, std::string_view body);

// A refresh token present, the type "bearer" in any case, a scope (when given) of exactly the
// four requested pieces, and both tokens valid; else 502 "invalid_error_response".
std::expected<SessionTokens, CommandError> session_from_oauth_tokens(OAuthTokenResponse answer);

// Sends a form to "auth/oauth2/token/": an error answer goes through map_oauth_token_error, a
// success must decode and pass session_from_oauth_tokens.
boost::asio::awaitable<std::expected<SessionTokens, CommandError>> request_oauth_tokens(
    AuthManager& manager, HttpRequest request);

// Status 401, or one of the codes that say the refresh token is no longer good.
bool is_session_ending(const CommandError& error);

// Exchanges the refresh token for a new pair and establishes the session with it; a
// session-ending answer deletes the saved session, signs out and is 401 "not_authenticated".
boost::asio::awaitable<std::expected<Profile, CommandError>> refresh_session_tokens(
    AuthManager& manager, std::string refresh_token, SessionKind kind);

// Reads the saved session (at most the credential read limit) and renews it. Nothing saved signs
// out with 401 "not_authenticated"; an unreadable record is 500 "credential_store_unavailable",
// signing out for the restore and leaving the state alone for the renewal.
boost::asio::awaitable<std::expected<Profile, CommandError>> resume_saved_session(
    AuthManager& manager);
// The same restore; when its read gives up at the limit while the keyring's unlock prompt is
// open, and the person then unlocks the keyring there, `unlocked_late` is called once (see
// secret_store::read_stored_session_with_timeout).
boost::asio::awaitable<std::expected<Profile, CommandError>> resume_saved_session(
    AuthManager& manager, std::function<void()> unlocked_late);
boost::asio::awaitable<std::expected<Profile, CommandError>> refresh_saved_session(
    AuthManager& manager);

}  // namespace parlune::auth
