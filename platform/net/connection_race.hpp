// Connection racing as current clients do it (Happy Eyeballs, RFC 8305): the addresses of both
// families interleaved, a new attempt started a short delay after the previous one while the
// earlier ones go on, the first that connects taken and the others cancelled.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <expected>
#include <vector>

#include "parlune/net/failure.hpp"

namespace parlune::net::detail {

// How long an attempt has on its own before the next one starts beside it (RFC 8305's
// recommended Connection Attempt Delay).
inline constexpr std::chrono::milliseconds CONNECTION_ATTEMPT_DELAY{250};

// The order in which the addresses are tried: families alternating, starting with the family of
// the first, each family in its own order.
std::vector<boost::asio::ip::tcp::endpoint> attempt_order(
    const std::vector<boost::asio::ip::tcp::endpoint>& addresses);

// Connects a socket made on `executor` to one of `addresses` (in attempt_order) by `deadline`.
// An attempt that fails lets the next one start at once. When the deadline passes first every
// attempt is cancelled (timed_out); when all fail, the last failure is reported. A cancellation
// on `stop` cancels every attempt at once (transport).
boost::asio::awaitable<std::expected<boost::asio::ip::tcp::socket, Failure>> race_connect(
    boost::asio::any_io_executor executor, std::vector<boost::asio::ip::tcp::endpoint> addresses,
    std::chrono::steady_clock::time_point deadline, boost::asio::cancellation_slot stop = {});

}  // namespace parlune::net::detail
