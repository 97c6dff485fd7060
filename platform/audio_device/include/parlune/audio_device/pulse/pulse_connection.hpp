// One connection of this application to the PulseAudio server on a threaded main loop of its
// own, and every wait on the server, timed on the monotonic clock. Shared by the device host,
// its streams and process-loopback capture.
#pragma once

#include <pulse/context.h>
#include <pulse/thread-mainloop.h>

#include <chrono>
#include <expected>
#include <functional>

namespace parlune::audio_device::pulse {

using Deadline = std::chrono::steady_clock::time_point;

// Why a connection or a wait did not succeed: the server did not answer by the deadline, or it
// answered with the error number.
struct ServerFailure {
  bool no_answer = false;
  int error_number = 0;
};

class Connection {
 public:
  Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // Disconnects and stops the loop; the owner has dropped its own callbacks on the context's
  // streams first, under the lock.
  ~Connection();

  // Starts the loop and connects (the server is never started on demand); ready when it
  // returns success. Called without the lock.
  std::expected<void, ServerFailure> connect(Deadline deadline);
  // Starts the loop and begins to connect without waiting; `on_state` (on the loop's thread)
  // learns how it goes. Called without the lock.
  std::expected<void, ServerFailure> start(pa_context_notify_cb_t on_state, void* data);

  // With the lock held: waits until `done` or the deadline, and says whether `done` holds.
  // Callbacks that change what `done` looks at must signal the loop.
  bool wait_until(const std::function<bool()>& done, Deadline deadline);

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }
  void lock() const { pa_threaded_mainloop_lock(loop_); }
  void unlock() const { pa_threaded_mainloop_unlock(loop_); }
  void signal() const { pa_threaded_mainloop_signal(loop_, 0); }

 private:
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

// The loop's lock for a scope.
class LoopLock {
 public:
  explicit LoopLock(const Connection& connection) : connection_(connection) { connection_.lock(); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;
  ~LoopLock() { connection_.unlock(); }

 private:
  const Connection& connection_;
};

}  // namespace parlune::audio_device::pulse
