// Capture pipeline: downmix, PCM16 conversion, levels and their timing, chunking, the final short
// chunk, and dropping (never waiting) on a full or closed queue.
#include "parlune/audio_processing/capture_pipeline.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

#include "parlune/audio_processing/detail/capture_conversions.hpp"
#include "parlune/common/async/queue.hpp"
#include "parlune/noise/testing/scripted_suppressor.hpp"

namespace parlune::audio_processing {
namespace {

using detail::capture_level;
using detail::float_to_pcm16;

using std::chrono::milliseconds;
using TimePoint = std::chrono::steady_clock::time_point;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

// A pipeline with a pass-through suppressor that calls every frame speech, a clock the test
// moves, and the receiving ends of both queues.
struct Capture {
  // Shared with the clock function inside the pipeline, so a test moves time by assigning through
  // this pointer, even after the Capture itself has been moved.
  std::shared_ptr<TimePoint> now;
  async::Receiver<AudioChunk> chunks;
  async::Receiver<InputLevel> levels;
  CapturePipeline pipeline;

  // Builds the queues first, hands their sending ends to the pipeline and keeps the receiving
  // ends. The pipeline then holds the only senders, so destroying it closes both queues.
  static Capture make(std::uint32_t device_rate) {
    auto [chunk_tx, chunk_rx] = async::make_bounded_queue<AudioChunk>(AUDIO_CHUNK_QUEUE_CAPACITY);
    auto [level_tx, level_rx] = async::make_unbounded_queue<InputLevel>();
    auto now = std::make_shared<TimePoint>(TimePoint{} + std::chrono::hours(1));
    CapturePipelineOptions options{
        .suppressor = noise::testing::new_scripted_suppressor([](std::size_t) { return 1.0f; }),
        .clock = [now] { return *now; },
    };
    return Capture{now, std::move(chunk_rx), std::move(level_rx),
                   new_capture_pipeline(device_rate, std::move(chunk_tx), std::move(level_tx),
                                        std::move(options))};
  }

  // Drains what is queued without waiting. An empty queue and a closed one both end the loop, so
  // tests that care which it was call try_receive themselves.
  std::vector<AudioChunk> take_chunks() {
    std::vector<AudioChunk> out;
    while (auto chunk = chunks.try_receive()) out.push_back(std::move(*chunk));
    return out;
  }
  std::vector<InputLevel> take_levels() {
    std::vector<InputLevel> out;
    while (auto level = levels.try_receive()) out.push_back(*level);
    return out;
  }
};

// A 440 Hz tone. The offset is the index of the first frame in a longer signal, so a second call
// with offset set to the frames already produced continues the phase without a jump.
std::vector<float> sine(std::size_t frames, std::uint32_t rate, float amplitude = 0.3f,
                        std::size_t offset = 0) {
  std::vector<float> s(frames);
  for (std::size_t i = 0; i < frames; ++i)
    s[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 *
                                                   static_cast<double>(i + offset) / rate));
  return s;
}

std::vector<float> interleave(const std::vector<float>& mono, std::size_t channels) {
  std::vector<float> out;
  out.reserve(mono.size() * channels);
  for (float s : mono)
    for (std::size_t c = 0; c < channels; ++c) out.push_back(s);
  return out;
}

// Pushes `input` (interleaved, `channels`) in blocks of `block` frames.
void push_blocks(Capture& capture, const std::vector<float>& input, std::uint16_t channels,
                 std::size_t block) {
  // The step counts floats, not frames: 441 stereo frames are 882 floats. The last block is cut to
  // what is left, and an empty input pushes nothing.
  const std::size_t step = block * channels;
  for (std::size_t i = 0; i < input.size(); i += step)
    push_capture_samples(capture.pipeline,
                         std::span(input).subspan(i, std::min(step, input.size() - i)), channels);
}

std::size_t total_samples(const std::vector<AudioChunk>& chunks) {
  std::size_t n = 0;
  for (const auto& c : chunks) n += c.size();
  return n;
}

TEST(Downmix, WeightsByChannelCount) {
  struct Case {
    std::uint16_t channels;
    std::vector<float> input;
    std::vector<float> mono;
  };
  // Two channels are averaged. From three up the weights are 0.3, 0.3, 0.4 and then 0.15 for each
  // further channel, divided by their sum: with four channels a lone 1.0 in the last gives 0.15 /
  // 1.15, about 0.13. Zero channels count as mono. A frame whose sum is not finite becomes 0 as a
  // whole, so NaN with 0.5 gives 0 and not 0.25, and finite results are clamped to -1 to 1.
  const Case cases[] = {
      {0, {0.1f, 0.2f}, {0.1f, 0.2f}},
      {1, {0.1f, -0.2f}, {0.1f, -0.2f}},
      {2, {0.2f, 0.4f, 1.0f, -1.0f, 0.5f}, {0.3f, 0.0f}},  // a trailing partial frame is ignored
      {2, {1, 1, 1, 1, 1, 1, 1}, {1.0f, 1.0f, 1.0f}},
      {3, {1.0f, 0.0f, 0.5f}, {(0.3f * 1.0f + 0.3f * 0.0f + 0.4f * 0.5f) / 1.0f}},
      {4, {0.0f, 0.0f, 0.0f, 1.0f}, {0.15f / 1.15f}},
      {5, {0.0f, 0.0f, 1.0f, 0.0f, 0.0f}, {0.4f / 1.3f}},
      {8, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.5f}, {0.15f / 1.75f}},
      {2, {0.9f, 0.9f, -3.0f, -3.0f}, {0.9f, -1.0f}},
      {2, {NaN, 0.5f, INF, 0.0f}, {0.0f, 0.0f}},
      {1, {4.0f, -INF}, {1.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " channels, " << c.input.size() << " floats");
    const auto mono = downmix_to_mono(c.input, c.channels);
    ASSERT_EQ(mono.size(), c.mono.size());
    for (std::size_t i = 0; i < mono.size(); ++i) EXPECT_NEAR(mono[i], c.mono[i], 1e-6f) << i;
  }
}

TEST(Downmix, EqualChannelsKeepTheirValue) {
  // The weights and their sum are rounded floats, so dividing one by the other could land just
  // above 1.0; the upper bound here is strict for that reason.
  for (std::uint16_t channels = 1; channels <= 8; ++channels) {
    SCOPED_TRACE(channels);
    const auto mono = downmix_to_mono(std::vector<float>(channels, 1.0f), channels);
    ASSERT_EQ(mono.size(), 1u);
    EXPECT_NEAR(mono[0], 1.0f, 1e-7f);
    EXPECT_LE(mono[0], 1.0f);
  }
  // Five floats do not fill one frame of six channels, so there is no output.
  EXPECT_TRUE(downmix_to_mono(std::vector<float>(5, 1.0f), 6).empty());
}

TEST(Pcm16, RoundsHalvesAwayFromZeroAndClamps) {
  struct Case {
    float in;
    std::int16_t out;
  };
  // The scale is 32767, so 0.5 becomes 16383.5 and rounds away from zero to 16384. Values at or
  // below -1.0 give -32768, which scaling alone would never reach. Infinities become 0 instead of
  // being clamped, so the finite check has to come before the range check.
  const Case cases[] = {
      {1.0f, 32767},
      {-1.0f, -32768},
      {0.5f, 16384},
      {-0.5f, -16384},
      {0.0f, 0},
      {2.0f, 32767},
      {-1.0000001f, -32768},
      {-0.99999f, -32767},
      {NaN, 0},
      {INF, 0},
      {-INF, 0},
      {1.0f / 32767.0f, 1},
      {0.49f / 32767.0f, 0},
      {-1.5f / 32767.0f, -2},
  };
  for (const Case& c : cases) EXPECT_EQ(float_to_pcm16(c.in), c.out) << c.in;
}

// The conversion rounds without a library call; around every half step of the scale it must
// agree with std::round, the floats just under a half included.
TEST(Pcm16, AgreesWithRoundAroundEveryHalfStep) {
  std::size_t checked = 0;
  // Covers the 65535 half steps from -32767.5 to 32766.5.
  for (int k = -32768; k < 32767; ++k) {
    float f = (static_cast<float>(k) + 0.5f) / PCM16_SCALE;
    // Steps back four floats, so the nine values tried next are the half step itself and its four
    // nearest neighbours on either side.
    for (int back = 0; back < 4; ++back) f = std::nextafter(f, -2.0f);
    for (int step = 0; step < 9; ++step, f = std::nextafter(f, 2.0f), ++checked) {
      // Outside this range the conversion clamps, and plain rounding would disagree: -1.0 gives
      // -32768, not -32767. The loop header still counts skipped values, so the total below stays
      // exact.
      if (f <= -1.0f || f > 1.0f) continue;
      const auto expected = static_cast<std::int16_t>(std::round(f * PCM16_SCALE));
      if (float_to_pcm16(f) != expected) {
        ADD_FAILURE() << "at " << f << ": " << float_to_pcm16(f) << " instead of " << expected;
        // One mismatch is enough; going on could print hundreds of thousands of failures.
        return;
      }
    }
  }
  EXPECT_EQ(checked, 65535u * 9u);
  EXPECT_EQ(float_to_pcm16(-0.0f), 0);
}

TEST(Level, DecibelScaleFromMinus60ToFullScale) {
  struct Case {
    std::vector<float> samples;
    float level;
    float tolerance;
  };
  // The level is (20 log10(RMS) + 60) / 60, held between 0 and 1: an RMS of 0.0316 is -30 dB and
  // gives 0.5. Non-finite samples count as zeros but stay in the sample count, so 0.1, NaN, -0.1,
  // INF has a mean square of 0.02 / 4 and an RMS of 0.0707, about -23 dB or 0.617. Leaving them
  // out would give 0.667.
  const Case cases[] = {
      {{}, 0.0f, 0.0f},
      {{0.000001f, -0.000001f}, 0.0f, 0.0f},
      {{0.001f, -0.001f}, 0.0f, 1e-6f},
      {{1.0f, -1.0f}, 1.0f, 0.0f},
      {{0.0316227766f, -0.0316227766f}, 0.5f, 1e-5f},
      {{0.1f, NaN, -0.1f, INF},
       (20.0f * std::log10(0.1f / std::sqrt(2.0f)) + 60.0f) / 60.0f,
       1e-5f},
      {{0.0001f}, 0.0f, 0.0f},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(capture_level(c.samples), c.level, c.tolerance) << c.samples.size();
}

TEST(CapturePipeline, FortyEightKilohertzBlocksFillAChunkEveryFourthBlock) {
  Capture capture = Capture::make(48000);
  const auto input = sine(480 * 13, 48000);
  std::vector<std::size_t> chunk_after_block;
  for (std::size_t b = 0; b < 13; ++b) {
    push_capture_samples(capture.pipeline, std::span(input).subspan(b * 480, 480), 1);
    // Each 480-frame block is worth 240 samples at 24 kHz, but the first yields none: the device
    // resampler holds back one sample, and 479 do not fill a voice frame of 480. The output
    // therefore runs one frame behind, and the fourth 240 arrives with block 4, which sends a
    // chunk and leaves 0 pending.
    EXPECT_EQ(capture.pipeline.pending.size(), (240 * b) % 960) << "block " << b;
    for (const auto& chunk : capture.take_chunks()) {
      EXPECT_EQ(chunk.size(), CAPTURE_CHUNK_SAMPLES);
      chunk_after_block.push_back(b);
    }
  }
  EXPECT_EQ(chunk_after_block, (std::vector<std::size_t>{4, 8, 12}));
}

TEST(CapturePipeline, WholeCapturesEndWithTheRightLastChunk) {
  struct Case {
    std::uint32_t rate;
    std::uint16_t channels;
    std::size_t frames, block;
    std::vector<std::size_t> chunks;
  };
  // Chunk sizes are in 24 kHz samples: 4840 frames at 48 kHz become 2420, sent as 960, 960 and
  // 500. In the first case 1000 frames are two voice frames and 40 samples over; the total is 500
  // and not 720, so the unfinished frame adds only its own 20 samples.
  const Case cases[] = {
      {48000, 1, 1000, 1000, {500}},  // 500 pending at the end: one short chunk
      {48000, 1, 1920, 480, {960}},   // exactly one chunk, no short one
      {48000, 2, 1920 * 2 + 1000, 441, {960, 960, 500}},
      {48000, 1, 0, 480, {}},  // nothing captured, nothing sent
      {44100, 2, 44100, 441, std::vector<std::size_t>(25, 960)},
      {16000, 1, 16000, 160, std::vector<std::size_t>(25, 960)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.rate << " Hz, " << c.frames << " frames in blocks of " << c.block);
    Capture capture = Capture::make(c.rate);
    push_blocks(capture, interleave(sine(c.frames, c.rate), c.channels), c.channels, c.block);
    // Without this the sample held by the resampler, the unfinished voice frame and the short last
    // chunk would stay in the pipeline.
    finish_capture_pipeline(capture.pipeline);
    std::vector<std::size_t> sizes;
    for (const auto& chunk : capture.take_chunks()) sizes.push_back(chunk.size());
    EXPECT_EQ(sizes, c.chunks);
    EXPECT_TRUE(capture.pipeline.pending.empty());
  }
}

TEST(CapturePipeline, AnyChannelCountGivesTheMonoResult) {
  const auto mono = sine(9600, 48000, 0.25f);
  Capture reference = Capture::make(48000);
  push_blocks(reference, mono, 1, 480);
  finish_capture_pipeline(reference.pipeline);
  const auto want = reference.take_chunks();
  ASSERT_EQ(total_samples(want), 4800u);
  // The same signal on every channel should downmix to itself. Weighting rounds a little
  // differently for each channel count, hence the allowance of two PCM steps.
  for (std::uint16_t channels = 1; channels <= 8; ++channels) {
    SCOPED_TRACE(testing::Message() << channels << " channels");
    Capture capture = Capture::make(48000);
    push_blocks(capture, interleave(mono, channels), channels, 480);
    finish_capture_pipeline(capture.pipeline);
    const auto got = capture.take_chunks();
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i].size(), want[i].size());
      for (std::size_t j = 0; j < got[i].size(); ++j)
        ASSERT_LE(std::abs(got[i][j] - want[i][j]), 2) << i << ":" << j;
    }
  }
}

TEST(CapturePipeline, NonFiniteAndFullScaleInputStayBounded) {
  Capture capture = Capture::make(44100);
  std::vector<float> input = interleave(sine(44100, 44100, 1.0f), 2);
  // Since 97 leaves remainder 1 when divided by 3, the replaced positions cycle through NaN, INF
  // and -INF.
  for (std::size_t i = 0; i < input.size(); i += 97)
    input[i] = (i % 3 == 0) ? NaN : (i % 3 == 1 ? INF : -INF);
  // Each half period is 40 floats, or 20 stereo frames, giving a square wave of about 1.1 kHz. It
  // overwrites the non-finite values placed in this range.
  for (std::size_t i = 20000; i < 40000; ++i)
    input[i] = (i / 40) % 2 ? 1.0f : -1.0f;  // full-scale square
  push_blocks(capture, input, 2, 441);
  finish_capture_pipeline(capture.pipeline);
  const auto chunks = capture.take_chunks();
  EXPECT_EQ(total_samples(chunks), 24000u);
  int peak = 0;
  for (const auto& chunk : chunks)
    for (std::int16_t s : chunk) peak = std::max(peak, std::abs(static_cast<int>(s)));
  // The compressor's largest output is about 0.7222 of full scale; the 24 kHz filter may ring a
  // little.
  EXPECT_GT(peak, 5000);
  // 0.7222 of 32767 is about 23664, which leaves roughly 1300 steps for ringing.
  EXPECT_LT(peak, 25000);
  // NaN fails both comparisons, so it is caught here too.
  for (float level : capture.take_levels()) EXPECT_TRUE(level >= 0.0f && level <= 1.0f);
}

TEST(CapturePipeline, LevelsComeAtMostEvery50Milliseconds) {
  Capture capture = Capture::make(48000);
  const auto input = sine(480 * 12, 48000, 0.5f);
  // Times of successive blocks after creation (ms) and whether each reports a level.
  const std::pair<int, bool> blocks[] = {{0, true},   {10, false}, {49, false},  {50, true},
                                         {99, false}, {120, true}, {150, false}, {169, false},
                                         {170, true}, {400, true}, {401, false}, {451, true}};
  // The interval runs from the last report, not along a fixed 50 ms grid: after the report at 120
  // ms, 150 and 169 are too early and 170 is due. The long gap before 400 ms gives one level, with
  // no catching up.
  const TimePoint start = *capture.now;
  std::size_t b = 0;
  for (auto [at_ms, reports] : blocks) {
    *capture.now = start + milliseconds(at_ms);
    push_capture_samples(capture.pipeline, std::span(input).subspan(480 * b++, 480), 1);
    const auto levels = capture.take_levels();
    EXPECT_EQ(levels.size(), reports ? 1u : 0u) << "block at " << at_ms << " ms";
  }
}

TEST(CapturePipeline, LevelDescribesOnlyTheBlockWhereItFallsDue) {
  const auto loud = sine(480 * 3, 48000, 0.5f);
  // The first block completes no voice frame (479 samples leave the device resampler): level 0.
  Capture first = Capture::make(48000);
  push_capture_samples(first.pipeline, std::span(loud).first(480), 1);
  EXPECT_EQ(first.take_levels(), (std::vector<InputLevel>{0.0f}));

  // A new pipeline, because the first one already holds 479 samples that would count towards its
  // next frame.
  Capture capture = Capture::make(48000);
  push_capture_samples(capture.pipeline, std::span(loud).first(600),
                       1);  // one frame, 119 left over
  const auto levels = capture.take_levels();
  ASSERT_EQ(levels.size(), 1u);
  EXPECT_GT(levels[0], 0.3f);
  // A block too short to finish a frame reports 0, however loud.
  *capture.now += milliseconds(50);
  // The 119 samples left over and these 100 make 219, still short of a frame of 480.
  push_capture_samples(capture.pipeline, std::span(loud).subspan(600, 100), 1);
  EXPECT_EQ(capture.take_levels(), (std::vector<InputLevel>{0.0f}));
  // An empty block still reports when due.
  *capture.now += milliseconds(50);
  push_capture_samples(capture.pipeline, {}, 2);
  EXPECT_EQ(capture.take_levels(), (std::vector<InputLevel>{0.0f}));
  // No level at the end of a capture.
  *capture.now += milliseconds(50);
  finish_capture_pipeline(capture.pipeline);
  EXPECT_TRUE(capture.take_levels().empty());
}

TEST(CapturePipeline, FullChunkQueueDropsUntilTheReaderTakesOne) {
  Capture capture = Capture::make(48000);
  // 70 chunks' worth (2.8 s) with nobody reading: the first 64 queue, the rest are dropped.
  const std::size_t frames = 70 * 1920 + 480;
  // A chunk is 1920 frames at 48 kHz, and the extra 480 make up for the voice frame the pipeline
  // lags behind.
  push_blocks(capture, sine(frames, 48000), 1, 480);
  // A refused chunk is removed from pending as well; otherwise the buffer would grow for as long
  // as nobody reads.
  EXPECT_LT(capture.pipeline.pending.size(), CAPTURE_CHUNK_SAMPLES);
  auto first = capture.chunks.try_receive();
  ASSERT_TRUE(first.has_value());
  // One place is free now: exactly one more chunk gets in.
  push_blocks(capture, sine(3 * 1920, 48000, 0.3f, frames), 1, 480);
  const auto queued = capture.take_chunks();
  // 63 chunks were left after the one taken, and one of the three new ones found room.
  EXPECT_EQ(queued.size(), 64u);
  for (const auto& chunk : queued) EXPECT_EQ(chunk.size(), CAPTURE_CHUNK_SAMPLES);
  // With room again, later audio flows; nothing dropped earlier comes back.
  push_blocks(capture, sine(2 * 1920, 48000, 0.3f, frames + 3 * 1920), 1, 480);
  EXPECT_EQ(capture.take_chunks().size(), 2u);
}

TEST(CapturePipeline, ClosedQueuesDropWithoutFailing) {
  Capture capture = Capture::make(44100);
  { auto gone = std::move(capture.chunks); }
  { auto gone = std::move(capture.levels); }
  EXPECT_TRUE(capture.pipeline.chunk_sender.is_closed());
  EXPECT_TRUE(capture.pipeline.level_sender.is_closed());
  // A closed queue must behave like a full one: the whole second of audio is processed, its chunks
  // are discarded and pending still empties.
  push_blocks(capture, interleave(sine(44100, 44100), 2), 2, 441);
  finish_capture_pipeline(capture.pipeline);
  EXPECT_TRUE(capture.pipeline.pending.empty());
}

TEST(CapturePipeline, DroppingThePipelineClosesBothQueues) {
  Capture capture = Capture::make(48000);
  push_blocks(capture, sine(4800, 48000), 1, 480);
  finish_capture_pipeline(capture.pipeline);
  { CapturePipeline gone = std::move(capture.pipeline); }
  // Items already queued are still delivered after the senders are gone, so both queues are
  // drained before asking whether they are closed.
  capture.take_chunks();
  capture.take_levels();
  EXPECT_EQ(capture.chunks.try_receive().error(), async::TryReceiveError::closed);
  EXPECT_EQ(capture.levels.try_receive().error(), async::TryReceiveError::closed);
}

}  // namespace
}  // namespace parlune::audio_processing
