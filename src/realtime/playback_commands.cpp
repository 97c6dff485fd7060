// realtime_set_playback_enabled and realtime_set_playback_volume: checked here, applied by the
// session's controller through its control queue. Neither emits an event.
#include <utility>

#include "parlune/common/async/timeout.hpp"
#include "parlune/guard/main_window_guard.hpp"
#include "parlune/realtime/realtime_commands.hpp"
#include "parlune/realtime/start_checks.hpp"

namespace parlune::realtime {

namespace asio = boost::asio;

namespace {

// Each command copies what it needs from the channel's active session under the slot lock and lets
// that lock go before it waits for the controller. Switching playback also writes the wanted flag
// to the shared route table before it asks, since the audio-loop check reads that table, and puts
// the old flag back when the controller does not confirm. The volume command writes nothing to the
// table, so it has nothing to undo.
constexpr std::string_view NOT_ACTIVE = "Realtime channel is not active";

// Outlives the slot lock, so the session may end while a command still holds this. The id lets
// later steps tell whether a route still belongs to the same session.
struct SessionHandle {
  ControlSender control;  // a second sender, held for this command only
  std::uint64_t session_id;
};

asio::awaitable<std::optional<SessionHandle>> running_session(RealtimeManager& manager,
                                                              RealtimeChannel channel) {
  auto guard = co_await manager.slot(channel).lock.acquire();
  const auto& active = manager.slot(channel).active;
  if (!active) co_return std::nullopt;
  co_return SessionHandle{active->control, active->session_id};
}

// `answered` means only that a reply came, and that reply may itself carry an error. `stopped`
// covers both a command that could not be queued and a reply that ended without a value.
enum class Outcome { answered, stopped, timed_out };

// Queues the command and waits for its answer, counted from the moment it was queued.
template <class Command>
asio::awaitable<std::pair<Outcome, PlaybackReply>> ask(const ControlSender& control,
                                                       Command command,
                                                       async::ReplyReceiver<PlaybackReply> answer,
                                                       std::chrono::milliseconds limit) {
  ControlCommand queued{std::move(command)};
  auto sent = co_await control.send(std::move(queued));
  if (!sent) co_return std::pair{Outcome::stopped, PlaybackReply{}};
  // Two layers are unwrapped here: an empty outer result is the time-out, an empty inner one means
  // no answer will come. What remains is the controller's own verdict.
  auto reply = co_await async::with_timeout(answer.receive(), limit);
  if (!reply) co_return std::pair{Outcome::timed_out, PlaybackReply{}};
  if (!*reply) co_return std::pair{Outcome::stopped, PlaybackReply{}};
  co_return std::pair{Outcome::answered, std::move(**reply)};
}

}  // namespace

// Does nothing when the route is gone or carries another session id, so a late restore cannot
// alter the route of a newer session on the same channel. It acquires routes_lock itself, so the
// command below calls it after its own guarded block has ended.
asio::awaitable<void> set_route_playback_flag(RealtimeManager& manager, RealtimeChannel channel,
                                              std::uint64_t session_id, bool enabled) {
  auto guard = co_await manager.routes_lock.acquire();
  auto route = manager.routes.find(channel);
  if (route != manager.routes.end() && route->second.session_id == session_id) {
    route->second.playback_enabled = enabled;
  }
}

asio::awaitable<CommandResult> realtime_set_playback_enabled(
    std::string window, std::shared_ptr<RealtimeManager> realtime, RealtimeChannel channel,
    bool enabled) {
  if (!guard::ensure_main_window(window))
    co_return std::unexpected(std::string(guard::WINDOW_REFUSED));
  auto session = co_await running_session(*realtime, channel);
  if (!session) co_return std::unexpected(std::string(NOT_ACTIVE));

  bool previous = false;
  {
    auto guard = co_await realtime->routes_lock.acquire();
    auto route = realtime->routes.find(channel);
    // The slot lock was released before this one was taken, so the session may have ended or been
    // replaced in between.
    if (route == realtime->routes.end() || route->second.session_id != session->session_id) {
      co_return std::unexpected(std::string("Realtime channel route is not active"));
    }
    if (!route->second.translate) {
      co_return std::unexpected(std::string("Speech playback is only available for translation"));
    }
    // Asking for the current state succeeds without a loop check or a message to the controller.
    if (route->second.playback_enabled == enabled) co_return CommandResult{};
    // The check runs on a copy, so a refused change leaves the table as it was.
    ChannelRoute changed = route->second;
    changed.playback_enabled = enabled;
    if (auto checked = check_audio_routing(channel, changed, realtime->routes); !checked) {
      co_return std::unexpected(std::move(checked.error()));
    }
    // Stores the new flag and keeps the old one for the restore: switching on from off leaves
    // `previous` false.
    previous = std::exchange(route->second.playback_enabled, enabled);
  }

  auto [reply, answer] = async::make_reply<PlaybackReply>();
  SetPlaybackEnabled command{enabled, std::move(reply)};
  auto [outcome, answered] = co_await ask(session->control, std::move(command), std::move(answer),
                                          realtime->settings.limits.playback_reply);
  // A reply that holds an error fails this test too, so the flag is restored before that error is
  // returned at the end.
  if (outcome == Outcome::answered && answered) co_return CommandResult{};
  // Restored even after a time-out, although the controller may still apply the change.
  co_await set_route_playback_flag(*realtime, channel, session->session_id, previous);
  if (outcome == Outcome::stopped) {
    co_return std::unexpected(std::string("Realtime channel stopped before playback changed"));
  }
  if (outcome == Outcome::timed_out) {
    co_return std::unexpected(std::string("Timed out while changing speech playback"));
  }
  co_return answered;
}

asio::awaitable<CommandResult> realtime_set_playback_volume(
    std::string window, std::shared_ptr<RealtimeManager> realtime, RealtimeChannel channel,
    float volume_db) {
  if (!guard::ensure_main_window(window))
    co_return std::unexpected(std::string(guard::WINDOW_REFUSED));
  // Checked before the session lookup, so 13 dB is refused with the range message even when the
  // channel is not active.
  if (auto checked = validate_playback_volume(volume_db); !checked) co_return checked;
  auto session = co_await running_session(*realtime, channel);
  if (!session) co_return std::unexpected(std::string(NOT_ACTIVE));

  auto [reply, answer] = async::make_reply<PlaybackReply>();
  SetPlaybackVolume command{volume_db, std::move(reply)};
  auto [outcome, answered] = co_await ask(session->control, std::move(command), std::move(answer),
                                          realtime->settings.limits.playback_reply);
  if (outcome == Outcome::stopped) {
    co_return std::unexpected(std::string("Realtime channel stopped before volume changed"));
  }
  if (outcome == Outcome::timed_out) {
    co_return std::unexpected(std::string("Timed out while changing speech playback volume"));
  }
  co_return answered;
}

}  // namespace parlune::realtime
