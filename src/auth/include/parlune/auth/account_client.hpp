// The one exchange with the account service: a request built on the API base, sent through the
// manager's client with Accept "application/json", its whole body read under AUTH_BODY_LIMIT, an
// answer outside 200..299 mapped to a CommandError, and a 2xx body decoded as the caller's record.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parlune/auth/auth_manager.hpp"
#include "parlune/auth/command_error.hpp"
#include "parlune/auth/http_client.hpp"
#include "parlune/common/json_reader.hpp"

namespace parlune::auth {

// The most bytes of one answer body that are accepted, for every status.
inline constexpr std::size_t AUTH_BODY_LIMIT = 262144;

// Paths under the API base.
inline constexpr std::string_view LOGIN_PATH = "auth/token/login/";
inline constexpr std::string_view TOKEN_REFRESH_PATH = "auth/token/refresh/";
inline constexpr std::string_view OAUTH_TOKEN_PATH = "auth/oauth2/token/";
inline constexpr std::string_view PROFILE_PATH = "auth/me/";
inline constexpr std::string_view OAUTH_USERINFO_PATH = "auth/oauth2/userinfo/";
inline constexpr std::string_view LOGOUT_PATH = "auth/token/logout/";
inline constexpr std::string_view OAUTH_REVOKE_PATH = "auth/oauth2/revoke/";

// The client identifier of the application at the OAuth endpoints.
inline constexpr std::string_view OAUTH_CLIENT_ID = "velmora-parlune";

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// The API base joined with one of the paths above (the base is checked at start-up).
boost::urls::url api_endpoint_url(const AuthManager& manager, std::string_view relative_path);

// Requests as the exchange sends them: no body; a JSON body written compactly with the keys of
// every object sorted ("application/json"); a form body of the pairs in order
// ("application/x-www-form-urlencoded"). A bearer token, when given, goes into Authorization.
HttpRequest get_request(boost::urls::url url,
                        std::optional<std::string_view> bearer = std::nullopt);
HttpRequest json_request(boost::urls::url url, const boost::json::object& body,
                         std::optional<std::string_view> bearer = std::nullopt);
HttpRequest form_request(boost::urls::url url, const FormPairs& pairs);

// An answer's status with its whole body.
struct AuthAnswer {
  unsigned status = 0;
  std::string body;
  bool is_success() const { return status >= 200 && status <= 299; }
};

// Appends one piece, or fails with 502 "invalid_error_response" when the body would pass
// AUTH_BODY_LIMIT (the buffer is then dropped).
std::expected<void, CommandError> append_auth_body_chunk(std::string& buffer,
                                                         std::string_view chunk);

// The whole body: 502 at once when the announced length passes the limit, 502 when the pieces
// do, 0 "network_error" when the transport fails on the way.
boost::asio::awaitable<std::expected<std::string, CommandError>> read_auth_error_body(
    net::HttpsAnswer& answer);

// Adds Accept, sends and reads the whole answer; any status. No answer is "network_error", an
// answer whose header block passes its limit is 502 like an oversized body.
boost::asio::awaitable<std::expected<AuthAnswer, CommandError>> fetch_auth_answer(
    AuthManager& manager, HttpRequest request);

// A 2xx body as the record `decode` reads from exactly one JSON value; anything else is 502.
template <class F>
std::expected<json::Decoded<F>, CommandError> decode_auth_body(std::string_view body,
                                                               const F& decode) {
  auto decoded = json::parse_and_decode(body, decode);
  if (!decoded) return std::unexpected(invalid_response_error());
  return std::move(*decoded);
}

// The mapped error of an answer outside 200..299.
CommandError error_from_answer(const AuthAnswer& answer);

// The exchange for a record: the answer mapped when not 2xx, else decoded with `decode`.
template <class F>
boost::asio::awaitable<std::expected<json::Decoded<F>, CommandError>> post_auth_json(
    AuthManager& manager, HttpRequest request, F decode) {
  auto answer = co_await fetch_auth_answer(manager, std::move(request));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (!answer->is_success()) co_return std::unexpected(error_from_answer(*answer));
  co_return decode_auth_body(answer->body, decode);
}

// The exchange whose 2xx body is read and dropped, whatever it holds.
boost::asio::awaitable<std::expected<void, CommandError>> send_auth_request(AuthManager& manager,
                                                                            HttpRequest request);

}  // namespace parlune::auth
