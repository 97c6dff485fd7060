// Reading up to the final answer's header block: each block is read up to its blank line within
// the limit, and its status and Connection tokens are taken from its status line and Connection
// fields alone.
#include "parlune/net/answer_head.hpp"

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>

#include "beast_failure.hpp"

namespace parlune::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

constexpr std::string_view HEADER_END = "\r\n\r\n";
constexpr std::string_view LINE_END = "\r\n";

using detail::AS_TUPLE;

// Whether a Connection field holds "close": Beast's keep_alive() overlooks it in an HTTP/1.0
// answer that also asks to keep the connection alive.
bool asks_to_close(const http::fields& fields) {
  const auto [first, last] = fields.equal_range(http::field::connection);
  return std::any_of(first, last, [](const http::fields::value_type& field) {
    return http::token_list(field.value()).exists("close");
  });
}

// Reads a header block's status, and sets `closing` when its Connection fields hold "close", with
// Beast within the exchanges' limit. The other fields are not looked at: an informational answer
// ends at its blank line whatever they say. A status line that cannot be read is the error.
boost::system::error_code read_block_start(std::string_view block, unsigned& status,
                                           bool& closing) {
  const std::string start = with_fields(block, [](std::string_view name) {
    return beast::iequals(name, http::to_string(http::field::connection));
  });
  http::response_parser<http::empty_body> parser;
  parser.header_limit(HEADER_BLOCK_LIMIT_BYTES);
  boost::system::error_code error;
  parser.put(asio::buffer(start), error);
  if (!error && !parser.is_header_done()) error = http::error::partial_message;
  if (error) return error;
  status = parser.get().result_int();
  closing = closing || asks_to_close(parser.get());
  return {};
}

bool is_final(unsigned status) { return status < 100 || status > 199 || status == 101; }

}  // namespace

asio::awaitable<boost::system::error_code> read_final_head(TlsStream& stream, AnswerHead& head) {
  head.bytes.reserve(HEADER_BLOCK_LIMIT_BYTES);  // so that each read takes all that has arrived
  for (;;) {
    auto [error, size] = co_await asio::async_read_until(
        stream, asio::dynamic_buffer(head.bytes, HEADER_BLOCK_LIMIT_BYTES), HEADER_END, AS_TUPLE);
    head.began = head.began || !head.bytes.empty();
    if (error == asio::error::not_found) co_return http::error::header_limit;
    if (error) co_return error;
    error = read_block_start(std::string_view(head.bytes).substr(0, size), head.status,
                             head.asks_to_close);
    if (error) co_return error;
    if (is_final(head.status)) {
      head.size = size;
      co_return boost::system::error_code{};
    }
    head.bytes.erase(0, size);
  }
}

std::string with_fields(std::string_view block,
                        const std::function<bool(std::string_view name)>& keep) {
  std::string kept;
  bool keeping = true;  // the line before: the status line stays
  for (std::size_t at = 0; at < block.size();) {
    const std::size_t found = block.find(LINE_END, at);
    const std::size_t end =
        found == std::string_view::npos ? block.size() : found + LINE_END.size();
    const std::string_view line = block.substr(at, end - at);
    // A line that starts with a blank continues the one before (obs-fold) and goes with it.
    if (at == 0 || !(line.starts_with(' ') || line.starts_with('\t'))) {
      const auto colon = line.find(':');
      keeping = at == 0 || colon == std::string_view::npos || keep(line.substr(0, colon));
    }
    if (keeping) kept += line;
    at = end;
  }
  return kept;
}

}  // namespace parlune::net
