// The opening answer's head as the WebSocket layer is handed it.
#include "answer_head_stream.hpp"

#include <boost/beast/http/field.hpp>

#include "parlune/net/answer_head.hpp"

namespace parlune::realtime::detail {
namespace {

namespace http = boost::beast::http;

// The fields the WebSocket layer reads of the answer to its opening request.
bool read_by_the_websocket_layer(std::string_view name) {
  switch (http::string_to_field(name)) {
    case http::field::connection:
    case http::field::upgrade:
    case http::field::content_length:
    case http::field::transfer_encoding:
    case http::field::sec_websocket_accept:
    case http::field::sec_websocket_extensions:
    case http::field::sec_websocket_protocol:
    case http::field::sec_websocket_version:
      return true;
    default:
      return false;
  }
}

}  // namespace

boost::asio::awaitable<boost::system::error_code> AnswerHeadStream::read_head() {
  net::AnswerHead head;
  const auto error = co_await net::read_final_head(next_, head);
  if (error) co_return error;
  const std::string_view bytes(head.bytes);
  unread_ = net::with_fields(bytes.substr(0, head.size), read_by_the_websocket_layer);
  unread_ += bytes.substr(head.size);
  co_return boost::system::error_code{};
}

}  // namespace parlune::realtime::detail
