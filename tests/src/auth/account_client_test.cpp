// The exchange with the account service against a local HTTPS server: TLS refusals, the body
// limit in both length forms, long header blocks, redirects, time limits, broken answers, and
// the request bytes.
#include "parlune/auth/account_client.hpp"

#include <gtest/gtest.h>

#include "auth_test_support.hpp"
#include "parlune/context/product.hpp"

namespace parlune::auth {
namespace {

using async::testing::run_task;
using peers::HttpsAnswer;
using peers::HttpsServer;
using testing::local_client;
using testing::local_manager;
using Framing = HttpsAnswer::Framing;
using namespace std::chrono_literals;

// Spelled out rather than taken from LOGIN_PATH: the requests go to LOGIN_PATH and the answers are
// registered under this literal, so the two must stay equal for a route to match.
constexpr const char* PATH = "/api/v1/auth/token/login/";

// Decoder for post_auth_json that takes whatever value was parsed, which leaves the exchange and
// the JSON parser as the sources of failure.
json::Result<json::Value> any_value(const json::Value& value) { return value; }

// Runs the exchange to its end before returning. Success means that an answer was read, whatever
// its status: a 500 comes back as a value here, while send_auth_request turns it into an error.
std::expected<AuthAnswer, CommandError> fetch(AuthManager& manager, HttpRequest request) {
  return run_task(fetch_auth_answer(manager, std::move(request)));
}

// A valid login request for tests that look at the answer; the fields themselves do not matter to
// them.
HttpRequest login_post(const AuthManager& manager) {
  return json_request(api_endpoint_url(manager, LOGIN_PATH),
                      boost::json::object{{"b", 1}, {"a", 2}});
}

// Status 0 stands for an exchange that brought no usable answer; the other expected statuses are
// HTTP codes, some of them set by the client itself.
void expect_error(const std::expected<AuthAnswer, CommandError>& outcome, unsigned status,
                  std::string_view code) {
  // Stops before error() is read on a success, which would be undefined. It leaves only this
  // helper, so the calling test goes on.
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().status, status);
  EXPECT_EQ(outcome.error().code, code);
}

TEST(AccountClient, RequestCarriesSortedJsonAcceptAgentAndNoOtherHeader) {
  HttpsServer server;
  server.route("POST", PATH, HttpsAnswer::json(200, "{}"));
  auto manager = local_manager(server);
  // The keys are given out of order and one value holds a quote, so the expected body below shows
  // both the sorting (accepted, pw, username) and the escaping.
  auto request = json_request(
      api_endpoint_url(*manager, LOGIN_PATH),
      boost::json::object{{"username", "u"}, {"accepted", boost::json::array{}}, {"pw", "p\"w"}},
      "access-1");
  ASSERT_TRUE(fetch(*manager, std::move(request)));
  ASSERT_EQ(server.requests().size(), 1u);
  const auto seen = server.requests()[0];
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, PATH);
  EXPECT_EQ(seen.body, R"({"accepted":[],"pw":"p\"w","username":"u"})");
  // Names are compared as a list, so an additional header, a missing one or a different order
  // fails the test.
  std::vector<std::string> names;
  for (const auto& [name, value] : seen.headers) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "User-Agent", "Content-Type", "Authorization",
                                             "Accept", "Content-Length"}));
  // The lookup ignores case: the names above were recorded as "Host" and "User-Agent". The port
  // belongs in the value because it is not the HTTPS default.
  EXPECT_EQ(seen.header("host"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(seen.header("user-agent"), context::ACCOUNT_USER_AGENT);
  EXPECT_EQ(seen.header("content-type"), "application/json");
  EXPECT_EQ(seen.header("authorization"), "Bearer access-1");
  EXPECT_EQ(seen.header("accept"), "application/json");
}

TEST(AccountClient, FormAndGetRequests) {
  HttpsServer server;
  auto manager = local_manager(server);
  // No route is registered on this server. The fetch still succeeds, since any answer that can be
  // read counts, and only the recorded requests matter here.
  ASSERT_TRUE(fetch(*manager, form_request(api_endpoint_url(*manager, OAUTH_TOKEN_PATH),
                                           {{"grant_type", "refresh_token"},
                                            {"scope", "openid profile"},
                                            {"token", "a+b/c=d&e"}})));
  ASSERT_TRUE(fetch(*manager, get_request(api_endpoint_url(*manager, PROFILE_PATH))));
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("content-type"), "application/x-www-form-urlencoded");
  // A space becomes "+", so a literal "+" has to go out as %2B or it would be read back as a
  // space. "/", "=" and "&" in the value become %2F, %3D and %26, which keeps "&d" from starting a
  // new field.
  EXPECT_EQ(seen[0].body, "grant_type=refresh_token&scope=openid+profile&token=a%2Bb%2Fc%3Dd%26e");
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_EQ(seen[1].target, "/api/v1/auth/me/");
  EXPECT_EQ(seen[1].body, "");
  // An absent header gives an empty optional, so this checks that the field is missing and not
  // merely blank.
  EXPECT_FALSE(seen[1].header("content-type"));
  EXPECT_FALSE(seen[1].header("authorization"));
}

// A peer the client must not trust: nothing is sent, the failure is the network error.
TEST(AccountClient, UntrustedCertificateOrWrongHostSendsNothing) {
  const auto& pki = peers::test_pki();
  for (const auto* identity : {&pki.untrusted, &pki.wrong_host}) {
    HttpsServer server(*identity);
    auto manager = local_manager(server);
    expect_error(fetch(*manager, login_post(*manager)), 0, "network_error");
    // Shows that the client did reach the server, so the empty request list comes from the refused
    // handshake and not from a failed connect. More than one connection is allowed.
    EXPECT_GE(server.connections(), 1u);
    EXPECT_TRUE(server.requests().empty());
  }
  // The system's trust store does not know the test CA either.
  HttpsServer server;
  HttpClientSettings system_trust = local_client();
  // Without its own trust setting the client falls back to the system's store; the server now uses
  // its default identity, so the trust is what differs.
  system_trust.trust.reset();
  auto manager = local_manager(server, system_trust);
  expect_error(fetch(*manager, login_post(*manager)), 0, "network_error");
  EXPECT_TRUE(server.requests().empty());
}

TEST(AccountClient, BodyLimitInBothLengthForms) {
  // Each framing is tried at exactly the limit, which is accepted, and at one byte more, which is
  // refused.
  struct Case {
    std::size_t size;
    Framing framing;
    bool accepted;
  } cases[] = {
      {AUTH_BODY_LIMIT, Framing::content_length, true},
      {AUTH_BODY_LIMIT + 1, Framing::content_length, false},
      {AUTH_BODY_LIMIT, Framing::chunked, true},
      {AUTH_BODY_LIMIT + 1, Framing::chunked, false},
      {AUTH_BODY_LIMIT, Framing::until_close, true},
      {AUTH_BODY_LIMIT + 1, Framing::until_close, false},
  };
  for (const auto& c : cases) {
    HttpsServer server;
    auto answer = HttpsAnswer::filler(500, c.size);
    answer.framing = c.framing;
    // Used by the chunked cases only. The limit applies to the decoded body added up over the
    // chunks: a body of exactly AUTH_BODY_LIMIT passes although its chunk sizes and line ends add
    // bytes on the wire.
    answer.chunk_size = 1000;
    server.route("POST", PATH, answer);
    auto manager = local_manager(server);
    auto outcome = fetch(*manager, login_post(*manager));
    SCOPED_TRACE(std::to_string(c.size) + " framing " +
                 std::to_string(static_cast<int>(c.framing)));
    if (c.accepted) {
      ASSERT_TRUE(outcome) << outcome.error().code;
      EXPECT_EQ(outcome->status, 500u);
      EXPECT_EQ(outcome->body.size(), c.size);
      // An error answer too large to read is the invalid answer, not the service's refusal.
      EXPECT_EQ(error_from_answer(*outcome).code, "http_error");
    } else {
      // The server sent 500, but the caller sees 502: the status is the client's own once the body
      // is refused.
      expect_error(outcome, 502, "invalid_error_response");
    }
  }
}

// The announced length alone decides: the client gives up before the body comes.
TEST(AccountClient, AnnouncedLengthOverTheLimitFailsBeforeReading) {
  HttpsServer server;
  auto answer = HttpsAnswer::filler(200, 10);
  // Ten bytes arrive, then the server hangs. A client that tried to read the body would sit there
  // until its 60 s limit and report status 0 with "network_error" instead.
  answer.announced_length = AUTH_BODY_LIMIT + 1;
  answer.hang_after_body = true;
  server.route("POST", PATH, answer);
  auto manager = local_manager(server, local_client(8s, 60s));
  const auto start = std::chrono::steady_clock::now();
  expect_error(fetch(*manager, login_post(*manager)), 502, "invalid_error_response");
  // Far below the 60 s exchange limit, yet generous enough for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST(AccountClient, RedirectIsHandedBackNotFollowed) {
  HttpsServer server;
  HttpsAnswer moved;
  moved.status = 302;
  // Points back at the same server, so a followed redirect would show up as a second request in
  // the count below.
  moved.headers = {{"Location", server.url("/api/v1/auth/me/")}};
  server.route("POST", PATH, moved);
  auto manager = local_manager(server);
  // send_auth_request is used here because fetch would hand the 302 back as a success. The error
  // keeps the answer's status, and with no JSON body to name a code it gets "http_error".
  auto outcome = run_task(send_auth_request(*manager, login_post(*manager)));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().status, 302);
  EXPECT_EQ(outcome.error().code, "http_error");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(AccountClient, TimeLimits) {
  HttpsServer server;
  HttpsAnswer silent;
  silent.never_answer = true;
  server.route("POST", PATH, silent);
  // Long enough for the request to reach the server on a loaded machine, so that the limit is
  // seen running out while the client waits for the answer.
  auto manager = local_manager(server, local_client(8s, 2s));
  const auto start = std::chrono::steady_clock::now();
  expect_error(fetch(*manager, login_post(*manager)), 0, "network_error");
  // Rules out an early failure, such as a refused connection, which would give the same error.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(server.requests().size(), 1u);

  // The limit runs on while the body comes.
  HttpsServer slow;
  HttpsAnswer partial = HttpsAnswer::filler(200, 100);
  partial.announced_length = 200;
  partial.hang_after_body = true;
  slow.route("POST", PATH, partial);
  // Headers and 100 of the 200 announced bytes arrive at once, so it is the wait for the rest that
  // must run into the 400 ms.
  auto reading = local_manager(slow, local_client(8s, 400ms));
  expect_error(fetch(*reading, login_post(*reading)), 0, "network_error");

  // A handshake that never completes is bounded by the connect limit.
  HttpsServer stalled;
  stalled.stall_handshakes(true);
  // The limits are far apart on purpose: ending between 300 ms and 30 s can only be the connect
  // limit, not the 60 s one.
  auto connecting = local_manager(stalled, local_client(300ms, 60s));
  const auto connect_start = std::chrono::steady_clock::now();
  expect_error(fetch(*connecting, login_post(*connecting)), 0, "network_error");
  const auto waited = std::chrono::steady_clock::now() - connect_start;
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 30s);
  EXPECT_TRUE(stalled.requests().empty());
}

TEST(AccountClient, BrokenAnswersAreNetworkErrors) {
  // Three ways to lose the end of a body: the connection closes after 100 of 5000 bytes, the
  // announced length is never reached, or a chunked body stops before its closing zero-size chunk.
  // Unlike until_close framing, none of these may pass as a shorter but complete answer.
  HttpsAnswer cut = HttpsAnswer::filler(200, 5000);
  cut.close_after_body_bytes = 100;
  HttpsAnswer short_body = HttpsAnswer::filler(200, 100);
  short_body.announced_length = 5000;
  HttpsAnswer cut_chunked = HttpsAnswer::filler(200, 5000);
  cut_chunked.framing = Framing::chunked;
  cut_chunked.chunk_size = 100;
  cut_chunked.close_after_body_bytes = 300;
  for (const auto& answer : {cut, short_body, cut_chunked}) {
    HttpsServer server;
    server.route("POST", PATH, answer);
    auto manager = local_manager(server);
    expect_error(fetch(*manager, login_post(*manager)), 0, "network_error");
  }
  // Nobody listens on the port any more.
  std::unique_ptr<HttpsServer> gone = std::make_unique<HttpsServer>();
  // The manager takes the server's address while the server still exists; the reset then closes
  // the port behind it.
  auto manager = local_manager(*gone);
  gone.reset();
  expect_error(fetch(*manager, login_post(*manager)), 0, "network_error");
}

// A front proxy's long cookie or policy header is read with the answer; a header block past the
// exchange's limit is refused like a body past the body limit.
TEST(AccountClient, LongHeaderBlocksAreReadUpToTheirLimit) {
  struct Case {
    std::size_t header_bytes;
    bool accepted;
  } cases[] = {{16 * 1024, true}, {net::HEADER_BLOCK_LIMIT_BYTES + 1, false}};
  for (const auto& c : cases) {
    HttpsServer server;
    HttpsAnswer answer = HttpsAnswer::json(200, R"({"ok":true})");
    // The value alone has header_bytes characters, and the name, "edge=" and the other fields come
    // on top. The refused case is therefore over the limit whatever else the server adds.
    answer.headers.emplace_back("Set-Cookie", "edge=" + std::string(c.header_bytes, 'c'));
    server.route("POST", PATH, answer);
    auto manager = local_manager(server);
    auto outcome = fetch(*manager, login_post(*manager));
    SCOPED_TRACE(c.header_bytes);
    if (c.accepted) {
      ASSERT_TRUE(outcome) << outcome.error().code;
      EXPECT_EQ(outcome->body, R"({"ok":true})");
    } else {
      expect_error(outcome, 502, "invalid_error_response");
    }
  }
}

// An informational answer ends at its blank line, whatever its fields say: the final answer after
// it is the request's.
TEST(AccountClient, InformationalAnswersAreReadPastWhateverTheirFields) {
  HttpsServer server;
  HttpsAnswer answer = HttpsAnswer::json(200, R"({"ok":true})");
  // Neither length may be used. The first cannot be parsed; obeying the second would swallow the
  // seven bytes "HTTP/1." of the final answer and leave "1 200" where its status line should
  // start.
  answer.informational = {"HTTP/1.1 103 Early Hints\r\nContent-Length: abc\r\n\r\n",
                          "HTTP/1.1 100 Continue\r\nContent-Length: 7\r\n\r\n"};
  server.route("POST", PATH, answer);
  auto manager = local_manager(server);
  auto outcome = fetch(*manager, login_post(*manager));
  ASSERT_TRUE(outcome) << outcome.error().code;
  EXPECT_EQ(outcome->status, 200u);
  EXPECT_EQ(outcome->body, R"({"ok":true})");
}

TEST(AccountClient, TrailersAreSkipped) {
  HttpsServer server;
  HttpsAnswer answer = HttpsAnswer::json(200, R"({"ok":true})");
  answer.framing = Framing::chunked;
  // The 11-byte body is split into chunks of 3, 3, 3 and 2 bytes, and the trailer follows the
  // zero-size chunk. The body must come out whole, with nothing of the trailer in it.
  answer.chunk_size = 3;
  answer.trailers = {{"X-Checksum", "abc"}};
  server.route("POST", PATH, answer);
  auto manager = local_manager(server);
  auto outcome = fetch(*manager, login_post(*manager));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->body, R"({"ok":true})");
}

TEST(AccountClient, SendAndPostForms) {
  // sent and posted differ where a 2xx answer has a body that is not one complete JSON value:
  // empty, HTML, or followed by other text. Sending succeeds there and only the parsing post
  // reports 502. Whitespace around the value is fine, and a refusal by the service keeps its own
  // 503.
  struct Case {
    HttpsAnswer answer;
    bool sent;                  // send_auth_request succeeds
    std::optional<int> posted;  // post_auth_json's error status, none for success
  } cases[] = {
      {[] {
         HttpsAnswer a;
         a.status = 204;
         return a;
       }(),
       true, 502},
      {HttpsAnswer::json(200, "<html>"), true, 502},
      {HttpsAnswer::json(200, ""), true, 502},
      {HttpsAnswer::json(200, R"({"a":1} x)"), true, 502},
      {HttpsAnswer::json(200, R"( {"a":1} )"), true, std::nullopt},
      {HttpsAnswer::filler(200, AUTH_BODY_LIMIT + 1), false, 502},
      {HttpsAnswer::json(503, "<html>busy</html>"), false, 503},
  };
  for (const auto& c : cases) {
    HttpsServer server;
    server.route("POST", PATH, c.answer);
    auto manager = local_manager(server);
    SCOPED_TRACE(c.answer.body.substr(0, 20));
    EXPECT_EQ(run_task(send_auth_request(*manager, login_post(*manager))).has_value(), c.sent);
    // A second request to the same route, which the server answers the same way again.
    auto posted = run_task(post_auth_json(*manager, login_post(*manager), any_value));
    EXPECT_EQ(posted.has_value(), !c.posted);
    // Compares statuses only when both sides are errors; a mismatch was already reported above,
    // and reading either side without a value would be undefined.
    if (!posted && c.posted) {
      EXPECT_EQ(posted.error().status, *c.posted);
    }
  }
}

}  // namespace
}  // namespace parlune::auth
