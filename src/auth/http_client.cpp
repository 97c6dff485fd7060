// Builds the account service's HTTP client: OpenSSL's client defaults, peers verified against
// the system's trust store.
#include "parlune/auth/http_client.hpp"

#include <boost/system/system_error.hpp>

namespace parlune::auth {

std::expected<std::shared_ptr<HttpClient>, std::string> build_http_client(HttpClientSettings settings) {
  boost::system::error_code ec;
  std::shared_ptr<boost::asio::ssl::context> tls;
  try {
    tls = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_client);
  } catch (const boost::system::system_error& failure) {
    return std::unexpected(std::string(failure.what()));
  }
  tls->set_default_verify_paths(ec);
  if (!ec) tls->set_verify_mode(boost::asio::ssl::verify_peer, ec);
  if (ec) return std::unexpected(ec.message());
  return std::make_shared<HttpClient>(HttpClient{std::move(settings), std::move(tls)});
}

}  // namespace parlune::auth
