// The HTTPS exchange on Beast: the final answer's header block is read up to its limit before
// Beast parses it (so that a Content-Length Beast cannot read can be set aside first), then the
// body is parsed from single reads, each handed on as soon as it has arrived. A GET that meets a
// kept connection's close before any byte of its answer goes once more on a new connection.
#include "parlune/net/https_exchange.hpp"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>

#include "beast_failure.hpp"
#include "idle_connections.hpp"
#include "parlune/net/answer_head.hpp"

namespace parlune::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

using detail::AS_TUPLE;
using detail::failed;

std::unexpected<Failure> too_large(std::string description) {
  return std::unexpected(Failure{FailureKind::too_large, std::move(description)});
}

// Whether Beast refuses the header block for a Content-Length it cannot read as a number (two
// numbers that differ are refused apart, and stay so).
bool length_refused(std::string_view head) {
  http::response_parser<http::empty_body> parser;
  parser.header_limit(HEADER_BLOCK_LIMIT_BYTES);
  boost::system::error_code error;
  parser.put(asio::buffer(head.data(), head.size()), error);
  return error == http::error::bad_content_length;
}

// The header block without its Content-Length fields.
std::string without_lengths(std::string_view head) {
  return with_fields(head, [](std::string_view name) {
    return !beast::iequals(name, http::to_string(http::field::content_length));
  });
}

http::verb verb_of(Method method) {
  return method == Method::post ? http::verb::post : http::verb::get;
}

// A request the server may act on (a POST) must never go twice: it takes only a connection that
// waited too short a time to be closing, and is never sent again. A GET may go again.
bool may_repeat(Method method) { return method == Method::get; }

std::chrono::steady_clock::duration longest_wait_for(Method method) {
  if (may_repeat(method)) return detail::IDLE_CONNECTION_LIMIT;
  return detail::UNREPEATABLE_REQUEST_IDLE_LIMIT;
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
  // that and the connection is as good as new: the answer allows another request (with no
  // "close" in any form, in any of its header blocks) and nothing was read beyond it, by Beast or
  // by the TLS layer, nor waits.
  void release_connection() {
    if (connection && keep_connection && parser.keep_alive() && !closing && buffer.size() == 0 &&
        !detail::holds_input(*connection)) {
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
  bool answer_began = false;  // a byte of an answer to the request arrived
  bool closing = false;       // a header block of the answer asked to close the connection

  // Connects when the exchange has no connection, sends the request and reads the head of its
  // final answer.
  asio::awaitable<std::expected<void, Failure>> send(
      const http::request<http::string_body>& message, const HttpsRequest& request) {
    if (!connection) {
      connection =
          std::make_unique<detail::Connection>(co_await asio::this_coro::executor, request.tls);
      auto connected = co_await connect_tls(stream(), host, port, request.connect_deadline);
      if (!connected) co_return std::unexpected(std::move(connected.error()));
    }
    stream().next_layer().expires_at(deadline);
    auto [write_error, written] = co_await http::async_write(stream(), message, AS_TUPLE);
    (void)written;
    if (write_error) co_return failed(write_error);
    co_return co_await read_head(request.unreadable_length_is_absent);
  }

  // Reads the final answer's header block; a switch of protocols answers none of these requests.
  asio::awaitable<std::expected<void, Failure>> read_head(bool unreadable_length_is_absent) {
    AnswerHead head;
    const auto error = co_await read_final_head(stream(), head);
    answer_began = head.began;
    closing = head.asks_to_close;
    if (error == http::error::header_limit)
      co_return too_large("The answer's header block is longer than " +
                          std::to_string(HEADER_BLOCK_LIMIT_BYTES) + " bytes");
    if (error) co_return failed(error);
    if (head.status == 101)
      co_return std::unexpected(
          Failure{FailureKind::transport, "The server switched protocols instead of answering"});
    // What came after the header block is the start of the body.
    const std::size_t more = head.bytes.size() - head.size;
    buffer.commit(
        asio::buffer_copy(buffer.prepare(more), asio::buffer(head.bytes.data() + head.size, more)));
    std::string block = std::move(head.bytes);
    block.resize(head.size);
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
  auto x = std::make_unique<HttpsAnswer::Exchange>();
  x->deadline = request.deadline;
  x->body_limit = request.body_limit;
  x->keep_connection = request.keep_connection;
  x->host = request.host;
  x->port = request.port;
  if (request.keep_connection)
    x->connection = detail::take_idle(co_await asio::this_coro::executor, *request.tls,
                                      request.host, request.port, longest_wait_for(request.method));
  const bool kept = x->connection != nullptr;

  http::request<http::string_body> message{verb_of(request.method), request.target, 11};
  for (const auto& [name, value] : request.headers) message.set(name, value);
  message.body() = std::move(request.body);
  message.prepare_payload();
  auto sent = co_await x->send(message, request);
  // The server closed the kept connection as the request went out (it may not have read it).
  if (!sent && kept && !x->answer_began && sent.error().kind == FailureKind::transport &&
      may_repeat(request.method)) {
    x->connection.reset();
    sent = co_await x->send(message, request);
  }
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  HttpsAnswer answer(std::move(x));
  const auto announced = answer.content_length();
  if (request.body_limit && announced && *announced > *request.body_limit)
    co_return too_large("The answer announces a body longer than " +
                        std::to_string(*request.body_limit) + " bytes");
  co_return std::move(answer);
}

}  // namespace parlune::net
