// The account service's HTTP client settings and the TLS context its connections share.
#pragma once

#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace parlune::auth {

inline constexpr std::string_view AUTH_USER_AGENT = "Velmora-Parlune/0.1.4";
inline constexpr std::chrono::seconds AUTH_CONNECT_TIMEOUT{8};
inline constexpr std::chrono::seconds AUTH_REQUEST_TIMEOUT{20};  // connect to the end of the body

struct HttpClientSettings {
  std::string user_agent{AUTH_USER_AGENT};
  bool follow_redirects = false;  // a 3xx answer is handed back like any other answer
  std::chrono::milliseconds connect_timeout = AUTH_CONNECT_TIMEOUT;
  std::chrono::milliseconds request_timeout = AUTH_REQUEST_TIMEOUT;
};

struct HttpClient {
  HttpClientSettings settings;
  // Verifies peers against the system's trust store.
  std::shared_ptr<boost::asio::ssl::context> tls;
};

// The error is the TLS library's text.
std::expected<std::shared_ptr<HttpClient>, std::string> build_http_client(HttpClientSettings settings);

}  // namespace parlune::auth
