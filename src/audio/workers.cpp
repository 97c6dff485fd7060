// The worker handles, the two starters, the joins, the error slot, the playback volume and the
// bodies the realtime controller hands to the blocking pool.
#include "parlune/audio/workers.hpp"

#include <cmath>

#include "parlune/audio/detail/worker_bodies.hpp"
#include "parlune/audio/detail/worker_thread.hpp"
#include "parlune/audio/device_list.hpp"
#include "parlune/common/async/run_blocking.hpp"

namespace parlune::audio {

// Starts, owns and ends the capture and playback threads. A starter validates its input, creates
// the stop flag and error slot that handle and worker share, packs them into a body and returns a
// handle only if detail::start_worker succeeds. Dropping a handle raises the flag and detaches the
// thread without waiting, while the join functions consume the handle and return a result. The
// coroutines run the same joins and the playback start on a thread pool. Access to the slot here
// is under its mutex, and the first message recorded stays until it is taken, so a follow-on error
// cannot hide the cause.
void record_worker_error(WorkerErrorSlot& slot, std::string message) {
  std::lock_guard lock(slot.mutex);
  if (!slot.message) slot.message = std::move(message);
}

// Copies the message and leaves it in place, so repeated reads return the same text.
std::optional<std::string> read_worker_error(WorkerErrorSlot& slot) {
  std::lock_guard lock(slot.mutex);
  return slot.message;
}

// Empties the slot in the same locked step, so a message is handed out once and the next
// record_worker_error can store a new one.
std::optional<std::string> take_worker_error(WorkerErrorSlot& slot) {
  std::lock_guard lock(slot.mutex);
  return std::exchange(slot.message, std::nullopt);
}

// ---- Handles

CaptureWorker::CaptureWorker(StopFlag stop, SharedErrorSlot errors,
                             std::unique_ptr<detail::WorkerThread> thread)
    : stop_(std::move(stop)), errors_(std::move(errors)), thread_(std::move(thread)) {}
// Moving empties thread_, so the source's destructor has no thread left to detach.
CaptureWorker::CaptureWorker(CaptureWorker&&) noexcept = default;
CaptureWorker& CaptureWorker::operator=(CaptureWorker&& other) noexcept {
  if (this != &other) {
    // The old worker has to be told to stop before stop_ is overwritten, as this handle could not
    // reach its flag afterwards.
    release();
    stop_ = std::move(other.stop_);
    errors_ = std::move(other.errors_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}
CaptureWorker::~CaptureWorker() { release(); }

void CaptureWorker::release() noexcept {
  if (stop_) stop_->store(true);
  // The joinable check matters after a join: detaching a thread that is no longer joinable throws,
  // which would end the program in a noexcept function. A detached worker still has its own shared
  // references to the flag and slot.
  if (thread_ && thread_->thread.joinable()) thread_->thread.detach();
  thread_.reset();
}

PlaybackWorker::PlaybackWorker(async::Sender<PlaybackChunk> queue,
                               std::shared_ptr<std::atomic<float>> gain, StopFlag stop,
                               SharedErrorSlot errors, std::unique_ptr<detail::WorkerThread> thread)
    : queue_(std::move(queue)),
      gain_(std::move(gain)),
      stop_(std::move(stop)),
      errors_(std::move(errors)),
      thread_(std::move(thread)) {}
PlaybackWorker::PlaybackWorker(PlaybackWorker&&) noexcept = default;
PlaybackWorker& PlaybackWorker::operator=(PlaybackWorker&& other) noexcept {
  if (this != &other) {
    // Assigning the members alone would replace queue_ first and so close the old queue while the
    // old stop flag was still unset.
    release();
    queue_ = std::move(other.queue_);
    gain_ = std::move(other.gain_);
    stop_ = std::move(other.stop_);
    errors_ = std::move(other.errors_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}
PlaybackWorker::~PlaybackWorker() { release(); }

// The stop flag goes first, so that the callback falls silent before the closed queue could be
// mistaken for the mere end of the speech.
void PlaybackWorker::release() noexcept {
  if (stop_) stop_->store(true);
  queue_.reset();
  if (thread_ && thread_->thread.joinable()) thread_->thread.detach();
  thread_.reset();
}

// ---- Starting

namespace {

// The result is a shared owner that the worker body captures, so the host outlives the starter's
// options.
std::shared_ptr<audio_device::Host> host_of(const WorkerStartOptions& options) {
  return options.host ? options.host : audio_device::default_host();
}

}  // namespace

std::expected<CaptureWorker, std::string> start_capture_worker(
    RealtimeChannel channel, std::optional<std::string> input_device_id,
    async::Sender<AudioChunk> chunk_sender, async::Sender<InputLevel> level_sender,
    WorkerStartOptions options) {
  // Checked before anything is created, so a bad id returns its error without a thread having been
  // started.
  auto checked = validate_endpoint_id(std::move(input_device_id));
  if (!checked) return std::unexpected(std::move(checked.error()));
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto errors = std::make_shared<WorkerErrorSlot>();
  // stop and errors are copied here, not moved, because start_worker and the returned handle need
  // them below.
  detail::CaptureBodyArgs args{std::move(*checked), std::move(chunk_sender),
                               std::move(level_sender), stop, errors};

  // System capture takes no host, so options.host has an effect only for the other channel.
  const bool system = channel == RealtimeChannel::system;
  detail::WorkerBody body;
  if (system) {
    // The lambda is mutable because it moves args out, which also means that the body can run only
    // once.
    body = [args = std::move(args)](detail::StartSender start) mutable {
      detail::run_system_capture(std::move(args), std::move(start));
    };
  } else {
    body = [args = std::move(args), host = host_of(options)](detail::StartSender start) mutable {
      detail::run_microphone_capture(*host, std::move(args), std::move(start));
    };
  }
  auto thread = detail::start_worker(system ? SYSTEM_CAPTURE_THREAD : MICROPHONE_CAPTURE_THREAD,
                                     std::move(body), stop, *errors, detail::CAPTURE_STARTER_TEXTS,
                                     options.start_timeout);
  if (!thread) return std::unexpected(std::move(thread.error()));
  return detail::HandleAccess::capture(std::move(stop), std::move(errors), std::move(*thread));
}

std::expected<PlaybackWorker, std::string> start_playback_worker(
    std::optional<std::string> output_device_id, float volume_db, WorkerStartOptions options) {
  // The device id is checked before the volume, so when both are bad the caller sees the device
  // id's error.
  auto checked = validate_endpoint_id(std::move(output_device_id));
  if (!checked) return std::unexpected(std::move(checked.error()));
  auto volume = validate_playback_volume(volume_db);
  if (!volume) return std::unexpected(std::move(volume.error()));

  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto errors = std::make_shared<WorkerErrorSlot>();
  // The worker and the handle share this atomic, which holds the linear factor and not the decibel
  // value.
  auto gain = std::make_shared<std::atomic<float>>(playback_gain(*volume));
  // The receiver goes to the worker and the sender to the handle; if the start fails, the sender
  // is dropped on return.
  auto [queue_sender, queue_receiver] =
      async::make_bounded_queue<PlaybackChunk>(PLAYBACK_QUEUE_CAPACITY);
  detail::PlaybackBodyArgs args{std::move(*checked), std::move(queue_receiver), stop, errors, gain};
  detail::WorkerBody body = [args = std::move(args),
                             host = host_of(options)](detail::StartSender start) mutable {
    detail::run_playback(*host, std::move(args), std::move(start));
  };
  auto thread = detail::start_worker(PLAYBACK_THREAD, std::move(body), stop, *errors,
                                     detail::PLAYBACK_STARTER_TEXTS, options.start_timeout);
  if (!thread) return std::unexpected(std::move(thread.error()));
  return detail::HandleAccess::playback(std::move(queue_sender), std::move(gain), std::move(stop),
                                        std::move(errors), std::move(*thread));
}

// ---- Joining

std::expected<void, std::string> join_capture_worker(CaptureWorker worker) {
  // A moved-from handle has no thread and may have null flag and slot pointers, so it returns
  // success before they are dereferenced.
  if (!worker.thread_) return {};
  return detail::join_worker(*worker.thread_, *worker.stop_, *worker.errors_,
                             detail::CAPTURE_ABNORMAL_END);
}

std::expected<void, std::string> join_playback_worker(PlaybackWorker worker) {
  // As for capture, a handle without a thread counts as joined. join_worker is not given the
  // queue, so a sender still held here is released only when the worker parameter is destroyed
  // after the join.
  if (!worker.thread_) return {};
  return detail::join_worker(*worker.thread_, *worker.stop_, *worker.errors_,
                             detail::PLAYBACK_ABNORMAL_END);
}

// ---- Volume

std::expected<float, std::string> validate_playback_volume(float volume_db) {
  // Both limits are inclusive; NaN and the infinities are refused.
  if (std::isfinite(volume_db) && volume_db >= MIN_PLAYBACK_VOLUME_DB &&
      volume_db <= MAX_PLAYBACK_VOLUME_DB) {
    return volume_db;
  }
  // The limits are written out in this text, so it has to change together with the two constants.
  return std::unexpected(std::string("Playback volume must be between -24 and 12 dB"));
}

// Converts decibels to an amplitude factor: 0 dB gives 1, -20 dB gives 0.1 and 12 dB about 3.98.
float playback_gain(float volume_db) { return std::pow(10.0f, volume_db / 20.0f); }

// ---- The blocking pool's bodies

namespace {

std::string pool_failure(const async::BlockingError& error) { return error.message; }

}  // namespace

// The worker is taken by value so that the coroutine owns it across the suspension; the pool is
// only referenced and must outlive the call.
boost::asio::awaitable<std::expected<void, std::string>> join_capture_worker_on_blocking_pool(
    boost::asio::thread_pool& pool, CaptureWorker worker) {
  auto join = [worker = std::move(worker)]() mutable {
    return join_capture_worker(std::move(worker));
  };
  auto joined = co_await async::run_blocking(pool, std::move(join));
  // Two results are nested: the outer one fails when the pool could not deliver the call's result,
  // the inner one is the join's own and is passed on unchanged.
  if (!joined) co_return std::unexpected(pool_failure(joined.error()));
  co_return std::move(*joined);
}

boost::asio::awaitable<std::expected<void, std::string>> join_playback_worker_on_blocking_pool(
    boost::asio::thread_pool& pool, PlaybackWorker worker) {
  auto join = [worker = std::move(worker)]() mutable {
    return join_playback_worker(std::move(worker));
  };
  auto joined = co_await async::run_blocking(pool, std::move(join));
  if (!joined) co_return std::unexpected(pool_failure(joined.error()));
  co_return std::move(*joined);
}

boost::asio::awaitable<std::expected<PlaybackWorker, std::string>> start_playback_on_blocking_pool(
    boost::asio::thread_pool& pool, std::optional<std::string> output_device_id, float volume_db) {
  // Everything is captured by value, as the call runs on a pool thread. It passes no options, so
  // the default WorkerStartOptions apply.
  auto start = [id = std::move(output_device_id), volume_db]() mutable {
    return start_playback_worker(std::move(id), volume_db);
  };
  auto started = co_await async::run_blocking(pool, std::move(start));
  if (!started) co_return std::unexpected(pool_failure(started.error()));
  co_return std::move(*started);
}

}  // namespace parlune::audio
