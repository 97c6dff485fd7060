// The exchange with the account service: request bodies, the capped body reader, and the two
// shared forms of the exchange.
#include "parlune/auth/account_client.hpp"

#include "parlune/auth/api_error.hpp"
#include "parlune/common/json_writer.hpp"
#include "parlune/config/url.hpp"

namespace parlune::auth {
namespace {

// Builds requests for the account service and turns each reply into either a status with its whole
// body or a CommandError. The builders only assemble values; nothing is sent until
// fetch_auth_answer, which adds the Accept header, sends through the manager's client and collects
// the body under AUTH_BODY_LIMIT. send_auth_request sits on top of it for calls where only success
// matters. A direct caller of fetch_auth_answer gets a non-success status as an ordinary answer
// and has to check it itself.
constexpr std::string_view JSON_TYPE = "application/json";
constexpr std::string_view FORM_TYPE = "application/x-www-form-urlencoded";

void add_bearer(HttpRequest& request, std::optional<std::string_view> bearer) {
  // Only an absent bearer leaves the header out; one that is present but empty still adds it.
  if (bearer) request.headers.emplace_back("Authorization", "Bearer " + std::string(*bearer));
}

}  // namespace

boost::urls::url api_endpoint_url(const AuthManager& manager, std::string_view relative_path) {
  boost::urls::url url = manager.endpoints.api_base;
  // Plain concatenation with no slash added: a base path of /api and "/me" give /api/me, while
  // "me" would give /apime. The relative path must already be percent-encoded.
  url.set_encoded_path(std::string(url.encoded_path()) + std::string(relative_path));
  return url;
}

HttpRequest get_request(boost::urls::url url, std::optional<std::string_view> bearer) {
  HttpRequest request{HttpMethod::get, std::move(url), {}, {}};
  add_bearer(request, bearer);
  return request;
}

HttpRequest json_request(boost::urls::url url, const boost::json::object& body,
                         std::optional<std::string_view> bearer) {
  HttpRequest request{HttpMethod::post,
                      std::move(url),
                      {{"Content-Type", std::string(JSON_TYPE)}},
                      json::write_sorted(body)};
  add_bearer(request, bearer);
  return request;
}

HttpRequest form_request(boost::urls::url url, const FormPairs& pairs) {
  std::string body;
  for (const auto& [name, value] : pairs) {
    // Every pair adds at least its '=', so the body is empty only before the first pair, even when
    // a name and value are both empty.
    if (!body.empty()) body += '&';
    body += config::form_encode(name);
    body += '=';
    body += config::form_encode(value);
  }
  return HttpRequest{HttpMethod::post,
                     std::move(url),
                     {{"Content-Type", std::string(FORM_TYPE)}},
                     std::move(body)};
}

std::expected<void, CommandError> append_auth_body_chunk(std::string& buffer,
                                                         std::string_view chunk) {
  // Tested before appending, so the buffer never grows past the limit; a body of exactly
  // AUTH_BODY_LIMIT bytes passes.
  if (buffer.size() + chunk.size() > AUTH_BODY_LIMIT) {
    // Swapping with a temporary releases the storage at once, where clear() would keep the
    // capacity.
    std::string().swap(buffer);
    return std::unexpected(invalid_response_error());
  }
  buffer.append(chunk);
  return {};
}

boost::asio::awaitable<std::expected<std::string, CommandError>> read_auth_error_body(
    net::HttpsAnswer& answer) {
  const auto announced = answer.content_length();
  if (announced && *announced > AUTH_BODY_LIMIT)
    co_return std::unexpected(invalid_response_error());
  std::string buffer;
  // The check above bounds this reservation. With no announced length it reserves nothing, and the
  // limit is kept by append_auth_body_chunk alone.
  buffer.reserve(announced.value_or(0));
  for (;;) {
    auto piece = co_await answer.next_piece();
    if (!piece) co_return std::unexpected(network_error());
    // Two layers: a failed piece is a network error, while a successful but empty one marks the
    // end of the body.
    if (!*piece) co_return buffer;
    if (auto appended = append_auth_body_chunk(buffer, **piece); !appended)
      co_return std::unexpected(std::move(appended.error()));
  }
}

boost::asio::awaitable<std::expected<AuthAnswer, CommandError>> fetch_auth_answer(
    AuthManager& manager, HttpRequest request) {
  request.headers.emplace_back("Accept", std::string(JSON_TYPE));
  auto answer = co_await manager.client->send(std::move(request));
  if (!answer) {
    // The client's own size failure is reported like a body over AUTH_BODY_LIMIT, not as a network
    // error.
    if (answer.error().kind == net::FailureKind::too_large)
      co_return std::unexpected(invalid_response_error());
    co_return std::unexpected(network_error());
  }
  auto body = co_await read_auth_error_body(*answer);
  if (!body) co_return std::unexpected(std::move(body.error()));
  co_return AuthAnswer{answer->status(), std::move(*body)};
}

CommandError error_from_answer(const AuthAnswer& answer) {
  return api_error_from_response(static_cast<std::uint16_t>(answer.status), answer.body);
}

boost::asio::awaitable<std::expected<void, CommandError>> send_auth_request(AuthManager& manager,
                                                                            HttpRequest request) {
  auto answer = co_await fetch_auth_answer(manager, std::move(request));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (!answer->is_success()) co_return std::unexpected(error_from_answer(*answer));
  co_return std::expected<void, CommandError>{};
}

}  // namespace parlune::auth
