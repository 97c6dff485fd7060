// The HTTPS exchange on Beast: the header block is read up to its limit before Beast parses it
// (so that a Content-Length Beast cannot read can be set aside first), then the body is parsed
// from single reads, each handed on as soon as it has arrived.
#include "parlune/net/https_exchange.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "beast_failure.hpp"
#include "idle_connections.hpp"

namespace parlune::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

constexpr std::string_view HEADER_END = "\r\n\r\n";

using detail::AS_TUPLE;
using detail::failed;

std::unexpected<Failure> too_large(std::string description) {
  return std::unexpected(Failure{FailureKind::too_large, std::move(description)});
}

bool same_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(
      a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

struct Probe {
  boost::system::error_code error;
  unsigned status = 0;
};

// A header block parsed on its own.
Probe probe(std::string_view head) {
  http::response_parser<http::empty_body> parser;
  parser.header_limit(HEADER_BLOCK_LIMIT_BYTES);
  Probe seen;
  parser.put(asio::buffer(head.data(), head.size()), seen.error);
  if (!seen.error && parser.is_header_done()) seen.status = parser.get().result_int();
  return seen;
}

// Whether Beast refuses the header block for a Content-Length it cannot read as a number (two
// numbers that differ are refused apart, and stay so).
bool length_refused(std::string_view head) {
  return probe(head).error == http::error::bad_content_length;
}

// The header block without its Content-Length fields.
std::string without_lengths(const std::string& head) {
  std::string kept;
  for (std::size_t at = 0; at < head.size();) {
    const std::size_t end = head.find("\r\n", at) + 2;
    const std::string_view line(head.data() + at, end - at);
    const auto colon = line.find(':');
    if (at == 0 || colon == std::string_view::npos ||
        !same_name(line.substr(0, colon), "content-length"))
      kept += line;
    at = end;
  }
  return kept;
}

http::verb verb_of(Method method) {
  return method == Method::post ? http::verb::post : http::verb::get;
}

}  // namespace

struct HttpsAnswer::Exchange {
  Exchange() {
    parser.header_limit(HEADER_BLOCK_LIMIT_BYTES);
    parser.body_limit(boost::none);  // counted against the request's limit as pieces arrive
    // A read takes as much as has arrived, up to the buffer's free space: room for a whole piece.
    buffer.reserve(BODY_PIECE_BYTES);
  }

  TlsStream& stream() { return connection->stream; }

  // Once the answer has ended: hands the connection to the idle pool when the request asked for
  // that and the answer leaves it usable (open, and nothing read beyond the answer).
  void release_connection() {
    if (connection && keep_connection && parser.keep_alive() && buffer.size() == 0) {
      stream().next_layer().expires_never();
      detail::keep_idle(std::move(connection), std::move(host), port);
    }
    connection.reset();
  }

  std::unique_ptr<detail::Connection> connection;
  bool keep_connection = false;
  std::string host;
  std::uint16_t port = 0;
  std::chrono::steady_clock::time_point deadline;
  std::optional<std::uint64_t> body_limit;
  std::uint64_t received = 0;
  beast::flat_buffer buffer;
  http::response_parser<http::buffer_body> parser;
  std::array<char, BODY_PIECE_BYTES> piece{};

  // Reads the final answer's header block. Informational answers before it (1xx) are read past,
  // each block within the limit; a switch of protocols answers none of these requests.
  asio::awaitable<std::expected<void, Failure>> read_head(bool unreadable_length_is_absent) {
    std::string block;
    block.reserve(HEADER_BLOCK_LIMIT_BYTES);  // so that each read takes all that has arrived
    stream().next_layer().expires_at(deadline);
    std::size_t head_size = 0;
    for (;;) {
      auto [error, size] = co_await asio::async_read_until(
          stream(), asio::dynamic_buffer(block, HEADER_BLOCK_LIMIT_BYTES), HEADER_END, AS_TUPLE);
      if (error == asio::error::not_found)
        co_return too_large("The answer's header block is longer than " +
                            std::to_string(HEADER_BLOCK_LIMIT_BYTES) + " bytes");
      if (error) co_return failed(error);
      const auto seen = probe(std::string_view(block).substr(0, size));
      if (seen.error || seen.status < 100 || seen.status > 199) {
        head_size = size;
        break;
      }
      if (seen.status == 101)
        co_return std::unexpected(
            Failure{FailureKind::transport, "The server switched protocols instead of answering"});
      block.erase(0, size);
    }
    // What came after the header block is the start of the body.
    const std::size_t more = block.size() - head_size;
    buffer.commit(
        asio::buffer_copy(buffer.prepare(more), asio::buffer(block.data() + head_size, more)));
    block.resize(head_size);
    if (unreadable_length_is_absent && length_refused(block)) block = without_lengths(block);

    boost::system::error_code parse_error;
    parser.put(asio::buffer(block), parse_error);
    if (!parse_error && !parser.is_header_done()) parse_error = http::error::partial_message;
    if (parse_error) co_return failed(parse_error);
    co_return std::expected<void, Failure>{};
  }
};

HttpsAnswer::HttpsAnswer(std::unique_ptr<Exchange> exchange) : exchange_(std::move(exchange)) {}
HttpsAnswer::HttpsAnswer(HttpsAnswer&&) noexcept = default;
HttpsAnswer& HttpsAnswer::operator=(HttpsAnswer&&) noexcept = default;
HttpsAnswer::~HttpsAnswer() = default;

unsigned HttpsAnswer::status() const { return exchange_->parser.get().result_int(); }

std::optional<std::uint64_t> HttpsAnswer::content_length() const {
  if (auto length = exchange_->parser.content_length()) return *length;
  return std::nullopt;
}

asio::awaitable<std::expected<std::optional<std::string_view>, Failure>> HttpsAnswer::next_piece() {
  using Piece = std::expected<std::optional<std::string_view>, Failure>;
  Exchange& x = *exchange_;
  if (x.parser.is_done()) {
    x.release_connection();
    co_return Piece{std::nullopt};
  }
  auto& body = x.parser.get().body();
  body.data = x.piece.data();
  body.size = x.piece.size();
  x.stream().next_layer().expires_at(x.deadline);
  // One read of what has arrived (or the bytes left over from the last one), parsed at once.
  auto [error, parsed] = co_await http::async_read_some(x.stream(), x.buffer, x.parser, AS_TUPLE);
  (void)parsed;
  if (error == http::error::need_buffer) error = {};
  if (error) co_return failed(error);
  const std::size_t size = x.piece.size() - body.size;
  x.received += size;
  if (x.body_limit && x.received > *x.body_limit)
    co_return too_large("The answer's body is longer than " + std::to_string(*x.body_limit) +
                        " bytes");
  co_return Piece{std::string_view(x.piece.data(), size)};
}

asio::awaitable<std::expected<HttpsAnswer, Failure>> exchange(HttpsRequest request) {
  const auto executor = co_await asio::this_coro::executor;
  auto x = std::make_unique<HttpsAnswer::Exchange>();
  x->deadline = request.deadline;
  x->body_limit = request.body_limit;
  x->keep_connection = request.keep_connection;
  x->port = request.port;
  if (request.keep_connection)
    x->connection = detail::take_idle(executor, *request.tls, request.host, request.port);
  if (!x->connection) {
    x->connection = std::make_unique<detail::Connection>(executor, std::move(request.tls));
    auto connected =
        co_await connect_tls(x->stream(), request.host, request.port, request.connect_deadline);
    if (!connected) co_return std::unexpected(std::move(connected.error()));
  }
  x->host = std::move(request.host);

  http::request<http::string_body> message{verb_of(request.method), request.target, 11};
  for (const auto& [name, value] : request.headers) message.set(name, value);
  message.body() = std::move(request.body);
  message.prepare_payload();
  x->stream().next_layer().expires_at(x->deadline);
  auto [write_error, written] = co_await http::async_write(x->stream(), message, AS_TUPLE);
  (void)written;
  if (write_error) co_return failed(write_error);

  if (auto head = co_await x->read_head(request.unreadable_length_is_absent); !head)
    co_return std::unexpected(std::move(head.error()));
  HttpsAnswer answer(std::move(x));
  const auto announced = answer.content_length();
  if (request.body_limit && announced && *announced > *request.body_limit)
    co_return too_large("The answer announces a body longer than " +
                        std::to_string(*request.body_limit) + " bytes");
  co_return std::move(answer);
}

}  // namespace parlune::net
