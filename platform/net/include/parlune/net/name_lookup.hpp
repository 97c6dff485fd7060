// Name lookups within a deadline. Each runs on a thread of the lookup pool, so a lookup that
// the name servers never answer delays no other; its caller gives up on it at the deadline.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

#include "parlune/net/failure.hpp"

namespace parlune::net {

using Clock = std::chrono::steady_clock;
using Addresses = boost::asio::ip::tcp::resolver::results_type;

// A lookup that finds every lookup thread busy gets one of its own, up to this many; beyond
// that lookups wait for a thread, each still within its own deadline.
inline constexpr std::size_t NAME_LOOKUP_MAX_THREADS = 64;

// The addresses of `host` (a name or an IP literal). When `deadline` passes first the lookup is
// abandoned (timed_out); it runs on to its end on its thread, unheeded.
boost::asio::awaitable<std::expected<Addresses, Failure>> look_up(std::string host,
                                                                  std::uint16_t port,
                                                                  Clock::time_point deadline);

}  // namespace parlune::net
