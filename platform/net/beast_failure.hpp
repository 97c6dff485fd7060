// What the module's Beast and Asio files share: the completion token that hands errors back as
// values, and such an error as a Failure (the stream's expiry is the caller's deadline passing).
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <expected>

#include "parlune/net/failure.hpp"

namespace parlune::net::detail {

inline constexpr auto AS_TUPLE = boost::asio::as_tuple(boost::asio::use_awaitable);

inline std::unexpected<Failure> failed(const boost::system::error_code& error) {
  const auto kind =
      error == boost::beast::error::timeout ? FailureKind::timed_out : FailureKind::transport;
  return std::unexpected(Failure{kind, error.message()});
}

}  // namespace parlune::net::detail
