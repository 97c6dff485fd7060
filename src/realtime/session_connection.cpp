// Opening and configuring a session's connection, each wait raced against supersession.
#include "parlune/realtime/session_connection.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/json/value.hpp>
#include <boost/url/parse.hpp>

#include "parlune/common/async/reply.hpp"
#include "parlune/common/async/select.hpp"
#include "parlune/common/json_writer.hpp"
#include "parlune/realtime/server_events.hpp"

namespace parlune::realtime {

namespace asio = boost::asio;
using Result = std::expected<void, std::string>;

namespace {

// Opens the connection to the Realtime service and brings it to a configured state, giving up as
// soon as a newer generation replaces the session. open_realtime_connection checks the address and
// the key, then runs the connect as a task of its own and waits for its outcome.
// configure_realtime_session follows on the open connection: it awaits "session.created", sends
// the settings and awaits "session.updated". Every one of these waits is a select between the
// result, a SupersedeWatch that polls the generation, and a deadline.
constexpr std::int64_t AUDIO_RATE_HZ = 24000;
constexpr std::int64_t PREFIX_PADDING_MS = 300;
constexpr std::int64_t SILENCE_DURATION_MS = 500;
constexpr double VAD_THRESHOLD = 0.35;

constexpr unsigned HTTP_UNAUTHORIZED = 401;
constexpr unsigned HTTP_FORBIDDEN = 403;
constexpr unsigned HTTP_TOO_MANY_REQUESTS = 429;

constexpr std::string_view CONNECT_TIMED_OUT = "OpenAI Realtime connection timed out";

// What an HTTP header value may hold: visible ASCII, blank and tab.
bool is_header_value(std::string_view text) {
  for (const unsigned char c : text) {
    // The loop variable is unsigned so that bytes above 0x7f compare as large values instead of
    // negative ones. A line break (0x0a) is refused, as it would end the header early.
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

std::string connect_url(const RealtimeEndpoint& endpoint, std::string_view target) {
  // Nothing is put between port and target, so the target has to bring its own leading slash.
  return "wss://" + endpoint.host + ":" + std::to_string(endpoint.port) + std::string(target);
}

using Decided = std::optional<Result>;

// One message while a confirmation is awaited: decides the wait, or lets it read on.
asio::awaitable<Decided> on_setup_message(RealtimeConnection& connection, ServerMessage message,
                                          std::string_view expected) {
  // The end of the stream, a receive error and a ping are dealt with first, because
  // parse_server_message would take them for messages without an event and the wait would just go
  // on.
  if (std::holds_alternative<incoming::End>(message)) {
    co_return Result(std::unexpected(std::string("OpenAI closed Realtime during setup")));
  }
  if (const auto* failure = std::get_if<incoming::ReceiveError>(&message)) {
    co_return Result(std::unexpected("OpenAI Realtime setup failed: " +
                                     normalize_message(failure->description)));
  }
  if (auto* ping = std::get_if<incoming::Ping>(&message)) {
    // The server may drop a peer that leaves its pings unanswered, so they are answered during the
    // set-up as well, with the payload sent back. The ping itself does not decide the wait.
    auto answered = co_await connection.send_pong(std::move(ping->payload));
    if (!answered)
      co_return Result(std::unexpected(std::string("OpenAI Realtime setup stopped responding")));
    co_return std::nullopt;
  }
  auto parsed = parse_server_message(message);
  if (!parsed) co_return Result(std::unexpected(std::move(parsed.error())));
  // No event in the message: keep reading.
  if (!*parsed) co_return std::nullopt;
  // An error event is looked for before the expected type, so a refusal ends the step at once with
  // the server's own text instead of running into the deadline.
  if (auto error = server_error_from_event(**parsed))
    co_return Result(std::unexpected(std::move(*error)));
  if (event_type(**parsed) == expected) co_return Result{};
  // Events of other types are skipped, since they neither confirm nor refuse the step.
  co_return std::nullopt;
}

asio::awaitable<Result> await_setup_step(RealtimeConnection& connection,
                                         const RealtimeLimits& limits, std::string_view expected,
                                         const std::atomic<std::uint64_t>& generation,
                                         std::uint64_t session_id) {
  SupersedeWatch watch(generation, session_id, limits.supersede_poll);
  // Created once, outside the loop, so the limit covers the whole step: pings and unrelated events
  // do not extend it.
  async::Deadline deadline = async::Deadline::after(limits.setup_confirm);
  for (;;) {
    // The index of the result follows the argument order: 0 is a message, 1 the supersession, 2
    // the deadline.
    auto next = co_await async::select(connection, watch, deadline);
    if (next.index() == 1) co_return std::unexpected(std::string(SETUP_SUPERSEDED));
    if (next.index() == 2)
      co_return std::unexpected("OpenAI did not confirm " + std::string(expected));
    ServerMessage message = std::get<0>(std::move(next));
    auto decided = co_await on_setup_message(connection, std::move(message), expected);
    if (decided) co_return std::move(*decided);
  }
}

}  // namespace

std::string_view endpoint_target(RealtimeMode mode) {
  return mode == RealtimeMode::translate ? TRANSLATE_TARGET : TRANSCRIBE_TARGET;
}

std::optional<SupersedeWatch::Superseded> SupersedeWatch::select_try_take() const {
  // Nothing is consumed by taking this: the answer is read from the generation each time.
  if (superseded()) return Superseded{};
  return std::nullopt;
}

bool SupersedeWatch::select_watch(const std::shared_ptr<async::detail::ReadyNotice>& notice,
                                  const asio::any_io_executor& executor) {
  // Already superseded, so no timer is armed and there is nothing to wait for.
  if (superseded()) return false;
  // The executor is known only once a select is running, so the timer is made at the first watch
  // and reused afterwards.
  if (!timer_) timer_.emplace(executor);
  // Woken at every poll; the select then reads the generation again.
  timer_->expires_after(poll_);
  // The handler owns a share of the notice and does not touch the watch, so it may still run after
  // the watch is gone. A cancelled wait arrives with an error and must not fire.
  timer_->async_wait([notice](const boost::system::error_code& error) {
    if (!error) notice->fire();
  });
  return true;
}

void SupersedeWatch::select_unwatch(const std::shared_ptr<async::detail::ReadyNotice>&) {
  if (timer_) timer_->cancel();
}

std::string map_connect_error(const ConnectFailure& failure) {
  // A status means the server answered the upgrade with plain HTTP; without one there was no such
  // answer and the description is all there is. 401 and 403 both point to the key, 429 to the
  // quota, and 500, for example, ends as "(HTTP 500)".
  if (failure.http_status) {
    const unsigned status = *failure.http_status;
    if (status == HTTP_UNAUTHORIZED || status == HTTP_FORBIDDEN) {
      return "OpenAI API key is invalid or cannot access Realtime";
    }
    if (status == HTTP_TOO_MANY_REQUESTS) return "OpenAI Realtime rate limit or quota was reached";
    return "OpenAI Realtime connection failed (HTTP " + std::to_string(status) + ")";
  }
  return "Could not reach OpenAI Realtime: " + normalize_message(failure.description);
}

std::expected<boost::json::object, std::string> build_session_update(
    RealtimeMode mode, const std::optional<std::string>& target_language) {
  boost::json::object audio;
  boost::json::object session;
  // The two modes fill different halves of "audio": translation names just the output language,
  // transcription describes the input and sets the session's "type". A target language given with
  // transcription is ignored.
  if (mode == RealtimeMode::translate) {
    if (!target_language)
      return std::unexpected(std::string("Translation target language is required"));
    boost::json::object output;
    output["language"] = *target_language;
    audio["output"] = std::move(output);
    session["audio"] = std::move(audio);
  } else {
    boost::json::object input;
    input["format"] = boost::json::object{{"rate", AUDIO_RATE_HZ}, {"type", "audio/pcm"}};
    input["noise_reduction"] = boost::json::object{{"type", "far_field"}};
    input["transcription"] =
        boost::json::object{{"delay", "low"}, {"model", "gpt-live-transcribe"}};
    // The server detects the turns itself. At 24000 samples a second, the 500 ms of silence
    // correspond to 12000 samples and the 300 ms of padding to 7200.
    input["turn_detection"] = boost::json::object{{"prefix_padding_ms", PREFIX_PADDING_MS},
                                                  {"silence_duration_ms", SILENCE_DURATION_MS},
                                                  {"threshold", VAD_THRESHOLD},
                                                  {"type", "server_vad"}};
    audio["input"] = std::move(input);
    session["audio"] = std::move(audio);
    session["type"] = "transcription";
  }
  boost::json::object update;
  update["session"] = std::move(session);
  update["type"] = "session.update";
  return update;
}

asio::awaitable<std::expected<RealtimeConnection, std::string>> open_realtime_connection(
    const RealtimeSettings& settings, RealtimeMode mode, std::string_view key,
    const std::atomic<std::uint64_t>& generation, std::uint64_t session_id) {
  const std::string_view target = endpoint_target(mode);
  // The joined address serves this check only; the connect below gets endpoint and target
  // separately. A malformed address is thus refused before a connection object exists.
  if (!boost::urls::parse_uri(connect_url(settings.endpoint, target))) {
    co_return std::unexpected(std::string("Could not initialize OpenAI Realtime"));
  }
  std::string authorization = "Bearer " + std::string(key);
  // The key becomes part of a header line, so it is tested before anything is sent, and the error
  // text does not repeat it.
  if (!is_header_value(authorization)) {
    co_return std::unexpected(std::string("OpenAI API key has an invalid format"));
  }

  const ConnectionLimits limits{settings.limits.send, settings.limits.close};
  auto connection = co_await RealtimeConnection::create(limits);
  // The connect runs in its own task on the connection's executor, and this reply carries its
  // result back. That makes the result something the select below can wait for beside the watch
  // and the deadline.
  auto [answer, outcome] = async::make_reply<std::expected<void, ConnectFailure>>();
  auto on_connected = [answer = std::move(answer)](
                          std::exception_ptr, std::expected<void, ConnectFailure> result) mutable {
    (void)std::move(answer).send(std::move(result));
  };
  async::Deadline deadline = async::Deadline::after(settings.limits.connect);
  asio::co_spawn(connection.executor(),
                 connection.connect(settings.endpoint, std::string(target),
                                    std::move(authorization), deadline.at()),
                 std::move(on_connected));

  // Whichever side loses is released here: the connection (and with it the connect in
  // progress) is shut, the timer and the watch go with this frame. The connect's own steps end
  // at the same deadline, so its failure then is the time-out too.
  SupersedeWatch watch(generation, session_id, settings.limits.supersede_poll);
  auto first = co_await async::select(outcome, watch, deadline);
  if (first.index() == 1) co_return std::unexpected(std::string(SETUP_SUPERSEDED));
  if (first.index() == 2) co_return std::unexpected(std::string(CONNECT_TIMED_OUT));
  auto& connected = std::get<0>(first);
  // Two layers are unpacked here: the outer one is empty when the reply was dropped without an
  // answer, the inner one is the connect's own result.
  if (!connected) {
    co_return std::unexpected(map_connect_error({std::nullopt, "the connect ended unexpectedly"}));
  }
  // The connect and the select share one deadline, and either may notice it first. Both cases give
  // the same text.
  if (!*connected && connected->error().timed_out)
    co_return std::unexpected(std::string(CONNECT_TIMED_OUT));
  if (!*connected) co_return std::unexpected(map_connect_error(connected->error()));
  co_return std::move(connection);
}

asio::awaitable<Result> configure_realtime_session(RealtimeConnection& connection,
                                                   const RealtimeLimits& limits, RealtimeMode mode,
                                                   std::optional<std::string> target_language,
                                                   const std::atomic<std::uint64_t>& generation,
                                                   std::uint64_t session_id) {
  // The settings are sent only after the server has announced the session. Each of the two
  // confirmations has its own setup_confirm limit, so with a limit of 10 seconds the waits may add
  // up to 20, plus the send.
  auto created =
      co_await await_setup_step(connection, limits, "session.created", generation, session_id);
  if (!created) co_return created;
  auto update = build_session_update(mode, target_language);
  if (!update) co_return std::unexpected(std::move(update.error()));
  std::string text = json::write_sorted(boost::json::value(std::move(*update)));
  auto sent = co_await connection.send_text(std::move(text));
  if (!sent) co_return std::unexpected(std::string("Could not configure OpenAI Realtime"));
  co_return co_await await_setup_step(connection, limits, "session.updated", generation,
                                      session_id);
}

}  // namespace parlune::realtime
