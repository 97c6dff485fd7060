// Opening and configuring a session's connection against the local Realtime peer: the request
// on the wire, the exact session updates, every connect and confirmation failure, supersession.
#include "parlune/realtime/session_connection.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/value.hpp>

#include "parlune/common/json_writer.hpp"
#include "peer_fixture.hpp"
#include "support/coroutine_run.hpp"
#include "support/fake_session.hpp"

namespace parlune::realtime {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
namespace step = peers::step;
using peers::event;
using peers::ReceivedFrame;
using peers::Script;
using Result = std::expected<void, std::string>;

// Checks how a session's connection is opened and configured: pure functions first (update bodies,
// error texts, default settings), then full set-ups against a local TLS peer that plays a script
// for each connection. A set-up opens the WebSocket, waits for session.created, sends
// session.update and waits for session.updated. Both stages also watch a shared generation counter
// and give up once it no longer matches their session id. Every failure arrives as one text, which
// the tests compare.
constexpr std::string_view TRANSCRIPTION_UPDATE =
    R"({"session":{"audio":{"input":{"format":{"rate":24000,"type":"audio/pcm"},"noise_reduction":{"type":"far_field"},"transcription":{"delay":"low","model":"gpt-live-transcribe"},"turn_detection":{"prefix_padding_ms":300,"silence_duration_ms":500,"threshold":0.35,"type":"server_vad"}}},"type":"transcription"},"type":"session.update"})";

// Sorting the keys gives one fixed text whatever order the body was built in. The value() call
// throws if the update could not be built, so this is for valid input only.
std::string update_text(RealtimeMode mode, std::optional<std::string> language) {
  return json::write_sorted(boost::json::value(build_session_update(mode, language).value()));
}

TEST(SessionUpdate, BodiesAreExactlyTheApiText) {
  EXPECT_EQ(update_text(RealtimeMode::transcribe, std::nullopt), TRANSCRIPTION_UPDATE);
  // A language given with transcribe has no effect; the body is the same as without one.
  EXPECT_EQ(update_text(RealtimeMode::transcribe, "de"), TRANSCRIPTION_UPDATE);
  EXPECT_EQ(update_text(RealtimeMode::translate, "de"),
            R"({"session":{"audio":{"output":{"language":"de"}}},"type":"session.update"})");
  EXPECT_EQ(update_text(RealtimeMode::translate, "pt-br"),
            R"({"session":{"audio":{"output":{"language":"pt-br"}}},"type":"session.update"})");
  // Only translate needs a language, and its absence is an error before anything is sent.
  auto missing = build_session_update(RealtimeMode::translate, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Translation target language is required");
}

// A failure with an HTTP status is worded from that status alone and its detail is not shown.
// Without a status the detail is appended, with its white space normalised.
TEST(ConnectErrors, MapToTheirMessages) {
  struct Case {
    ConnectFailure failure;
    std::string message;
  } cases[] = {
      {{401, "declined"}, "OpenAI API key is invalid or cannot access Realtime"},
      {{403, "declined"}, "OpenAI API key is invalid or cannot access Realtime"},
      {{429, "declined"}, "OpenAI Realtime rate limit or quota was reached"},
      {{404, "declined"}, "OpenAI Realtime connection failed (HTTP 404)"},
      {{500, "declined"}, "OpenAI Realtime connection failed (HTTP 500)"},
      {{std::nullopt, "  Connection\n refused  "},
       "Could not reach OpenAI Realtime: Connection refused"},
  };
  for (const auto& c : cases) EXPECT_EQ(map_connect_error(c.failure), c.message);
}

// Other tests here shorten or lengthen these limits, so this is where a changed default gets
// noticed.
TEST(RealtimeSettings, DefaultsAreTheRealValues) {
  const RealtimeLimits limits;
  EXPECT_EQ(limits.credential_read, 8s);
  EXPECT_EQ(limits.stop_reply, 5s);
  EXPECT_EQ(limits.playback_reply, 10s);
  EXPECT_EQ(limits.connect, 15s);
  EXPECT_EQ(limits.setup_confirm, 10s);
  EXPECT_EQ(limits.supersede_poll, 25ms);
  EXPECT_EQ(limits.worker_start, 5s);
  EXPECT_EQ(limits.stop_drain, 3s);
  EXPECT_EQ(limits.input_level_interval, 50ms);
  EXPECT_EQ(limits.send, 10s);
  EXPECT_EQ(limits.close, 3s);
  const RealtimeEndpoint endpoint;
  EXPECT_EQ(endpoint.host, "api.openai.com");
  EXPECT_EQ(endpoint.port, 443);
  // No trust anchor is set by default; the peer tests supply the test CA instead.
  EXPECT_FALSE(endpoint.trust);
  EXPECT_EQ(endpoint_target(RealtimeMode::transcribe), "/v1/realtime");
  EXPECT_EQ(endpoint_target(RealtimeMode::translate),
            "/v1/realtime/translations?model=gpt-realtime-translate");
  // 4194304 bytes is 4 MiB, the same for a single frame and for a whole message.
  EXPECT_EQ(MAX_WS_MESSAGE_BYTES, 4194304u);
  EXPECT_EQ(MAX_WS_FRAME_BYTES, 4194304u);
}

// The generation starts at 1 to match the session id 1 used by the set-up; any other value means
// superseded.
struct SessionConnection : ::testing::Test {
  peers::RealtimePeer peer;
  asio::io_context io;
  std::atomic<std::uint64_t> generation{1};
  RealtimeSettings settings = testing::peer_settings(peer);

  // Opens and configures one connection as the set-up does, with session id 1.
  Result set_up(RealtimeMode mode, std::optional<std::string> language = "de",
                std::string key = "sk-test-KEY") {
    // The coroutine reads its captures through this lambda object, so the lambda must live until
    // the coroutine ends. It does, because run_to_end drives the coroutine to its end before this
    // function returns.
    auto task = [&]() -> asio::awaitable<Result> {
      auto connection = co_await open_realtime_connection(settings, mode, key, generation, 1);
      // A failed opening ends the set-up here with its error, so configuration never sees a
      // missing connection.
      if (!connection) co_return std::unexpected(connection.error());
      co_return co_await configure_realtime_session(*connection, settings.limits, mode, language,
                                                    generation, 1);
    };
    return async::testing::run_to_end(io, task());
  }

  // Supersedes the set-up after `delay`, as a stop of the channel would.
  void supersede_after(std::chrono::milliseconds delay) {
    // Only schedules the step: the timer runs on the same io_context as the set-up and therefore
    // needs that context to be running.
    asio::co_spawn(io, bump_after(io, generation, delay), asio::detached);
  }
  // Static with explicit parameters, so the detached coroutine holds its own copy of the delay and
  // refers only to fixture members, which outlive the call that started it.
  static asio::awaitable<void> bump_after(asio::io_context& io,
                                          std::atomic<std::uint64_t>& generation,
                                          std::chrono::milliseconds delay) {
    asio::steady_timer timer(io, delay);
    co_await timer.async_wait(asio::use_awaitable);
    // Moves the counter from 1 to 2 while the set-up still holds id 1, which is how it learns that
    // it was replaced.
    generation.fetch_add(1);
  }
};

TEST_F(SessionConnection, BothModesSendTheBearerRequestAndTheirUpdate) {
  struct Case {
    RealtimeMode mode;
    std::string target;
    std::string update;
  } cases[] = {
      {RealtimeMode::transcribe, "/v1/realtime", std::string(TRANSCRIPTION_UPDATE)},
      {RealtimeMode::translate, "/v1/realtime/translations?model=gpt-realtime-translate",
       R"({"session":{"audio":{"output":{"language":"de"}}},"type":"session.update"})"},
  };
  // The peer numbers its connections from 0 in order of arrival, so each set-up is found by this
  // index.
  std::size_t connection = 0;
  for (const auto& c : cases) {
    ASSERT_TRUE(set_up(c.mode)) << c.target;
    auto handshake = peer.handshake(connection);
    ASSERT_TRUE(handshake);
    EXPECT_EQ(handshake->target, c.target);
    EXPECT_EQ(handshake->header("Authorization"), "Bearer sk-test-KEY");
    std::vector<std::string> names;
    // The names are collected in wire order, so an extra, missing or moved header fails the
    // comparison.
    for (const auto& [name, value] : handshake->headers) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"Host", "Upgrade", "Connection", "Sec-WebSocket-Key",
                                               "Sec-WebSocket-Version", "Authorization"}));
    // The port belongs in Host because the peer does not listen on the default HTTPS port.
    EXPECT_EQ(handshake->header("Host"), "127.0.0.1:" + std::to_string(peer.port()));
    // Waiting for the connection's end makes the frame list final; without it a later frame could
    // be missed.
    ASSERT_TRUE(peer.wait_ended(connection));
    auto frames = peer.frames(connection);
    ASSERT_GE(frames.size(), 1u);
    EXPECT_EQ(frames[0].kind, ReceivedFrame::Kind::text);
    EXPECT_EQ(frames[0].payload, c.update);
    // Nothing but the update (and no Close: a set-up that ends here releases the socket).
    EXPECT_EQ(frames.size(), 1u);
    ++connection;
  }
}

TEST_F(SessionConnection, ConnectFailuresHaveTheirMessages) {
  // The peer takes one script per connection in the order they were pushed, so the statuses must
  // line up with the messages below.
  for (int status : {401, 403, 429, 404, 500}) {
    Script script;
    script.http_status = status;
    peer.push_script(script);
  }
  const std::string messages[] = {
      "OpenAI API key is invalid or cannot access Realtime",
      "OpenAI API key is invalid or cannot access Realtime",
      "OpenAI Realtime rate limit or quota was reached",
      "OpenAI Realtime connection failed (HTTP 404)",
      "OpenAI Realtime connection failed (HTTP 500)",
  };
  for (const auto& message : messages) {
    auto result = set_up(RealtimeMode::transcribe);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), message);
  }
}

// The answer to the opening request is the first one that is not informational, read within the
// header limit of the other clients (64 KiB, for front proxies' long fields, a status line's too):
// it is a switch that opens the session, or a status that fails it. A field folded onto a second
// line (obs-fold) goes with its field, and the fields the switch needs are read as sent.
TEST_F(SessionConnection, InformationalAnswersAreReadPastAndLongHeadsToTheirStatus) {
  // 103 and 100 are informational: the client must go on reading until the real answer.
  const std::string hints = "HTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\n";
  const std::string proceed = "HTTP/1.1 100 Continue\r\n\r\n";
  // The length here is not a number, yet the set-up must still succeed, as an informational answer
  // has no body to measure.
  const std::string no_number = "HTTP/1.1 103 Early Hints\r\nContent-Length: abc\r\n\r\n";
  // The 9 KiB reason phrase shows that the 64 KiB allowance covers the status line as well as the
  // fields.
  const std::string long_status_line = "HTTP/1.1 103 " + std::string(9 * 1024, 'h') + "\r\n\r\n";
  // The switch's own fields (Sec-WebSocket-Accept the last of them) come first.
  const std::pair<std::string, std::string> folded{"X-Note", "first\r\n second"};
  // 9 KiB is well within the limit, so this field must not stop a switch from succeeding or hide a
  // 500 status.
  const std::pair<std::string, std::string> long_policy{"Content-Security-Policy",
                                                        std::string(9 * 1024, 'p')};
  // Two fields: the peer's HTTP library holds one field's value to 64 KiB.
  const std::vector<std::pair<std::string, std::string>> over_the_limit{
      {"Content-Security-Policy", std::string(33 * 1024, 'p')},
      {"Set-Cookie", std::string(33 * 1024, 'c')}};
  // Starts from the script of a successful set-up and changes only the answer's head. Without a
  // status the peer answers with the switch; with one it refuses.
  auto answered = [](std::vector<std::string> informational, std::optional<int> status,
                     std::vector<std::pair<std::string, std::string>> fields = {}) {
    Script script = peers::setup_script();
    script.informational = std::move(informational);
    script.http_status = status;
    script.answer_headers = std::move(fields);
    return script;
  };
  // Two cases fail before any status can be used. In "1O3" the middle character is the letter O,
  // so the line is unreadable; two fields of 33 KiB make 66 KiB, over the limit, so the 500 is
  // never reported.
  struct Case {
    const char* what;
    Script script;
    std::string result;
  } cases[] = {
      {"103 before the switch", answered({hints}, std::nullopt), "success"},
      {"100 before the switch", answered({proceed}, std::nullopt), "success"},
      {"100 and a 103 whose length is no number before the switch",
       answered({proceed, no_number}, std::nullopt), "success"},
      {"a switch with a 9 KiB head", answered({}, std::nullopt, {long_policy}), "success"},
      {"a 103 with a 9 KiB status line before the switch",
       answered({long_status_line}, std::nullopt), "success"},
      {"a switch with a folded field after its accept", answered({}, std::nullopt, {folded}),
       "success"},
      {"an unreadable status line before the switch",
       answered({"HTTP/1.1 1O3 Early Hints\r\n\r\n"}, std::nullopt),
       "Could not reach OpenAI Realtime: bad status"},
      {"a 500 with a 9 KiB head", answered({}, 500, {long_policy}),
       "OpenAI Realtime connection failed (HTTP 500)"},
      {"103 before a 403", answered({hints}, 403),
       "OpenAI API key is invalid or cannot access Realtime"},
      {"a head over 64 KiB", answered({}, 500, over_the_limit),
       "Could not reach OpenAI Realtime: header limit exceeded"},
  };
  // Every case uses a new connection on the same peer, so its script is pushed just before its
  // set-up.
  for (const auto& c : cases) {
    peer.push_script(c.script);
    auto result = set_up(RealtimeMode::transcribe);
    EXPECT_EQ(result ? "success" : result.error(), c.result) << c.what;
  }
}

// One case is a TCP refusal; the others fail on the certificate: wrong host name, untrusted
// issuer, and a good server checked against a different CA.
TEST_F(SessionConnection, UnreachableOrUntrustedServersCannotBeReached) {
  peers::RealtimePeer wrong_host(peers::test_pki().wrong_host);
  peers::RealtimePeer untrusted(peers::test_pki().untrusted);
  // Binding to port 0 lets the system pick a free port. The acceptor is then closed, so a
  // connection to that port finds no listener.
  const auto refused_port = [] {
    asio::io_context scratch;
    asio::ip::tcp::acceptor acceptor(scratch, {asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();  // closed again when the acceptor goes
  }();
  struct Case {
    std::uint16_t port;
    tls::TrustAnchor trust;
  } cases[] = {
      {refused_port, peers::test_pki().ca_pem},
      {wrong_host.port(), peers::test_pki().ca_pem},
      {untrusted.port(), peers::test_pki().ca_pem},
      {peer.port(), peers::test_pki().other_ca_pem},
  };
  for (const auto& c : cases) {
    // Changes the fixture's settings, which set_up reads on each call.
    settings.endpoint.port = c.port;
    settings.endpoint.trust = c.trust;
    auto result = set_up(RealtimeMode::transcribe);
    ASSERT_FALSE(result);
    // Only the prefix is compared, because the rest of the text differs between the causes.
    EXPECT_TRUE(result.error().starts_with("Could not reach OpenAI Realtime: ")) << result.error();
  }
  // Only the last case uses this peer. It accepted the TCP connection, but no handshake was
  // recorded, so the request with the key was not sent.
  EXPECT_EQ(peer.connection_count(), 1u);
  EXPECT_FALSE(peer.handshake(0)) << "the request went to a server that was not verified";
}

// The keys contain a line feed, a NUL and a DEL. A line feed could end the Authorization line
// early, so such keys are refused up front.
TEST_F(SessionConnection, KeyThatIsNoHeaderValueIsRefusedBeforeConnecting) {
  for (const std::string& key :
       {std::string("sk-\nX"), std::string("sk-\0X", 5), std::string("sk-\x7f")}) {
    auto result = set_up(RealtimeMode::transcribe, std::nullopt, key);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "OpenAI API key has an invalid format");
  }
  // The count is zero, so the check comes before even the TCP connection.
  EXPECT_EQ(peer.connection_count(), 0u);
}

TEST_F(SessionConnection, SilentServerTimesOutAndSupersessionEndsTheWaitAtOnce) {
  // Short limits let both timeouts run out quickly; each is raised again before the part that must
  // not depend on it.
  settings.limits.connect = 400ms;
  settings.limits.setup_confirm = 400ms;
  Script hang;
  hang.hang = true;
  // This peer completes the opening and sends a ping but never session.created, so only the
  // confirmation limit can end the wait.
  Script silent;
  silent.steps = {step::SendPing{"p-1"}};
  // The hanging server is a peer of its own: on a loaded machine the limit may run out before
  // the client has even connected, which would leave its script to the next connection.
  peers::RealtimePeer hanging;
  hanging.push_script(hang);
  // One script per connection to this peer: the silent one for the unconfirmed run, the hanging
  // one for supersession during connecting, and the empty one for supersession while waiting for
  // session.created.
  peer.push_script(silent);
  peer.push_script(hang);
  peer.push_script(Script{});

  settings.endpoint.port = hanging.port();
  auto timed_out = set_up(RealtimeMode::transcribe);
  EXPECT_EQ(timed_out.error(), "OpenAI Realtime connection timed out");
  settings.endpoint.port = peer.port();
  // The silent server's handshake may take longer than that on a loaded machine; only its
  // confirmation wait is under test.
  settings.limits.connect = 60s;
  auto unconfirmed = set_up(RealtimeMode::transcribe);
  EXPECT_EQ(unconfirmed.error(), "OpenAI did not confirm session.created");
  // The ping must be answered even while the client waits for an event. Connection 0 is the silent
  // one, and its first frame must be the pong with the same payload.
  EXPECT_TRUE(peer.wait_for(0, [](const std::vector<ReceivedFrame>& frames) {
    return !frames.empty() && frames[0].kind == ReceivedFrame::Kind::pong &&
           frames[0].payload == "p-1";
  }));

  // With both limits at 60 seconds a timeout cannot be what ends the next two runs.
  settings.limits.setup_confirm = 60s;
  // The first run is superseded while connecting, the second while waiting for confirmation; both
  // must give the same message.
  for (int i = 0; i < 2; ++i) {
    const auto began = std::chrono::steady_clock::now();
    // Called before set_up, because set_up runs the io_context and returns only when its task is
    // done. The timer then fires during that run.
    supersede_after(100ms);
    auto superseded = set_up(RealtimeMode::transcribe);
    EXPECT_EQ(superseded.error(), "Realtime setup was superseded");
    // Ten seconds leaves room for a slow machine but is far below the 60-second limits, so passing
    // means the wait was cut short.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
  }
}

// Each wait looks for one event type and skips unrelated ones, including a type that is no string
// and a plain array. An error event, a Close, a lost connection or an unreadable message ends
// either wait.
TEST_F(SessionConnection, ConfirmationWaitsDecideOnTheRightEvents) {
  // A Close frame and a dropped connection have different messages. Events in binary frames count
  // like text ones. In the last case the padding alone equals the message limit, so the whole
  // event exceeds it and is reported as oversized.
  struct Case {
    std::vector<peers::Step> steps;
    Result result;
  } cases[] = {
      // An early "session.updated" does not count; the one after the update does.
      {{step::Send{event("session.updated")}, step::Send{event("session.created")},
        step::Expect{"session.update"}, step::Send{event("response.created")},
        step::Send{R"({"type":5})"}, step::Send{"[1,2]"}, step::Send{event("session.updated")}},
       {}},
      {{step::Send{event("session.created")}, step::Expect{"session.update"},
        step::Send{event("error", R"("error":{"message":"Bad\n\n  thing"})")}},
       std::unexpected("OpenAI Realtime error: Bad thing")},
      {{step::Send{event("error")}},
       std::unexpected("OpenAI Realtime error: OpenAI rejected the Realtime session")},
      {{step::Send{event("session.created")}, step::Close{}},
       std::unexpected("OpenAI closed the Realtime connection")},
      {{step::Send{event("session.created")}, step::Drop{}},
       std::unexpected("OpenAI closed Realtime during setup")},
      // A Close whose teardown ends without a TLS close is still the server's Close, in place of
      // either confirmation.
      {{step::SendRaw{peers::close_frame(1011, "bye")}, step::Drop{}},
       std::unexpected("OpenAI closed the Realtime connection")},
      {{step::Send{event("session.created")}, step::Expect{"session.update"},
        step::SendRaw{peers::close_frame(1011, "bye")}, step::Drop{}},
       std::unexpected("OpenAI closed the Realtime connection")},
      // A Close and then nothing at all: the answer does not wait for the teardown.
      {{step::SendRaw{peers::close_frame(1000, "")}, step::StopReading{}, step::Wait{60s}},
       std::unexpected("OpenAI closed the Realtime connection")},
      {{step::Send{"{not json"}}, std::unexpected("OpenAI returned an unreadable Realtime event")},
      {{step::SendBinary{event("session.created")}, step::Expect{"session.update"},
        step::SendBinary{event("session.updated")}},
       {}},
      {{step::Send{
           event("session.created", R"("pad":")" + std::string(MAX_WS_MESSAGE_BYTES, 'x') + "\"")}},
       std::unexpected("OpenAI returned an oversized Realtime event")},
  };
  for (auto& c : cases) {
    Script script;
    script.steps = c.steps;
    peer.push_script(script);
    // Uses translate with the default language "de", so building the update cannot fail and the
    // script alone decides the result.
    auto result = set_up(RealtimeMode::translate);
    EXPECT_EQ(result ? "success" : result.error(), c.result ? "success" : c.result.error());
  }
}

// In the WebSocket protocol only the client masks its frames, so a masked one from the server is a
// protocol error even though its content is the expected session.created.
TEST_F(SessionConnection, MaskedFrameFromTheServerIsRefused) {
  Script script;
  script.steps = {step::SendRaw{peers::masked_text_frame(event("session.created"))}};
  peer.push_script(script);
  auto result = set_up(RealtimeMode::transcribe);
  ASSERT_FALSE(result);
  // This failure is worded as a setup failure, apart from the texts for a Close or a lost
  // connection; only its prefix is fixed here.
  EXPECT_TRUE(result.error().starts_with("OpenAI Realtime setup failed: ")) << result.error();
}

}  // namespace
}  // namespace parlune::realtime
