// One-shot replies: answers, dropped answering ends, and answers nobody waits for any more.
#include "parlune/common/async/reply.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "parlune/common/async/timeout.hpp"
#include "support/coroutine_run.hpp"

namespace parlune::async {
namespace {

using namespace std::chrono_literals;
using testing::run_to_end;

class ReplyTest : public ::testing::Test {
 protected:
  Runtime runtime_{{.worker_threads = 2, .blocking_threads = 1}};
};

TEST_F(ReplyTest, DeliversAnswerGivenBeforeOrWhileWaiting) {
  auto [early_tx, early_rx] = make_reply<std::unique_ptr<int>>();
  ASSERT_TRUE(std::move(early_tx).send(std::make_unique<int>(1)));
  auto early = run_to_end(runtime_, early_rx.receive());
  ASSERT_TRUE(early);
  EXPECT_EQ(**early, 1);

  auto [late_tx, late_rx] = make_reply<std::string>();
  std::jthread answerer([tx = std::move(late_tx)]() mutable {
    std::this_thread::sleep_for(2ms);
    (void)std::move(tx).send("answer");
  });
  EXPECT_EQ(run_to_end(runtime_, late_rx.receive()), "answer");
}

TEST_F(ReplyTest, WaitingEndLearnsThatTheAnsweringEndWasReleased) {
  // Released before the wait begins.
  {
    auto [tx, rx] = make_reply<int>();
    { auto gone = std::move(tx); }
    EXPECT_EQ(run_to_end(runtime_, rx.receive()), std::unexpected(Dropped{}));
  }
  // Released from another thread while the receiver is parked: the wait ends at once, well
  // before any time limit the caller set.
  {
    auto [tx, rx] = make_reply<int>();
    std::jthread releaser([tx = std::move(tx)]() mutable {
      std::this_thread::sleep_for(2ms);
      auto gone = std::move(tx);
    });
    auto result = run_to_end(runtime_, with_timeout(rx.receive(), 5s));
    ASSERT_TRUE(result) << "a dropped reply must not look like a time-out";
    EXPECT_EQ(*result, std::unexpected(Dropped{}));
  }
}

TEST_F(ReplyTest, AnswerIsTakenOnce) {
  auto [tx, rx] = make_reply<int>();
  ASSERT_TRUE(std::move(tx).send(7));
  EXPECT_EQ(run_to_end(runtime_, rx.receive()), 7);
  EXPECT_EQ(run_to_end(runtime_, rx.receive()), std::unexpected(Dropped{}));
}

TEST_F(ReplyTest, LateAnswerAfterTimeOutIsDiscardedWithoutThrowing) {
  auto [tx, rx] = make_reply<std::shared_ptr<int>>();
  auto waited =
      run_to_end(runtime_,
                 [](ReplyReceiver<std::shared_ptr<int>> receiver)
                     -> asio::awaitable<
                         std::expected<std::expected<std::shared_ptr<int>, Dropped>, TimedOut>> {
                   co_return co_await with_timeout(receiver.receive(), 5ms);
                 }(std::move(rx)));
  EXPECT_EQ(waited, std::unexpected(TimedOut{}));

  // The waiting end went with the coroutine: the answer is refused and not kept anywhere.
  auto late = std::make_shared<int>(3);
  std::weak_ptr<int> watch = late;
  EXPECT_EQ(std::move(tx).send(std::move(late)), std::unexpected(ReceiverGone{}));
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace parlune::async
