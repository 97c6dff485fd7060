// Audio worker threads and the handles a realtime session owns: the start protocol (ready or a
// failure within WORKER_START_TIMEOUT), the first-error slot, the stop flag, join and release,
// and the playback volume. The worker bodies live in microphone_capture.cpp,
// system_capture.cpp and playback.cpp.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parlune/audio/realtime_channel.hpp"
#include "parlune/audio_device/audio_device.hpp"
#include "parlune/audio_processing/capture_pipeline.hpp"
#include "parlune/common/async/queue.hpp"

namespace parlune::audio {

using audio_processing::AudioChunk;
using audio_processing::InputLevel;

inline constexpr std::chrono::milliseconds WORKER_START_TIMEOUT = std::chrono::seconds(5);
inline constexpr std::chrono::milliseconds WORKER_STOP_POLL{20};
inline constexpr std::size_t PLAYBACK_QUEUE_CAPACITY = 24;
inline constexpr std::size_t MAX_PLAYBACK_CHUNK_BYTES = 192000;
inline constexpr float MIN_PLAYBACK_VOLUME_DB = -24.0f;
inline constexpr float MAX_PLAYBACK_VOLUME_DB = 12.0f;

inline constexpr std::string_view MICROPHONE_CAPTURE_THREAD = "velmora-microphone-capture";
inline constexpr std::string_view SYSTEM_CAPTURE_THREAD = "velmora-system-capture";
inline constexpr std::string_view PLAYBACK_THREAD = "velmora-audio-playback";

// Translated speech for the playback worker: mono PCM16 at 24000 Hz, 1 to 96000 samples.
using PlaybackChunk = std::vector<std::int16_t>;

// Set once to ask a worker to stop; never cleared. Shared by the handle, the worker thread and
// the stream callbacks.
using StopFlag = std::shared_ptr<std::atomic<bool>>;

// The first failure message of a worker. Its lock is held only to copy or move one message.
struct WorkerErrorSlot {
  std::mutex mutex;
  std::optional<std::string> message;  // guarded by `mutex`
};
using SharedErrorSlot = std::shared_ptr<WorkerErrorSlot>;

// The first recorded message wins; later ones are discarded.
void record_worker_error(WorkerErrorSlot& slot, std::string message);
std::optional<std::string> read_worker_error(WorkerErrorSlot& slot);
std::optional<std::string> take_worker_error(WorkerErrorSlot& slot);

namespace detail {
struct WorkerThread;
struct HandleAccess;
}  // namespace detail

// A running capture worker. Move-only; releasing it without a join sets the stop flag and
// detaches the thread.
class CaptureWorker {
 public:
  CaptureWorker(CaptureWorker&&) noexcept;
  CaptureWorker& operator=(CaptureWorker&&) noexcept;
  ~CaptureWorker();

 private:
  friend std::expected<void, std::string> join_capture_worker(CaptureWorker worker);
  friend struct detail::HandleAccess;
  CaptureWorker(StopFlag stop, SharedErrorSlot errors,
                std::unique_ptr<detail::WorkerThread> thread);
  void release() noexcept;

  StopFlag stop_;
  SharedErrorSlot errors_;
  std::unique_ptr<detail::WorkerThread> thread_;  // none once joined
};

// A running playback worker: the only sender of its playback queue and the shared gain.
// Move-only; releasing it without a join sets the stop flag, closes the queue and detaches.
class PlaybackWorker {
 public:
  PlaybackWorker(PlaybackWorker&&) noexcept;
  PlaybackWorker& operator=(PlaybackWorker&&) noexcept;
  ~PlaybackWorker();

  // The linear gain the playback callback reads once per output frame; store a new value with
  // playback_gain() of a checked volume.
  std::atomic<float>& gain() const { return *gain_; }

 private:
  friend std::expected<void, std::string> join_playback_worker(PlaybackWorker worker);
  friend std::expected<void, std::string> push_playback_chunk(const PlaybackWorker& worker,
                                                              std::span<const std::uint8_t> bytes);
  friend struct detail::HandleAccess;
  PlaybackWorker(async::Sender<PlaybackChunk> queue, std::shared_ptr<std::atomic<float>> gain,
                 StopFlag stop, SharedErrorSlot errors,
                 std::unique_ptr<detail::WorkerThread> thread);
  void release() noexcept;

  std::optional<async::Sender<PlaybackChunk>> queue_;
  std::shared_ptr<std::atomic<float>> gain_;
  StopFlag stop_;
  SharedErrorSlot errors_;
  std::unique_ptr<detail::WorkerThread> thread_;  // none once joined
};

// What a start may be given besides its arguments; tests shorten the wait.
struct WorkerStartOptions {
  std::chrono::milliseconds start_timeout = WORKER_START_TIMEOUT;
  std::shared_ptr<audio_device::Host> host;  // none: audio_device::default_host()
};

// Starts the capture worker of `channel` and blocks until it is ready, has failed, or the start
// time-out has passed (plus the time a failed worker needs to end). The worker thread owns both
// senders; whenever the start fails they have been released.
std::expected<CaptureWorker, std::string> start_capture_worker(
    RealtimeChannel channel, std::optional<std::string> input_device_id,
    async::Sender<AudioChunk> chunk_sender, async::Sender<InputLevel> level_sender,
    WorkerStartOptions options = {});

// Starts the playback worker at `volume_db` and blocks like start_capture_worker.
std::expected<PlaybackWorker, std::string> start_playback_worker(
    std::optional<std::string> output_device_id, float volume_db, WorkerStartOptions options = {});

// Stop, wait for the thread without a time limit, and the worker's outcome: "The audio ...
// worker terminated unexpectedly" after an abnormal end, else the first recorded failure.
std::expected<void, std::string> join_capture_worker(CaptureWorker worker);
std::expected<void, std::string> join_playback_worker(PlaybackWorker worker);

// Finite and within MIN_PLAYBACK_VOLUME_DB..MAX_PLAYBACK_VOLUME_DB, else
// "Playback volume must be between -24 and 12 dB".
std::expected<float, std::string> validate_playback_volume(float volume_db);
// 10^(volume_db / 20) in single precision.
float playback_gain(float volume_db);

// Offers one translated-audio delta (little-endian PCM16 bytes) to the playback queue; never
// waits. Fails with "Invalid playback PCM16 chunk", the worker's recorded failure, "Audio
// playback queue is full" or "Audio playback has stopped".
std::expected<void, std::string> push_playback_chunk(const PlaybackWorker& worker,
                                                     std::span<const std::uint8_t> bytes);

// The joins and the playback start on a blocking pool, for the realtime controller. A failure of
// the pool task itself comes back as its message.
boost::asio::awaitable<std::expected<void, std::string>> join_capture_worker_on_blocking_pool(
    boost::asio::thread_pool& pool, CaptureWorker worker);
boost::asio::awaitable<std::expected<void, std::string>> join_playback_worker_on_blocking_pool(
    boost::asio::thread_pool& pool, PlaybackWorker worker);
boost::asio::awaitable<std::expected<PlaybackWorker, std::string>> start_playback_on_blocking_pool(
    boost::asio::thread_pool& pool, std::optional<std::string> output_device_id, float volume_db);

}  // namespace parlune::audio
