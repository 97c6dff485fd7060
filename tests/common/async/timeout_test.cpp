// with_timeout(): in-time results, time-outs that cancel the loser, and a result that is ready
// together with the limit.
#include "parlune/common/async/timeout.hpp"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <stdexcept>

#include "parlune/common/async/reply.hpp"
#include "support/coroutine_run.hpp"

namespace parlune::async {
namespace {

using namespace std::chrono_literals;
using testing::run_to_end;

asio::awaitable<int> after(std::chrono::milliseconds delay, int value) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
  co_return value;
}

asio::awaitable<int> at_once(int value) { co_return value; }

asio::awaitable<void> nothing() { co_return; }

asio::awaitable<int> throwing() {
  throw std::runtime_error("from the operation");
  co_return 0;
}

class TimeoutTest : public ::testing::Test {
 protected:
  Runtime runtime_{{.worker_threads = 2, .blocking_threads = 1}};
};

TEST_F(TimeoutTest, ResultWithinTheLimitIsReturned) {
  EXPECT_EQ(run_to_end(runtime_, with_timeout(after(1ms, 7), 5s)), 7);
  EXPECT_TRUE(run_to_end(runtime_, with_timeout(nothing(), 5s)).has_value());
}

TEST_F(TimeoutTest, LimitCancelsTheOperationInsteadOfWaitingForIt) {
  // An answer that never comes: without cancellation of the losing wait this would hang.
  auto [tx, rx] = make_reply<int>();
  EXPECT_EQ(run_to_end(runtime_, with_timeout(rx.receive(), 2ms)), std::unexpected(TimedOut{}));
  // An Asio timer far beyond the limit.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run_to_end(runtime_, with_timeout(after(10min, 1), 2ms)), std::unexpected(TimedOut{}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, testing::HANG_LIMIT);
}

TEST_F(TimeoutTest, ResultReadyTogetherWithTheLimitWins) {
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(run_to_end(runtime_, with_timeout(at_once(i), 0ms)), i) << "round " << i;
  }
}

TEST_F(TimeoutTest, ExceptionOfTheOperationItselfIsRethrown) {
  EXPECT_THROW(run_to_end(runtime_, with_timeout(throwing(), 5s)), std::runtime_error);
}

}  // namespace
}  // namespace parlune::async
