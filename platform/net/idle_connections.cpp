// The idle pool as a service of the execution context: its connections close when the context
// shuts down, before the socket services they use are gone. Connections are taken newest first;
// the ones past their idle limit are closed whenever the pool is touched.
#include "idle_connections.hpp"

#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <poll.h>

#include <boost/asio/execution_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <deque>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>

namespace parlune::net::detail {
namespace {

namespace asio = boost::asio;

using Clock = std::chrono::steady_clock;
using Key = std::tuple<const asio::ssl::context*, std::string, std::uint16_t>;

struct Waiting {
  std::unique_ptr<Connection> connection;
  Clock::time_point since;
};

}  // namespace

// A socket that cannot be polled counts as holding input.
bool holds_input(Connection& connection) {
  SSL* tls = connection.stream.native_handle();
  if (SSL_has_pending(tls) == 1 || SSL_pending(tls) > 0 || BIO_pending(SSL_get_rbio(tls)) > 0)
    return true;
  pollfd watched{connection.stream.next_layer().socket().native_handle(), POLLIN | POLLRDHUP, 0};
  return ::poll(&watched, 1, 0) != 0;
}

namespace {

class IdlePool : public asio::execution_context::service {
 public:
  inline static asio::execution_context::id id;

  explicit IdlePool(asio::execution_context& context) : service(context) {}

  void keep(Key key, std::unique_ptr<Connection> connection) {
    std::deque<Waiting> closing;
    std::lock_guard lock(mutex_);
    auto& waiting = waiting_[std::move(key)];
    drop_expired(waiting, closing);
    if (waiting.size() == IDLE_CONNECTIONS_PER_HOST) {
      closing.push_back(std::move(waiting.front()));
      waiting.pop_front();
    }
    waiting.push_back({std::move(connection), Clock::now()});
  }

  std::unique_ptr<Connection> take(const Key& key, Clock::duration waited) {
    std::deque<Waiting> closing;
    std::lock_guard lock(mutex_);
    auto found = waiting_.find(key);
    if (found == waiting_.end()) return nullptr;
    auto& waiting = found->second;
    drop_expired(waiting, closing);
    const auto oldest_taken = Clock::now() - waited;
    while (!waiting.empty()) {
      if (waiting.back().since < oldest_taken) return nullptr;
      Waiting newest = std::move(waiting.back());
      waiting.pop_back();
      if (!holds_input(*newest.connection)) return std::move(newest.connection);
      closing.push_back(std::move(newest));
    }
    waiting_.erase(found);
    return nullptr;
  }

 private:
  void shutdown() override {
    std::map<Key, std::deque<Waiting>> closing;
    std::lock_guard lock(mutex_);
    closing.swap(waiting_);
  }

  // Moves the connections past their limit (the oldest, at the front) to `closing`.
  static void drop_expired(std::deque<Waiting>& waiting, std::deque<Waiting>& closing) {
    const auto oldest_kept = Clock::now() - IDLE_CONNECTION_LIMIT;
    while (!waiting.empty() && waiting.front().since < oldest_kept) {
      closing.push_back(std::move(waiting.front()));
      waiting.pop_front();
    }
  }

  std::mutex mutex_;  // guards waiting_; the connections it drops close after it is released
  std::map<Key, std::deque<Waiting>> waiting_;
};

}  // namespace

Connection::Connection(const asio::any_io_executor& executor,
                       std::shared_ptr<asio::ssl::context> context)
    : tls(std::move(context)), stream(executor, *tls) {}

void keep_idle(std::unique_ptr<Connection> connection, std::string host, std::uint16_t port) {
  // Made here at the earliest, after the connection's socket, so that it shuts down before the
  // socket services do.
  auto& pool = asio::use_service<IdlePool>(
      asio::query(connection->stream.get_executor(), asio::execution::context));
  Key key{connection->tls.get(), std::move(host), port};
  pool.keep(std::move(key), std::move(connection));
}

std::unique_ptr<Connection> take_idle(const asio::any_io_executor& executor,
                                      const asio::ssl::context& tls, std::string_view host,
                                      std::uint16_t port, Clock::duration waited) {
  auto& context = asio::query(executor, asio::execution::context);
  if (!asio::has_service<IdlePool>(context)) return nullptr;
  return asio::use_service<IdlePool>(context).take(Key{&tls, std::string(host), port}, waited);
}

}  // namespace parlune::net::detail
