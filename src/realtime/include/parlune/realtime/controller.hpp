// The controller of a running session: the one task that owns its connection and audio
// workers. It streams captured audio, paces level events, acts on server events and on the
// control commands, drains on Stop, and at its end clears only the channel state still its own.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "parlune/audio/workers.hpp"
#include "parlune/common/async/queue.hpp"
#include "parlune/common/async/reply.hpp"
#include "parlune/realtime/realtime_connection.hpp"
#include "parlune/realtime/realtime_manager.hpp"

namespace parlune::realtime {

// Largest captured chunk sent (2 s at 24 kHz); this size itself is sent.
inline constexpr std::size_t MAX_CAPTURE_CHUNK_SAMPLES = 48000;

// What the set-up hands to the controller task.
struct ControllerState {
  shell::AppHandle app;
  std::shared_ptr<RealtimeManager> manager;
  std::uint64_t session_id = 0;
  RealtimeChannel channel = RealtimeChannel::microphone;
  bool translate = false;
  RealtimeConnection connection;
  std::optional<audio::CaptureWorker> capture;
  std::optional<audio::PlaybackWorker> playback;
  std::optional<std::string> output_device_id;  // for playback switched on later
  float playback_volume_db = 0.0f;
  async::Receiver<audio::AudioChunk> chunks;
  async::Receiver<audio::InputLevel> levels;
  ControlReceiver control;
};

using StartSignal = async::ReplyReceiver<std::monostate>;

// The task's body: runs the controller once the set-up sends the start signal. When the set-up
// releases it unsent, stops both workers and closes the connection, emitting nothing and
// leaving the channel's slot and route alone.
boost::asio::awaitable<void> run_realtime_controller_task(ControllerState state, StartSignal start);

// The loop; returns when the session has ended. Failures are reported as its one error event.
boost::asio::awaitable<void> run_realtime_controller(ControllerState state);

// Take the worker out and join it on the blocking pool; what the join reports is discarded.
boost::asio::awaitable<void> stop_capture_worker(std::optional<audio::CaptureWorker>& worker);
boost::asio::awaitable<void> stop_playback_worker(std::optional<audio::PlaybackWorker>& worker);

// The audio-append message of the mode: the samples as little-endian PCM16 in standard base64.
std::string build_audio_append(bool translate, std::span<const std::int16_t> samples);

}  // namespace parlune::realtime
