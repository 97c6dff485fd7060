// The system-audio capture's mixing rules without a sound server: priming, a stream that holds
// the clock back, pauses and stalls, ended streams, streams running ahead, catch-up, clamping,
// holes in a recording, and the packet queue's backlog.
#include "parlune/process_loopback/detail/mixer.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "parlune/process_loopback/status.hpp"

namespace parlune::process_loopback::detail {
namespace {

// The cases tie 10 * MS on the mixer's clock to 480 frames, so one MS is worth 48 frames.
constexpr std::uint64_t MS = 1000;

// Cases fill this with designated initializers, which must follow declaration order, so moving a
// field breaks them. The defaults give an admitted stream that is not yet primed, leaving it to
// the tick to decide whether enough is pending.
struct StreamSetup {
  std::uint32_t frames = 0;  // pending, every sample `value`
  std::int16_t value = 1000;
  bool admitted = true;
  // Setting this lets a stream with little pending take part at once: 300 frames are mixed when
  // primed, while 500 unprimed ones wait.
  bool primed = false;
  bool corked = false;
  bool ended = false;
  // Equal to the default tick time, so a stream counts as freshly fed unless a case says
  // otherwise.
  std::uint64_t last_arrival = 10 * MS;
  // Then, delivered at `last_arrival`: a hole in the recording of this many frames, and this
  // many frames more of `value`.
  std::uint32_t hole_frames = 0;
  // Delivered only when `hole_frames` is above zero; without a hole this value has no effect.
  std::uint32_t frames_after_hole = 0;
};

struct Mixed {
  std::uint32_t frames = 0;
  std::uint32_t flags = 0;
  std::vector<std::int16_t> samples;  // empty for a silent packet
};

// The next packet of the queue, read as the capture client reads it.
std::optional<Mixed> read_packet(PacketQueue& queue) {
  const std::byte* data = nullptr;
  Mixed mixed;
  std::uint64_t position = 0, qpc = 0;
  // Every status other than S_OK reads as "no packet", so an empty queue and a failed one look the
  // same to the caller.
  if (queue.get_buffer(&data, &mixed.frames, &mixed.flags, &position, &qpc, 0) != S_OK)
    return std::nullopt;
  // A null pointer stands for silence: the frame count still holds, but there is nothing to copy.
  if (data != nullptr) {
    mixed.samples.resize(std::size_t{mixed.frames} * CHANNELS);
    // Copied before the release below, because the pointer is the queue's and is only good while
    // the packet is held.
    std::memcpy(mixed.samples.data(), data, mixed.samples.size() * sizeof(std::int16_t));
  }
  // The release must name the full frame count, and without it the next `get_buffer` would answer
  // AUDCLNT_E_OUT_OF_ORDER. EXPECT is used because ASSERT cannot return from a function with a
  // result.
  EXPECT_EQ(queue.release_buffer(mixed.frames), S_OK);
  return mixed;
}

struct TickCase {
  std::string name;
  std::vector<StreamSetup> streams;
  std::uint64_t tick_at = 10 * MS;           // the clock started at 0
  std::uint32_t frames = 0;                  // of the one packet made
  std::optional<std::int16_t> first_sample;  // none: a silent packet
  std::size_t streams_left = 0;
  // Streams beyond the end of this list are not checked, so an empty list checks no stream's
  // remainder.
  std::vector<std::uint32_t> pending_left = {};  // frames, by stream
  // Compared only when `first_sample` is set too.
  std::optional<std::int16_t> last_sample = std::nullopt;
};

std::string tick_case_name(const testing::TestParamInfo<TickCase>& info) { return info.param.name; }

class MixerTick : public testing::TestWithParam<TickCase> {};

TEST_P(MixerTick, MakesOnePacketByTheRules) {
  const TickCase& c = GetParam();
  Mixer mixer;
  PacketQueue queue;
  mixer.start(0);
  // The position in the case's list doubles as the stream's id, which is how `pending_left` finds
  // its stream again.
  for (std::uint32_t index = 0; index < c.streams.size(); ++index) {
    const StreamSetup& setup = c.streams[index];
    StreamAudio audio;
    // `pending` counts samples, not frames, hence the factor CHANNELS here and in every size
    // below.
    audio.pending.assign(std::size_t{setup.frames} * CHANNELS, setup.value);
    audio.admitted = setup.admitted;
    audio.primed = setup.primed;
    audio.corked = setup.corked;
    audio.ended = setup.ended;
    audio.last_arrival = setup.last_arrival;
    mixer.add(index, std::move(audio));
    if (setup.hole_frames > 0) {
      // A null pointer with a size delivers a hole. It has to come between the pending samples and
      // the rest, as its place in the order is what the case checks.
      mixer.deliver(index, nullptr, std::size_t{setup.hole_frames} * CHANNELS, setup.last_arrival);
      const std::vector<std::int16_t> after(std::size_t{setup.frames_after_hole} * CHANNELS,
                                            setup.value);
      mixer.deliver(index, after.data(), after.size(), setup.last_arrival);
    }
  }
  mixer.tick(c.tick_at, queue);
  const auto packet = read_packet(queue);
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->frames, c.frames);
  if (c.first_sample) {
    EXPECT_EQ(packet->flags, 0u);
    ASSERT_FALSE(packet->samples.empty());
    EXPECT_EQ(packet->samples.front(), *c.first_sample);
    if (c.last_sample) {
      EXPECT_EQ(packet->samples.back(), *c.last_sample);
    }
  } else {
    EXPECT_EQ(packet->flags, AUDCLNT_BUFFERFLAGS_SILENT);
    EXPECT_TRUE(packet->samples.empty());
  }
  // This second read also relies on the first packet having been released.
  EXPECT_FALSE(read_packet(queue)) << "one tick makes one packet";
  EXPECT_EQ(mixer.streams().size(), c.streams_left);
  for (std::uint32_t index = 0; index < c.pending_left.size(); ++index) {
    // Stops the test before `at` would throw on a stream that has gone.
    ASSERT_TRUE(mixer.streams().contains(index));
    EXPECT_EQ(mixer.streams().at(index).pending.size(),
              std::size_t{c.pending_left[index]} * CHANNELS);
  }
}

// A tick makes 48 frames per MS due. A stream running ahead is drained to 960 frames: 3000 pending
// gives 3000 - 960 = 2040, more than the 480 due. With 1200 pending only 240 lie above that mark,
// so the 480 due win and 720 stay. With two streams the smaller surplus counts: 1500 - 960 = 540,
// leaving 2460 and 960. In the hole case the first 240 frames sum to 2000 and the last 240 to
// 1000, since one stream is silent there. Clamping turns 60000 into 32767 and -60000 into -32768.
INSTANTIATE_TEST_SUITE_P(
    Rules, MixerTick,
    testing::Values(
        TickCase{"NothingPlaysTheClocksPaceInSilence", {}, 10 * MS, 480, std::nullopt, 0},
        TickCase{"AStreamNotYetAdmittedIsLeftOut",
                 {{.frames = 1200, .admitted = false}},
                 10 * MS,
                 480,
                 std::nullopt,
                 1,
                 {1200}},
        TickCase{
            "AStreamBelowItsPrimingWaits", {{.frames = 500}}, 10 * MS, 480, std::nullopt, 1, {500}},
        TickCase{"APrimedStreamIsMixedAtTheClocksPace",
                 {{.frames = 1200}},
                 10 * MS,
                 480,
                 1000,
                 1,
                 {720}},
        TickCase{"AStreamShortOfWhatIsDueHoldsTheClockBack",
                 {{.frames = 300, .primed = true}},
                 10 * MS,
                 300,
                 1000,
                 1,
                 {0}},
        TickCase{"APausedStreamShortOfWhatIsDueHoldsNothing",
                 {{.frames = 300, .primed = true, .corked = true}},
                 10 * MS,
                 480,
                 std::nullopt,
                 1,
                 {300}},
        TickCase{"AStreamSilentForASecondHasStopped",
                 {{.frames = 300, .primed = true, .last_arrival = 0}},
                 1010 * MS,
                 48480,
                 std::nullopt,
                 1,
                 {300}},
        TickCase{"AnEndedStreamIsMixedOutAsItIsAndGoes",
                 {{.frames = 300, .ended = true}},
                 10 * MS,
                 480,
                 1000,
                 0},
        TickCase{"AnEndedStreamNotAdmittedGivesNothing",
                 {{.frames = 300, .admitted = false, .ended = true}},
                 10 * MS,
                 480,
                 std::nullopt,
                 1,
                 {300}},
        TickCase{"StreamsRunningAheadTakeTheClockAlong",
                 {{.frames = 3000, .primed = true}},
                 10 * MS,
                 2040,
                 1000,
                 1,
                 {960}},
        TickCase{"TheLeastFilledPlayingStreamSetsThePace",
                 {{.frames = 3000, .primed = true}, {.frames = 1500, .primed = true}},
                 10 * MS,
                 540,
                 2000,
                 2,
                 {2460, 960}},
        TickCase{"AHoleInARecordingIsMixedAsSilenceInItsPlace",
                 {{.frames = 1200}, {.frames = 240, .hole_frames = 240, .frames_after_hole = 720}},
                 10 * MS,
                 480,
                 2000,
                 2,
                 {720, 720},
                 1000},
        TickCase{"TheMixIsClampedAbove",
                 {{.frames = 1200, .value = 30000}, {.frames = 1200, .value = 30000}},
                 10 * MS,
                 480,
                 32767,
                 2},
        TickCase{"TheMixIsClampedBelow",
                 {{.frames = 1200, .value = -30000}, {.frames = 1200, .value = -30000}},
                 10 * MS,
                 480,
                 -32768,
                 2},
        TickCase{"AfterAStallTheClockCatchesUpByTheBacklogAtMost",
                 {},
                 5000 * MS,
                 BACKLOG_FRAMES,
                 std::nullopt,
                 0}),
    tick_case_name);

// A stream that holds the clock back is caught up from what arrived by the next tick.
TEST(Mixer, TheNextTickCatchesUpWhatAStreamHeldBack) {
  Mixer mixer;
  PacketQueue queue;
  mixer.start(0);
  StreamAudio audio;
  audio.admitted = true;
  audio.primed = true;
  audio.pending.assign(300 * CHANNELS, 5);
  audio.last_arrival = 10 * MS;
  mixer.add(7, std::move(audio));
  // 480 frames are due but only 300 are pending, so the packet has 300 and the other 180 stay
  // owed.
  mixer.tick(10 * MS, queue);
  // After the 660 frames taken next, 840 remain. That is below the 960 a stream running ahead
  // keeps, so the second packet's size comes from the clock alone.
  const std::vector<std::int16_t> more(1500 * CHANNELS, 5);
  mixer.deliver(7, more.data(), more.size(), 20 * MS);
  mixer.tick(20 * MS, queue);
  EXPECT_EQ(read_packet(queue)->frames, 300u);
  EXPECT_EQ(read_packet(queue)->frames, 660u);  // 960 due in all, 300 made
}

TEST(StreamAudio, KeepsTheNewestBacklog) {
  Mixer mixer;
  mixer.add(3);
  std::vector<std::int16_t> samples(std::size_t{BACKLOG_FRAMES + 10} * CHANNELS);
  // The remainder keeps each value within 16 bits and makes the samples near the start tell their
  // own index.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(i % 1000);
  mixer.deliver(3, samples.data(), samples.size(), 42);
  const StreamAudio& audio = mixer.streams().at(3);
  EXPECT_EQ(audio.pending.size(), std::size_t{BACKLOG_FRAMES} * CHANNELS);
  // Ten frames too many are cut from the front, and at two channels that is 20 samples, so the
  // oldest one left is number 20.
  EXPECT_EQ(audio.pending.front(), 20);
  EXPECT_EQ(audio.last_arrival, 42u);
}

Packet packet_of(std::uint32_t frames) {
  Packet packet;
  packet.frames = frames;
  packet.flags = AUDCLNT_BUFFERFLAGS_SILENT;
  return packet;
}

TEST(PacketQueue, AnUnreadBacklogLosesItsOldestAndMarksTheGap) {
  PacketQueue queue;
  // The sizes matter: 100000 and 90000 together exceed the backlog, while 90000 and 480 fit.
  queue.push(packet_of(100000));
  queue.push(packet_of(90000));  // beyond the backlog: the first goes
  queue.push(packet_of(480));
  const auto first = read_packet(queue);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->frames, 90000u);
  EXPECT_EQ(first->flags, AUDCLNT_BUFFERFLAGS_SILENT);
  const auto next = read_packet(queue);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->frames, 480u);
  // The flags are compared whole, so the gap mark must be added to the silent flag and not replace
  // it.
  EXPECT_EQ(next->flags, AUDCLNT_BUFFERFLAGS_SILENT | AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY);
}

TEST(PacketQueue, TheHeldPacketIsNeverDropped) {
  PacketQueue queue;
  queue.push(packet_of(100000));
  const std::byte* data = nullptr;
  std::uint32_t frames = 0, flags = 0;
  // The position and time outputs may be null. The packet stays held from here until
  // `release_buffer`.
  ASSERT_EQ(queue.get_buffer(&data, &frames, &flags, nullptr, nullptr, 0), S_OK);
  queue.push(packet_of(90000));
  // A second get before the release is refused, even with another packet pushed in between.
  EXPECT_EQ(queue.get_buffer(&data, &frames, &flags, nullptr, nullptr, 0), AUDCLNT_E_OUT_OF_ORDER);
  EXPECT_EQ(queue.release_buffer(100000), S_OK);
  // Starts at 1 so that the zero expected below must have been written by the call.
  std::uint32_t size = 1;
  EXPECT_EQ(queue.next_packet_size(&size), S_OK);
  // Zero means nothing is waiting: with the held packet kept, the newly pushed 90000 frames were
  // the ones given up.
  EXPECT_EQ(size, 0u);
}

TEST(PacketQueue, ALostCaptureFailsEveryCallWithItsDescription) {
  PacketQueue queue;
  // Queued before the loss, to show that a packet still waiting does not hide the failure.
  queue.push(packet_of(480));
  queue.lose("Connection terminated");
  std::uint32_t frames = 0;
  EXPECT_EQ(queue.next_packet_size(&frames), AUDCLNT_E_DEVICE_INVALIDATED);
  // Read straight after the failing call, which is what leaves the description to be taken.
  EXPECT_EQ(take_error_description(), "Connection terminated");
  EXPECT_EQ(queue.lost_status(), AUDCLNT_E_DEVICE_INVALIDATED);
  EXPECT_TRUE(queue.lost());
}

}  // namespace
}  // namespace parlune::process_loopback::detail
