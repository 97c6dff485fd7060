// Token refresh for both session kinds, the OAuth token answers, and the restore of a saved
// session.
#include "parlune/auth/token_refresh.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "parlune/auth/account_client.hpp"
#include "parlune/auth/api_error.hpp"
#include "parlune/auth/password_login.hpp"

namespace parlune::auth {
namespace {

constexpr std::array<std::string_view, 4> TOKEN_FIELDS{"access_token", "token_type",
                                                       "refresh_token", "scope"};
// Unknown fields are ignored, so an answer with an extra member such as "expires_in" still
// decodes.
constexpr json::StructShape TOKEN_SHAPE{"struct OAuthTokenResponse", "", TOKEN_FIELDS,
                                        json::UnknownFields::ignore};
constexpr std::array<std::string_view, 2> ERROR_FIELDS{"error", "error_description"};
constexpr json::StructShape ERROR_SHAPE{"struct OAuthErrorResponse", "", ERROR_FIELDS};
// Error codes that end the session whatever the HTTP status, for instance a 400 with
// "invalid_grant".
constexpr std::array<std::string_view, 5> SESSION_ENDING_CODES{
    "invalid_grant", "invalid_token", "refresh_token_reused", "refresh_token_invalid",
    "refresh_token_expired"};
constexpr std::array<std::string_view, 4> SCOPE_PIECES{"openid", "profile", "email",
                                                       "offline_access"};

// Tells renew_saved what an unreadable credential store means for the session in memory: restore
// clears it, renewal leaves it in place.
enum class SavedRead { restore, renewal };

// The characters OAuth allows in a scope token: printable ASCII without the blank, the double
// quote (0x22) and the backslash (0x5C).
bool is_scope_char(char c) {
  return c == '\x21' || (c >= '\x23' && c <= '\x5B') || (c >= '\x5D' && c <= '\x7E');
}

// Accepts the four pieces in any order, each exactly once and parted by single blanks. "openid
// profile" fails on the final count, "openid openid" on the repeated insert, and an empty text or
// a doubled blank on the empty piece.
bool is_requested_scope(std::string_view scope) {
  std::set<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    // find returns npos for the last piece; min turns that into the text's length, so the substr
    // arithmetic holds for it as well.
    const auto end = std::min(scope.find(' ', start), scope.size());
    const auto piece = scope.substr(start, end - start);
    if (piece.empty() || !std::all_of(piece.begin(), piece.end(), is_scope_char) ||
        std::find(SCOPE_PIECES.begin(), SCOPE_PIECES.end(), piece) == SCOPE_PIECES.end() ||
        !pieces.insert(piece).second)
      return false;
    // The end is tested before start moves on. With a trailing blank, as in "openid ", end is 6
    // and start becomes 7, the text's length; the next piece is empty and the scope is refused.
    if (end == scope.size()) break;
    start = end + 1;
  }
  // Each piece is known and none repeats, so an equal count proves that none is lacking.
  return pieces.size() == SCOPE_PIECES.size();
}

// Ignores ASCII case independently of the locale: "Bearer" and "BEARER" pass. The four-iterator
// form of equal also compares lengths, so "bearer2" fails instead of matching by its prefix.
bool is_bearer(std::string_view type) {
  constexpr std::string_view BEARER = "bearer";
  return std::equal(type.begin(), type.end(), BEARER.begin(), BEARER.end(), [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? a + ('a' - 'A') : a) == b;
  });
}

// Only fetches the new pair of tokens; refresh_session_tokens decides whether to establish the
// session or end it.
boost::asio::awaitable<std::expected<SessionTokens, CommandError>> password_tokens(
    AuthManager& manager, std::string refresh_token) {
  auto request = json_request(api_endpoint_url(manager, TOKEN_REFRESH_PATH),
                              boost::json::object{{"refresh_token", std::move(refresh_token)}});
  auto answer = co_await post_auth_json(manager, std::move(request), decode_native_token_response);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return session_tokens_from_response(std::move(answer->access_token),
                                         std::move(answer->refresh_token));
}

// The scope is asked for again in full, in keeping with session_from_oauth_tokens, which refuses
// an answer that names a narrower one.
boost::asio::awaitable<std::expected<SessionTokens, CommandError>> oauth_tokens(
    AuthManager& manager, std::string refresh_token) {
  auto request = form_request(api_endpoint_url(manager, OAUTH_TOKEN_PATH),
                              {{"grant_type", "refresh_token"},
                               {"client_id", std::string(OAUTH_CLIENT_ID)},
                               {"refresh_token", std::move(refresh_token)},
                               {"scope", std::string(OAUTH_SCOPE)}});
  co_return co_await request_oauth_tokens(manager, std::move(request));
}

// Reads the saved session and renews it by its own kind. An empty store means signed out in both
// modes, whereas a failed read says nothing about whether a session exists, so only restore clears
// the memory for it.
boost::asio::awaitable<std::expected<Profile, CommandError>> renew_saved(
    AuthManager& manager, SavedRead read, std::function<void()> unlocked_late) {
  auto saved = co_await secret_store::read_stored_session_with_timeout(
      manager.secrets, manager.limits.credential_read_timeout, std::move(unlocked_late));
  // The outer test is whether the read worked, the inner one whether it found a session; both must
  // hold before the store counts as empty.
  if (saved && !*saved) {
    clear_auth_state(manager);
    co_return std::unexpected(not_authenticated_error());
  }
  if (!saved) {
    // A renewal may run while a session is in use, and a store that is briefly unreadable should
    // not sign that user out.
    if (read == SavedRead::restore) clear_auth_state(manager);
    co_return std::unexpected(
        new_command_error(500, "credential_store_unavailable",
                          "The saved session could not be read from the OS credential store."));
  }
  co_return co_await refresh_session_tokens(manager, std::move((*saved)->refresh_token),
                                            (*saved)->kind);
}

}  // namespace

// The refresh token and scope are optional only for decoding; session_from_oauth_tokens applies
// the stricter rules afterwards.
json::Result<OAuthTokenResponse> decode_oauth_token_response(const json::Value& value) {
  return json::decode_struct<OAuthTokenResponse>(
      value, TOKEN_SHAPE,
      json::required_field(&OAuthTokenResponse::access_token, json::decode_string),
      json::required_field(&OAuthTokenResponse::token_type, json::decode_string),
      json::optional_field(&OAuthTokenResponse::refresh_token, json::decode_string),
      json::optional_field(&OAuthTokenResponse::scope, json::decode_string));
}

json::Result<OAuthErrorResponse> decode_oauth_error_response(const json::Value& value) {
  return json::decode_struct<OAuthErrorResponse>(
      value, ERROR_SHAPE, json::required_field(&OAuthErrorResponse::error, json::decode_string),
      json::optional_field(&OAuthErrorResponse::error_description, json::decode_string));
}

// Tries the OAuth error form first, then falls back to the reading of api_error_from_response. A
// 400 with {"error":"invalid_grant"} becomes status 400, code "invalid_grant" and the default
// message, which is_session_ending then recognises by its code.
CommandError map_oauth_token_error(std::uint16_t status, std::string_view body) {
  auto answer = json::parse_and_decode(body, decode_oauth_error_response);
  // Code and description are accepted or refused together: a valid code with an unfit description
  // takes the fallback as well.
  if (answer && is_valid_error_code(answer->error) &&
      (!answer->error_description ||
       is_valid_message_text(*answer->error_description, ERROR_MESSAGE_MAX_BYTES))) {
    return new_command_error(
        status, answer->error,
        answer->error_description.value_or("OAuth authorization was rejected."));
  }
  return api_error_from_response(status, body);
}

// A missing refresh token is refused because the session could not be renewed later. A missing
// scope passes, since OAuth lets the server leave it out when it grants what was asked; one that
// is present must match in full.
std::expected<SessionTokens, CommandError> session_from_oauth_tokens(OAuthTokenResponse answer) {
  if (!answer.refresh_token || !is_bearer(answer.token_type) ||
      (answer.scope && !is_requested_scope(*answer.scope)))
    return std::unexpected(invalid_response_error());
  return session_tokens_from_response(std::move(answer.access_token),
                                      std::move(*answer.refresh_token));
}

// A failed exchange returns its own error, a non-success status goes through
// map_oauth_token_error, and only a success body is decoded as tokens.
boost::asio::awaitable<std::expected<SessionTokens, CommandError>> request_oauth_tokens(
    AuthManager& manager, HttpRequest request) {
  auto answer = co_await fetch_auth_answer(manager, std::move(request));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (!answer->is_success())
    co_return std::unexpected(
        map_oauth_token_error(static_cast<std::uint16_t>(answer->status), answer->body));
  auto decoded = decode_auth_body(answer->body, decode_oauth_token_response);
  if (!decoded) co_return std::unexpected(std::move(decoded.error()));
  co_return session_from_oauth_tokens(std::move(*decoded));
}

// Either sign is enough: a 401 with any code, or a listed code with any status. A 503 with another
// code is not an ending, so the saved session survives it.
bool is_session_ending(const CommandError& error) {
  return error.status == 401 || std::find(SESSION_ENDING_CODES.begin(), SESSION_ENDING_CODES.end(),
                                          error.code) != SESSION_ENDING_CODES.end();
}

// Trades the refresh token for new tokens by the kind's own endpoint, then either establishes the
// session, keeps the old one for a later attempt, or ends it. The kind must be the one saved with
// the token, as it selects both the request and the session established.
boost::asio::awaitable<std::expected<Profile, CommandError>> refresh_session_tokens(
    AuthManager& manager, std::string refresh_token, SessionKind kind) {
  std::expected<SessionTokens, CommandError> tokens;
  if (kind == SessionKind::password) {
    tokens = co_await password_tokens(manager, std::move(refresh_token));
  } else {
    tokens = co_await oauth_tokens(manager, std::move(refresh_token));
  }
  // An error from establish_session is returned as it is and does not reach the clean-up below,
  // which answers only a refused refresh token.
  if (tokens) co_return co_await establish_session(manager, std::move(*tokens), kind);
  // Other failures, such as a server error, leave both the store and the memory untouched, so the
  // same token can be tried again.
  if (!is_session_ending(tokens.error())) co_return std::unexpected(std::move(tokens.error()));
  // Unlike sign-out, the memory is cleared even if this deletion fails, because the server no
  // longer accepts the token.
  static_cast<void>(co_await forget_stored_session(manager));
  clear_auth_state(manager);
  co_return std::unexpected(not_authenticated_error());
}

boost::asio::awaitable<std::expected<Profile, CommandError>> resume_saved_session(
    AuthManager& manager) {
  std::function<void()> nobody;
  co_return co_await resume_saved_session(manager, std::move(nobody));
}

boost::asio::awaitable<std::expected<Profile, CommandError>> resume_saved_session(
    AuthManager& manager, std::function<void()> unlocked_late) {
  co_return co_await renew_saved(manager, SavedRead::restore, std::move(unlocked_late));
}

// Differs from resume_saved_session only when the store cannot be read: the session in memory is
// kept and just the error is returned.
boost::asio::awaitable<std::expected<Profile, CommandError>> refresh_saved_session(
    AuthManager& manager) {
  std::function<void()> nobody;
  co_return co_await renew_saved(manager, SavedRead::renewal, std::move(nobody));
}

}  // namespace parlune::auth
