// The wake-up that select() hands to every source it waits on: the first source to become ready
// fires it, later fires do nothing.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "parlune/common/async/detail/parked.hpp"

namespace parlune::async::detail {

class ReadyNotice : public std::enable_shared_from_this<ReadyNotice> {
 public:
  // Safe from any thread; never waits beyond the notice's own short lock.
  void fire();

  // Returns once fire() has been called (at once if it already was). One waiter at a time.
  asio::awaitable<void> wait();

 private:
  std::mutex mutex_;  // guards fired_ and waiter_; never held while resuming the waiter
  bool fired_ = false;
  std::optional<Parked<bool>> waiter_;
};

// The notices a source must fire when it becomes ready. Kept under the source's own mutex;
// take() the list there and fire it after unlocking.
class Watchers {
 public:
  void add(std::shared_ptr<ReadyNotice> notice) { notices_.push_back(std::move(notice)); }
  void remove(const std::shared_ptr<ReadyNotice>& notice);
  [[nodiscard]] Watchers take() { return std::exchange(*this, Watchers{}); }
  void fire_all() const;

 private:
  std::vector<std::shared_ptr<ReadyNotice>> notices_;
};

}  // namespace parlune::async::detail
