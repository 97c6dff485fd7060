// The WebSocket connection of one realtime session (TLS, verified peer and host name), as its
// set-up and controller use it: connect, messages in the order received (also as a select
// source), text and Pong sends with a deadline, the closing handshake in the background with a
// deadline, and a handle through which another task can shut the socket. Beast stays inside the
// .cpp.
//
// The connection belongs to one strand: every call is made from the coroutine that owns it,
// on the executor it was connected on; only ShutHandle may be used from anywhere.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "parlune/common/async/detail/ready_notice.hpp"
#include "parlune/realtime/realtime_settings.hpp"

namespace parlune::realtime {

namespace detail {
struct ConnectionState;
}

inline constexpr std::size_t MAX_WS_MESSAGE_BYTES = 4 * 1024 * 1024;
// A frame is never longer than its message, so the message limit covers frames.
inline constexpr std::size_t MAX_WS_FRAME_BYTES = 4 * 1024 * 1024;
inline constexpr std::size_t WS_READ_BUFFER_BYTES = 128 * 1024;
inline constexpr std::size_t WS_WRITE_BUFFER_BYTES = 128 * 1024;

// Deadlines of the connection's own operations.
struct ConnectionLimits {
  std::chrono::milliseconds send_timeout;
  std::chrono::milliseconds close_timeout;
};

// One thing received, in order. A Close frame comes once; after it, and after the stream's end
// or a receive error, every receive yields End.
namespace incoming {
struct Text {
  std::string payload;
};
struct Binary {
  std::string payload;
};
struct Ping {
  std::string payload;
};
struct Pong {
  std::string payload;
};
struct Close {};
struct Oversized {};  // a message over MAX_WS_MESSAGE_BYTES, refused by the client
struct End {};
struct ReceiveError {
  std::string description;
};
}  // namespace incoming

using ServerMessage =
    std::variant<incoming::Text, incoming::Binary, incoming::Ping, incoming::Pong, incoming::Close,
                 incoming::Oversized, incoming::End, incoming::ReceiveError>;

// A failed connect: the server's HTTP status when it answered the opening handshake with
// another status than 101, else the client's description of the failure, and whether it was the
// deadline passing.
struct ConnectFailure {
  std::optional<unsigned> http_status;
  std::string description;
  bool timed_out = false;
};

// Shuts the connection's socket from any thread: every pending and later operation fails.
class ShutHandle {
 public:
  ShutHandle() = default;
  void shut() const;

 private:
  friend class RealtimeConnection;
  explicit ShutHandle(std::weak_ptr<detail::ConnectionState> state) : state_(std::move(state)) {}
  std::weak_ptr<detail::ConnectionState> state_;
};

class RealtimeConnection {
 public:
  // A connection not yet connected, bound to the calling coroutine's executor.
  static boost::asio::awaitable<RealtimeConnection> create(ConnectionLimits limits);

  RealtimeConnection(RealtimeConnection&&) noexcept;
  RealtimeConnection& operator=(RealtimeConnection&&) noexcept;
  // Releasing shuts the socket without a Close frame.
  ~RealtimeConnection();

  // Name resolution, TCP, TLS (peer and host verified) and the opening handshake for
  // wss://host:port`target`, with `authorization` as the one added header. The lookup, TCP and
  // TLS end by `deadline`; the caller races the whole connect against the same deadline and
  // shuts the connection to abandon it.
  boost::asio::awaitable<std::expected<void, ConnectFailure>> connect(
      RealtimeEndpoint endpoint, std::string target, std::string authorization,
      std::chrono::steady_clock::time_point deadline);

  // The next message; waits for it.
  boost::asio::awaitable<ServerMessage> receive();

  // A text frame, or a Pong; the error is the client's description (a time-out included).
  boost::asio::awaitable<std::expected<void, std::string>> send_text(std::string text);
  boost::asio::awaitable<std::expected<void, std::string>> send_pong(std::string payload);
  // Starts the closing handshake and returns at once: a Close frame without payload, then the
  // server's answer in the background, within the close deadline, after which the socket is shut
  // even when the connection has been released. The outcome is not reported.
  boost::asio::awaitable<void> close();

  ShutHandle shut_handle() const;
  boost::asio::any_io_executor executor() const;

  // As a select source (see async/select.hpp): a pending read stays pending when another
  // source wins, and its message waits for the next call.
  using select_result = ServerMessage;
  std::optional<ServerMessage> select_try_take();
  bool select_watch(const std::shared_ptr<async::detail::ReadyNotice>& notice,
                    const boost::asio::any_io_executor& executor);
  void select_unwatch(const std::shared_ptr<async::detail::ReadyNotice>& notice);

 private:
  explicit RealtimeConnection(std::shared_ptr<detail::ConnectionState> state)
      : state_(std::move(state)) {}
  std::shared_ptr<detail::ConnectionState> state_;
};

}  // namespace parlune::realtime
