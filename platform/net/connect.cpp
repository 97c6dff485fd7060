// The TLS connect on Beast's TCP stream: the lookup and the connection race end by the
// deadline, and the stream's expiry bounds the handshake.
#include "parlune/net/connect.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "beast_failure.hpp"
#include "connection_race.hpp"
#include "parlune/common/tls.hpp"

namespace parlune::net {
namespace {

namespace asio = boost::asio;
using detail::AS_TUPLE;
using detail::failed;

}  // namespace

// Looks the host up, races connections to its addresses, moves the winning socket into the stream
// and performs the TLS handshake on it, each step starting only when the one before succeeded. One
// absolute deadline covers them all, so time spent on the lookup is lost to the handshake; `stop`
// is handed to the race alone.
asio::awaitable<std::expected<void, Failure>> connect_tls(TlsStream& stream, std::string host,
                                                          std::uint16_t port,
                                                          Clock::time_point deadline,
                                                          asio::cancellation_slot stop) {
  auto addresses = co_await look_up(host, port, deadline);
  if (!addresses) co_return std::unexpected(std::move(addresses.error()));

  auto& tcp = stream.next_layer();
  auto socket =
      co_await detail::race_connect(tcp.get_executor(), std::move(*addresses), deadline, stop);
  if (!socket) co_return std::unexpected(std::move(socket.error()));
  tcp.socket() = std::move(*socket);
  if (auto prepared = tls::prepare_client(stream.native_handle(), host); !prepared)
    co_return std::unexpected(Failure{FailureKind::transport, std::move(prepared.error())});
  // Beast ends the handshake with its timeout error once this passes, which failed() turns into
  // timed_out.
  tcp.expires_at(deadline);
  auto [handshake_error] =
      co_await stream.async_handshake(asio::ssl::stream_base::client, AS_TUPLE);
  if (handshake_error) co_return failed(handshake_error);
  // Without this the connect deadline would go on to cut off later reads and writes on the stream.
  tcp.expires_never();
  co_return std::expected<void, Failure>{};
}

}  // namespace parlune::net
