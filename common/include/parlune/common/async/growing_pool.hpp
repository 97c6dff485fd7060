// A pool for blocking calls that may hang: a call that finds every thread busy gets a thread of
// its own, up to a cap, so calls stuck in an OS service hold up only themselves. Threads are
// started on demand and kept, idle, once started; beyond the cap calls wait in order.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace parlune::async {

class GrowingPool {
 public:
  explicit GrowingPool(std::size_t max_threads);
  GrowingPool(const GrowingPool&) = delete;
  GrowingPool& operator=(const GrowingPool&) = delete;
  ~GrowingPool();  // stop() and join()

  // Runs `call` on an idle thread, else on a new one while there are fewer than the cap, else
  // when a thread comes free. After stop() the call is dropped without running.
  void post(std::move_only_function<void()> call);

  // Drops the calls that wait for a thread; running calls go on to their end.
  void stop();
  // Waits for the threads to end; call stop() first.
  void join();

  [[nodiscard]] std::size_t thread_count() const;

 private:
  void work();

  const std::size_t max_threads_;
  mutable std::mutex mutex_;  // guards everything below; never held while a call runs
  std::condition_variable wake_;
  std::deque<std::move_only_function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopped_ = false;
};

}  // namespace parlune::async
