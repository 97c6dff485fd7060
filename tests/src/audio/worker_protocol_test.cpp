// The start protocol, the error slot, joins and releases, with worker bodies the tests script:
// never ready, ready late, failing, faulting, and thread creation failing.
#include <gtest/gtest.h>
#include <pthread.h>

#include <thread>

#include "parlune/audio/detail/worker_thread.hpp"
#include "parlune/audio/workers.hpp"

namespace parlune::audio {
namespace {

using namespace std::chrono_literals;
using detail::StartSender;
using detail::WorkerBody;

// The start result is declared last and so is destroyed first, while the flag and the slot still
// exist.
struct Started {
  StopFlag stop = std::make_shared<std::atomic<bool>>(false);
  SharedErrorSlot errors = std::make_shared<WorkerErrorSlot>();
  std::expected<std::unique_ptr<detail::WorkerThread>, std::string> thread;
};

// The default name has 26 characters, more than a Linux thread name can hold, and spawn can be
// swapped for one that fails without creating a thread.
void start(Started& s, WorkerBody body, std::chrono::milliseconds timeout = 2s,
           const detail::ThreadSpawner& spawn = detail::spawn_os_thread) {
  s.thread = detail::start_worker("velmora-microphone-capture", std::move(body), s.stop, *s.errors,
                                  detail::CAPTURE_STARTER_TEXTS, timeout, spawn);
}

// A body that waits here ends only once the start or join code raises the flag.
void wait_for_stop(const StopFlag& stop) {
  while (!stop->load()) std::this_thread::sleep_for(1ms);
}

TEST(WorkerStart, ConstantsHaveTheirSpecifiedValues) {
  EXPECT_EQ(WORKER_START_TIMEOUT, 5000ms);
  EXPECT_EQ(WorkerStartOptions{}.start_timeout, 5000ms);
  EXPECT_EQ(WORKER_STOP_POLL, 20ms);
  EXPECT_EQ(PLAYBACK_QUEUE_CAPACITY, 24u);
}

TEST(WorkerStart, ReadyWorkerRunsOnUnderItsShortenedNameUntilJoined) {
  std::string name;
  Started s;
  // The flag is captured by value, so the thread co-owns it. The name is captured by reference and
  // read only after the join, which orders the write before the read.
  start(s, [&, stop = s.stop](StartSender sender) {
    char buffer[32] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name = buffer;
    sender.send_ready();
    // A second report of a worker that fails after ready is ignored.
    sender.send_failure("late failure");
    wait_for_stop(stop);
  });
  ASSERT_TRUE(s.thread) << s.thread.error();
  // A successful start leaves the flag down. The body finishes only once it is up, so join_worker
  // has to raise it before it waits for the thread.
  EXPECT_FALSE(s.stop->load());
  EXPECT_TRUE(detail::join_worker(**s.thread, *s.stop, *s.errors, detail::CAPTURE_ABNORMAL_END));
  // Linux limits a thread name to 15 characters plus the terminator.
  EXPECT_EQ(name, "velmora-microph");
}

// The body reports failure at once but runs 50 ms longer, so finding ended set right after
// start_worker returns shows that a failed start joins the thread first.
TEST(WorkerStart, FailureSentByTheWorkerIsReturnedAfterTheThreadEnded) {
  std::atomic<bool> ended = false;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  Started s;
  s.stop = stop;
  s.thread = detail::start_worker(
      "w",
      [&](StartSender sender) {
        detail::fail_worker(*s.errors, *stop, sender, "No default microphone is available");
        std::this_thread::sleep_for(50ms);
        ended = true;
      },
      s.stop, *s.errors, detail::CAPTURE_STARTER_TEXTS, 2s);
  ASSERT_FALSE(s.thread);
  EXPECT_EQ(s.thread.error(), "No default microphone is available");
  EXPECT_TRUE(ended);
  EXPECT_EQ(read_worker_error(*s.errors), "No default microphone is available");
}

TEST(WorkerStart, NeverReadyTimesOutAfterTheWorkerSawTheStopFlag) {
  std::atomic<bool> saw_stop = false;
  Started s;
  // The start has to give up after 100 ms, raise the flag and only then join; joining first would
  // wait forever on this body.
  s.thread = detail::start_worker(
      "w",
      [&, stop = s.stop](StartSender) {
        wait_for_stop(stop);
        saw_stop = true;
      },
      s.stop, *s.errors, detail::PLAYBACK_STARTER_TEXTS, 100ms);
  ASSERT_FALSE(s.thread);
  EXPECT_EQ(s.thread.error(), "Timed out while starting audio playback");
  EXPECT_TRUE(saw_stop);
}

TEST(WorkerStart, ReadyTooLateStillReportsTheTimeOutWhateverTheSlotHolds) {
  Started s;
  s.thread = detail::start_worker(
      "w",
      [&, stop = s.stop](StartSender sender) {
        // Waiting for the flag puts both the recorded message and the ready report after the
        // time-out, and neither may change the outcome.
        wait_for_stop(stop);
        record_worker_error(*s.errors, "recorded");
        sender.send_ready();
      },
      s.stop, *s.errors, detail::CAPTURE_STARTER_TEXTS, 100ms);
  ASSERT_FALSE(s.thread);
  EXPECT_EQ(s.thread.error(), "Timed out while starting audio capture");
}

TEST(WorkerStart, EndingWithoutAWordReportsTheSlotOrStoppedBeforeReady) {
  for (bool record : {false, true}) {
    Started s;
    s.thread = detail::start_worker(
        "w",
        [&, record](StartSender) {
          if (record) record_worker_error(*s.errors, "Could not open audio input: x");
          // An exception that leaves a std::thread function ends the process, so the start code
          // has to catch it around the body.
          throw std::runtime_error("fault");
        },
        s.stop, *s.errors, detail::CAPTURE_STARTER_TEXTS, 2s);
    ASSERT_FALSE(s.thread);
    EXPECT_EQ(s.thread.error(), record ? "Could not open audio input: x"
                                       : "Audio capture stopped before becoming ready");
    // The body never touches the flag, so the start code raised it.
    EXPECT_TRUE(s.stop->load());
  }
}

TEST(WorkerStart, ThreadCreationFailureIsReportedAndReleasesTheBody) {
  auto held = std::make_shared<int>(0);
  // Expires only when the last copy of the body is destroyed, which makes a retained body visible.
  std::weak_ptr<int> watch = held;
  // Drops the entry without running it; the text it returns is appended to the starter's own after
  // a colon.
  auto failing = [](detail::ThreadEntry) -> std::expected<std::thread, std::string> {
    return std::unexpected(std::string("Resource temporarily unavailable"));
  };
  Started s;
  start(
      s, [held = std::move(held)](StartSender) {}, 2s, failing);
  ASSERT_FALSE(s.thread);
  EXPECT_EQ(s.thread.error(),
            "Could not start the audio capture worker: Resource temporarily unavailable");
  EXPECT_TRUE(watch.expired());
}

TEST(WorkerJoin, AbnormalEndWinsOverTheRecordedMessage) {
  Started s;
  // The message is stored while the worker runs and the exception follows after the stop, so the
  // join finds both causes and has to choose.
  s.thread = detail::start_worker(
      "w",
      [&, stop = s.stop](StartSender sender) {
        sender.send_ready();
        record_worker_error(*s.errors, "Audio output failed: x");
        wait_for_stop(stop);
        throw std::runtime_error("fault after ready");
      },
      s.stop, *s.errors, detail::PLAYBACK_STARTER_TEXTS, 2s);
  ASSERT_TRUE(s.thread);
  auto joined = detail::join_worker(**s.thread, *s.stop, *s.errors, detail::PLAYBACK_ABNORMAL_END);
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error(), "The audio playback worker terminated unexpectedly");
}

TEST(WorkerJoin, ReturnsAndTakesTheFirstRecordedMessage) {
  Started s;
  s.thread = detail::start_worker(
      "w",
      [&, stop = s.stop](StartSender sender) {
        sender.send_ready();
        record_worker_error(*s.errors, "Audio output failed: first");
        record_worker_error(*s.errors, "Audio output failed: second");
        wait_for_stop(stop);
      },
      s.stop, *s.errors, detail::PLAYBACK_STARTER_TEXTS, 2s);
  ASSERT_TRUE(s.thread);
  auto joined = detail::join_worker(**s.thread, *s.stop, *s.errors, detail::PLAYBACK_ABNORMAL_END);
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error(), "Audio output failed: first");
  // The join hands the message over by taking it, unlike a failed start, which leaves it in the
  // slot.
  EXPECT_EQ(read_worker_error(*s.errors), std::nullopt);
}

TEST(ErrorSlot, FirstMessageWinsUntilTaken) {
  WorkerErrorSlot slot;
  EXPECT_EQ(read_worker_error(slot), std::nullopt);
  record_worker_error(slot, "one");
  record_worker_error(slot, "two");
  EXPECT_EQ(read_worker_error(slot), "one");
  EXPECT_EQ(take_worker_error(slot), "one");
  EXPECT_EQ(take_worker_error(slot), std::nullopt);
  // Taking the message frees the slot for a later one; reading alone does not.
  record_worker_error(slot, "three");
  EXPECT_EQ(read_worker_error(slot), "three");
}

TEST(PlaybackVolume, BoundsAndGain) {
  for (float db : {-24.0f, 12.0f, 0.0f, -3.5f}) EXPECT_EQ(validate_playback_volume(db), db);
  // NaN compares false with both bounds, so a check for below -24 or above 12 would let it
  // through.
  for (float db :
       {-24.5f, 12.5f, std::numeric_limits<float>::quiet_NaN(),
        std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()}) {
    auto checked = validate_playback_volume(db);
    ASSERT_FALSE(checked) << db;
    EXPECT_EQ(checked.error(), "Playback volume must be between -24 and 12 dB");
  }
  // The gain is 10 to the power dB / 20: -24 dB gives 10^-1.2, about 0.0631, and 12 dB gives
  // 10^0.6, about 3.981.
  EXPECT_FLOAT_EQ(playback_gain(-24.0f), 0.0630957f);
  EXPECT_EQ(playback_gain(0.0f), 1.0f);
  EXPECT_FLOAT_EQ(playback_gain(12.0f), 3.981072f);
}

TEST(WorkerStarters, InvalidIdsFailBeforeAnyThreadAndCloseTheCaptureQueues) {
  auto [chunks, chunk_rx] = async::make_bounded_queue<AudioChunk>(4);
  auto [levels, level_rx] = async::make_unbounded_queue<InputLevel>();
  // The senders are moved in, so a refused ID destroys them and the receivers report closed
  // instead of empty.
  auto capture = start_capture_worker(RealtimeChannel::microphone, " wasapi:x", std::move(chunks),
                                      std::move(levels));
  ASSERT_FALSE(capture);
  EXPECT_EQ(capture.error(), "Invalid audio endpoint ID");
  EXPECT_EQ(chunk_rx.try_receive().error(), async::TryReceiveError::closed);
  EXPECT_EQ(level_rx.try_receive().error(), async::TryReceiveError::closed);

  // Both arguments are invalid and the ID error comes back, so the ID is checked first; with no
  // ID, as in the next call, the volume fails.
  auto playback = start_playback_worker("nope", 99.0f);
  ASSERT_FALSE(playback);
  EXPECT_EQ(playback.error(), "Invalid audio endpoint ID");
  auto loud = start_playback_worker(std::nullopt, 99.0f);
  ASSERT_FALSE(loud);
  EXPECT_EQ(loud.error(), "Playback volume must be between -24 and 12 dB");
}

}  // namespace
}  // namespace parlune::audio
