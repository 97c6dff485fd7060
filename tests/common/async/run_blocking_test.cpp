// run_blocking(): values and failures of blocking calls, time-outs that leave the call running,
// and calls their pool never ran.
#include "parlune/common/async/run_blocking.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <stdexcept>
#include <thread>

#include "parlune/common/async/timeout.hpp"
#include "support/coroutine_run.hpp"

namespace parlune::async {
namespace {

using namespace std::chrono_literals;
using testing::run_to_end;

// Runs plain callables on thread pools through run_blocking() and checks what comes back: the
// value, an error message for a throw, or an error for a call that never ran. The fixture tests
// drive the coroutine to its end on a shared runtime. The last test builds its own io_context and
// pool, because it has to stop the pool while a call is still queued. Latches fix the order
// between the test thread and the pool threads, so the outcomes do not hang on timing.
class RunBlockingTest : public ::testing::Test {
 protected:
  Runtime runtime_{{.worker_threads = 2, .blocking_threads = 2}};
};

TEST_F(RunBlockingTest, ReturnsTheValueComputedOnAPoolThread) {
  const auto test_thread = std::this_thread::get_id();
  auto result = run_to_end(runtime_, run_blocking(runtime_.blocking_pool(), [] {
                             return std::make_unique<std::thread::id>(std::this_thread::get_id());
                           }));
  ASSERT_TRUE(result);
  // The first * opens the expected, the second the pointer. A unique_ptr result also shows that
  // values need not be copyable.
  EXPECT_NE(**result, test_thread);

  auto done = run_to_end(runtime_, run_blocking(runtime_.blocking_pool(), [] {}));
  EXPECT_TRUE(done.has_value());
}

TEST_F(RunBlockingTest, ExceptionBecomesAnErrorValue) {
  struct Case {
    const char* name;
    std::function<int()> call;
    const char* message;
  };
  // 42 has no what() to read, so it gets a fixed text.
  const Case cases[] = {
      {"standard exception", []() -> int { throw std::runtime_error("keyring hung up"); },
       "keyring hung up"},
      {"anything else", []() -> int { throw 42; }, "unknown exception"},
  };
  for (const auto& c : cases) {
    auto result = run_to_end(runtime_, run_blocking(runtime_.blocking_pool(), c.call));
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message, c.message) << c.name;
  }
}

TEST_F(RunBlockingTest, TimedOutCallRunsToItsEndAndItsResultIsDiscarded) {
  auto& pool = runtime_.dedicated_pool("slow", 1);
  // Shared ownership lets the latches outlive whichever side ends first. The call cannot finish
  // before release is counted down, so the limit must win.
  auto release = std::make_shared<std::latch>(1);
  auto finished = std::make_shared<std::latch>(1);
  auto result = run_to_end(runtime_, with_timeout(run_blocking(pool,
                                                               [release, finished] {
                                                                 release->wait();
                                                                 finished->count_down();
                                                                 return 1;
                                                               }),
                                                  2ms));
  EXPECT_EQ(result, std::unexpected(TimedOut{}));
  release->count_down();
  // Returns only if the timed-out call still ran to its end.
  finished->wait();
}

TEST(RunBlockingDroppedTest, CallDroppedByAStoppedPoolIsReported) {
  asio::io_context io;
  auto pool = std::make_unique<asio::thread_pool>(1);
  std::latch busy(1);
  // Occupies the pool's single thread, so the next call has to queue.
  asio::post(*pool, [&busy] { busy.wait(); });
  auto waiting =
      asio::co_spawn(io, testing::lifted(run_blocking(*pool, [] { return 1; })), asio::use_future);
  io.poll();  // the call is now queued behind the busy one
  // Stopping comes before the release: a freed thread would otherwise pick up the queued call and
  // return 1.
  pool->stop();
  busy.count_down();
  pool.reset();
  io.run();
  ASSERT_EQ(waiting.wait_for(0s), std::future_status::ready);
  auto result = *waiting.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, BLOCKING_TASK_ABANDONED);
}

}  // namespace
}  // namespace parlune::async
