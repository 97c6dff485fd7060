// The delaying relay: one thread runs an io_context; each direction of a relayed connection is a
// reader that stamps what arrives with the time it is due and a writer that hands it on then.
// Values handed to a co_await are named first (g++ 12 destroys such temporaries twice).
#include "peers/delaying_proxy.hpp"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <string>
#include <thread>

namespace parlune::peers {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto AS_TUPLE = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t READ_BYTES = 16 * 1024;
constexpr std::size_t QUEUED_READS = 256;

// What one read brought: bytes, or the end of the direction (a reset when it broke).
struct Passing {
  Clock::time_point due;
  std::string bytes;
  bool end = false;
  bool reset = false;
};

using Queue = asio::experimental::channel<void(boost::system::error_code, Passing)>;

// Ends the socket with a reset rather than a close.
void reset(tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.set_option(asio::socket_base::linger(true, 0), ignored);
  socket.close(ignored);
}

// Both sockets of a relayed connection and the queue of each direction; the four coroutines that
// carry it hold it.
struct Relayed {
  explicit Relayed(tcp::socket accepted)
      : client(std::move(accepted)),
        server(client.get_executor()),
        to_server(client.get_executor(), QUEUED_READS),
        to_client(client.get_executor(), QUEUED_READS) {}

  tcp::socket client;
  tcp::socket server;
  Queue to_server;
  Queue to_client;
};

using Socket = tcp::socket Relayed::*;
using Direction = Queue Relayed::*;

asio::awaitable<void> take_in(std::shared_ptr<Relayed> relayed, Socket from_side,
                              Direction direction, std::chrono::milliseconds delay) {
  tcp::socket& from = (*relayed).*from_side;
  Queue& queue = (*relayed).*direction;
  std::array<char, READ_BYTES> data{};
  for (;;) {
    auto [error, size] = co_await from.async_read_some(asio::buffer(data), AS_TUPLE);
    Passing passing{Clock::now() + delay, std::string(data.data(), size), false, false};
    if (error) {
      passing.end = true;
      passing.reset = error != asio::error::eof;
    }
    const boost::system::error_code none;
    auto [refused] = co_await queue.async_send(none, std::move(passing), AS_TUPLE);
    if (error || refused) co_return;
  }
}

asio::awaitable<void> hand_on(std::shared_ptr<Relayed> relayed, Direction direction, Socket to_side,
                              Socket from_side) {
  Queue& queue = (*relayed).*direction;
  tcp::socket& to = (*relayed).*to_side;
  tcp::socket& from = (*relayed).*from_side;
  asio::steady_timer timer(to.get_executor());
  for (;;) {
    auto [error, passing] = co_await queue.async_receive(AS_TUPLE);
    if (error) co_return;
    timer.expires_at(passing.due);
    (void)co_await timer.async_wait(AS_TUPLE);
    if (passing.end) {
      boost::system::error_code ignored;
      if (passing.reset) {
        reset(to);
      } else {
        to.shutdown(tcp::socket::shutdown_send, ignored);
      }
      co_return;
    }
    auto [written, size] = co_await asio::async_write(to, asio::buffer(passing.bytes), AS_TUPLE);
    (void)size;
    if (written) {
      // The side it went to is gone: so is the one it came from, and nothing more is taken.
      reset(from);
      queue.close();
      co_return;
    }
  }
}

}  // namespace

struct DelayingProxy::State {
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  tcp::endpoint target;
  std::chrono::milliseconds delay{0};
  std::thread thread;

  asio::awaitable<void> relay(tcp::socket accepted) {
    auto relayed = std::make_shared<Relayed>(std::move(accepted));
    auto [refused] = co_await relayed->server.async_connect(target, AS_TUPLE);
    if (refused) {
      reset(relayed->client);
      co_return;
    }
    asio::co_spawn(io, take_in(relayed, &Relayed::client, &Relayed::to_server, delay),
                   asio::detached);
    asio::co_spawn(io, hand_on(relayed, &Relayed::to_server, &Relayed::server, &Relayed::client),
                   asio::detached);
    asio::co_spawn(io, take_in(relayed, &Relayed::server, &Relayed::to_client, delay),
                   asio::detached);
    asio::co_spawn(io, hand_on(relayed, &Relayed::to_client, &Relayed::client, &Relayed::server),
                   asio::detached);
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [error, socket] = co_await acceptor.async_accept(AS_TUPLE);
      if (error) co_return;
      asio::co_spawn(io, relay(std::move(socket)), asio::detached);
    }
  }
};

DelayingProxy::DelayingProxy(std::uint16_t target_port, std::chrono::milliseconds delay)
    : state_(std::make_shared<State>()) {
  const auto loopback = asio::ip::make_address("127.0.0.1");
  state_->target = tcp::endpoint(loopback, target_port);
  state_->delay = delay;
  state_->acceptor.open(tcp::v4());
  state_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  state_->acceptor.bind(tcp::endpoint(loopback, 0));
  state_->acceptor.listen();
  asio::co_spawn(state_->io, state_->accept_loop(), asio::detached);
  state_->thread = std::thread([state = state_.get()] { state->io.run(); });
}

DelayingProxy::~DelayingProxy() {
  state_->io.stop();
  state_->thread.join();
}

std::uint16_t DelayingProxy::port() const { return state_->acceptor.local_endpoint().port(); }

}  // namespace parlune::peers
