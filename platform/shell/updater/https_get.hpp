// One HTTPS GET for the updater: TLS verified against the trust anchor with the host checked,
// the whole exchange within one time limit (the name lookup included), the body handed on piece
// by piece as it arrives.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "parlune/common/tls.hpp"
#include "parlune/shell/updater/updater.hpp"

namespace parlune::shell::updater {

struct HttpsGet {
  std::string url;  // https only
  Headers headers;  // besides Host and User-Agent
  std::chrono::milliseconds timeout;
  tls::TrustAnchor trust;
  std::uint64_t body_limit = 0;  // a longer body is a failure
  // A Content-Length that is not a decimal number is taken as absent rather than failing.
  bool unreadable_length_is_absent = false;
};

struct ResponseHead {
  unsigned status = 0;
  std::optional<std::uint64_t> content_length;
};

// Called for every piece of a 2xx body that holds bytes, in arrival order, as it arrives.
using BodyPiece = std::function<void(const ResponseHead&, std::span<const std::uint8_t>)>;

// Whether https_get could ever fetch `url`: an absolute https URL with a host and a port in
// 1..65535. The error says why not.
std::expected<void, std::string> check_fetchable(const std::string& url);

// The response's head once a 2xx body has been read to its end; for any other status the head
// alone, with the body unread. Transport failures, a body that breaks off or passes the limit,
// and the time limit are errors.
boost::asio::awaitable<std::expected<ResponseHead, std::string>> https_get(HttpsGet request,
                                                                           BodyPiece on_piece);

}  // namespace parlune::shell::updater
