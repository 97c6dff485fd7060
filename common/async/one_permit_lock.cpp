// The asynchronous one-permit lock: a FIFO of parked waiters behind a short mutex.
#include "parlune/common/async/one_permit_lock.hpp"

namespace parlune::async {

// The state is shared with guards and suspended acquires, so it can outlive the lock object
// itself.
OnePermitLock::OnePermitLock() : state_(std::make_shared<State>()) {}

OnePermitLock::Guard& OnePermitLock::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    // The permit held so far goes back before the other one is taken over; the self check keeps a
    // self-assignment from giving it away.
    release();
    state_ = std::exchange(other.state_, nullptr);
  }
  return *this;
}

OnePermitLock::Guard::~Guard() { release(); }

void OnePermitLock::Guard::release() {
  // Emptying `state_` first makes a second release, or the destructor after a release, do nothing.
  if (auto state = std::exchange(state_, nullptr)) state->release();
}

void OnePermitLock::State::release() {
  std::unique_lock lock(mutex);
  if (waiters.empty()) {
    held = false;
    return;
  }
  // The permit passes straight to the oldest waiter; `held` stays true.
  auto next = std::move(waiters.front().second);
  waiters.pop_front();
  lock.unlock();
  std::move(next).resume(Guard{shared_from_this()});
}

// An id that is no longer queued was already granted the permit, so the cancellation does nothing.
void OnePermitLock::State::cancel(std::uint64_t id) {
  std::unique_lock lock(mutex);
  for (auto it = waiters.begin(); it != waiters.end(); ++it) {
    if (it->first != id) continue;
    auto parked = std::move(it->second);
    waiters.erase(it);
    lock.unlock();
    std::move(parked).abandon();
    return;
  }
}

asio::awaitable<OnePermitLock::Guard> OnePermitLock::acquire() {
  auto state = state_;
  std::uint64_t id = 0;
  bool free = false;
  {
    std::lock_guard lock(state->mutex);
    // One exchange tests and takes the permit: if `held` was false it becomes true and `free` is
    // true.
    free = !std::exchange(state->held, true);
    if (!free) id = state->next_id++;
  }
  if (free) co_return Guard{state};
  auto park = [&](detail::Parked<Guard>&& parked) {
    std::unique_lock lock(state->mutex);
    // The permit may have come back since the first check, when no waiter was queued to receive
    // it. Parking without this second look could leave the coroutine waiting with nobody to wake
    // it.
    if (!state->held) {
      state->held = true;
      lock.unlock();
      std::move(parked).resume(Guard{state});
    } else {
      state->waiters.emplace_back(id, std::move(parked));
    }
  };
  auto cancel = [weak = std::weak_ptr(state), id] {
    if (auto s = weak.lock()) s->cancel(id);
  };
  auto waiting = detail::suspend<Guard>(std::move(park), std::move(cancel));
  co_return co_await std::move(waiting);
}

std::size_t OnePermitLock::waiting() const {
  std::lock_guard lock(state_->mutex);
  return state_->waiters.size();
}

}  // namespace parlune::async
