// One HTTPS exchange as the account client and the updater make it: the TLS connect, the
// request, then the answer's status and header, and its body piece by piece as it arrives, all
// within the caller's deadlines. Texts, limits and the meaning of a status stay the caller's.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parlune/net/failure.hpp"

namespace boost::asio::ssl {
class context;
}

namespace parlune::net {

// The largest header block of an answer that is read (status line, fields and the blank line):
// front proxies add long cookies and policies, far beyond the common 8 KiB.
inline constexpr std::size_t HEADER_BLOCK_LIMIT_BYTES = 64 * 1024;
// The most body bytes one piece hands on.
inline constexpr std::size_t BODY_PIECE_BYTES = 64 * 1024;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

enum class Method { get, post };

struct HttpsRequest {
  Method method = Method::get;
  std::string host;  // looked up, sent as SNI and checked against the certificate; no brackets
  std::uint16_t port = 443;
  std::string target;  // path and query
  HeaderList headers;  // sent in this order, Host included; a body adds its Content-Length
  std::string body;
  std::shared_ptr<boost::asio::ssl::context> tls;
  std::chrono::steady_clock::time_point connect_deadline;  // connected and TLS set up by then
  std::chrono::steady_clock::time_point deadline;          // the whole answer read by then
  // A body announced or read beyond this is too_large; none: the caller counts for itself.
  std::optional<std::uint64_t> body_limit;
  // A Content-Length that is not a decimal number is taken as absent (the body then ends with
  // its chunked framing or the connection), rather than failing the exchange.
  bool unreadable_length_is_absent = false;
  // Take the connection from the connections this execution context keeps for the host (one that
  // waited less than 90 s, a POST's less than 250 ms, and that the server has not closed, noticed
  // before anything is sent), and keep it there for the next request once the answer has been
  // read to its end and nothing is left to read; the deadlines then count from the request. A GET
  // whose kept connection ends before any byte of its answer arrived (the server closed it as the
  // request went out) is sent once more on a new connection, within the same deadlines; a POST is
  // never sent twice. Otherwise the connection serves this one exchange.
  bool keep_connection = false;
};

// An answer whose status and header have arrived. Its connection is dropped with it, unless the
// body was read to its end and the request keeps its connection.
class HttpsAnswer {
 public:
  HttpsAnswer(HttpsAnswer&&) noexcept;
  HttpsAnswer& operator=(HttpsAnswer&&) noexcept;
  ~HttpsAnswer();

  unsigned status() const;
  // The Content-Length the answer announced, if it announced one.
  std::optional<std::uint64_t> content_length() const;
  // The next piece of the body as it arrived (possibly empty), valid until the next call; none
  // once the body has ended. Trailing header fields are skipped.
  boost::asio::awaitable<std::expected<std::optional<std::string_view>, Failure>> next_piece();

 private:
  struct Exchange;
  friend boost::asio::awaitable<std::expected<HttpsAnswer, Failure>> exchange(HttpsRequest request);
  explicit HttpsAnswer(std::unique_ptr<Exchange> exchange);
  std::unique_ptr<Exchange> exchange_;
};

// Connects, sends the request and reads the answer's header; any status.
boost::asio::awaitable<std::expected<HttpsAnswer, Failure>> exchange(HttpsRequest request);

}  // namespace parlune::net
