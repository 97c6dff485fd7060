// The TLS connect on Beast's TCP stream: its expiry bounds the TCP connect and the handshake,
// the lookup is raced against the same deadline.
#include "parlune/net/connect.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "beast_failure.hpp"
#include "parlune/common/tls.hpp"

namespace parlune::net {
namespace {

namespace asio = boost::asio;
using detail::AS_TUPLE;
using detail::failed;

}  // namespace

asio::awaitable<std::expected<void, Failure>> connect_tls(TlsStream& stream, std::string host,
                                                          std::uint16_t port,
                                                          Clock::time_point deadline) {
  auto addresses = co_await look_up(host, port, deadline);
  if (!addresses) co_return std::unexpected(std::move(addresses.error()));

  auto& tcp = stream.next_layer();
  tcp.expires_at(deadline);
  auto [connect_error, endpoint] = co_await tcp.async_connect(*addresses, AS_TUPLE);
  (void)endpoint;
  if (connect_error) co_return failed(connect_error);
  if (auto prepared = tls::prepare_client(stream.native_handle(), host); !prepared)
    co_return std::unexpected(Failure{FailureKind::transport, std::move(prepared.error())});
  tcp.expires_at(deadline);
  auto [handshake_error] =
      co_await stream.async_handshake(asio::ssl::stream_base::client, AS_TUPLE);
  if (handshake_error) co_return failed(handshake_error);
  tcp.expires_never();
  co_return std::expected<void, Failure>{};
}

}  // namespace parlune::net
