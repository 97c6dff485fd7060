// The runtime: spawned tasks that throw, dedicated pools, and the process-wide instance.
#include "parlune/common/async/runtime.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "parlune/common/async/reply.hpp"
#include "parlune/common/async/run_blocking.hpp"
#include "support/coroutine_run.hpp"

namespace parlune::async {
namespace {

using testing::run_to_end;

// Checks that a runtime goes on after a task throws, that a pool name leads to one pool, and that
// runtime() hands out one shared instance. The coroutine here first goes back through its
// executor, then answers, then throws, so its answer proves that it ran up to the throw. Captured
// output is read only after the runtime's scope has closed, when its threads can write no more.
asio::awaitable<void> fail_after_a_wait(ReplySender<int> done) {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  (void)std::move(done).send(1);
  throw std::runtime_error("task gave up");
}

TEST(RuntimeTest, TaskThatThrowsIsLoggedAndTheRuntimeGoesOn) {
  ::testing::internal::CaptureStderr();
  {
    Runtime runtime{{.worker_threads = 2, .blocking_threads = 1}};
    auto [done_tx, done_rx] = make_reply<int>();
    runtime.spawn(fail_after_a_wait(std::move(done_tx)));
    // The answer leaves before the throw, so this wait alone does not show that the failure was
    // handled.
    EXPECT_EQ(run_to_end(runtime, done_rx.receive()), 1);

    // Both workers still serve tasks after the failure.
    for (int i = 0; i < 4; ++i) {
      auto [tx, rx] = make_reply<int>();
      // Values come in as parameters, which the coroutine frame keeps; captures would die with
      // this temporary lambda.
      runtime.spawn([](ReplySender<int> answer, int value) -> asio::awaitable<void> {
        (void)std::move(answer).send(value);
        co_return;
      }(std::move(tx), i));
      EXPECT_EQ(run_to_end(runtime, rx.receive()), i);
    }
  }  // joined: the failure has been written
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("task gave up"), std::string::npos);
}

TEST(RuntimeTest, DedicatedPoolIsOnePoolPerNameApartFromTheBlockingPool) {
  Runtime runtime{{.worker_threads = 2, .blocking_threads = 1}};
  auto& credentials = runtime.dedicated_pool("credentials", 1);
  EXPECT_EQ(&runtime.dedicated_pool("credentials", 1), &credentials);
  EXPECT_NE(&runtime.dedicated_pool("other", 1), &credentials);
  // Comparing as void* needs no common pool type.
  EXPECT_NE(static_cast<void*>(&credentials), static_cast<void*>(&runtime.blocking_pool()));
}

TEST(RuntimeTest, ProcessRuntimeStartsOnFirstUseWithAtLeastTwoWorkers) {
  auto& first = runtime();
  EXPECT_EQ(&runtime(), &first);
  EXPECT_GE(first.worker_count(), 2u);
  auto value = run_to_end(first, run_blocking(first.blocking_pool(), [] { return 5; }));
  EXPECT_EQ(value, 5);
}

}  // namespace
}  // namespace parlune::async
