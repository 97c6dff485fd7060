// The session controller: one input at a time from a select that starts at a random source,
// each handler run to its end (sends and waits included) before the next input is taken.
#include "parlune/realtime/controller.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "parlune/common/async/run_blocking.hpp"
#include "parlune/common/async/runtime.hpp"
#include "parlune/common/async/select.hpp"
#include "parlune/common/base64.hpp"
#include "parlune/realtime/server_events.hpp"

namespace parlune::realtime {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// Constants without destructors: the controllers run on the runtime's threads until the process
// ends, after every exit handler.
constexpr std::string_view TRANSCRIPTION_APPEND = "input_audio_buffer.append";
constexpr std::string_view TRANSLATION_APPEND = "session.input_audio_buffer.append";
// Complete messages without variable parts; stop_sequence sends one of them as the last message of
// a session.
constexpr std::string_view TRANSCRIPTION_COMMIT = R"({"type":"input_audio_buffer.commit"})";
constexpr std::string_view TRANSLATION_CLOSE = R"({"type":"session.close"})";

constexpr std::string_view PLAYBACK_ONLY_FOR_TRANSLATION =
    "Speech playback is only available for translation";
constexpr std::string_view PLAYBACK_START_FAILED = "Audio playback worker terminated unexpectedly";

// A finite level clamped to 0..1; NaN and the infinities show as 0.
float shown_level(float level) {
  // Tested before the clamp, which cannot order NaN and would turn positive infinity into 1.
  if (!std::isfinite(level)) return 0.0f;
  return std::clamp(level, 0.0f, 1.0f);
}

// Holds one session from its first input to its clean-up. The awaited handlers return true to go
// on and false to end the loop; failure_ and stop_requested_ remember why it ended, and exit turns
// that into the last event for the page.
class Controller {
 public:
  // The last level is dated one interval back so that the first one to arrive is shown at once.
  // The segment tracker is built from s_, not from the parameter, which has been moved from by
  // then.
  explicit Controller(ControllerState state)
      : s_(std::move(state)),
        segments_(s_.session_id, s_.translate),
        last_level_(Clock::now() - s_.manager->settings.limits.input_level_interval) {}

  asio::awaitable<void> run() {
    for (bool running = true; running;) {
      // The index follows the order of the arguments, so control is 0, chunks 1, levels 2 and the
      // connection 3; a changed order needs the cases changed too.
      auto input = co_await async::select(s_.control, s_.chunks, s_.levels, s_.connection);
      switch (input.index()) {
        case 0:
          running = co_await on_control(std::get<0>(std::move(input)));
          break;
        case 1:
          running = co_await on_chunk(std::get<1>(std::move(input)));
          break;
        case 2:
          on_level(std::get<2>(input));
          break;
        case 3:
          running = co_await on_connection(std::get<3>(std::move(input)));
          break;
      }
    }
    // Every way out of the loop comes through here, so handlers need not release anything before
    // they return false.
    co_await exit();
  }

 private:
  // Returns false so that a handler can record the reason and end the loop in one co_return.
  bool fail(std::string message) {
    failure_ = std::move(message);
    return false;
  }

  asio::awaitable<bool> on_chunk(std::expected<audio::AudioChunk, async::Closed> chunk) {
    if (!chunk) co_return fail("Audio capture stopped unexpectedly");
    // An empty chunk carries no audio, so nothing is sent and the session goes on.
    if (chunk->empty()) co_return true;
    if (chunk->size() > MAX_CAPTURE_CHUNK_SAMPLES)
      co_return fail("Audio capture returned an oversized chunk");
    std::string message = build_audio_append(s_.translate, *chunk);
    auto sent = co_await s_.connection.send_text(std::move(message));
    if (!sent)
      co_return fail("Could not send audio to OpenAI Realtime: " + normalize_message(sent.error()));
    co_return true;
  }

  void on_level(const std::expected<audio::InputLevel, async::Closed>& level) {
    // The capture closes both queues together; the closed chunk queue ends the session.
    if (!level) return;
    const auto now = Clock::now();
    // Levels that come too early are dropped, not held back. With an interval of 100 ms, levels at
    // 0, 60 and 120 ms show the first and the third, because only a shown level moves last_level_.
    if (now - last_level_ < s_.manager->settings.limits.input_level_interval) return;
    RealtimeEvent event;
    event.channel = s_.channel;
    event.kind = RealtimeEventKind::level;
    event.level = shown_level(*level);
    emit_realtime_event(s_.app, event);
    last_level_ = now;
  }

  asio::awaitable<bool> on_connection(ServerMessage message) {
    if (std::holds_alternative<incoming::End>(message)) {
      co_return fail("OpenAI Realtime connection closed unexpectedly");
    }
    if (const auto* failure = std::get_if<incoming::ReceiveError>(&message)) {
      co_return fail("OpenAI Realtime connection failed: " +
                     normalize_message(failure->description));
    }
    // Pings are answered before any parsing, and a pong that cannot be sent ends the session.
    if (auto* ping = std::get_if<incoming::Ping>(&message)) {
      auto answered = co_await s_.connection.send_pong(std::move(ping->payload));
      if (!answered) co_return fail("OpenAI Realtime connection stopped responding");
      co_return true;
    }
    auto parsed = parse_server_message(message);
    if (!parsed) co_return fail(std::move(parsed.error()));
    // A message may parse without yielding an event; there is nothing to dispatch then.
    if (!*parsed) co_return true;
    auto dispatched = dispatch(**parsed);
    if (!dispatched) co_return fail(std::move(dispatched.error()));
    // True from dispatch means the session has closed. Outside a stop that is a failure, while
    // drain takes the same value as its normal end.
    if (*dispatched) co_return fail("OpenAI Realtime session closed unexpectedly");
    co_return true;
  }

  // The playback pointer is null while playback is off. The same segments_ is passed for every
  // event, so the tracker spans the whole session.
  std::expected<bool, std::string> dispatch(const boost::json::value& event) {
    return dispatch_server_event(s_.app, s_.channel, event, s_.playback ? &*s_.playback : nullptr,
                                 segments_);
  }

  asio::awaitable<bool> on_control(std::expected<ControlCommand, async::Closed> command) {
    if (!command) co_return fail("Realtime controller stopped unexpectedly");
    // Stop ends the loop without setting failure_, so exit reports idle and not an error.
    if (auto* stop = std::get_if<Stop>(&*command)) {
      co_await stop_sequence(std::move(stop->reply));
      co_return false;
    }
    if (auto* enable = std::get_if<SetPlaybackEnabled>(&*command)) {
      // The reply may carry an error, yet the session continues: a playback problem is told to the
      // caller only.
      auto answer = co_await set_playback_enabled(enable->enabled);
      (void)std::move(enable->reply).send(std::move(answer));
      co_return true;
    }
    // Relies on volume being the only alternative left; another command type would make std::get
    // throw unless it is handled above.
    auto& volume = std::get<SetPlaybackVolume>(*command);
    (void)std::move(volume.reply).send(set_playback_volume(volume.volume_db));
    co_return true;
  }

  asio::awaitable<PlaybackReply> set_playback_enabled(bool enabled) {
    if (!s_.translate) co_return std::unexpected(std::string(PLAYBACK_ONLY_FOR_TRANSLATION));
    // The presence of the worker is itself the on/off state, so asking for the state already held
    // succeeds without touching the worker.
    if (enabled == s_.playback.has_value()) co_return PlaybackReply{};
    if (!enabled) {
      co_await stop_playback_worker(s_.playback);
      co_return PlaybackReply{};
    }
    // Copies the device and volume, so the work on the blocking pool does not read s_ from another
    // thread.
    auto start = [id = s_.output_device_id, volume = s_.playback_volume_db] {
      return audio::start_playback_worker(id, volume);
    };
    auto started = co_await async::run_blocking(async::runtime().blocking_pool(), std::move(start));
    // Two layers can fail: the outer result is that of the blocking call, the inner one is the
    // worker's own start, whose error text is passed on.
    if (!started) co_return std::unexpected(std::string(PLAYBACK_START_FAILED));
    if (!*started) co_return std::unexpected(std::move(started->error()));
    s_.playback.emplace(std::move(**started));
    co_return PlaybackReply{};
  }

  PlaybackReply set_playback_volume(float volume_db) {
    s_.playback_volume_db = volume_db;  // also the volume of a later enable
    // With no worker there is no gain to set, so the new value just waits in s_ for the next
    // start.
    if (!s_.playback) return {};
    auto checked = audio::validate_playback_volume(volume_db);
    if (!checked) return std::unexpected(std::move(checked.error()));
    s_.playback->gain().store(audio::playback_gain(*checked));
    return {};
  }

  // Capture stopped, the final message, the drain, playback stopped, then the answer. From the
  // first step on, no queued chunk, level or command is taken any more.
  asio::awaitable<void> stop_sequence(async::ReplySender<std::monostate> reply) {
    // Makes exit report idle once the loop has ended.
    stop_requested_ = true;
    emit_realtime_status(s_.app, s_.channel, STATUS_STOPPING);
    // Capture ends before the final message, so no audio is appended after the commit or close.
    co_await stop_capture_worker(s_.capture);
    std::string final_message(s_.translate ? TRANSLATION_CLOSE : TRANSCRIPTION_COMMIT);
    auto sent = co_await s_.connection.send_text(std::move(final_message));
    // If the final message could not be sent there is no answer to wait for, so the drain is
    // skipped; the stop still completes and is answered.
    if (sent) co_await drain();
    // Playback outlasts the drain because dispatch hands events to this worker until then.
    co_await stop_playback_worker(s_.playback);
    (void)std::move(reply).send(std::monostate{});
  }

  // The last server events after the commit or close; errors end it silently.
  asio::awaitable<void> drain() {
    // One deadline covers the whole drain. With a limit of 3 s, a message at 2.9 s leaves 0.1 s
    // for the rest.
    async::Deadline deadline = async::Deadline::after(s_.manager->settings.limits.stop_drain);
    for (;;) {
      auto next = co_await async::select(s_.connection, deadline);
      if (next.index() == 1) co_return;
      ServerMessage message = std::get<0>(std::move(next));
      if (std::holds_alternative<incoming::End>(message) ||
          std::holds_alternative<incoming::ReceiveError>(message)) {
        co_return;
      }
      if (auto* ping = std::get_if<incoming::Ping>(&message)) {
        (void)co_await s_.connection.send_pong(std::move(ping->payload));
        continue;
      }
      auto parsed = parse_server_message(message);
      // After the server's Close frame the next read finds the stream ended.
      if (!parsed || !*parsed) continue;
      auto dispatched = dispatch(**parsed);
      if (!dispatched || *dispatched) co_return;
      // A transcription is done with the first completed event. A translation reads on until
      // dispatch reports the close, the connection ends or the deadline passes.
      if (!s_.translate && event_type(**parsed) == INPUT_TRANSCRIPTION_COMPLETED) co_return;
    }
  }

  // Workers and connection go first, then the manager's entries, then the event. After a stop the
  // workers are already gone, and the stop calls return at once.
  asio::awaitable<void> exit() {
    co_await stop_capture_worker(s_.capture);
    co_await stop_playback_worker(s_.playback);
    co_await s_.connection.close();

    RealtimeManager& manager = *s_.manager;
    std::optional<ActiveSession> own;
    {
      auto guard = co_await manager.slot(s_.channel).lock.acquire();
      auto& active = manager.slot(s_.channel).active;
      // The slot may already belong to a newer session on this channel, so it is emptied only when
      // the id matches. Moving the entry out lets it be destroyed after the guard's scope.
      if (active && active->session_id == s_.session_id) own = std::exchange(active, std::nullopt);
    }
    own.reset();  // releases the control sender outside the lock
    {
      // Taken after the slot's lock is released, so the two are not held together here.
      auto guard = co_await manager.routes_lock.acquire();
      auto route = manager.routes.find(s_.channel);
      if (route != manager.routes.end() && route->second.session_id == s_.session_id) {
        manager.routes.erase(route);
      }
    }
    // When another session has become current, this one stays silent, so that its late idle or
    // error does not overwrite the state shown for the new one.
    if (!manager.is_current(s_.channel, s_.session_id)) co_return;
    if (failure_) {
      emit_realtime_error(s_.app, s_.channel, *failure_);
    } else if (stop_requested_) {
      emit_realtime_status(s_.app, s_.channel, STATUS_IDLE);
    }
  }

  ControllerState s_;
  SegmentTracker segments_;
  Clock::time_point last_level_;
  std::optional<std::string> failure_;
  bool stop_requested_ = false;
};

}  // namespace

std::string build_audio_append(bool translate, std::span<const std::int16_t> samples) {
  std::string bytes(samples.size() * 2, '\0');
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // Each sample becomes two bytes, low byte first, whatever the machine's byte order. The
    // unsigned cast keeps the shift free of sign bits: -2 is 0xFFFE, stored as FE FF and encoded
    // as "/v8=".
    const auto sample = static_cast<std::uint16_t>(samples[i]);
    bytes[2 * i] = static_cast<char>(sample & 0xff);
    bytes[2 * i + 1] = static_cast<char>(sample >> 8);
  }
  // Keys in ascending order: "audio" before "type". Base64 needs no JSON escapes.
  std::string message = R"({"audio":")" + base64::encode(bytes) + R"(","type":")";
  message += translate ? TRANSLATION_APPEND : TRANSCRIPTION_APPEND;
  message += R"("})";
  return message;
}

asio::awaitable<void> stop_capture_worker(std::optional<audio::CaptureWorker>& worker) {
  if (!worker) co_return;
  audio::CaptureWorker taken = std::move(*worker);
  // A moved-from optional still counts as filled, so it is reset by hand. This happens before the
  // first suspension, so a later call finds nothing left to join.
  worker.reset();
  (void)co_await audio::join_capture_worker_on_blocking_pool(async::runtime().blocking_pool(),
                                                             std::move(taken));
}

asio::awaitable<void> stop_playback_worker(std::optional<audio::PlaybackWorker>& worker) {
  if (!worker) co_return;
  audio::PlaybackWorker taken = std::move(*worker);
  // Emptied before the wait, as for capture; set_playback_enabled then reads playback as off.
  worker.reset();
  (void)co_await audio::join_playback_worker_on_blocking_pool(async::runtime().blocking_pool(),
                                                              std::move(taken));
}

asio::awaitable<void> run_realtime_controller(ControllerState state) {
  // Lives in this coroutine's frame, which keeps it valid across every suspension of run.
  Controller controller(std::move(state));
  co_await controller.run();
}

asio::awaitable<void> run_realtime_controller_task(ControllerState state, StartSignal start) {
  // The state already holds the workers and the connection while this waits, so each outcome has
  // to release them: run through exit, or the steps below.
  auto signal = co_await start.receive();
  if (signal) {
    co_await run_realtime_controller(std::move(state));
    co_return;
  }
  // The set-up was superseded after spawning this task: undo, silently.
  co_await stop_capture_worker(state.capture);
  co_await stop_playback_worker(state.playback);
  co_await state.connection.close();
}

}  // namespace parlune::realtime
