// Connections kept open after an answer, for the next request to the same host: one pool per
// execution context (so that a connection is used only where its socket was made, and closes
// with its event loop), keyed by the TLS context, the host and the port.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "parlune/net/connect.hpp"

namespace boost::asio::ssl {
class context;
}

namespace parlune::net::detail {

// How long a connection waits for its next request, as common clients keep theirs.
inline constexpr std::chrono::seconds IDLE_CONNECTION_LIMIT{90};
// How long a connection may have waited and still carry a request that must not go twice (a
// POST: the server may act on it). Servers end idle connections a second or more after their
// last answer, so one this fresh is not being closed as the request goes out; an older one is
// left to requests that may go again on a new connection when they meet the close.
inline constexpr std::chrono::milliseconds UNREPEATABLE_REQUEST_IDLE_LIMIT{250};
// The most connections that wait at once for one host; more are closed.
inline constexpr std::size_t IDLE_CONNECTIONS_PER_HOST = 8;

struct Connection {
  Connection(const boost::asio::any_io_executor& executor,
             std::shared_ptr<boost::asio::ssl::context> context);

  std::shared_ptr<boost::asio::ssl::context> tls;  // declared before the stream, which uses it
  TlsStream stream;
};

// Keeps `connection`, connected to `host`:`port` and with no operation in progress, for the next
// request to that host with the same TLS context on the same execution context.
void keep_idle(std::unique_ptr<Connection> connection, std::string host, std::uint16_t port);

// Whether anything waits to be read on the connection: in the socket, or already taken from it
// by the TLS layer (records not yet processed, or their bytes not yet read).
bool holds_input(Connection& connection);

// The newest connection that waited at most `waited` (and at most IDLE_CONNECTION_LIMIT) and that
// the server has not closed (an idle connection with anything to read is closed or broken), or
// none. Older ones stay for requests that take longer waits.
std::unique_ptr<Connection> take_idle(const boost::asio::any_io_executor& executor,
                                      const boost::asio::ssl::context& tls, std::string_view host,
                                      std::uint16_t port,
                                      std::chrono::steady_clock::duration waited);

}  // namespace parlune::net::detail
