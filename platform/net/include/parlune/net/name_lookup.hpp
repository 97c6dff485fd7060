// Name lookups within a deadline. Every lookup is a query in flight on one asynchronous resolver
// that keeps no thread per query, so a lookup that the name servers never answer delays no other,
// however many there are; its caller gives up on it at the deadline.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "parlune/net/failure.hpp"

namespace parlune::net {

using Clock = std::chrono::steady_clock;
// In the order the system prefers (RFC 6724), never empty.
using Addresses = std::vector<boost::asio::ip::tcp::endpoint>;

// The addresses of `host` (a name or an IP literal) from /etc/hosts and the name servers of
// /etc/resolv.conf, in the order /etc/nsswitch.conf gives. When `deadline` passes first the
// lookup is abandoned (timed_out); its query runs on to the resolver's own time-out, unheeded.
boost::asio::awaitable<std::expected<Addresses, Failure>> look_up(std::string host,
                                                                  std::uint16_t port,
                                                                  Clock::time_point deadline);

}  // namespace parlune::net
