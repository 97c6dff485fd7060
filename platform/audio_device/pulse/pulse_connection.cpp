// The connection to the PulseAudio server and its monotonic waits (see pulse_connection.hpp).
#include "parlune/audio_device/pulse/pulse_connection.hpp"

#include <pulse/error.h>
#include <pulse/proplist.h>
#include <pulse/rtclock.h>
#include <pulse/subscribe.h>
#include <pulse/timeval.h>

#include "parlune/context/product.hpp"

namespace parlune::audio_device::pulse {
namespace {

constexpr const char* APPLICATION_NAME = "Velmora Parlune";
// A view of a string literal: its data ends with a NUL.
constexpr const char* APPLICATION_ID = context::PRODUCT_IDENTIFIER.data();

// Serves as the state callback for connect(): each state change wakes wait_until, which then looks
// at the condition again.
void signal_loop(pa_context*, void* loop) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

}  // namespace

Connection::Connection() : loop_(pa_threaded_mainloop_new()) {
  // A failed allocation leaves a null pointer here, which start() reports as PA_ERR_INTERNAL.
  if (!loop_) return;
  pa_proplist* properties = pa_proplist_new();
  pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, APPLICATION_NAME);
  pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, APPLICATION_ID);
  context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), APPLICATION_NAME,
                                          properties);
  pa_proplist_free(properties);
}

Connection::~Connection() {
  if (!loop_) return;
  pa_threaded_mainloop_lock(loop_);
  if (context_) {
    // Disconnecting changes the context's state, so the callbacks go first; otherwise the state
    // callback would run with data its owner may already be tearing down.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  // The lock must be released before the stop, which joins the loop's thread: that thread needs
  // the lock to finish. For the same reason a connection cannot be destroyed from one of its own
  // callbacks.
  pa_threaded_mainloop_unlock(loop_);
  pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
}

std::expected<void, ServerFailure> Connection::start(pa_context_notify_cb_t on_state, void* data) {
  if (!loop_ || !context_) return std::unexpected(ServerFailure{false, PA_ERR_INTERNAL});
  if (pa_threaded_mainloop_start(loop_) < 0)
    return std::unexpected(ServerFailure{false, PA_ERR_INTERNAL});
  LoopLock lock(*this);
  // Set before connecting, so that no state change is missed.
  pa_context_set_state_callback(context_, on_state, data);
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return std::unexpected(ServerFailure{false, pa_context_errno(context_)});
  }
  return {};
}

std::expected<void, ServerFailure> Connection::connect(Deadline deadline) {
  if (auto started = start(&signal_loop, loop_); !started) return started;
  // start() has released the lock, so the state may have moved on already. That signal is not
  // lost, since wait_until checks the condition before it sleeps.
  LoopLock lock(*this);
  const bool settled = wait_until(
      [&] {
        const auto state = pa_context_get_state(context_);
        // A failed or terminated context also ends the wait, so a refusal is reported at once
        // instead of at the deadline.
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
      },
      deadline);
  if (!settled) return std::unexpected(ServerFailure{true, 0});
  if (pa_context_get_state(context_) != PA_CONTEXT_READY) {
    return std::unexpected(ServerFailure{false, pa_context_errno(context_)});
  }
  return {};
}

bool Connection::wait_until(const std::function<bool()>& done, Deadline deadline) {
  struct Timer {
    pa_threaded_mainloop* loop;
    bool fired = false;
  } timer{loop_};
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
      deadline - std::chrono::steady_clock::now());
  // With less than a microsecond left the condition is checked once, without sleeping.
  if (left.count() <= 0 || !context_) return done();
  // A time event on the library's own monotonic clock: a step of the wall clock neither
  // stretches nor cuts the wait.
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
  pa_time_event* event = pa_context_rttime_new(
      context_, pa_rtclock_now() + static_cast<pa_usec_t>(left.count()),
      [](pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
        // Runs on the loop's thread with the lock held, so `fired` needs no further guard.
        auto& t = *static_cast<Timer*>(data);
        t.fired = true;
        pa_threaded_mainloop_signal(t.loop, 0);
      },
      &timer);
  while (!done() && !timer.fired) pa_threaded_mainloop_wait(loop_);
  // The event points at `timer` on this stack frame, so it must be freed before returning.
  api->time_free(event);
  // Asked again rather than inferred from the timer: a condition that came true just as the time
  // ran out still counts as success.
  return done();
}

}  // namespace parlune::audio_device::pulse
