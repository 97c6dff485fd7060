// Multi-producer queues: delivery before close, offers without waiting, waiting sends, and the
// receiver's release.
#include "parlune/common/async/queue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "parlune/common/async/timeout.hpp"
#include "support/coroutine_run.hpp"

namespace parlune::async {
namespace {

using namespace std::chrono_literals;
using testing::run_to_end;

// Checks the queue from both ends on a multi-threaded runtime, with plain threads and coroutines
// as producers. Tagged items carry their producer and position, so a single receiver can verify
// order and count for each producer separately. Handles are released by moving them into a local
// in a short block, which makes the moment of closing explicit. Where a send or receive has to be
// parked, a short wait on its future that times out shows it is still pending before the test
// frees a place or closes the queue.
struct Tagged {
  int producer;
  int sequence;
};

// Receives until Closed; checks that each producer's items come in the order they were sent.
asio::awaitable<std::map<int, int>> drain_counting(Receiver<Tagged> receiver) {
  // A producer's entry starts at 0 on first access, so its first item must be sequence 0. At the
  // end each value is the number of items expected, and a producer that delivered nothing has no
  // entry.
  std::map<int, int> next_sequence;
  for (;;) {
    auto item = co_await receiver.receive();
    if (!item) co_return next_sequence;
    EXPECT_EQ(item->sequence, next_sequence[item->producer]) << "producer " << item->producer;
    // Continues from the item received, so one gap is reported once: after 0, 1, 3 the check fails
    // at 3 and then expects 4.
    next_sequence[item->producer] = item->sequence + 1;
  }
}

class QueueTest : public ::testing::Test {
 protected:
  Runtime runtime_{{.worker_threads = 4, .blocking_threads = 1}};
};

constexpr int PRODUCERS = 6;
constexpr int ITEMS_EACH = 2000;
// Most of these sends wait for room, each one resumed through its executor.
constexpr int ITEMS_EACH_WAITING = 400;

TEST_F(QueueTest, PlainThreadsOfferingToAnUnboundedQueue_AllItemsArriveBeforeClosed) {
  auto [sender, receiver] = make_unbounded_queue<Tagged>();
  // Draining starts before any producer exists, so receiving overlaps with sending.
  auto drained = asio::co_spawn(asio::make_strand(runtime_.executor()),
                                drain_counting(std::move(receiver)), asio::use_future);
  {
    std::vector<std::jthread> producers;
    for (int p = 0; p < PRODUCERS; ++p) {
      // Each thread owns its own copy of the sender, so the queue stays open until the last thread
      // is done, even though the test gives up its sender first. Leaving the block joins the
      // threads.
      producers.emplace_back([p, tx = sender] {
        for (int i = 0; i < ITEMS_EACH; ++i) ASSERT_TRUE(tx.try_send({p, i}));
      });
    }
    { auto last_of_the_test = std::move(sender); }
  }
  ASSERT_EQ(drained.wait_for(testing::HANG_LIMIT), std::future_status::ready);
  auto counts = drained.get();
  // Without the size check, a producer whose items were all lost would go unnoticed, since the
  // loop below visits just the entries present.
  ASSERT_EQ(counts.size(), std::size_t{PRODUCERS});
  for (auto [producer, next] : counts) EXPECT_EQ(next, ITEMS_EACH) << "producer " << producer;
}

TEST_F(QueueTest, CoroutinesSendingToASmallBoundedQueue_WaitForRoomAndAllArriveBeforeClosed) {
  auto [sender, receiver] = make_bounded_queue<Tagged>(3);
  for (int p = 0; p < PRODUCERS; ++p) {
    // The lambda captures nothing and takes its values as parameters: those are kept in the
    // coroutine frame, while the closure itself is gone before the coroutine ends.
    runtime_.spawn([](int producer, Sender<Tagged> tx) -> asio::awaitable<void> {
      for (int i = 0; i < ITEMS_EACH_WAITING; ++i) {
        const Tagged item{producer, i};
        auto sent = co_await tx.send(item);
        EXPECT_TRUE(sent);
      }
    }(p, sender));
  }
  { auto released = std::move(sender); }
  // The test's own sender is gone by now; were it still held, the queue would never close and this
  // drain would not end.
  auto counts = run_to_end(runtime_, drain_counting(std::move(receiver)));
  ASSERT_EQ(counts.size(), std::size_t{PRODUCERS});
  for (auto [producer, next] : counts) {
    EXPECT_EQ(next, ITEMS_EACH_WAITING) << "producer " << producer;
  }
}

TEST_F(QueueTest, TrySendHandsTheItemBackWithTheReason) {
  auto [sender, receiver] = make_bounded_queue<std::unique_ptr<int>>(2);
  ASSERT_TRUE(sender.try_send(std::make_unique<int>(1)));
  ASSERT_TRUE(sender.try_send(std::make_unique<int>(2)));

  // The item is move-only, so a refusal must return it or the caller would lose it. The same
  // pointer is offered again below.
  auto full = sender.try_send(std::make_unique<int>(3));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().reason, RejectReason::full);
  ASSERT_NE(full.error().item, nullptr);
  EXPECT_EQ(*full.error().item, 3);

  // One place freed: offers succeed again, and the queue keeps its order.
  EXPECT_EQ(*receiver.try_receive().value(), 1);
  ASSERT_TRUE(sender.try_send(std::move(full.error().item)));
  EXPECT_EQ(*receiver.try_receive().value(), 2);
  EXPECT_EQ(*receiver.try_receive().value(), 3);
  EXPECT_EQ(receiver.try_receive().error(), TryReceiveError::empty);

  EXPECT_FALSE(sender.is_closed());
  { auto gone = std::move(receiver); }
  EXPECT_TRUE(sender.is_closed());
  auto closed = sender.try_send(std::make_unique<int>(4));
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().reason, RejectReason::closed);
  EXPECT_EQ(*closed.error().item, 4);
}

TEST_F(QueueTest, UnboundedQueueRefusesOnlyWhenClosed) {
  auto [sender, receiver] = make_unbounded_queue<int>();
  // Nothing is received meanwhile, so all 10,000 items pile up without a refusal, and the send
  // after them completes without waiting for room.
  for (int i = 0; i < 10'000; ++i) ASSERT_TRUE(sender.try_send(i));
  EXPECT_TRUE(run_to_end(runtime_, sender.send(10'000)));
  { auto gone = std::move(receiver); }
  EXPECT_EQ(sender.try_send(1).error().reason, RejectReason::closed);
}

TEST_F(QueueTest, WaitingSendIsAdmittedWhenAPlaceFrees) {
  auto [sender, receiver] = make_bounded_queue<int>(1);
  ASSERT_TRUE(sender.try_send(1));

  // A send to the full queue does not complete on its own; cancelling it queues nothing.
  EXPECT_EQ(run_to_end(runtime_, with_timeout(sender.send(99), 5ms)), std::unexpected(TimedOut{}));

  auto waiting =
      asio::co_spawn(asio::make_strand(runtime_.executor()), sender.send(2), asio::use_future);
  // The timeout shows the send is parked behind item 1; the receive that follows frees the place
  // it needs.
  EXPECT_EQ(waiting.wait_for(5ms), std::future_status::timeout);
  EXPECT_EQ(run_to_end(runtime_, receiver.receive()), 1);
  ASSERT_EQ(waiting.wait_for(testing::HANG_LIMIT), std::future_status::ready);
  EXPECT_TRUE(waiting.get());
  // Getting 2 and then an empty queue also proves that the cancelled 99 was never queued.
  EXPECT_EQ(run_to_end(runtime_, receiver.receive()), 2);
  EXPECT_EQ(receiver.try_receive().error(), TryReceiveError::empty);
}

TEST_F(QueueTest, ReleasingTheReceiverFailsAWaitingSendAndDropsQueuedItems) {
  auto [sender, receiver] = make_bounded_queue<std::shared_ptr<int>>(1);
  auto queued = std::make_shared<int>(1);
  // The shared pointer is moved into the queue next, leaving the queue as the sole owner, so the
  // watch expires exactly when the queued item is destroyed.
  std::weak_ptr<int> queued_watch = queued;
  ASSERT_TRUE(sender.try_send(std::move(queued)));

  auto waiting = asio::co_spawn(asio::make_strand(runtime_.executor()),
                                sender.send(std::make_shared<int>(2)), asio::use_future);
  // An assertion, because the rest is meaningful only if the send is parked when the receiver
  // goes.
  ASSERT_EQ(waiting.wait_for(5ms), std::future_status::timeout);
  { auto gone = std::move(receiver); }

  ASSERT_EQ(waiting.wait_for(testing::HANG_LIMIT), std::future_status::ready);
  auto refused = waiting.get();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().reason, RejectReason::closed);
  // The parked send gets its own item back, while the item already queued is destroyed with the
  // receiver.
  EXPECT_EQ(*refused.error().item, 2);
  EXPECT_TRUE(queued_watch.expired());
}

TEST_F(QueueTest, ReceiverSeesClosedOnlyAfterEveryCopyOfTheSenderIsGone) {
  auto [sender, receiver] = make_bounded_queue<int>(4);
  auto copy = sender;
  ASSERT_TRUE(sender.try_send(1));
  { auto gone = std::move(sender); }
  EXPECT_EQ(receiver.try_receive(), 1);
  // Empty rather than closed, because the copy could still send.
  EXPECT_EQ(receiver.try_receive().error(), TryReceiveError::empty);

  // A receive parked on the empty queue ends with Closed when the last copy goes.
  auto waiting =
      asio::co_spawn(asio::make_strand(runtime_.executor()), receiver.receive(), asio::use_future);
  ASSERT_EQ(waiting.wait_for(5ms), std::future_status::timeout);
  { auto gone = std::move(copy); }
  ASSERT_EQ(waiting.wait_for(testing::HANG_LIMIT), std::future_status::ready);
  EXPECT_EQ(waiting.get(), std::unexpected(Closed{}));
  EXPECT_EQ(receiver.try_receive().error(), TryReceiveError::closed);
}

}  // namespace
}  // namespace parlune::async
