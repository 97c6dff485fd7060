// The updater's HTTPS GET on Beast: resolve, connect, handshake, request, then the response
// head and body read with one deadline on the connection.
#include "https_get.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>
#include <array>
#include <charconv>

namespace parlune::shell::updater {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

constexpr std::size_t READ_PIECE_BYTES = 64 * 1024;
constexpr auto NO_THROW = asio::as_tuple(asio::use_awaitable);

struct Target {
  std::string host;  // without brackets for IPv6
  std::string port;
  std::string host_header;
  std::string path_and_query;
};

std::expected<Target, std::string> parse_target(const std::string& url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) return std::unexpected("invalid URL: " + parsed.error().message());
  std::string scheme(parsed->scheme());
  std::ranges::transform(scheme, scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  if (scheme != "https") return std::unexpected(std::string("only https URLs are fetched"));
  if (!parsed->has_authority() || parsed->host_address().empty())
    return std::unexpected(std::string("the URL names no host"));
  Target target;
  target.host = parsed->host_address();
  target.port = "443";
  if (parsed->has_port()) {
    const auto text = parsed->port();
    unsigned number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || number == 0 || number > 65535)
      return std::unexpected(std::string("invalid port in URL"));
    target.port = std::to_string(number);
  }
  target.host_header = std::string(parsed->encoded_host_and_port());
  target.path_and_query = std::string(parsed->encoded_path());
  if (target.path_and_query.empty()) target.path_and_query = "/";
  if (parsed->has_query()) target.path_and_query += "?" + std::string(parsed->encoded_query());
  return target;
}

std::string failure(std::string_view step, const boost::system::error_code& error) {
  return std::string(step) + ": " + error.message();
}

}  // namespace

std::expected<void, std::string> check_fetchable(const std::string& url) {
  auto target = parse_target(url);
  if (!target) return std::unexpected(std::move(target.error()));
  return {};
}

asio::awaitable<std::expected<ResponseHead, std::string>> https_get(HttpsGet request, BodyPiece on_piece) {
  const auto deadline = std::chrono::steady_clock::now() + request.timeout;
  auto target = parse_target(request.url);
  if (!target) co_return std::unexpected(target.error());
  auto context = tls::make_client_context(request.trust);
  if (!context) co_return std::unexpected(context.error());

  const auto executor = co_await asio::this_coro::executor;
  asio::ip::tcp::resolver resolver(executor);
  auto [resolve_error, endpoints] = co_await resolver.async_resolve(target->host, target->port, NO_THROW);
  if (resolve_error) co_return std::unexpected(failure("resolve", resolve_error));

  beast::ssl_stream<beast::tcp_stream> stream(executor, **context);
  if (auto prepared = tls::prepare_client(stream.native_handle(), target->host); !prepared)
    co_return std::unexpected(prepared.error());
  auto& connection = beast::get_lowest_layer(stream);
  connection.expires_at(deadline);
  if (auto [error, endpoint] = co_await connection.async_connect(endpoints, NO_THROW); error)
    co_return std::unexpected(failure("connect", error));
  if (auto [error] = co_await stream.async_handshake(asio::ssl::stream_base::client, NO_THROW); error)
    co_return std::unexpected(failure("TLS handshake", error));

  http::request<http::empty_body> get{http::verb::get, target->path_and_query, 11};
  get.set(http::field::host, target->host_header);
  get.set(http::field::user_agent, USER_AGENT);
  for (const auto& [name, value] : request.headers) get.set(name, value);
  if (auto [error, sent] = co_await http::async_write(stream, get, NO_THROW); error)
    co_return std::unexpected(failure("send", error));

  beast::flat_buffer buffer;
  http::response_parser<http::buffer_body> parser;
  parser.body_limit(request.body_limit);
  if (auto [error, read] = co_await http::async_read_header(stream, buffer, parser, NO_THROW); error)
    co_return std::unexpected(failure("response head", error));
  ResponseHead head{parser.get().result_int(), std::nullopt};
  if (const auto length = parser.content_length()) head.content_length = *length;
  if (head.status < 200 || head.status > 299) co_return head;

  std::array<std::uint8_t, READ_PIECE_BYTES> piece;
  while (!parser.is_done()) {
    parser.get().body().data = piece.data();
    parser.get().body().size = piece.size();
    auto [error, read] = co_await http::async_read(stream, buffer, parser, NO_THROW);
    if (error == http::error::need_buffer) error = {};
    if (error) co_return std::unexpected(failure("response body", error));
    const std::size_t received = piece.size() - parser.get().body().size;
    if (received > 0) on_piece(head, std::span<const std::uint8_t>(piece.data(), received));
  }
  co_return head;
}

}  // namespace parlune::shell::updater
