// The wake-up handed by select() to the sources it waits on.
#include "parlune/common/async/detail/ready_notice.hpp"

#include <algorithm>
#include <cassert>

namespace parlune::async::detail {

// `fired_` stays set, so a wait that starts after the fire returns at once.
void ReadyNotice::fire() {
  std::unique_lock lock(mutex_);
  if (fired_) return;
  fired_ = true;
  // Taking the waiter out under the lock lets either this call or a cancellation have it, not
  // both.
  auto waiter = std::exchange(waiter_, std::nullopt);
  lock.unlock();
  if (waiter) std::move(*waiter).resume(true);
}

asio::awaitable<void> ReadyNotice::wait() {
  {
    std::lock_guard lock(mutex_);
    if (fired_) co_return;
  }
  auto self = shared_from_this();
  auto park = [&](Parked<bool>&& parked) {
    std::unique_lock lock(self->mutex_);
    // A fire between the first check and this one found no waiter to resume, so parking now would
    // miss the wake-up.
    if (self->fired_) {
      lock.unlock();
      std::move(parked).resume(true);
    } else {
      assert(!self->waiter_ && "one waiter at a time");
      self->waiter_.emplace(std::move(parked));
    }
  };
  auto cancel = [weak = std::weak_ptr(self)] {
    auto notice = weak.lock();
    if (!notice) return;
    std::unique_lock lock(notice->mutex_);
    // Empty if fire() took the waiter first; the cancellation then does nothing.
    auto waiter = std::exchange(notice->waiter_, std::nullopt);
    lock.unlock();
    if (waiter) std::move(*waiter).abandon();
  };
  auto waiting = suspend<bool>(std::move(park), std::move(cancel));
  co_await std::move(waiting);
}

// Compares pointers, so removing a notice that is not in the list has no effect.
void Watchers::remove(const std::shared_ptr<ReadyNotice>& notice) { std::erase(notices_, notice); }

void Watchers::fire_all() const {
  for (const auto& notice : notices_) notice->fire();
}

}  // namespace parlune::async::detail
