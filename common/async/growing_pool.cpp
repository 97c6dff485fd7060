// The growing pool: a queue of calls behind a short mutex and threads started on demand.
#include "parlune/common/async/growing_pool.hpp"

#include <algorithm>
#include <system_error>

namespace parlune::async {

GrowingPool::GrowingPool(std::size_t max_threads)
    : max_threads_(std::max<std::size_t>(1, max_threads)) {}

GrowingPool::~GrowingPool() {
  stop();
  join();
}

void GrowingPool::post(std::move_only_function<void()> call) {
  std::unique_lock lock(mutex_);
  if (stopped_) {
    lock.unlock();
    return;  // `call` is destroyed here, outside the lock
  }
  queue_.push_back(std::move(call));
  if (queue_.size() > idle_ && threads_.size() < max_threads_) {
    try {
      threads_.emplace_back([this] { work(); });
      return;
    } catch (const std::system_error&) {
      // No thread to be had: the call waits for a busy one, if there is any.
      if (threads_.empty()) {
        auto dropped = std::move(queue_.back());
        queue_.pop_back();
        lock.unlock();
        return;
      }
    }
  }
  wake_.notify_one();
}

void GrowingPool::stop() {
  std::deque<std::move_only_function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    dropped.swap(queue_);
  }
  wake_.notify_all();
}

void GrowingPool::join() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  for (auto& thread : threads) thread.join();
}

std::size_t GrowingPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void GrowingPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stopped_ || !queue_.empty(); });
    --idle_;
    if (stopped_) return;
    auto call = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    call();
    call = nullptr;  // what the call holds is released before the thread waits again
    lock.lock();
  }
}

}  // namespace parlune::async
