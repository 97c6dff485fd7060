// The session's WebSocket over TLS on Boost.Beast: connect, the read that stays pending across
// select() calls, sends under a deadline that shuts the socket, and the closing handshake, which
// runs on in the background under its own deadline.
#include "parlune/realtime/realtime_connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>

#include "answer_head_stream.hpp"
#include "parlune/common/async/select.hpp"
#include "parlune/net/connect.hpp"

namespace parlune::realtime {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

using Ws = websocket::stream<detail::AnswerHeadStream>;
constexpr auto AS_TUPLE = asio::as_tuple(asio::use_awaitable);
constexpr unsigned HTTP_SWITCHING_PROTOCOLS = 101;
constexpr std::uint16_t HTTPS_PORT = 443;

const char* const SHUT_DESCRIPTION = "The connection was shut";
const char* const TIMED_OUT_DESCRIPTION = "The operation timed out";

bool is_end_of_stream(const boost::system::error_code& error) {
  return error == asio::error::eof || error == asio::ssl::error::stream_truncated ||
         error == http::error::end_of_stream;
}

}  // namespace

namespace detail {

struct ConnectionState : std::enable_shared_from_this<ConnectionState> {
  ConnectionState(asio::any_io_executor executor_, ConnectionLimits limits_)
      : executor(std::move(executor_)), limits(limits_), deadline(executor) {}

  asio::any_io_executor executor;
  ConnectionLimits limits;
  std::shared_ptr<asio::ssl::context> tls;  // declared before `ws`, which refers to it
  std::optional<Ws> ws;
  asio::steady_timer deadline;  // of the one send or close in progress
  bool deadline_passed = false;
  bool shut = false;
  bool closing = false;                    // our closing handshake is under way
  asio::cancellation_signal connect_stop;  // ends the connect's TCP connection race

  beast::flat_buffer read_buffer;
  bool reading = false;
  bool finished = false;    // a final message was read; later receives yield End
  bool close_seen = false;  // the server's Close frame arrived (and was delivered then)
  std::deque<ServerMessage> ready;
  std::shared_ptr<async::detail::ReadyNotice> notice;

  void shut_now() {
    shut = true;
    connect_stop.emit(asio::cancellation_type::terminal);
    if (ws) beast::get_lowest_layer(*ws).close();
  }

  void wake() {
    if (auto waiting = std::exchange(notice, nullptr)) waiting->fire();
  }

  void deliver(ServerMessage message) {
    ready.push_back(std::move(message));
    wake();
  }

  // The server's Close frame, seen by the read as it arrives: the read itself ends only after
  // the closing handshake and the TLS and TCP teardown, however those end.
  void on_close_frame() {
    if (close_seen || finished) return;
    close_seen = true;
    finished = true;
    deliver(incoming::Close{});
  }

  void start_read() {
    if (reading || finished) return;
    if (!ws || shut) {
      finished = true;
      deliver(incoming::End{});
      return;
    }
    reading = true;
    read_buffer.clear();
    read_more();
  }

  // Reads a message in pieces of at most WS_READ_BUFFER_BYTES, so that one over the limit is
  // refused here as soon as it passes MAX_WS_MESSAGE_BYTES, however it is framed.
  void read_more() {
    ws->async_read_some(read_buffer, WS_READ_BUFFER_BYTES,
                        [self = shared_from_this()](boost::system::error_code error, std::size_t) {
                          self->on_read(error);
                        });
  }

  void on_read(const boost::system::error_code& error) {
    if (!error && read_buffer.size() > MAX_WS_MESSAGE_BYTES) {
      reading = false;
      finished = true;
      read_buffer.clear();
      deliver(incoming::Oversized{});
      return;
    }
    if (!error && !ws->is_message_done()) {
      read_more();
      return;
    }
    reading = false;
    if (close_seen) {
      wake();  // the Close was delivered when it arrived; from now on receives yield End
      return;
    }
    if (!error) {
      std::string payload = beast::buffers_to_string(read_buffer.data());
      read_buffer.clear();
      if (ws->got_text()) {
        deliver(incoming::Text{std::move(payload)});
      } else {
        deliver(incoming::Binary{std::move(payload)});
      }
      return;
    }
    finished = true;
    if (error == websocket::error::closed) {
      deliver(incoming::Close{});
    } else if (is_end_of_stream(error)) {
      deliver(incoming::End{});
    } else {
      deliver(incoming::ReceiveError{shut ? SHUT_DESCRIPTION : error.message()});
    }
  }

  // Shuts the socket when `limit` passes before stop_deadline().
  void start_deadline(std::chrono::milliseconds limit) {
    deadline_passed = false;
    deadline.expires_after(limit);
    deadline.async_wait([weak = weak_from_this()](boost::system::error_code error) {
      auto self = weak.lock();
      if (error || !self) return;
      self->deadline_passed = true;
      self->shut_now();
    });
  }
  void stop_deadline() { deadline.cancel(); }

  std::string failure_text(const boost::system::error_code& error) const {
    if (deadline_passed) return TIMED_OUT_DESCRIPTION;
    if (shut) return SHUT_DESCRIPTION;
    return error.message();
  }
};

}  // namespace detail

using detail::ConnectionState;

namespace {

asio::awaitable<std::expected<void, ConnectFailure>> run_connect(
    std::shared_ptr<ConnectionState> state, RealtimeEndpoint endpoint, std::string target,
    std::string authorization, std::chrono::steady_clock::time_point deadline) {
  auto failed = [&](std::string description, bool timed_out = false) {
    return std::unexpected(ConnectFailure{std::nullopt, std::move(description), timed_out});
  };
  auto tls = tls::make_client_context(endpoint.trust);
  if (!tls) co_return failed(tls.error());
  state->tls = std::move(*tls);
  state->ws.emplace(state->executor, *state->tls);
  Ws& ws = *state->ws;

  // A shut during the connection race ends it at once; one during the name lookup is seen here:
  // the socket it closed did not exist yet.
  auto connected = co_await net::connect_tls(ws.next_layer().next_layer(), endpoint.host,
                                             endpoint.port, deadline, state->connect_stop.slot());
  state->connect_stop.slot().clear();
  if (state->shut) co_return failed(SHUT_DESCRIPTION);
  if (!connected)
    co_return failed(connected.error().description,
                     connected.error().kind == net::FailureKind::timed_out);

  ws.set_option(websocket::stream_base::decorator(
      [authorization = std::move(authorization)](websocket::request_type& request) {
        request.set(http::field::authorization, authorization);
      }));
  // The limit is applied while reading (see read_more), with the same text for every framing.
  ws.read_message_max(0);
  ws.write_buffer_bytes(WS_WRITE_BUFFER_BYTES);
  // One frame per message, as the server expects of the session update and the audio.
  ws.auto_fragment(false);
  ws.control_callback(
      [weak = std::weak_ptr(state)](websocket::frame_type kind, beast::string_view payload) {
        auto self = weak.lock();
        if (!self) return;
        if (kind == websocket::frame_type::ping)
          self->deliver(incoming::Ping{std::string(payload)});
        if (kind == websocket::frame_type::pong)
          self->deliver(incoming::Pong{std::string(payload)});
        if (kind == websocket::frame_type::close) self->on_close_frame();
      });

  const std::string host = endpoint.port == HTTPS_PORT
                               ? endpoint.host
                               : endpoint.host + ":" + std::to_string(endpoint.port);
  websocket::response_type response;
  auto [handshake_error] = co_await ws.async_handshake(response, host, target, AS_TUPLE);
  if (handshake_error) {
    if (handshake_error == websocket::error::upgrade_declined &&
        response.result_int() != HTTP_SWITCHING_PROTOCOLS) {
      co_return std::unexpected(ConnectFailure{response.result_int(), handshake_error.message()});
    }
    co_return failed(state->failure_text(handshake_error));
  }
  state->read_buffer.reserve(WS_READ_BUFFER_BYTES);
  co_return std::expected<void, ConnectFailure>{};
}

template <class Write>
asio::awaitable<std::expected<void, std::string>> run_send(std::shared_ptr<ConnectionState> state,
                                                           Write write) {
  if (!state->ws || state->shut) co_return std::unexpected(std::string(SHUT_DESCRIPTION));
  state->start_deadline(state->limits.send_timeout);
  auto [error] = co_await write(*state->ws);
  state->stop_deadline();
  if (error) co_return std::unexpected(state->failure_text(error));
  co_return std::expected<void, std::string>{};
}

asio::awaitable<std::expected<void, std::string>> run_send_text(
    std::shared_ptr<ConnectionState> state, std::string text) {
  auto write = [&text](Ws& ws) -> asio::awaitable<std::tuple<boost::system::error_code>> {
    ws.text(true);
    auto [error, written] = co_await ws.async_write(asio::buffer(text), AS_TUPLE);
    (void)written;
    co_return std::tuple{error};
  };
  co_return co_await run_send(std::move(state), std::move(write));
}

asio::awaitable<std::expected<void, std::string>> run_send_pong(
    std::shared_ptr<ConnectionState> state, std::string payload) {
  auto write = [&payload](Ws& ws) -> asio::awaitable<std::tuple<boost::system::error_code>> {
    co_return co_await ws.async_pong(websocket::ping_data(payload), AS_TUPLE);
  };
  co_return co_await run_send(std::move(state), std::move(write));
}

// Starts the handshake and returns: the Close frame goes out at once, as no other write is in
// progress, and the server's answer is awaited in the background. The handshake keeps the state
// alive until it ends, by itself or by the deadline, which shuts the socket.
void start_close(const std::shared_ptr<ConnectionState>& state) {
  if (!state->ws || state->shut || state->closing) return;
  state->closing = true;
  state->start_deadline(state->limits.close_timeout);
  state->ws->async_close(websocket::close_reason{}, [state](boost::system::error_code) {
    state->stop_deadline();
    state->shut_now();
  });
}

}  // namespace

void ShutHandle::shut() const {
  if (auto state = state_.lock()) asio::post(state->executor, [state] { state->shut_now(); });
}

asio::awaitable<RealtimeConnection> RealtimeConnection::create(ConnectionLimits limits) {
  auto executor = co_await asio::this_coro::executor;
  co_return RealtimeConnection{std::make_shared<ConnectionState>(std::move(executor), limits)};
}

RealtimeConnection::RealtimeConnection(RealtimeConnection&&) noexcept = default;
RealtimeConnection& RealtimeConnection::operator=(RealtimeConnection&&) noexcept = default;

RealtimeConnection::~RealtimeConnection() {
  // A closing handshake under way is left to end within its deadline.
  if (state_ && !state_->closing) shut_handle().shut();
}

asio::awaitable<std::expected<void, ConnectFailure>> RealtimeConnection::connect(
    RealtimeEndpoint endpoint, std::string target, std::string authorization,
    std::chrono::steady_clock::time_point deadline) {
  return run_connect(state_, std::move(endpoint), std::move(target), std::move(authorization),
                     deadline);
}

asio::awaitable<ServerMessage> RealtimeConnection::receive() {
  auto taken = co_await async::select(*this);
  co_return std::get<0>(std::move(taken));
}

asio::awaitable<std::expected<void, std::string>> RealtimeConnection::send_text(std::string text) {
  return run_send_text(state_, std::move(text));
}

asio::awaitable<std::expected<void, std::string>> RealtimeConnection::send_pong(
    std::string payload) {
  return run_send_pong(state_, std::move(payload));
}

asio::awaitable<void> RealtimeConnection::close() {
  start_close(state_);
  co_return;
}

ShutHandle RealtimeConnection::shut_handle() const { return ShutHandle{state_}; }

asio::any_io_executor RealtimeConnection::executor() const { return state_->executor; }

std::optional<ServerMessage> RealtimeConnection::select_try_take() {
  if (!state_->ready.empty()) {
    ServerMessage message = std::move(state_->ready.front());
    state_->ready.pop_front();
    return message;
  }
  if (state_->finished && !state_->reading) return incoming::End{};
  return std::nullopt;
}

bool RealtimeConnection::select_watch(const std::shared_ptr<async::detail::ReadyNotice>& notice,
                                      const asio::any_io_executor&) {
  if (!state_->ready.empty() || (state_->finished && !state_->reading)) return false;
  state_->notice = notice;
  state_->start_read();
  return state_->ready.empty();
}

void RealtimeConnection::select_unwatch(const std::shared_ptr<async::detail::ReadyNotice>& notice) {
  if (state_->notice == notice) state_->notice.reset();
}

}  // namespace parlune::realtime
