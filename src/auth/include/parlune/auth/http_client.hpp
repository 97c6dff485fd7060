// The account service's HTTP client: HTTP/1.1 over TLS, redirects never followed, an 8 s limit on
// connecting (the name lookup included) and a 20 s limit from the start of connecting (or of the
// request, on a kept connection) to the last byte of the body. A connection whose answer was read
// to its end waits up to 90 s for the client's next request to the same host: every copy of the
// handle shares its TLS context, and so its kept connections, on the runtime's event loop. Peers
// are verified against the system's trust store (or a test's own CA), with the host name sent as
// SNI and checked against the certificate.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/url/url.hpp>
#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parlune/common/tls.hpp"
#include "parlune/context/product.hpp"
#include "parlune/net/https_exchange.hpp"

namespace boost::asio::ssl {
class context;
}

namespace parlune::auth {

inline constexpr std::string_view AUTH_USER_AGENT = context::ACCOUNT_USER_AGENT;
inline constexpr std::chrono::seconds AUTH_CONNECT_TIMEOUT{8};
inline constexpr std::chrono::seconds AUTH_REQUEST_TIMEOUT{20};  // connect to the end of the body

struct HttpClientSettings {
  std::string user_agent{AUTH_USER_AGENT};
  std::chrono::milliseconds connect_timeout =
      AUTH_CONNECT_TIMEOUT;  // lookup, TCP and TLS handshake
  std::chrono::milliseconds request_timeout = AUTH_REQUEST_TIMEOUT;
  tls::TrustAnchor trust;  // the system's trust store; tests pass their CA
};

enum class HttpMethod { get, post };

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  HttpMethod method = HttpMethod::get;
  boost::urls::url url;
  HeaderList headers;  // Host, User-Agent and Content-Length are the client's
  std::string body;
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientSettings settings);

  // Connects, sends the request and reads the answer's status and header; its body is then
  // read piece by piece within the same limit. Runs on a strand (as every task of the runtime
  // does). A failure's description is for tests: callers report every failure alike and never
  // show or log it.
  boost::asio::awaitable<std::expected<net::HttpsAnswer, net::Failure>> send(HttpRequest request);

  // The TLS context. Reading the system's trust store takes tens of milliseconds, so it happens
  // on the first call (a request's thread, never start-up); later calls, and callers racing the
  // first, get the same outcome. The error is the TLS library's text.
  std::expected<std::shared_ptr<boost::asio::ssl::context>, std::string> tls();

  const HttpClientSettings settings;

 private:
  std::once_flag tls_made_;
  std::expected<std::shared_ptr<boost::asio::ssl::context>, std::string> tls_;
};

}  // namespace parlune::auth
