// The one way this program connects to a host over TLS: the name looked up on the asynchronous
// resolver, TCP raced across its addresses of both families as current clients do (an address
// whose packets vanish costs a short delay, not the deadline), the host name sent as SNI and
// checked against the certificate, the handshake; all of it within the caller's deadline. The
// stream type is Beast's: include this only in the few files that use Beast already.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <cstdint>
#include <expected>
#include <string>

#include "parlune/net/failure.hpp"
#include "parlune/net/name_lookup.hpp"

namespace parlune::net {

using TlsStream = boost::asio::ssl::stream<boost::beast::tcp_stream>;

// Connects `stream`, made on the calling coroutine's executor with the caller's TLS context, to
// `host`:`port` and completes the TLS handshake, verifying that the certificate names `host`.
// Every step ends by `deadline` (timed_out); a connected stream is left without a time limit.
// A cancellation emitted on `stop` (from the caller's executor) ends the TCP connection race at
// once (transport); the lookup ends at the deadline, and the handshake when the caller closes
// the stream.
boost::asio::awaitable<std::expected<void, Failure>> connect_tls(
    TlsStream& stream, std::string host, std::uint16_t port, Clock::time_point deadline,
    boost::asio::cancellation_slot stop = {});

}  // namespace parlune::net
