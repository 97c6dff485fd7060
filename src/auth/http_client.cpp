// The HTTPS exchange on Beast: resolve, connect and handshake under the connect limit, then send
// the request and read the answer under the exchange's limit, which also bounds every later read
// of the body.
#include "parlune/auth/http_client.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <algorithm>
#include <array>

namespace parlune::auth {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Stream = beast::ssl_stream<beast::tcp_stream>;

constexpr std::size_t PIECE_BYTES = 16 * 1024;
constexpr std::string_view HTTPS_PORT = "443";

TransportFailure failed(const boost::system::error_code& ec) { return TransportFailure{ec.message()}; }

class BeastAnswer final : public HttpAnswer {
 public:
  BeastAnswer(std::unique_ptr<Stream> stream, Clock::time_point deadline)
      : stream_(std::move(stream)), deadline_(deadline) {
    // The body limit is the caller's, who sees every piece.
    parser_.body_limit(boost::none);
  }

  asio::awaitable<std::expected<void, TransportFailure>> read_header() {
    boost::system::error_code ec;
    beast::get_lowest_layer(*stream_).expires_at(deadline_);
    co_await http::async_read_header(*stream_, buffer_, parser_, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::unexpected(failed(ec));
    co_return std::expected<void, TransportFailure>{};
  }

  unsigned status() const override { return parser_.get().result_int(); }

  std::optional<std::uint64_t> content_length() const override {
    if (auto length = parser_.content_length()) return *length;
    return std::nullopt;
  }

  asio::awaitable<std::expected<std::optional<std::string>, TransportFailure>> next_piece() override {
    using Piece = std::expected<std::optional<std::string>, TransportFailure>;
    if (parser_.is_done()) co_return Piece{std::nullopt};
    auto& body = parser_.get().body();
    body.data = piece_.data();
    body.size = piece_.size();
    boost::system::error_code ec;
    beast::get_lowest_layer(*stream_).expires_at(deadline_);
    co_await http::async_read_some(*stream_, buffer_, parser_, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == http::error::need_buffer) ec = {};
    if (ec) co_return std::unexpected(failed(ec));
    co_return Piece{std::string(piece_.data(), piece_.size() - body.size)};
  }

 private:
  std::unique_ptr<Stream> stream_;
  Clock::time_point deadline_;
  beast::flat_buffer buffer_;
  http::response_parser<http::buffer_body> parser_;
  std::array<char, PIECE_BYTES> piece_{};
};

http::request<http::string_body> to_beast(const HttpRequest& request, const HttpClientSettings& settings) {
  const auto method = request.method == HttpMethod::post ? http::verb::post : http::verb::get;
  const auto target = request.url.encoded_target();
  http::request<http::string_body> message{method, std::string_view(target.data(), target.size()), 11};
  const auto host = request.url.encoded_host_and_port();
  message.set(http::field::host, std::string_view(host.data(), host.size()));
  message.set(http::field::user_agent, settings.user_agent);
  for (const auto& [name, value] : request.headers) message.set(name, value);
  message.body() = request.body;
  message.prepare_payload();
  return message;
}

}  // namespace

HttpClient::HttpClient(HttpClientSettings settings) : settings(std::move(settings)), tls_(nullptr) {}

std::expected<std::shared_ptr<asio::ssl::context>, std::string> HttpClient::tls() {
  std::call_once(tls_made_, [this] { tls_ = tls::make_client_context(settings.trust); });
  return tls_;
}

asio::awaitable<std::expected<std::unique_ptr<HttpAnswer>, TransportFailure>> HttpClient::send(
    HttpRequest request) {
  using Sent = std::expected<std::unique_ptr<HttpAnswer>, TransportFailure>;
  const auto start = Clock::now();
  const auto deadline = start + settings.request_timeout;
  const auto connect_deadline = std::min(deadline, start + settings.connect_timeout);

  auto context = tls();
  if (!context) co_return std::unexpected(TransportFailure{context.error()});
  const auto executor = co_await asio::this_coro::executor;
  const std::string host = request.url.host_address();
  const std::string port = request.url.has_port() ? std::string(request.url.port()) : std::string(HTTPS_PORT);

  boost::system::error_code ec;
  tcp::resolver resolver(executor);
  const auto endpoints = co_await resolver.async_resolve(host, port, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::unexpected(failed(ec));

  auto stream = std::make_unique<Stream>(executor, **context);
  auto& socket = beast::get_lowest_layer(*stream);
  socket.expires_at(connect_deadline);
  co_await socket.async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::unexpected(failed(ec));
  if (auto prepared = tls::prepare_client(stream->native_handle(), host); !prepared)
    co_return std::unexpected(TransportFailure{prepared.error()});
  socket.expires_at(connect_deadline);
  co_await stream->async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::unexpected(failed(ec));

  auto message = to_beast(request, settings);
  socket.expires_at(deadline);
  co_await http::async_write(*stream, message, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::unexpected(failed(ec));

  auto answer = std::make_unique<BeastAnswer>(std::move(stream), deadline);
  if (auto header = co_await answer->read_header(); !header) co_return std::unexpected(std::move(header.error()));
  co_return Sent{std::move(answer)};
}

}  // namespace parlune::auth
