// The start channel, the named worker thread and the starter's and joiner's halves of the
// worker protocol.
#include "parlune/audio/detail/worker_thread.hpp"

#include <pthread.h>

#include <system_error>

namespace parlune::audio::detail {
namespace {

// Linux keeps 15 bytes of a thread's name (16 with the terminating NUL).
constexpr std::size_t OS_THREAD_NAME_LIMIT = 15;

}  // namespace

// Tells the starter that no result will follow. Past the deadline it stays silent, so the starter
// reports a time-out and not a worker that ended early.
StartSender::~StartSender() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    if (std::chrono::steady_clock::now() >= state_->deadline) return;
    state_->sender_gone = true;
  }
  state_->changed.notify_all();
}

void StartSender::send(WorkerStartResult result) {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    // The first result wins and late ones are dropped. The starter's move leaves the optional
    // engaged, so a failure sent after readiness is dropped here too.
    if (state_->result || std::chrono::steady_clock::now() >= state_->deadline) return;
    state_->result = std::move(result);
  }
  state_->changed.notify_all();
}

// The message is recorded before the starter is woken, so the slot is already filled when the
// start returns.
void fail_worker(WorkerErrorSlot& errors, std::atomic<bool>& stop, StartSender& start,
                 std::string message) {
  record_worker_error(errors, message);
  stop.store(true);
  start.send_failure(std::move(message));
}

std::expected<std::thread, std::string> spawn_os_thread(ThreadEntry entry) {
  try {
    return std::thread(std::move(entry));
  } catch (const std::system_error& error) {
    return std::unexpected(error.code().message());
  }
}

void set_current_thread_name(std::string_view name) {
  // The OS refuses longer names, so they are cut: "velmora-microphone-capture" becomes
  // "velmora-microph".
  std::string os_name(name.substr(0, OS_THREAD_NAME_LIMIT));
  // A name the OS refuses leaves the thread unnamed; the worker runs all the same.
  (void)pthread_setname_np(pthread_self(), os_name.c_str());
}

std::expected<std::unique_ptr<WorkerThread>, std::string> start_worker(
    std::string_view name, WorkerBody body, const StopFlag& stop, WorkerErrorSlot& errors,
    const StarterTexts& texts, std::chrono::milliseconds timeout, const ThreadSpawner& spawn) {
  auto channel = std::make_shared<StartChannelState>();
  // Set before the thread exists, so the worker reads it without a race and the time spent
  // spawning counts against the time-out.
  channel->deadline = std::chrono::steady_clock::now() + timeout;
  auto abnormal_end = std::make_shared<std::atomic<bool>>(false);
  ThreadEntry entry = [name = std::string(name), body = std::move(body),
                       start = StartSender(channel), abnormal_end]() mutable {
    set_current_thread_name(name);
    try {
      // The body receives the only sender, so its end, normal or by exception, destroys the sender
      // and wakes the starter.
      body(std::move(start));
    } catch (...) {
      abnormal_end->store(true);
    }
  };
  auto thread = spawn(std::move(entry));
  if (!thread) return std::unexpected(std::string(texts.thread_failed) + thread.error());
  auto worker =
      std::make_unique<WorkerThread>(WorkerThread{std::move(*thread), std::move(abnormal_end)});

  std::optional<WorkerStartResult> result;
  bool ended_without_result = false;
  {
    std::unique_lock lock(channel->mutex);
    channel->changed.wait_until(lock, channel->deadline,
                                [&] { return channel->result || channel->sender_gone; });
    // Read under the lock after the wait, so a result takes precedence over both the time-out and
    // a departed sender.
    result = std::move(channel->result);
    ended_without_result = !result && channel->sender_gone;
  }
  if (result && !result->failure) return worker;

  // The stop flag must come first, as the join has no time limit. Joining also ensures that the
  // worker has released what it owned and that its recorded error is final.
  stop->store(true);
  worker->thread.join();
  if (result) return std::unexpected(std::move(*result->failure));
  if (!ended_without_result) return std::unexpected(std::string(texts.timed_out));
  if (auto recorded = take_worker_error(errors)) return std::unexpected(std::move(*recorded));
  return std::unexpected(std::string(texts.ended_before_ready));
}

// Both outcomes are read after the join, when the worker can no longer change them. An abnormal
// end outranks a recorded message, and taking that message empties the slot.
std::expected<void, std::string> join_worker(WorkerThread& thread, std::atomic<bool>& stop,
                                             WorkerErrorSlot& errors,
                                             std::string_view abnormal_text) {
  stop.store(true);
  if (thread.thread.joinable()) thread.thread.join();
  if (thread.abnormal_end->load()) return std::unexpected(std::string(abnormal_text));
  if (auto recorded = take_worker_error(errors)) return std::unexpected(std::move(*recorded));
  return {};
}

}  // namespace parlune::audio::detail
