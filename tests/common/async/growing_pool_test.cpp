// The growing pool: a thread for each call that finds the others busy, queueing at the cap, and
// stop dropping what waits.
#include "parlune/common/async/growing_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <thread>

namespace parlune::async {
namespace {

using namespace std::chrono_literals;

TEST(GrowingPoolTest, BusyThreadsNeverDelayANewCallBelowTheCap) {
  GrowingPool pool(8);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  for (int i = 0; i < 5; ++i) pool.post([released] { released.wait(); });
  std::promise<void> ran;
  pool.post([&ran] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_EQ(pool.thread_count(), 6u);

  release.set_value();
}

TEST(GrowingPoolTest, AtTheCapCallsWaitAndStopDropsThem) {
  GrowingPool pool(1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> ran{0};
  std::latch busy(1);
  pool.post([&busy, released] {
    busy.count_down();
    released.wait();
  });
  busy.wait();
  auto dropped = std::make_shared<int>(0);
  pool.post([&ran, dropped] { ++ran; });
  EXPECT_EQ(pool.thread_count(), 1u);
  EXPECT_EQ(dropped.use_count(), 2);  // queued, holding its capture
  pool.stop();
  EXPECT_EQ(dropped.use_count(), 1);  // dropped without running
  release.set_value();
  pool.join();
  EXPECT_EQ(ran.load(), 0);
  pool.post([&ran] { ++ran; });  // after stop: dropped at once
  EXPECT_EQ(ran.load(), 0);
}

}  // namespace
}  // namespace parlune::async
