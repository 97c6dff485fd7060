// The account client's exchange: the request's URL and headers handed to the shared HTTPS
// exchange, with the connect limit and the request limit counted from the same start, on a
// connection kept from an earlier request where one waits.
#include "parlune/auth/http_client.hpp"

#include <algorithm>

#include "parlune/common/tls.hpp"

namespace parlune::auth {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint16_t HTTPS_PORT = 443;

std::uint16_t port_of(const boost::urls::url& url) {
  return url.has_port() ? url.port_number() : HTTPS_PORT;
}

}  // namespace

HttpClient::HttpClient(HttpClientSettings settings)
    : settings(std::move(settings)), tls_(nullptr) {}

std::expected<std::shared_ptr<boost::asio::ssl::context>, std::string> HttpClient::tls() {
  std::call_once(tls_made_, [this] { tls_ = tls::make_client_context(settings.trust); });
  return tls_;
}

boost::asio::awaitable<std::expected<net::HttpsAnswer, net::Failure>> HttpClient::send(
    HttpRequest request) {
  const auto start = Clock::now();
  const auto deadline = start + settings.request_timeout;
  auto context = tls();
  if (!context)
    co_return std::unexpected(net::Failure{net::FailureKind::transport, context.error()});

  const auto target = request.url.encoded_target();
  const auto authority = request.url.encoded_host_and_port();
  net::HttpsRequest outgoing{
      .method = request.method == HttpMethod::post ? net::Method::post : net::Method::get,
      .host = request.url.host_address(),
      .port = port_of(request.url),
      .target = std::string(target.data(), target.size()),
      .headers = {{"Host", std::string(authority.data(), authority.size())},
                  {"User-Agent", settings.user_agent}},
      .body = std::move(request.body),
      .tls = std::move(*context),
      .connect_deadline = std::min(deadline, start + settings.connect_timeout),
      .deadline = deadline,
      .body_limit = std::nullopt,  // read_auth_error_body counts the body against its own limit
      .unreadable_length_is_absent = false,
      .keep_connection = true,
  };
  for (auto& header : request.headers) outgoing.headers.push_back(std::move(header));
  co_return co_await net::exchange(std::move(outgoing));
}

}  // namespace parlune::auth
