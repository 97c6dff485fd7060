// The HTTPS exchange against a local server: header blocks up to their limit, body pieces as
// they arrive and before a break-off, the body limit, Content-Length fields that are not
// numbers, informational answers before the final one, and connections kept for the next request
// only when nothing of the last answer or beyond it is left and the answer allows it.
#include "parlune/net/https_exchange.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "parlune/common/tls.hpp"
#include "peers/https_server.hpp"
#include "peers/test_ca.hpp"
#include "support/coroutine_run.hpp"

namespace parlune::net {
namespace {

using namespace std::chrono_literals;
using peers::HttpsAnswer;
using Framing = HttpsAnswer::Framing;
using Clock = std::chrono::steady_clock;

// What came of one exchange, read to its end.
struct Read {
  std::optional<Failure> failure;
  unsigned status = 0;
  std::optional<std::uint64_t> length;
  std::vector<std::size_t> pieces;  // the sizes of the pieces that held bytes
  std::string body;
};

struct Exchange : ::testing::Test {
  async::Runtime runtime;
  peers::HttpsServer server;

  HttpsRequest request(std::string path) {
    return HttpsRequest{.method = Method::get,
                        .host = "127.0.0.1",
                        .port = server.port(),
                        .target = std::move(path),
                        .headers = {{"Host", "127.0.0.1:" + std::to_string(server.port())}},
                        .body = {},
                        .tls = tls::make_client_context(peers::test_pki().ca_pem).value(),
                        .connect_deadline = Clock::now() + 20s,
                        .deadline = Clock::now() + 20s,
                        .body_limit = std::nullopt,
                        .unreadable_length_is_absent = false};
  }

  // A GET that takes a connection `tls` keeps for the host, and keeps its own there.
  HttpsRequest kept_request(std::string path,
                            const std::shared_ptr<boost::asio::ssl::context>& tls) {
    auto outgoing = request(std::move(path));
    outgoing.tls = tls;
    outgoing.keep_connection = true;
    return outgoing;
  }

  // Reads the answer piece by piece; after each piece that held bytes, `gate` lets the server
  // write its next one.
  Read read(HttpsRequest outgoing, std::shared_ptr<peers::Gate> gate = nullptr) {
    auto run = [](HttpsRequest outgoing,
                  std::shared_ptr<peers::Gate> gate) -> boost::asio::awaitable<Read> {
      Read seen;
      auto answer = co_await exchange(std::move(outgoing));
      if (!answer) {
        seen.failure = answer.error();
        co_return seen;
      }
      seen.status = answer->status();
      seen.length = answer->content_length();
      for (;;) {
        auto piece = co_await answer->next_piece();
        if (!piece) {
          seen.failure = piece.error();
          co_return seen;
        }
        if (!*piece) co_return seen;
        if ((*piece)->empty()) continue;
        seen.pieces.push_back((*piece)->size());
        seen.body += **piece;
        if (gate) gate->let_one_pass();
      }
    };
    return async::testing::run_to_end(runtime, run(std::move(outgoing), std::move(gate)));
  }
};

// An answer of status 200 with the body "ok" whose header block is exactly `size` bytes long.
HttpsAnswer with_header_block(std::size_t size) {
  const std::size_t others = std::string_view("HTTP/1.1 200 OK\r\n").size() +
                             std::string_view("X-Policy: \r\n").size() +
                             std::string_view("Content-Length: 2\r\n\r\n").size();
  HttpsAnswer answer;
  answer.headers = {{"X-Policy", std::string(size - others, 'p')}};
  answer.body = "ok";
  return answer;
}

TEST_F(Exchange, HeaderBlocksUpToTheLimitAreRead) {
  for (const std::size_t size : {std::size_t{16 * 1024}, HEADER_BLOCK_LIMIT_BYTES}) {
    server.route("GET", "/long-header", with_header_block(size));
    const auto seen = read(request("/long-header"));
    ASSERT_FALSE(seen.failure) << size << ": " << seen.failure->description;
    EXPECT_EQ(seen.status, 200u) << size;
    EXPECT_EQ(seen.body, "ok") << size;
  }
  server.route("GET", "/long-header", with_header_block(HEADER_BLOCK_LIMIT_BYTES + 1));
  const auto seen = read(request("/long-header"));
  ASSERT_TRUE(seen.failure);
  EXPECT_EQ(seen.failure->kind, FailureKind::too_large);
}

TEST_F(Exchange, PiecesAreHandedOnAsTheyArriveAndUpToABreak) {
  struct Case {
    const char* what;
    std::vector<std::size_t> sent;
    std::optional<std::size_t> break_after;
    bool ends;
  } cases[] = {
      {"whole", {300, 300, 400}, std::nullopt, true},
      {"broken off after 500 of 1000 bytes", {300, 200}, 500, false},
  };
  for (const auto& c : cases) {
    HttpsAnswer answer = HttpsAnswer::filler(200, 1000);
    answer.piece_sizes = c.sent;
    answer.between_pieces = std::make_shared<peers::Gate>();
    answer.close_after_body_bytes = c.break_after;
    server.route("GET", "/pieces", answer);
    const auto seen = read(request("/pieces"), answer.between_pieces);
    EXPECT_EQ(seen.length, 1000u) << c.what;
    EXPECT_EQ(seen.pieces, c.sent) << c.what;
    EXPECT_EQ(!seen.failure, c.ends) << c.what;
  }
}

TEST_F(Exchange, TheBodyLimitCountsTheAnnouncedAndTheReadLength) {
  struct Case {
    Framing framing;
    std::size_t size;
    bool accepted;
  } cases[] = {
      {Framing::content_length, 1000, true}, {Framing::content_length, 1001, false},
      {Framing::until_close, 1000, true},    {Framing::until_close, 1001, false},
      {Framing::chunked, 1001, false},
  };
  for (const auto& c : cases) {
    HttpsAnswer answer = HttpsAnswer::filler(200, c.size);
    answer.framing = c.framing;
    answer.chunk_size = 100;
    server.route("GET", "/limited", answer);
    auto limited = request("/limited");
    limited.body_limit = 1000;
    const auto seen = read(std::move(limited));
    SCOPED_TRACE(std::to_string(c.size) + " framing " +
                 std::to_string(static_cast<int>(c.framing)));
    if (c.accepted) {
      ASSERT_FALSE(seen.failure) << seen.failure->description;
      EXPECT_EQ(seen.body.size(), c.size);
    } else {
      ASSERT_TRUE(seen.failure);
      EXPECT_EQ(seen.failure->kind, FailureKind::too_large);
      EXPECT_LE(seen.body.size(), 1000u);
    }
  }
  // An announced length over the limit fails before any of the body is read.
  HttpsAnswer announced = HttpsAnswer::filler(200, 10);
  announced.announced_length = 1001;
  announced.hang_after_body = true;
  server.route("GET", "/announced", announced);
  auto limited = request("/announced");
  limited.body_limit = 1000;
  const auto seen = read(std::move(limited));
  ASSERT_TRUE(seen.failure);
  EXPECT_EQ(seen.failure->kind, FailureKind::too_large);
}

TEST_F(Exchange, AContentLengthThatIsNoNumberIsRefusedOrTakenAsAbsent) {
  for (const auto* length : {"abc", "12x", "-5", "", "99999999999999999999"}) {
    for (const auto framing : {Framing::until_close, Framing::chunked}) {
      HttpsAnswer answer = HttpsAnswer::filler(200, 1000);
      answer.headers.emplace_back("Content-Length", length);
      answer.framing = framing;
      server.route("GET", "/length", answer);
      SCOPED_TRACE(std::string("\"") + length + "\" framing " +
                   std::to_string(static_cast<int>(framing)));

      const auto strict = read(request("/length"));
      ASSERT_TRUE(strict.failure);
      EXPECT_EQ(strict.failure->kind, FailureKind::transport);

      auto lenient = request("/length");
      lenient.unreadable_length_is_absent = true;
      const auto seen = read(std::move(lenient));
      ASSERT_FALSE(seen.failure) << seen.failure->description;
      EXPECT_FALSE(seen.length);
      EXPECT_EQ(seen.body, std::string(1000, 'x'));
    }
  }
  // A number is kept as it is.
  auto lenient = request("/number");
  lenient.unreadable_length_is_absent = true;
  server.route("GET", "/number", HttpsAnswer::filler(200, 1000));
  const auto seen = read(std::move(lenient));
  ASSERT_FALSE(seen.failure);
  EXPECT_EQ(seen.length, 1000u);
}

// A field folded onto more lines (obs-fold) goes with its field: a Content-Length set aside takes
// its continuation along, which would otherwise run on the line before it (here the status line).
TEST_F(Exchange, AFoldedFieldSetAsideTakesItsContinuationAlong) {
  HttpsAnswer answer{.status = 200,
                     .headers = {{"Content-Length", "abc\r\n def"}, {"X-Note", "a,\r\n\tb"}},
                     .body = "ok",
                     .framing = Framing::until_close};
  server.route("GET", "/folded", answer);
  auto lenient = request("/folded");
  lenient.unreadable_length_is_absent = true;
  const auto seen = read(std::move(lenient));
  ASSERT_FALSE(seen.failure) << seen.failure->description;
  EXPECT_EQ(seen.status, 200u);
  EXPECT_FALSE(seen.length);
  EXPECT_EQ(seen.body, "ok");
}

constexpr std::string_view EARLY_HINTS = "HTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\n";
constexpr std::string_view CONTINUE = "HTTP/1.1 100 Continue\r\n\r\n";

TEST_F(Exchange, InformationalAnswersAreReadPastToTheFinalOne) {
  HttpsAnswer no_content{.status = 204};
  HttpsAnswer ok = HttpsAnswer::json(200, R"({"a":1})");
  // Blocks each up to the limit, together far over it.
  const std::string long_hint =
      "HTTP/1.1 103 Early Hints\r\nLink: " + std::string(HEADER_BLOCK_LIMIT_BYTES - 36, 'l') +
      "\r\n\r\n";
  ASSERT_EQ(long_hint.size(), HEADER_BLOCK_LIMIT_BYTES);
  struct Case {
    const char* what;
    std::vector<std::string> informational;
    HttpsAnswer final;
  } cases[] = {
      {"103 before 200", {std::string(EARLY_HINTS)}, ok},
      {"100 before 200", {std::string(CONTINUE)}, ok},
      {"100 and 103 before 200", {std::string(CONTINUE), std::string(EARLY_HINTS)}, ok},
      {"103 with a Content-Length that is no number before 200",
       {"HTTP/1.1 103 Early Hints\r\nContent-Length: abc\r\n\r\n"},
       ok},
      {"103 with two Content-Lengths that differ before 200",
       {"HTTP/1.1 103 Early Hints\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n"},
       ok},
      {"103 before 204", {std::string(EARLY_HINTS)}, no_content},
      {"100 before 204", {std::string(CONTINUE)}, no_content},
      {"long blocks before 200", {long_hint, long_hint, long_hint}, ok},
      {"103 with a status line over 8 KiB before 200",
       {"HTTP/1.1 103 " + std::string(9 * 1024, 'h') + "\r\n\r\n"},
       ok},
  };
  for (const auto& c : cases) {
    HttpsAnswer answer = c.final;
    answer.informational = c.informational;
    server.route("GET", "/final", answer);
    const auto seen = read(request("/final"));
    ASSERT_FALSE(seen.failure) << c.what << ": " << seen.failure->description;
    EXPECT_EQ(seen.status, c.final.status) << c.what;
    EXPECT_EQ(seen.body, c.final.body) << c.what;
  }
}

TEST_F(Exchange, InformationalAnswersAreHeldToTheLimitsAndASwitchFails) {
  struct Case {
    const char* what;
    std::string informational;
    FailureKind kind;
  } cases[] = {
      {"a block over the limit",
       "HTTP/1.1 103 Early Hints\r\nLink: " + std::string(HEADER_BLOCK_LIMIT_BYTES, 'l') +
           "\r\n\r\n",
       FailureKind::too_large},
      {"a switch of protocols", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n\r\n",
       FailureKind::transport},
      {"an unreadable status line", "HTTP/1.1 1O3 Early Hints\r\n\r\n", FailureKind::transport},
  };
  for (const auto& c : cases) {
    HttpsAnswer answer = HttpsAnswer::json(200, "{}");
    answer.informational = {c.informational};
    server.route("GET", "/final", answer);
    const auto seen = read(request("/final"));
    ASSERT_TRUE(seen.failure) << c.what;
    EXPECT_EQ(seen.failure->kind, c.kind) << c.what;
  }
  // Informational answers and then silence end at the request's deadline.
  HttpsAnswer silent = HttpsAnswer::json(200, "{}");
  silent.informational = {std::string(EARLY_HINTS), std::string(CONTINUE)};
  silent.never_answer = true;
  server.route("GET", "/silent", silent);
  auto limited = request("/silent");
  limited.deadline = Clock::now() + 300ms;
  const auto seen = read(std::move(limited));
  ASSERT_TRUE(seen.failure);
  EXPECT_EQ(seen.failure->kind, FailureKind::timed_out);
}

// Requests in turn, each read to its end, with the number of connections the server has accepted
// after each: a kept connection serves the next request of the same TLS context to the host,
// unless the server closed it while it waited or the answer ended with the connection.
TEST_F(Exchange, KeptConnectionsServeTheNextRequestUnlessTheyEnded) {
  const auto context = tls::make_client_context(peers::test_pki().ca_pem).value();
  const auto other_context = tls::make_client_context(peers::test_pki().ca_pem).value();
  auto kept = [&](std::string path, Method method = Method::get,
                  std::shared_ptr<boost::asio::ssl::context> tls = nullptr) {
    auto outgoing = request(std::move(path));
    outgoing.method = method;
    if (method == Method::post) outgoing.body = R"({"a":1})";
    outgoing.tls = tls ? tls : context;
    outgoing.keep_connection = true;
    return outgoing;
  };
  server.route("GET", "/a", HttpsAnswer::json(200, "{}"));
  server.route("POST", "/a", HttpsAnswer::json(200, "{}"));
  server.route("GET", "/empty", HttpsAnswer{.status = 204});
  HttpsAnswer closing = HttpsAnswer::json(200, "{}");
  closing.close_after_answer = true;
  server.route("GET", "/closing", closing);
  server.route("GET", "/until-close",
               HttpsAnswer{.status = 200, .body = "x", .framing = Framing::until_close});
  struct Step {
    const char* what;
    HttpsRequest outgoing;
    std::size_t connections;
  } steps[] = {
      {"first", kept("/a"), 1},
      {"second", kept("/a"), 1},
      {"after an answer without a body", kept("/empty"), 1},
      {"a POST", kept("/a", Method::post), 1},
      {"then the server closes", kept("/closing"), 1},
      {"a POST after the close", kept("/a", Method::post), 2},
      {"without keeping", request("/a"), 3},
      {"with another TLS context", kept("/a", Method::get, other_context), 4},
      {"an answer ended by the close", kept("/until-close"), 4},
      {"after it", kept("/a"), 5},
  };
  std::size_t sent = 0;
  for (auto& step : steps) {
    const auto seen = read(std::move(step.outgoing));
    ASSERT_FALSE(seen.failure) << step.what << ": " << seen.failure->description;
    EXPECT_EQ(server.connections(), step.connections) << step.what;
    EXPECT_EQ(server.requests().size(), ++sent) << step.what;
    if (std::string_view(step.what) == "then the server closes") {
      ASSERT_TRUE(server.wait_for_closes_after_answer(1));
    }
  }
}

// A POST, which must never go twice, takes only a connection that waited too briefly for the
// server to be closing it; a GET takes an older one, as it may go again should it meet the close.
TEST_F(Exchange, APostTakesOnlyAConnectionThatWaitedBriefly) {
  const auto context = tls::make_client_context(peers::test_pki().ca_pem).value();
  server.route("GET", "/a", HttpsAnswer::json(200, "{}"));
  server.route("POST", "/a", HttpsAnswer::json(200, "{}"));
  auto post = [&] {
    auto outgoing = kept_request("/a", context);
    outgoing.method = Method::post;
    outgoing.body = R"({"a":1})";
    return outgoing;
  };
  std::vector<std::size_t> connections;
  for (const bool waits : {false, true}) {
    ASSERT_FALSE(read(kept_request("/a", context)).failure);
    if (waits) std::this_thread::sleep_for(300ms);
    ASSERT_FALSE(read(post()).failure);
    connections.push_back(server.connections());
    if (waits) std::this_thread::sleep_for(300ms);
    ASSERT_FALSE(read(kept_request("/a", context)).failure);
    connections.push_back(server.connections());
  }
  EXPECT_EQ(connections, (std::vector<std::size_t>{1, 1, 2, 2}));
}

// Bytes that no request asked for, in a TLS record of their own right behind an answer: the
// connection is not used again, and the next request to the host gets its own answer.
TEST_F(Exchange, BytesBeyondAnAnswerNeverReachTheNextRequest) {
  const auto context = tls::make_client_context(peers::test_pki().ca_pem).value();
  struct Case {
    const char* what;
    std::string beyond;
  } cases[] = {
      {"a whole second answer", "HTTP/1.1 200 OK\r\nContent-Length: 15\r\n\r\n{\"for\":\"stray\"}"},
      {"one byte", "x"},
  };
  server.route("GET", "/next", HttpsAnswer::json(200, R"({"for":"next"})"));
  for (const auto& c : cases) {
    HttpsAnswer first = HttpsAnswer::json(200, R"({"for":"first"})");
    first.after_answer = c.beyond;
    server.route("GET", "/first", first);
    for (int round = 0; round < 3; ++round) {
      const auto answered = read(kept_request("/first", context));
      ASSERT_FALSE(answered.failure) << c.what << ": " << answered.failure->description;
      EXPECT_EQ(answered.body, R"({"for":"first"})") << c.what;
      const auto next = read(kept_request("/next", context));
      ASSERT_FALSE(next.failure) << c.what << " " << round << ": " << next.failure->description;
      EXPECT_EQ(next.body, R"({"for":"next"})") << c.what << " " << round;
    }
  }
}

// A "close" among the Connection tokens ends the connection's use, also in an HTTP/1.0 answer that
// asks to keep it alive as well, or in an informational answer before the final one, and so does
// an HTTP/1.0 answer that does not ask for that.
TEST_F(Exchange, ACloseInAnyFormEndsTheConnectionsUse) {
  struct Case {
    const char* what;
    std::string version;
    HeaderList headers;
    bool kept;
    std::vector<std::string> informational = {};
  } cases[] = {
      {"HTTP/1.0 with keep-alive", "HTTP/1.0", {{"Connection", "Keep-Alive"}}, true},
      {"HTTP/1.0 with keep-alive and close",
       "HTTP/1.0",
       {{"Connection", "keep-alive, close"}},
       false},
      {"HTTP/1.0 with close and keep-alive in two fields",
       "HTTP/1.0",
       {{"Connection", "Close"}, {"Connection", "keep-alive"}},
       false},
      {"HTTP/1.0 without keep-alive", "HTTP/1.0", {}, false},
      {"HTTP/1.1 with keep-alive and close",
       "HTTP/1.1",
       {{"Connection", "keep-alive,close"}},
       false},
      {"HTTP/1.1", "HTTP/1.1", {}, true},
      {"HTTP/1.1 after a 103 with close",
       "HTTP/1.1",
       {},
       false,
       {"HTTP/1.1 103 Early Hints\r\nConnection: close\r\nLink: </a.css>\r\n\r\n"}},
      {"HTTP/1.1 after a 100 and a 103 whose close is folded onto a second line",
       "HTTP/1.1",
       {},
       false,
       {std::string(CONTINUE),
        "HTTP/1.1 103 Early Hints\r\nConnection: keep-alive,\r\n close\r\n\r\n"}},
      {"HTTP/1.1 after a 103 without close", "HTTP/1.1", {}, true, {std::string(EARLY_HINTS)}},
  };
  server.route("GET", "/next", HttpsAnswer::json(200, "{}"));
  for (const auto& c : cases) {
    const auto context = tls::make_client_context(peers::test_pki().ca_pem).value();
    // The server keeps the connection open whatever its answer says.
    HttpsAnswer answer = HttpsAnswer::json(200, "{}");
    answer.version = c.version;
    answer.informational = c.informational;
    for (const auto& header : c.headers) answer.headers.push_back(header);
    server.route("GET", "/answer", answer);
    const auto before = server.connections();
    const auto answered = read(kept_request("/answer", context));
    ASSERT_FALSE(answered.failure) << c.what << ": " << answered.failure->description;
    const auto next = read(kept_request("/next", context));
    ASSERT_FALSE(next.failure) << c.what << ": " << next.failure->description;
    EXPECT_EQ(server.connections() - before, c.kept ? 1u : 2u) << c.what;
  }
}

}  // namespace
}  // namespace parlune::net
