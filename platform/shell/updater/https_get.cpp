// The updater's HTTPS GET: its URL checked and split for the shared HTTPS exchange, then the
// body's pieces handed on as they arrive, all within one deadline.
#include "https_get.hpp"

#include <algorithm>
#include <boost/url/parse.hpp>
#include <charconv>

#include "parlune/net/https_exchange.hpp"

namespace parlune::shell::updater {
namespace {

namespace asio = boost::asio;

// Fetches one https URL as a coroutine and streams its body to a callback. `parse_target` turns
// the URL into connection data and is shared by the advance check and the fetch itself, so both
// accept the same URLs. The fetch then builds the TLS context, sends the request through the
// shared exchange and passes on pieces until the body ends. Failures come back as text in the
// result.
constexpr std::uint16_t HTTPS_PORT = 443;

struct Target {
  std::string host;  // without brackets for IPv6
  std::uint16_t port = HTTPS_PORT;
  std::string host_header;
  std::string path_and_query;
};

std::expected<Target, std::string> parse_target(const std::string& url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) return std::unexpected("invalid URL: " + parsed.error().message());
  std::string scheme(parsed->scheme());
  // Schemes are case-insensitive, so "HTTPS" passes. The `unsigned char` parameter matters because
  // `std::tolower` is undefined for negative values.
  std::ranges::transform(scheme, scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  if (scheme != "https") return std::unexpected(std::string("only https URLs are fetched"));
  if (!parsed->has_authority() || parsed->host_address().empty())
    return std::unexpected(std::string("the URL names no host"));
  Target target;
  target.host = parsed->host_address();
  if (parsed->has_port()) {
    const auto text = parsed->port();
    unsigned number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || number == 0 ||
        number > 65535)
      return std::unexpected(std::string("invalid port in URL"));
    target.port = static_cast<std::uint16_t>(number);
  }
  target.host_header = std::string(parsed->encoded_host_and_port());
  target.path_and_query = std::string(parsed->encoded_path());
  // The parser ends the authority at the first character it cannot take ("h:443x/" is port 443
  // and path "x/"); after an authority, a path is empty or starts with "/".
  if (!target.path_and_query.empty() && target.path_and_query.front() != '/')
    return std::unexpected(std::string("invalid URL: the host or port ends early"));
  if (target.path_and_query.empty()) target.path_and_query = "/";
  if (parsed->has_query()) target.path_and_query += "?" + std::string(parsed->encoded_query());
  return target;
}

}  // namespace

std::expected<void, std::string> check_fetchable(const std::string& url) {
  auto target = parse_target(url);
  if (!target) return std::unexpected(std::move(target.error()));
  return {};
}

// The request is taken by value so that it lives in the coroutine's frame across suspensions.
asio::awaitable<std::expected<ResponseHead, std::string>> https_get(HttpsGet request,
                                                                    BodyPiece on_piece) {
  // One fixed point in time covers everything: with a 30 s timeout, 20 s spent connecting leaves
  // 10 s for the body.
  const auto deadline = std::chrono::steady_clock::now() + request.timeout;
  auto target = parse_target(request.url);
  if (!target) co_return std::unexpected(target.error());
  auto context = tls::make_client_context(request.trust);
  if (!context) co_return std::unexpected(context.error());

  net::HttpsRequest get{.method = net::Method::get,
                        .host = std::move(target->host),
                        .port = target->port,
                        .target = std::move(target->path_and_query),
                        .headers = {{"Host", std::move(target->host_header)},
                                    {"User-Agent", std::string(USER_AGENT)}},
                        .body = {},
                        .tls = std::move(*context),
                        .connect_deadline = deadline,
                        .deadline = deadline,
                        .body_limit = request.body_limit,
                        .unreadable_length_is_absent = request.unreadable_length_is_absent};
  for (auto& header : request.headers) get.headers.push_back(std::move(header));
  auto answer = co_await net::exchange(std::move(get));
  if (!answer) co_return std::unexpected(std::move(answer.error().description));
  const ResponseHead head{answer->status(), answer->content_length()};
  // Any other status is a result, not an error, so the caller must check `status` itself.
  if (head.status < 200 || head.status > 299) co_return head;
  for (;;) {
    // Three outcomes: an error, no piece at the end of the body, or a piece. Pieces handed on
    // before an error are not taken back, so the caller must discard them.
    auto piece = co_await answer->next_piece();
    if (!piece) co_return std::unexpected("response body: " + piece.error().description);
    if (!*piece) co_return head;
    // An empty piece does not mean the end. The span points into this iteration's piece, so the
    // callback must copy what it keeps.
    if (!(*piece)->empty())
      on_piece(head, std::span(reinterpret_cast<const std::uint8_t*>((*piece)->data()),
                               (*piece)->size()));
  }
}

}  // namespace parlune::shell::updater
