// A Beast or Asio error as a Failure: the stream's expiry is the caller's deadline passing.
#pragma once

#include <boost/beast/core/error.hpp>
#include <expected>

#include "parlune/net/failure.hpp"

namespace parlune::net::detail {

inline std::unexpected<Failure> failed(const boost::system::error_code& error) {
  const auto kind =
      error == boost::beast::error::timeout ? FailureKind::timed_out : FailureKind::transport;
  return std::unexpected(Failure{kind, error.message()});
}

}  // namespace parlune::net::detail
