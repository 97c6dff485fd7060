// The system-audio worker on scripted loopback clients: each call failing with its status and
// message, the activation time-out, silent, empty and null packets, a stop in the middle of a
// burst, the order of releases, and the packet decoding.
#include "parlune/audio/detail/system_capture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "parlune/audio/detail/worker_thread.hpp"
#include "parlune/audio/device_list.hpp"
#include "parlune/audio/workers.hpp"
#include "parlune/process_loopback/testing/scripted_backend.hpp"
#include "support/scripted_loopback.hpp"

namespace parlune::audio {
namespace {

using namespace std::chrono_literals;
namespace pl = process_loopback;
using pl::testing::InstalledBackend;
using pl::testing::LoopbackScript;
using pl::testing::ScriptedLoopbackBackend;
using pl::testing::ScriptedPacket;

// 10 ms of a 16-bit stereo packet, every sample `value`.
ScriptedPacket packet(std::int16_t value, std::uint32_t frames = 480) {
  // Two channels of two bytes make four bytes a frame, so the default 480 frames take 1920 bytes,
  // 10 ms at 48 kHz.
  std::vector<std::byte> data(std::size_t{frames} * 4);
  // The unsigned copy makes the shift below work on plain bits, so a negative sample splits
  // correctly: -2 is 0xFFFE and is stored as FE FF.
  const auto bits = static_cast<std::uint16_t>(value);
  for (std::size_t i = 0; i < data.size(); i += 2) {
    data[i] = static_cast<std::byte>(bits & 0xFF);
    data[i + 1] = static_cast<std::byte>(bits >> 8);
  }
  return {frames, 0, std::move(data), 0};
}

// A silent packet carries the flag and no bytes at all. Code that read its data instead of looking
// at the flag first would have nothing to read.
ScriptedPacket silent_packet(std::uint32_t frames = 480) {
  return {frames, pl::AUDCLNT_BUFFERFLAGS_SILENT, {}, 0};
}

// One system-capture worker on the scripted backend, its queues, and its outcome.
struct ScriptedCapture {
  explicit ScriptedCapture(LoopbackScript script) : installed(std::move(script)) {}

  InstalledBackend installed;
  std::pair<async::Sender<AudioChunk>, async::Receiver<AudioChunk>> chunks =
      async::make_bounded_queue<AudioChunk>(1024);
  std::pair<async::Sender<InputLevel>, async::Receiver<InputLevel>> levels =
      async::make_unbounded_queue<InputLevel>();
  StopFlag stop = std::make_shared<std::atomic<bool>>(false);
  SharedErrorSlot errors = std::make_shared<WorkerErrorSlot>();

  // Runs the real capture body under the real starter, with only the backend, the time limits and
  // the spawner open to change. Call it once per object, since the queues' senders are moved out.
  std::expected<std::unique_ptr<detail::WorkerThread>, std::string> start(
      std::optional<std::string> id = std::nullopt, detail::LoopbackCaptureTimings timings = {},
      std::chrono::milliseconds start_timeout = WORKER_START_TIMEOUT,
      const detail::ThreadSpawner& spawn = detail::spawn_os_thread) {
    // The body receives the only senders, so both queues close when it ends. The stop flag and
    // error slot are shared instead, because the starter, the joiner and the tests read them too.
    detail::CaptureBodyArgs args{std::move(id), std::move(chunks.first), std::move(levels.first),
                                 stop, errors};
    // The lambda is mutable because it moves its captured arguments on into the body. It can
    // therefore run only once.
    detail::WorkerBody body = [args = std::move(args),
                               timings](detail::StartSender sender) mutable {
      detail::run_system_capture(std::move(args), std::move(sender), timings);
    };
    return detail::start_worker(SYSTEM_CAPTURE_THREAD, std::move(body), stop, *errors,
                                detail::CAPTURE_STARTER_TEXTS, start_timeout, spawn);
  }

  // Waits until the worker has ended by itself (a failure after ready sets the stop flag).
  void wait_for_stop() {
    // The deadline keeps a worker that never stops from hanging the test run. The wait then simply
    // returns, and the caller's own checks decide.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!stop->load() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
  }

  // Every chunk until the queue closed.
  std::vector<AudioChunk> drain_chunks() {
    // The loop ends at an empty queue as well as at a closed one, so the result is complete only
    // once the worker has ended. Call it after a join or a failed start.
    std::vector<AudioChunk> out;
    while (auto chunk = chunks.second.try_receive()) out.push_back(std::move(*chunk));
    return out;
  }

  std::vector<std::string> calls() const { return installed.backend->calls(); }
};

// The client is stopped before anything is released, the capture client released before the
// apartment is left; the audio client's last reference may be the activation handler's, which
// the backend's completion thread can still hold for a moment.
void expect_stopped_then_released(ScriptedLoopbackBackend& backend) {
  // The completion thread may be the last to drop the audio client. Joining it before the calls
  // are copied makes sure that release is already in the log.
  backend.join_completions();
  const auto calls = backend.calls();
  // Gives the position of the first matching call, or the size of the log if the call was never
  // made.
  auto at = [&](std::string_view call) {
    return std::find(calls.begin(), calls.end(), call) - calls.begin();
  };
  // A missing call sits at this position, so comparing against it proves the call happened. The
  // audio client is checked for that alone, as its release may fall on either side of leaving the
  // apartment.
  const auto end = static_cast<std::ptrdiff_t>(calls.size());
  EXPECT_LT(at("stop"), at("release capture client"));
  EXPECT_LT(at("release capture client"), at("uninitialize_apartment"));
  EXPECT_LT(at("release audio client"), end);
  EXPECT_LT(at("uninitialize_apartment"), end);
}

TEST(SystemCapture, ConstantsHaveTheirSpecifiedValues) {
  EXPECT_EQ(detail::LOOPBACK_ACTIVATION_TIMEOUT, 5000ms);
  EXPECT_EQ(detail::LoopbackCaptureTimings{}.activation_timeout, 5000ms);
  EXPECT_EQ(detail::LOOPBACK_IDLE_SLEEP, 5ms);
  EXPECT_EQ(detail::LoopbackCaptureTimings{}.idle_sleep, 5ms);
  EXPECT_EQ(detail::LOOPBACK_STREAM_FLAGS, 0x88020000u);
  // The numbers must agree with each other: 2 channels of 16 bits make a 4-byte frame, and 48000
  // such frames make 192000 bytes a second.
  EXPECT_EQ(detail::LOOPBACK_CAPTURE_FORMAT, (pl::WaveFormat{1, 2, 48000, 192000, 4, 16, 0}));
}

TEST(SystemCapture, DecodesLittleEndianSixteenBitAndSilence) {
  const std::byte bytes[] = {std::byte{0x00}, std::byte{0x80}, std::byte{0xFF}, std::byte{0x7F},
                             std::byte{0x00}, std::byte{0x00}, std::byte{0x00}, std::byte{0x40}};
  // The bytes are four samples in two stereo frames: 0x8000, 0x7FFF, 0 and 0x4000. Here both signs
  // are divided by 32768, so 0x7FFF stays just below 1 and 0x4000 is exactly 0.5.
  const auto decoded = detail::decode_pcm_packet(bytes, 2, false);
  ASSERT_EQ(decoded.size(), 4u);
  EXPECT_EQ(decoded[0], -1.0f);
  EXPECT_FLOAT_EQ(decoded[1], 0.9999695f);
  EXPECT_EQ(decoded[2], 0.0f);
  EXPECT_EQ(decoded[3], 0.5f);
  // Silent packets are never read.
  EXPECT_EQ(detail::decode_pcm_packet(nullptr, 3, true), std::vector<float>(6, 0.0f));
}

TEST(SystemCapture, ErrorTextTakesTheThreadsDescriptionElseTheLayersElseOnlyTheCode) {
  // The description set for the thread serves one error only. Reading it uses it up, which is why
  // the same status gives a different text on the second call; otherwise a stale text could
  // describe a later error.
  pl::set_error_description("The sound server went away");
  EXPECT_EQ(pl::error_text(pl::AUDCLNT_E_DEVICE_INVALIDATED),
            "The sound server went away (0x88890004)");
  EXPECT_EQ(pl::error_text(pl::AUDCLNT_E_DEVICE_INVALIDATED),
            "The audio device is no longer available. (0x88890004)");
  // Neither the thread nor the layer has a text for this status, so the code stands alone and
  // without brackets. The start error below keeps that form after its prefix.
  EXPECT_EQ(pl::error_text(0x80070005), "0x80070005");
  EXPECT_EQ(detail::loopback_start_error(0x8889000A),
            "Could not start WASAPI loopback: 0x8889000A");
  EXPECT_EQ(detail::loopback_stop_error(pl::E_TIMEOUT),
            "Could not stop WASAPI loopback: This operation returned because the timeout period "
            "expired. (0x800705B4)");
}

// ---- The worker: failures before ready reach the starter, later ones the joiner

struct FailureCase {
  // The name only labels a failing row, apart from "apartment", which the loop below compares to
  // pick out the one case with no apartment to leave.
  const char* name;
  std::function<void(LoopbackScript&)> script;
  std::string message;
  // Tells which side receives the message. Before ready, the start itself fails; afterwards the
  // start has succeeded, and the error waits in the slot for the join.
  bool before_ready;
};

TEST(SystemCapture, EachFailingCallEndsTheCaptureWithItsMessage) {
  const FailureCase cases[] = {
      {"apartment", [](LoopbackScript& s) { s.apartment = 0x80010106; },
       "Could not initialize COM for system audio: Scripted failure (0x80010106)", true},
      {"activation refused", [](LoopbackScript& s) { s.activate_async = 0x80070005; },
       "Could not activate Windows system-audio exclusion: Scripted failure (0x80070005)", true},
      {"activation failed",
       [](LoopbackScript& s) { s.activation_result = pl::AUDCLNT_E_DEVICE_INVALIDATED; },
       "Could not activate Windows system-audio exclusion: The audio device is no longer "
       "available. (0x88890004)",
       true},
      {"no client", [](LoopbackScript& s) { s.activated = LoopbackScript::Activated::nothing; },
       "Could not activate Windows system-audio exclusion: Windows did not return a "
       "process-loopback audio client "
       "(0x88890004)",
       true},
      {"initialize", [](LoopbackScript& s) { s.initialize = pl::AUDCLNT_E_UNSUPPORTED_FORMAT; },
       "Could not initialize WASAPI loopback: Scripted failure (0x88890008)", true},
      {"get service", [](LoopbackScript& s) { s.get_service = pl::E_NOINTERFACE; },
       "Could not create the WASAPI capture client: Scripted failure (0x80004002)", true},
      {"get service without a client", [](LoopbackScript& s) { s.service_gives_client = false; },
       "Could not create the WASAPI capture client: No such interface supported (0x80004002)",
       true},
      {"start", [](LoopbackScript& s) { s.start = pl::AUDCLNT_E_NOT_INITIALIZED; },
       "Could not start WASAPI loopback: Scripted failure (0x88890001)", true},
      {"query before a burst",
       [](LoopbackScript& s) {
         // The first number is the call that fails, counted from 1. Failing the first size query
         // hits the poll outside a burst; the drain case below fails the second, made after a
         // packet, and gets another message.
         s.next_packet_size_failure = {1, pl::AUDCLNT_E_DEVICE_INVALIDATED};
       },
       "WASAPI could not query its next packet: Scripted failure (0x88890004)", false},
      {"acquire",
       [](LoopbackScript& s) {
         s.packets = {packet(1000)};
         s.get_buffer_failure = {1, pl::AUDCLNT_E_OUT_OF_ORDER};
       },
       "WASAPI could not acquire a capture packet: Scripted failure (0x88890007)", false},
      {"null non-silent packet",
       [](LoopbackScript& s) {
         // 480 frames with neither data nor the silent flag: the size promises samples that are
         // not there. The worker must end with an error rather than decode a null pointer.
         s.packets = {{480, 0, {}, 0}};
       },
       "WASAPI returned a null non-silent packet", false},
      {"null packet wins over its release",
       [](LoopbackScript& s) {
         s.packets = {{480, 0, {}, 0}};
         // Releasing the bad packet fails as well, but the first fault is the one reported. A
         // later clean-up error must not hide the cause.
         s.release_buffer_failure = {1, pl::AUDCLNT_E_INVALID_SIZE};
       },
       "WASAPI returned a null non-silent packet", false},
      {"release",
       [](LoopbackScript& s) {
         s.packets = {packet(1000)};
         s.release_buffer_failure = {1, pl::AUDCLNT_E_INVALID_SIZE};
       },
       "WASAPI could not release a capture packet: Scripted failure (0x88890009)", false},
      {"drain",
       [](LoopbackScript& s) {
         // The second packet is never reached. It is there so that the burst still has something
         // to deliver when the query between the two packets fails.
         s.packets = {packet(1000), packet(1000)};
         s.next_packet_size_failure = {2, pl::AUDCLNT_E_DEVICE_INVALIDATED};
       },
       "WASAPI could not drain capture packets: Scripted failure (0x88890004)", false},
      {"packet loop wins over stop",
       [](LoopbackScript& s) {
         s.next_packet_size_failure = {1, pl::AUDCLNT_E_DEVICE_INVALIDATED};
         // Stopping the client fails too, after the loop has already failed. The loop's message is
         // kept; a stop error is reported only when the loop itself ended cleanly.
         s.stop = pl::AUDCLNT_E_DEVICE_INVALIDATED;
       },
       "WASAPI could not query its next packet: Scripted failure (0x88890004)", false},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackScript script;
    // This text appears in a message only where a failing call set it. Rows with the layer's own
    // wording, such as the failed activation, cover statuses that arrive without a description.
    script.description = "Scripted failure";
    c.script(script);
    ScriptedCapture capture(std::move(script));
    auto started = capture.start();
    if (c.before_ready) {
      ASSERT_FALSE(started);
      EXPECT_EQ(started.error(), c.message);
    } else {
      ASSERT_TRUE(started) << started.error();
      // The worker has to fail by itself first. Joining at once could ask it to stop before it
      // reached the scripted failure.
      capture.wait_for_stop();
      EXPECT_EQ(detail::join_worker(**started, *capture.stop, *capture.errors,
                                    detail::CAPTURE_ABNORMAL_END),
                std::unexpected(c.message));
      expect_stopped_then_released(*capture.installed.backend);
    }
    // The queues closed whatever failed.
    capture.drain_chunks();
    // Draining also ends at an empty queue, so one more receive is needed to tell closed from
    // merely empty. An open queue would leave the reader waiting for a worker that has gone.
    EXPECT_EQ(capture.chunks.second.try_receive(), std::unexpected(async::TryReceiveError::closed));
    while (capture.levels.second.try_receive()) {
    }
    EXPECT_EQ(capture.levels.second.try_receive(), std::unexpected(async::TryReceiveError::closed));
    const auto calls = capture.calls();
    // Entering the apartment must be balanced by leaving it exactly once, whichever later call
    // failed. If entering itself failed there is nothing to leave, and an extra leave would upset
    // the thread's count.
    const bool left_apartment =
        std::count(calls.begin(), calls.end(), "uninitialize_apartment") == 1;
    EXPECT_EQ(left_apartment, std::string_view(c.name) != "apartment");
  }
}

TEST(SystemCapture, StopFailureAfterACleanLoopIsTheJoinsResult) {
  LoopbackScript script;
  script.stop = pl::AUDCLNT_E_DEVICE_INVALIDATED;
  script.packets = {packet(2000), packet(2000)};
  ScriptedCapture capture(std::move(script));
  auto started = capture.start();
  ASSERT_TRUE(started) << started.error();
  // Gives the worker time to read both packets, since the join asks it to stop. Without the pause
  // there might be no audio to flush.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(
      detail::join_worker(**started, *capture.stop, *capture.errors, detail::CAPTURE_ABNORMAL_END),
      std::unexpected(
          std::string("Could not stop WASAPI loopback: The audio device is no longer available. "
                      "(0x88890004)")));
  // The audio captured before the stop is still flushed.
  std::size_t samples = 0;
  // An error from stopping the client must not cost the listener what was already captured, so the
  // chunks are counted even though the join failed.
  for (const auto& chunk : capture.drain_chunks()) samples += chunk.size();
  EXPECT_GT(samples, 0u);
}

TEST(SystemCapture, OtherSourceIdsFailBetweenEnteringAndLeavingTheApartment) {
  ScriptedCapture capture(LoopbackScript{});
  // The id has a valid form but names another device. This worker captures the system mix only and
  // must refuse the id instead of quietly recording something else.
  auto started = capture.start("wasapi:some-sink");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "Selected system-audio source is no longer available");
  // The complete log: no activation was attempted, and the apartment was still left on the error
  // path.
  EXPECT_EQ(capture.calls(),
            (std::vector<std::string>{"initialize_apartment", "uninitialize_apartment"}));
}

TEST(SystemCapture, InitialisesSharedLoopbackWithTheFixedFormat) {
  ScriptedCapture capture(LoopbackScript{});
  // Passes the system source's id explicitly, where most tests here pass none. Both select the
  // same source.
  auto started = capture.start(std::string(SYSTEM_SOURCE_ID));
  ASSERT_TRUE(started) << started.error();
  EXPECT_TRUE(
      detail::join_worker(**started, *capture.stop, *capture.errors, detail::CAPTURE_ABNORMAL_END));
  const auto calls = capture.calls();
  // Stops the test before the indexing below could run past the end of a short log.
  ASSERT_GE(calls.size(), 5u);
  EXPECT_EQ(calls[0], "initialize_apartment");
  // The process id is this process's own, because the activation names the process whose sound is
  // kept out of the capture. The application's own playback would otherwise be recorded again.
  EXPECT_EQ(calls[1], "activate VAD\\Process_Loopback type=1 pid=" +
                          std::to_string(pl::current_process_id()) + " mode=1");
  EXPECT_EQ(
      calls[2],
      "initialize shared flags=0x88020000 duration=0 period=0 format=1/2/48000/192000/4/16/0");
  EXPECT_EQ(calls[3], "get_service");
  EXPECT_EQ(calls[4], "start");
}

TEST(SystemCapture, ActivationTimeOutFailsTheWorkerOrTheStarterFirst) {
  LoopbackScript script;
  script.completes = false;
  {
    ScriptedCapture capture(script);
    // The activation gives up after 150 ms, well inside the starter's default limit, so the
    // worker's own message with the time-out status gets through.
    auto started = capture.start(std::nullopt, {.activation_timeout = 150ms});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(),
              "Could not activate Windows system-audio exclusion: This operation returned because "
              "the timeout period "
              "expired. (0x800705B4)");
  }
  {
    // The starter's own limit ends first; it waits for the worker's time-out and reports its own.
    ScriptedCapture capture(script);
    // Now the starter's 100 ms run out while the activation may still take 400 ms. The worker's
    // later error is dropped in favour of the starter's text.
    auto started = capture.start(std::nullopt, {.activation_timeout = 400ms}, 100ms);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "Timed out while starting audio capture");
    // Giving up also sets the stop flag, so a worker that gets through its activation late would
    // not go on capturing for nobody.
    EXPECT_TRUE(capture.stop->load());
  }
}

// An activation that never completes, with the two limits equal as the real ones are: the
// starter's time-out answers, also when the machine holds the starter up after the worker began.
TEST(SystemCapture, AHungActivationAlwaysAnswersTheStartersTimeOut) {
  LoopbackScript script;
  script.completes = false;
  // Returns the thread 50 ms after it began to run. The worker's 300 ms are then partly spent
  // before the starter begins to wait, so its time-out tends to come first and its message could
  // win the race.
  const detail::ThreadSpawner late_starter = [](detail::ThreadEntry entry) {
    auto thread = detail::spawn_os_thread(std::move(entry));
    std::this_thread::sleep_for(50ms);
    return thread;
  };
  for (const auto& spawn : {detail::ThreadSpawner(detail::spawn_os_thread), late_starter}) {
    ScriptedCapture capture(script);
    auto started = capture.start(std::nullopt, {.activation_timeout = 300ms}, 300ms, spawn);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "Timed out while starting audio capture");
  }
}

// ---- Packets into the pipeline

TEST(SystemCapture, SilentPacketsBecomeSilentChunksAndZeroLevels) {
  LoopbackScript script;
  // Thirty packets of 480 frames are 300 ms of silence. They must travel through the whole chain
  // like sound, because dropping them would shorten the timeline.
  for (int i = 0; i < 30; ++i) script.packets.push_back(silent_packet());
  // An empty packet in the middle is released and pushes nothing; an idle poll comes first.
  script.packets.insert(script.packets.begin() + 10, ScriptedPacket{0, 0, {}, 3});
  ScriptedCapture capture(std::move(script));
  auto started = capture.start();
  ASSERT_TRUE(started) << started.error();
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // Five calls set the client up, and each of the 31 packets, the empty one included, adds one
  // release. Reaching 36 means everything was read, so the join cannot cut the script short.
  while (capture.calls().size() < 5 + 31 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(
      detail::join_worker(**started, *capture.stop, *capture.errors, detail::CAPTURE_ABNORMAL_END));

  const auto chunks = capture.drain_chunks();
  std::size_t samples = 0;
  for (const auto& chunk : chunks) {
    samples += chunk.size();
    for (auto s : chunk) ASSERT_EQ(s, 0);
  }
  // 300 ms at 24 kHz, less what the chain's frames and filters still held at the end.
  EXPECT_GE(samples, 6000u);
  // 30 times 480 is 14400 frames at 48 kHz. Mixed to mono at 24 kHz that is at most 7200 samples,
  // so more would mean the empty packet or the flush had added some.
  EXPECT_LE(samples, 7200u);
  std::size_t levels = 0;
  // The levels are read after the join, so the loop sees all of them. Silence must still produce
  // levels, at exactly zero, or a meter would stay at its last value.
  while (auto level = capture.levels.second.try_receive()) {
    EXPECT_EQ(*level, 0.0f);
    ++levels;
  }
  EXPECT_GE(levels, 1u);
  const auto calls = capture.calls();
  // The empty packet is released with its own size of 0. Every buffer acquired has to be given
  // back before the next one, even when it held no frames.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "release_buffer 0"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "release_buffer 480"), 30);
}

TEST(SystemCapture, StopInTheMiddleOfABurstEndsBeforeTheNextPacket) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  LoopbackScript script;
  for (int i = 0; i < 6; ++i) script.packets.push_back(packet(3000));
  // The flag is set while the third packet is handed out, in the middle of a burst of six. This
  // hits the exact moment without relying on timing.
  script.on_packet = [stop](std::size_t index) {
    if (index == 2) stop->store(true);
  };
  ScriptedCapture capture(std::move(script));
  // Replaces the fixture's flag with the one the script sets. It must happen before the start,
  // which hands the flag to the worker.
  capture.stop = stop;
  auto started = capture.start();
  ASSERT_TRUE(started) << started.error();
  capture.wait_for_stop();
  EXPECT_TRUE(
      detail::join_worker(**started, *capture.stop, *capture.errors, detail::CAPTURE_ABNORMAL_END));
  const auto calls = capture.calls();
  // The packet in hand when the stop came is still finished and released, and the remaining three
  // are never taken. Checking the flag only between bursts would give six.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "release_buffer 480"), 3);
  expect_stopped_then_released(*capture.installed.backend);
  // Three packets of 10 ms were still flushed into chunks.
  std::size_t samples = 0;
  for (const auto& chunk : capture.drain_chunks()) samples += chunk.size();
  EXPECT_GT(samples, 0u);
  // Three packets of 480 frames are 1440 at 48 kHz, so at most 720 samples at 24 kHz. A fourth
  // packet could push the sum past this.
  EXPECT_LE(samples, 720u);
}

TEST(SystemCapture, PublicStarterRunsTheSystemBodyOnItsNamedThread) {
  // No id and the system source's id must behave alike through the public entry point, which makes
  // its own flag and error slot instead of using the fixture's.
  for (std::optional<std::string> id :
       {std::optional<std::string>{}, std::optional<std::string>{SYSTEM_SOURCE_ID}}) {
    LoopbackScript script;
    for (int i = 0; i < 50; ++i) script.packets.push_back(packet(8000));
    InstalledBackend installed(std::move(script));
    auto [chunk_sender, chunk_receiver] = async::make_bounded_queue<AudioChunk>(1024);
    auto [level_sender, level_receiver] = async::make_unbounded_queue<InputLevel>();
    auto worker = start_capture_worker(RealtimeChannel::system, id, std::move(chunk_sender),
                                       std::move(level_sender));
    ASSERT_TRUE(worker) << worker.error();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Waits for the five set-up calls and fifty releases, so the half second of audio has been
    // read before the join stops the worker. The deadline turns a stall into a failed check.
    while (installed.backend->calls().size() < 5 + 50 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    // The chunks are counted only after the join, when the worker has flushed its last ones and no
    // more can arrive.
    EXPECT_TRUE(join_capture_worker(std::move(*worker)));
    std::size_t chunks = 0;
    while (chunk_receiver.try_receive()) ++chunks;
    EXPECT_GE(chunks, 10u);
  }
}

}  // namespace
}  // namespace parlune::audio
