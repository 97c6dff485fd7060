// select(): fair random start under constant load, one item taken in all, waking on any source,
// closed and dropped sources, deadlines, and cancellation.
#include "parlune/common/async/select.hpp"

#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "parlune/common/async/queue.hpp"
#include "parlune/common/async/reply.hpp"
#include "parlune/common/async/timeout.hpp"
#include "support/coroutine_run.hpp"

namespace parlune::async {
namespace {

using namespace std::chrono_literals;
using testing::run_to_end;

// Drives select() over queues, reply receivers and deadlines, and checks which source won, what it
// yielded and what stayed behind in the others. The index of the result follows the order of the
// arguments. Sources are either made ready before the call, or changed by a second thread after a
// short sleep so that the select has to wait. Since run_to_end() blocks until the coroutine is
// done, the test can inspect the sources afterwards.
class SelectTest : public ::testing::Test {
 protected:
  Runtime runtime_{{.worker_threads = 2, .blocking_threads = 1}};
};

// The controller's shape: a small control queue, a chunk queue, an unbounded level queue and a
// fourth source that is always ready (an expired deadline).
TEST_F(SelectTest, EverySourceWinsItsShareWhenAllAreAlwaysReady) {
  auto [control_tx, control_rx] = make_bounded_queue<int>(4);
  auto [chunk_tx, chunk_rx] = make_bounded_queue<int>(64);
  auto [level_tx, level_rx] = make_unbounded_queue<float>();
  // An expired deadline stays expired however often it wins, so it is the one source the loop
  // never refills.
  Deadline expired{std::chrono::steady_clock::now()};
  // Both bounded queues start full, so a later refill succeeds only if select() really removed an
  // item from that queue.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(control_tx.try_send(i));
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(chunk_tx.try_send(i));
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(level_tx.try_send(0.5f));

  constexpr int ROUNDS = 4000;
  // The coroutine holds references to the test's locals, which is sound only because run_to_end()
  // does not return before it has finished.
  auto wins =
      run_to_end(runtime_,
                 [](Receiver<int>& control, Sender<int>& control_tx, Receiver<int>& chunk,
                    Sender<int>& chunk_tx, Receiver<float>& level, Sender<float>& level_tx,
                    Deadline& expired) -> asio::awaitable<std::array<int, 4>> {
                   std::array<int, 4> wins{};
                   for (int round = 0; round < ROUNDS; ++round) {
                     auto input = co_await select(control, chunk, level, expired);
                     ++wins[input.index()];
                     // Refill whatever was taken, so every source stays ready.
                     if (input.index() == 0) {
                       EXPECT_TRUE(control_tx.try_send(0));
                     }
                     if (input.index() == 1) {
                       EXPECT_TRUE(chunk_tx.try_send(0));
                     }
                     if (input.index() == 2) {
                       EXPECT_TRUE(level_tx.try_send(0.5f));
                     }
                   }
                   co_return wins;
                 }(control_rx, control_tx, chunk_rx, chunk_tx, level_rx, level_tx, expired));

  // Binomial(4000, 1/4): mean 1000, standard deviation about 27. A fixed starting source would
  // give one of them all 4000.
  for (std::size_t source = 0; source < wins.size(); ++source) {
    // The bounds lie 200 wins from the mean, over seven standard deviations, so a fair choice
    // practically never fails here.
    EXPECT_GT(wins[source], 800) << "source " << source;
    EXPECT_LT(wins[source], 1200) << "source " << source;
  }
}

TEST_F(SelectTest, TakesOneItemInAllAndLeavesTheOthersTheirs) {
  auto [a_tx, a_rx] = make_bounded_queue<int>(4);
  auto [b_tx, b_rx] = make_unbounded_queue<int>();
  auto [reply_tx, reply_rx] = make_reply<int>();
  ASSERT_TRUE(a_tx.try_send(1));
  ASSERT_TRUE(b_tx.try_send(2));
  ASSERT_TRUE(std::move(reply_tx).send(3));

  auto first = run_to_end(runtime_, select(a_rx, b_rx, reply_rx));
  int left = 0;
  if (a_rx.try_receive()) ++left;
  if (b_rx.try_receive()) ++left;
  // The outer check asks whether the reply is ready, the inner one whether it carries an answer. A
  // reply that only says Dropped must not count as an item left.
  if (auto answer = reply_rx.select_try_take(); answer && answer->has_value()) ++left;
  EXPECT_EQ(left, 2) << "select took more than one item (it chose source " << first.index() << ")";
}

TEST_F(SelectTest, WaitsUntilAnySourceYieldsFromAnotherThread) {
  auto [a_tx, a_rx] = make_bounded_queue<int>(4);
  auto [b_tx, b_rx] = make_unbounded_queue<std::string>();
  // The sender is copied, so b_tx keeps the queue open and the thread's end cannot be mistaken for
  // a close.
  std::jthread producer([tx = b_tx] {
    std::this_thread::sleep_for(2ms);
    ASSERT_TRUE(tx.try_send("late"));
  });
  auto input = run_to_end(runtime_, select(a_rx, b_rx));
  ASSERT_EQ(input.index(), 1u);
  EXPECT_EQ(std::get<1>(input), "late");
}

TEST_F(SelectTest, ClosedQueueAndDroppedReplyCountAsReadyAndSaySo) {
  auto [open_tx, open_rx] = make_bounded_queue<int>(4);
  auto [closing_tx, closing_rx] = make_unbounded_queue<int>();
  ASSERT_TRUE(closing_tx.try_send(5));
  { auto last = std::move(closing_tx); }

  // The queued item comes first, then the queue reports closed.
  auto item = run_to_end(runtime_, select(open_rx, closing_rx));
  ASSERT_EQ(item.index(), 1u);
  EXPECT_EQ(std::get<1>(item), 5);
  // open_tx is still alive and its queue is empty, so the closed queue is the only source that can
  // be ready.
  auto closed = run_to_end(runtime_, select(open_rx, closing_rx));
  ASSERT_EQ(closed.index(), 1u);
  EXPECT_EQ(std::get<1>(closed), std::unexpected(Closed{}));

  auto [reply_tx, reply_rx] = make_reply<int>();
  // The capture has to be mutable so that tx can be moved out and released inside the thread,
  // after the select has had time to park.
  std::jthread releaser([tx = std::move(reply_tx)]() mutable {
    std::this_thread::sleep_for(2ms);
    auto gone = std::move(tx);
  });
  auto dropped = run_to_end(runtime_, select(open_rx, reply_rx));
  ASSERT_EQ(dropped.index(), 1u);
  EXPECT_EQ(std::get<1>(dropped), std::unexpected(Dropped{}));
}

TEST_F(SelectTest, DeadlineEndsTheWaitWhenNothingElseComes) {
  auto [tx, rx] = make_bounded_queue<int>(4);
  Deadline soon = Deadline::after(3ms);
  auto input = run_to_end(runtime_, select(rx, soon));
  ASSERT_EQ(input.index(), 1u);
  // The wait may end late but not before the deadline's own time.
  EXPECT_GE(std::chrono::steady_clock::now(), soon.at());
}

TEST_F(SelectTest, CancelledSelectTakesNothing) {
  auto [tx, rx] = make_bounded_queue<int>(4);
  auto [reply_tx, reply_rx] = make_reply<int>();
  // Both senders are alive and have sent nothing, so only the limit can end this select.
  auto timed_out = run_to_end(runtime_, with_timeout(select(rx, reply_rx), 3ms));
  EXPECT_FALSE(timed_out.has_value());

  // Sources the cancelled select was watching keep what arrives afterwards.
  ASSERT_TRUE(tx.try_send(9));
  ASSERT_TRUE(std::move(reply_tx).send(4));
  // A watch left behind by the cancelled select could swallow the 9 or the 4, so both are read
  // straight from their sources.
  EXPECT_EQ(rx.try_receive(), 9);
  EXPECT_EQ(run_to_end(runtime_, reply_rx.receive()), 4);
}

}  // namespace
}  // namespace parlune::async
