// The stream under the session's WebSocket: the TLS stream, whose first read takes the answer to
// the opening request as every client of this program reads an answer (informational answers
// read past, each header block within the exchanges' 64 KiB) before the WebSocket layer parses
// it. That layer reads 8 KiB of header at most, so it is handed the status line and only the
// fields it looks at (the upgrade's and the body's framing): a switch of protocols needs no
// others, and a refusal is told by its status.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <exception>
#include <string>
#include <utility>

#include "parlune/net/connect.hpp"

namespace parlune::realtime::detail {

class AnswerHeadStream {
 public:
  using next_layer_type = net::TlsStream;
  using executor_type = next_layer_type::executor_type;

  AnswerHeadStream(const boost::asio::any_io_executor& executor, boost::asio::ssl::context& tls)
      : next_(executor, tls) {}

  executor_type get_executor() { return next_.get_executor(); }
  next_layer_type& next_layer() { return next_; }
  const next_layer_type& next_layer() const { return next_; }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return next_.async_write_some(buffers, std::forward<Token>(token));
  }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const Buffers& into) { read_some(into, std::move(handler)); }, token,
        buffers);
  }

 private:
  template <class Buffers, class Handler>
  void read_some(const Buffers& into, Handler handler) {
    namespace asio = boost::asio;
    if (!head_read_) {
      head_read_ = true;
      asio::co_spawn(next_.get_executor(), read_head(),
                     [this, into, handler = std::move(handler)](
                         std::exception_ptr, boost::system::error_code error) mutable {
                       if (error) {
                         asio::dispatch(asio::append(std::move(handler), error, std::size_t{0}));
                         return;
                       }
                       read_some(into, std::move(handler));
                     });
      return;
    }
    if (!unread_.empty()) {
      const std::size_t size = asio::buffer_copy(into, asio::buffer(unread_));
      unread_.erase(0, size);
      asio::post(next_.get_executor(),
                 asio::append(std::move(handler), boost::system::error_code{}, size));
      return;
    }
    next_.async_read_some(into, std::move(handler));
  }

  // Reads the final answer's head into unread_, as the WebSocket layer is to see it, followed by
  // whatever arrived after it.
  boost::asio::awaitable<boost::system::error_code> read_head();

  next_layer_type next_;
  bool head_read_ = false;
  std::string unread_;  // read from the TLS stream, not yet handed on
};

// The WebSocket's closing handshake ends as the TLS stream's does.
template <class Handler>
void async_teardown(boost::beast::role_type role, AnswerHeadStream& stream, Handler&& handler) {
  boost::beast::async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

}  // namespace parlune::realtime::detail
