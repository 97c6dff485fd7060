// The one-permit lock: exclusion and FIFO order across threads, cancelled waiters, and permits
// granted to coroutines that never resume.
#include "parlune/common/async/one_permit_lock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/detached.hpp>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "parlune/common/async/timeout.hpp"
#include "support/coroutine_run.hpp"

namespace parlune::async {
namespace {

using namespace std::chrono_literals;
using testing::run_to_end;

constexpr std::chrono::seconds CONTENTION_LIMIT{90};

class OnePermitLockTest : public ::testing::Test {
 protected:
  Runtime runtime_{{.worker_threads = 4, .blocking_threads = 1}};

  void wait_for_waiters(const OnePermitLock& lock, std::size_t count) {
    const auto give_up = std::chrono::steady_clock::now() + testing::HANG_LIMIT;
    while (lock.waiting() < count) {
      ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "waiters never queued";
      std::this_thread::yield();
    }
  }
};

TEST_F(OnePermitLockTest, OneHolderAtATimeUnderContentionFromSeveralThreads) {
  OnePermitLock lock;
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> entries{0};
  constexpr int TASKS = 8;
  constexpr int ROUNDS = 300;
  std::vector<std::future<void>> done;
  for (int t = 0; t < TASKS; ++t) {
    done.push_back(asio::co_spawn(
        asio::make_strand(runtime_.executor()),
        [](OnePermitLock& lock, std::atomic<int>& inside, std::atomic<int>& overlaps,
           std::atomic<int>& entries) -> asio::awaitable<void> {
          for (int i = 0; i < ROUNDS; ++i) {
            auto guard = co_await lock.acquire();
            if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
            entries.fetch_add(1);
            std::this_thread::yield();
            inside.fetch_sub(1);
          }
        }(lock, inside, overlaps, entries),
        asio::use_future));
  }
  // Thousands of hand-overs between threads: on two loaded cores under the sanitizers this can
  // take seconds, so the bound is wide. A hang ends the run, since the tasks still use the locals.
  for (auto& task : done) {
    if (task.wait_for(CONTENTION_LIMIT) != std::future_status::ready) {
      std::fprintf(stderr, "contending tasks did not finish within %lld s\n",
                   static_cast<long long>(CONTENTION_LIMIT.count()));
      std::abort();
    }
  }
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(entries.load(), TASKS * ROUNDS);
  EXPECT_EQ(lock.waiting(), 0u);
}

TEST_F(OnePermitLockTest, WaitersGetThePermitInTheOrderTheyAskedForIt) {
  OnePermitLock lock;
  auto holder = run_to_end(runtime_, lock.acquire());

  constexpr int WAITERS = 12;
  std::mutex order_mutex;
  std::vector<int> order;
  std::vector<std::future<void>> done;
  for (int w = 0; w < WAITERS; ++w) {
    // Each waiter on a strand of its own, so they resume on whichever worker is free.
    done.push_back(asio::co_spawn(
        asio::make_strand(runtime_.executor()),
        [](OnePermitLock& lock, std::mutex& order_mutex, std::vector<int>& order,
           int w) -> asio::awaitable<void> {
          auto guard = co_await lock.acquire();
          std::lock_guard record(order_mutex);
          order.push_back(w);
        }(lock, order_mutex, order, w),
        asio::use_future));
    wait_for_waiters(lock, w + 1);
  }
  holder.release();
  for (auto& task : done) ASSERT_EQ(task.wait_for(testing::HANG_LIMIT), std::future_status::ready);
  std::vector<int> expected(WAITERS);
  for (int w = 0; w < WAITERS; ++w) expected[w] = w;
  EXPECT_EQ(order, expected);
}

TEST_F(OnePermitLockTest, CancelledWaiterLeavesTheQueueWithoutTakingThePermit) {
  OnePermitLock lock;
  auto holder = run_to_end(runtime_, lock.acquire());
  auto timed_out = run_to_end(runtime_, with_timeout(lock.acquire(), 5ms));
  EXPECT_FALSE(timed_out.has_value());
  EXPECT_EQ(lock.waiting(), 0u);
  holder.release();
  // Free again: a new acquire does not wait for the cancelled one.
  auto again = run_to_end(runtime_, with_timeout(lock.acquire(), 5s));
  EXPECT_TRUE(again.has_value());
}

TEST_F(OnePermitLockTest, PermitGrantedToACoroutineThatIsDestroyedGoesToTheNextWaiter) {
  OnePermitLock lock;
  auto holder = run_to_end(runtime_, lock.acquire());

  // The first waiter lives on an io_context that is destroyed without ever running it again.
  auto abandoned = std::make_unique<asio::io_context>();
  bool abandoned_resumed = false;
  asio::co_spawn(
      *abandoned,
      [](OnePermitLock& lock, bool& resumed) -> asio::awaitable<void> {
        auto guard = co_await lock.acquire();
        resumed = true;
      }(lock, abandoned_resumed),
      asio::detached);
  abandoned->poll();
  ASSERT_EQ(lock.waiting(), 1u);

  auto second = asio::co_spawn(
      asio::make_strand(runtime_.executor()),
      [](OnePermitLock& lock) -> asio::awaitable<bool> {
        auto guard = co_await lock.acquire();
        co_return true;
      }(lock),
      asio::use_future);
  wait_for_waiters(lock, 2);

  holder.release();  // granted to the first waiter, whose resumption is now queued
  EXPECT_EQ(second.wait_for(5ms), std::future_status::timeout);
  abandoned.reset();
  EXPECT_FALSE(abandoned_resumed);
  ASSERT_EQ(second.wait_for(testing::HANG_LIMIT), std::future_status::ready);
  EXPECT_TRUE(second.get());
}

}  // namespace
}  // namespace parlune::async
