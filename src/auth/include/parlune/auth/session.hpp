// Turning a fresh token pair into a signed-in session: the refresh token saved as the stored
// record, the profile fetched and checked, the state marked authenticated, undone on failure.
// Callers hold the operation lock and emit "auth:changed" afterwards; nothing here emits or logs.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <expected>
#include <string>
#include <string_view>

#include "parlune/auth/auth_manager.hpp"
#include "parlune/auth/command_error.hpp"
#include "parlune/common/json_reader.hpp"
#include "parlune/secret_store/stored_session.hpp"

namespace parlune::auth {

struct SessionTokens {
  std::string access_token;
  std::string refresh_token;
};

using Profile = boost::json::object;

// Both tokens of an answer checked with secret_store::is_valid_token_text, the access token first;
// either failing is 502 "invalid_error_response".
std::expected<SessionTokens, CommandError> session_tokens_from_response(std::string access_token,
                                                                        std::string refresh_token);

// Checks the record (version 1, a valid refresh token), then writes it to the credential store
// without a time limit. Errors: "Stored session version is invalid", "Stored refresh token is
// invalid", or the credential store's own text.
boost::asio::awaitable<std::expected<void, std::string>> save_stored_session(
    AuthManager& manager, secret_store::StoredSession record);

// The profile of a session kind, every failure 502: an object; for "password" with "id" (a
// number or a non-empty string) and a non-blank "username", unchanged; for "o_auth2" with a
// non-blank "sub", given "id" = "sub" and "username" = the first non-blank of
// "preferred_username" and "email", else "sub". Of repeated keys the last one counts.
std::expected<Profile, CommandError> normalize_profile(SessionKind kind, const json::Value& value);

// GET "auth/me/" (password) or "auth/oauth2/userinfo/" (o_auth2) with the bearer token.
boost::asio::awaitable<std::expected<Profile, CommandError>> fetch_auth_profile(
    AuthManager& manager, std::string access_token, SessionKind kind);

// Saves the refresh token, fetches the profile and sets the state authenticated; returns the
// profile. A record that cannot be saved signs out with 500 "credential_store_unavailable"; a
// profile answer 401 deletes the record, signs out and is 401 "not_authenticated"; any other
// profile failure signs out and keeps the record for the next start.
boost::asio::awaitable<std::expected<Profile, CommandError>> establish_session(AuthManager& manager,
                                                                               SessionTokens tokens,
                                                                               SessionKind kind);

// Deletes the saved session on the credential pool without a time limit; the outcome is the
// caller's to ignore or report.
boost::asio::awaitable<std::expected<void, std::string>> forget_stored_session(
    AuthManager& manager);

}  // namespace parlune::auth
