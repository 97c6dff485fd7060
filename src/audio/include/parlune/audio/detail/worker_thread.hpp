// The machinery every worker shares: the one-message start channel, the named thread whose
// top level turns an escaping fault into an abnormal end, and the starter's and joiner's
// halves of the protocol. The worker bodies and the protocol's own tests use it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "parlune/audio/workers.hpp"

namespace parlune::audio::detail {

// Ready (no failure) or a failure with its message.
struct WorkerStartResult {
  std::optional<std::string> failure;
};

struct StartChannelState {
  std::mutex mutex;
  std::condition_variable changed;
  // The starter's limit: what the worker sends, or its end, from then on is not heard.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  std::optional<WorkerStartResult> result;  // guarded by `mutex`
  bool sender_gone = false;                 // guarded by `mutex`
};

// The worker's end of the start channel. It has room for one message: a second send is
// ignored, and so is a send once the starter's limit has passed.
class StartSender {
 public:
  explicit StartSender(std::shared_ptr<StartChannelState> state) : state_(std::move(state)) {}
  StartSender(StartSender&&) noexcept = default;
  StartSender& operator=(StartSender&&) noexcept = default;
  ~StartSender();

  void send_ready() { send({}); }
  void send_failure(std::string message) { send({std::move(message)}); }
  // When the starter stops waiting: the worker's waits on its device end there, so that a
  // slow device gets all of the start's time and the starter's own time-out answers for one
  // that does not answer at all.
  std::chrono::steady_clock::time_point deadline() const {
    return state_ ? state_->deadline : std::chrono::steady_clock::time_point::max();
  }

 private:
  void send(WorkerStartResult result);
  std::shared_ptr<StartChannelState> state_;
};

// The worker side of a failure: record the message (the first one wins), set the stop flag,
// send the failure to the starter.
void fail_worker(WorkerErrorSlot& errors, std::atomic<bool>& stop, StartSender& start,
                 std::string message);

struct WorkerThread {
  std::thread thread;
  // Set by the thread's top level when a fault escaped the body.
  std::shared_ptr<std::atomic<bool>> abnormal_end;
};

// Creates an OS thread that runs `entry`; the error is the system's text. Tests replace it to
// make thread creation fail.
using ThreadEntry = std::move_only_function<void()>;
using ThreadSpawner = std::function<std::expected<std::thread, std::string>(ThreadEntry entry)>;
std::expected<std::thread, std::string> spawn_os_thread(ThreadEntry entry);

// Names the calling thread, shortened to the OS's limit (15 bytes on Linux).
void set_current_thread_name(std::string_view name);

// The texts by which a starter reports its kind of worker.
struct StarterTexts {
  std::string_view thread_failed;       // "Could not start the audio ... worker: "
  std::string_view timed_out;           // "Timed out while starting audio ..."
  std::string_view ended_before_ready;  // "Audio ... stopped before becoming ready"
};
inline constexpr StarterTexts CAPTURE_STARTER_TEXTS{
    "Could not start the audio capture worker: ", "Timed out while starting audio capture",
    "Audio capture stopped before becoming ready"};
inline constexpr StarterTexts PLAYBACK_STARTER_TEXTS{
    "Could not start the audio playback worker: ", "Timed out while starting audio playback",
    "Audio playback stopped before becoming ready"};

using WorkerBody = std::move_only_function<void(StartSender start)>;

// Starts `body` on a thread named `name` and waits for its start result as the starter's half
// of the protocol says. On success the thread runs on; on failure it has ended.
std::expected<std::unique_ptr<WorkerThread>, std::string> start_worker(
    std::string_view name, WorkerBody body, const StopFlag& stop, WorkerErrorSlot& errors,
    const StarterTexts& texts, std::chrono::milliseconds timeout,
    const ThreadSpawner& spawn = spawn_os_thread);

// Stop, wait for the thread, then the abnormal-end text or the first recorded failure.
std::expected<void, std::string> join_worker(WorkerThread& thread, std::atomic<bool>& stop,
                                             WorkerErrorSlot& errors,
                                             std::string_view abnormal_text);

inline constexpr std::string_view CAPTURE_ABNORMAL_END =
    "The audio capture worker terminated unexpectedly";
inline constexpr std::string_view PLAYBACK_ABNORMAL_END =
    "The audio playback worker terminated unexpectedly";

// Builds handles for the starters.
struct HandleAccess {
  static CaptureWorker capture(StopFlag stop, SharedErrorSlot errors,
                               std::unique_ptr<WorkerThread> thread) {
    return CaptureWorker(std::move(stop), std::move(errors), std::move(thread));
  }
  static PlaybackWorker playback(async::Sender<PlaybackChunk> queue,
                                 std::shared_ptr<std::atomic<float>> gain, StopFlag stop,
                                 SharedErrorSlot errors, std::unique_ptr<WorkerThread> thread) {
    return PlaybackWorker(std::move(queue), std::move(gain), std::move(stop), std::move(errors),
                          std::move(thread));
  }
};

}  // namespace parlune::audio::detail
