// The state that every realtime command and controller shares: per channel a generation counter
// and the installed session, and the route table the audio-loop check reads. Also the control
// queue through which commands reach a session's controller, and stopping the channels.
//
// Locks: a slot's lock and the route-table lock are never held together, and never across a
// wait for the network, a worker or a reply. A stop takes the route-table lock and then (after
// releasing it) the slot lock. The generations are atomics read and incremented without a lock.
#pragma once

#include <array>
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "parlune/common/async/one_permit_lock.hpp"
#include "parlune/common/async/queue.hpp"
#include "parlune/common/async/reply.hpp"
#include "parlune/realtime/realtime_connection.hpp"
#include "parlune/realtime/realtime_settings.hpp"
#include "parlune/realtime/realtime_types.hpp"
#include "parlune/shell/shell.hpp"

namespace parlune::realtime {

inline constexpr std::size_t CONTROL_QUEUE_CAPACITY = 4;

// The answer to a playback command: success or one English sentence.
using PlaybackReply = std::expected<void, std::string>;

struct Stop {
  async::ReplySender<std::monostate> reply;  // answered once the controller has drained
};
struct SetPlaybackEnabled {
  bool enabled = false;
  async::ReplySender<PlaybackReply> reply;
};
struct SetPlaybackVolume {
  float volume_db = 0.0f;
  async::ReplySender<PlaybackReply> reply;
};
using ControlCommand = std::variant<Stop, SetPlaybackEnabled, SetPlaybackVolume>;

using ControlSender = async::Sender<ControlCommand>;
using ControlReceiver = async::Receiver<ControlCommand>;

// A session's control queue of CONTROL_QUEUE_CAPACITY places: the sender goes into the
// ActiveSession, the receiver to the session's controller.
std::pair<ControlSender, ControlReceiver> make_control_queue();

// The running session of a channel as the commands see it.
struct ActiveSession {
  ControlSender control;
  std::uint64_t session_id = 0;
  // Shuts the session's socket when its controller does not answer Stop in time, so that the
  // controller ends (and lets go of the microphone) instead of running on unseen.
  ShutHandle connection;
};

struct ChannelSlot {
  // Incremented by every start and every stop of the channel; never reset.
  std::atomic<std::uint64_t> generation{0};
  async::OnePermitLock lock;
  std::optional<ActiveSession> active;  // guarded by `lock`
};

// The audio routing of the session that runs or is being set up on a channel.
struct ChannelRoute {
  std::optional<std::string> input_device_id;
  std::optional<std::string> output_device_id;
  std::uint64_t session_id = 0;
  bool translate = false;
  bool playback_enabled = false;
};

using RouteTable = std::map<RealtimeChannel, ChannelRoute>;

// The managed state "realtime".
struct RealtimeManager {
  // Where sessions connect and their time limits; fixed before the first start.
  RealtimeSettings settings;
  std::array<ChannelSlot, 2> slots;
  async::OnePermitLock routes_lock;
  RouteTable routes;  // guarded by `routes_lock`

  ChannelSlot& slot(RealtimeChannel channel) { return slots[static_cast<std::size_t>(channel)]; }
  // True while `session_id` equals the channel's generation.
  bool is_current(RealtimeChannel channel, std::uint64_t session_id) const;
};

// Both generations 0, both slots empty, no routes.
std::shared_ptr<RealtimeManager> new_realtime_manager(RealtimeSettings settings = {});

// Events "realtime:event" to the window "main"; a failed emit is ignored.
void emit_realtime_event(const shell::AppHandle& app, const RealtimeEvent& event);
void emit_realtime_status(const shell::AppHandle& app, RealtimeChannel channel,
                          std::string_view status);
// Emits {channel, "error", status "error", the normalised message}; not gated by generation.
void emit_realtime_error(const shell::AppHandle& app, RealtimeChannel channel,
                         std::string_view message);
// Emits the status only while `session_id` is the channel's generation.
void emit_status_if_current(const RealtimeManager& manager, const shell::AppHandle& app,
                            RealtimeChannel channel, std::uint64_t session_id,
                            std::string_view status);

// Sends Stop to a session already taken out of its slot and waits at most `reply_timeout` for
// the answer (shutting the session's socket when none came in time); then releases the
// session's sender. Nothing happens without a session.
boost::asio::awaitable<void> send_session_control(
    std::optional<ActiveSession> session,
    std::chrono::milliseconds reply_timeout = STOP_REPLY_TIMEOUT);

// Supersedes the channel, removes its route, emits "stopping", ends its session and emits
// "idle". Never fails.
boost::asio::awaitable<void> stop_channel(
    std::shared_ptr<RealtimeManager> manager, shell::AppHandle app, RealtimeChannel channel,
    std::chrono::milliseconds reply_timeout = STOP_REPLY_TIMEOUT);

// Stops both channels at once and returns when both stops have finished.
boost::asio::awaitable<void> stop_realtime_sessions(
    std::shared_ptr<RealtimeManager> manager, shell::AppHandle app,
    std::chrono::milliseconds reply_timeout = STOP_REPLY_TIMEOUT);

}  // namespace parlune::realtime
