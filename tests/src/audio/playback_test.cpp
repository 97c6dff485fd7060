// The playback worker on scripted outputs: what a push refuses, the twelve output formats,
// the gain with its soft clip, channel duplication, the 5 s ring, silence, stream errors.
#include <gtest/gtest.h>

#include <cmath>

#include "parlune/audio/detail/playback_state.hpp"
#include "parlune/audio/workers.hpp"
#include "support/scripted_devices.hpp"

namespace parlune::audio {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using audio_device::ErrorKind;
using audio_device::make_error;
using audio_device::Operation;
using detail::output_sample_from_float;
using detail::output_silence;

// Writes each sample low byte first, the order a push expects. Masking after the shift keeps the
// sign bits of a negative sample out of the high byte: -32768 (0x8000) becomes 00 80.
std::vector<std::uint8_t> pcm16_bytes(const std::vector<std::int16_t>& samples) {
  std::vector<std::uint8_t> bytes;
  for (auto s : samples) {
    bytes.push_back(static_cast<std::uint8_t>(s & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>((s >> 8) & 0xFF));
  }
  return bytes;
}

TEST(OutputConversion, EachFormatsValueAndSilence) {
  using enum SampleFormat;
  EXPECT_EQ(output_sample_from_float<i8>(1.0f), 127);
  EXPECT_EQ(output_sample_from_float<i8>(-1.0f), -128);
  // A half is scaled by 128, not 127, and gives 64. With the same scale 1.0 would give 128, which
  // does not fit, so full scale is held at 127.
  EXPECT_EQ(output_sample_from_float<i8>(0.5f), 64);
  EXPECT_EQ(output_sample_from_float<i16>(1.0f), 32767);
  EXPECT_EQ(output_sample_from_float<i16>(-1.0f), -32768);
  // -0.99999 times 32768 is about -32767.67. Dropping the fraction gives -32767, where rounding to
  // nearest would give -32768.
  EXPECT_EQ(output_sample_from_float<i16>(-0.99999f), -32767);  // truncated toward zero
  // Full scale stays the largest positive 24-bit value instead of wrapping.
  EXPECT_EQ(output_sample_from_float<i24>(1.0f), 8388607);
  EXPECT_EQ(output_sample_from_float<i24>(-1.0f), -8388608);
  // Unsigned formats are shifted up by half their range, so -1 lands on 0 and full scale on the
  // top value, 2^24 - 1 here.
  EXPECT_EQ(output_sample_from_float<u24>(1.0f), 16777215u);
  EXPECT_EQ(output_sample_from_float<u24>(-1.0f), 0u);
  EXPECT_EQ(output_sample_from_float<i32>(1.0f), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(output_sample_from_float<i32>(-1.0f), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(output_sample_from_float<i64>(1.0f), std::numeric_limits<std::int64_t>::max());
  // Half of 2^63 is a power of two and so exact in a float, which lets this be an exact comparison
  // although a float cannot hold every 64-bit value.
  EXPECT_EQ(output_sample_from_float<i64>(0.5f), std::int64_t{1} << 62);
  EXPECT_EQ(output_sample_from_float<u8>(0.0f), 128);
  EXPECT_EQ(output_sample_from_float<u8>(1.0f), 255);
  EXPECT_EQ(output_sample_from_float<u16>(-1.0f), 0);
  EXPECT_EQ(output_sample_from_float<u32>(0.0f), 0x80000000u);
  EXPECT_EQ(output_sample_from_float<u64>(-1.0f), 0u);
  EXPECT_EQ(output_sample_from_float<f32>(0.25f), 0.25f);
  EXPECT_EQ(output_sample_from_float<f64>(0.25f), 0.25);
  // Converting NaN straight to an integer is undefined in C++, so it has to be mapped on purpose.
  // It becomes the format's silence: 0 when signed, the midpoint when unsigned.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(output_sample_from_float<i16>(nan), 0);
  EXPECT_EQ(output_sample_from_float<u8>(nan), 128);
  // Silence in an unsigned format is the middle of its range, not zero: 2^7, 2^15, 2^23 and 2^63
  // in these checks. A zero there would be full negative deflection.
  EXPECT_EQ(output_silence<u8>(), 128);
  EXPECT_EQ(output_silence<u16>(), 32768);
  EXPECT_EQ(output_silence<u24>(), 8388608u);
  EXPECT_EQ(output_silence<u64>(), 0x8000000000000000u);
  EXPECT_EQ(output_silence<f64>(), 0.0);
}

// The gain is a linear factor here, not decibels. At or below 1 the result is the plain product;
// above 1 the product could leave the range, so it is bent to stay within full scale.
TEST(PlaybackGain, LinearUpToUnityThenSoftClipped) {
  EXPECT_EQ(detail::apply_playback_gain(0.5f, 1.0f), 0.5f);
  EXPECT_FLOAT_EQ(detail::apply_playback_gain(1.0f, 0.0630957f), 0.0630957f);
  EXPECT_EQ(detail::apply_playback_gain(1.0f, 3.981072f), 1.0f);
  // The plain product would be about 1.99. The curve brings it to about 0.964, still below full
  // scale, so loud samples keep their order instead of flattening at 1.
  EXPECT_NEAR(detail::apply_playback_gain(0.5f, 3.981072f), 0.964f, 0.001f);
  EXPECT_EQ(
      output_sample_from_float<SampleFormat::i16>(detail::apply_playback_gain(1.0f, 3.981072f)),
      32767);
  // The two signs use different divisors so that both extremes reach exactly full scale: negatives
  // are divided by 32768, the others by 32767. That is why 16384 gives 0.500015 but -16384 gives
  // exactly -0.5.
  EXPECT_EQ(detail::playback_sample_to_float(-32768), -1.0f);
  EXPECT_EQ(detail::playback_sample_to_float(32767), 1.0f);
  EXPECT_FLOAT_EQ(detail::playback_sample_to_float(16384), 0.500015f);
  EXPECT_EQ(detail::playback_sample_to_float(-16384), -0.5f);
}

// A playback worker on a scripted output.
struct OutputRig {
  std::shared_ptr<ScriptedHost> host = std::make_shared<ScriptedHost>();

  // The endpoint is added as "spk" but selected as "wasapi:spk", the prefixed form that the
  // worker's device ids take. Making it the default lets a start without an id find it.
  explicit OutputRig(StreamFormat format = {48000, 2, SampleFormat::f32, {}}) {
    host->add_endpoint(output_endpoint("spk", "Speakers", format));
    host->set_default_output("wasapi:spk");
  }
  std::expected<PlaybackWorker, std::string> start(float volume_db = 0.0f) {
    return start_playback_worker(std::nullopt, volume_db, {WORKER_START_TIMEOUT, host});
  }
};

TEST(Playback, PushRefusesBadLengthsAndAFullQueueWithoutWaiting) {
  OutputRig rig;
  auto worker = rig.start();
  ASSERT_TRUE(worker) << worker.error();
  auto stream = rig.host->wait_for_stream();
  // Empty, odd and oversized chunks are refused. 192002 is even, so it fails for its size alone;
  // 192000 bytes, 96000 samples, is the largest chunk accepted below.
  for (std::size_t n : {0u, 1u, 3u, 192002u}) {
    auto pushed = push_playback_chunk(*worker, std::vector<std::uint8_t>(n));
    ASSERT_FALSE(pushed) << n;
    EXPECT_EQ(pushed.error(), "Invalid playback PCM16 chunk");
  }
  EXPECT_TRUE(push_playback_chunk(*worker, std::vector<std::uint8_t>(2)));
  EXPECT_TRUE(push_playback_chunk(*worker, std::vector<std::uint8_t>(192000)));
  // Two chunks are already waiting, so counting starts at 2 and ends with 24 queued. The four
  // refused pushes took no place, or the queue would fill sooner.
  for (int i = 2; i < 24; ++i)
    EXPECT_TRUE(push_playback_chunk(*worker, std::vector<std::uint8_t>(2)));
  auto full = push_playback_chunk(*worker, std::vector<std::uint8_t>(2));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), "Audio playback queue is full");
  // Pulling output runs the device callback, which takes chunks off the queue. Nothing else has
  // done so until now, which is why the queue could be filled exactly and why one more push then
  // succeeds.
  ASSERT_TRUE(stream->pull_output<float>(2));
  EXPECT_TRUE(push_playback_chunk(*worker, std::vector<std::uint8_t>(2)));
  EXPECT_TRUE(join_playback_worker(std::move(*worker)));
}

TEST(Playback, EveryFormatPlaysTheSameValueOnEachChannelAtTheGain) {
  using enum SampleFormat;
  // The twelve linear formats; DSD is left out because a start refuses it. A fresh rig for each
  // keeps one format's queued audio from reaching the next.
  for (SampleFormat format : {i8, i16, i24, i32, i64, u8, u16, u24, u32, u64, f32, f64}) {
    // At equal rates the resampler passes samples through, one behind.
    OutputRig rig({24000, 3, format, {}});
    auto worker = rig.start(12.0f);
    ASSERT_TRUE(worker) << worker.error();
    auto stream = rig.host->wait_for_stream();
    ASSERT_TRUE(push_playback_chunk(*worker, pcm16_bytes({32767, 16384, -32768, 0, 0})));
    audio_device::visit_linear_format(format, [&]<SampleFormat F>(audio_device::FormatTag<F>) {
      // Eight frames: four samples out of the ring, then silence; the last frame is cut short.
      auto buffer = stream->pull_output<audio_device::SampleType<F>>(23);
      // This lambda returns a value, and the ASSERT macros of GoogleTest only work in functions
      // returning void. Hence the EXPECT with an early return.
      EXPECT_TRUE(buffer);
      if (!buffer) return 0;
      const float g = playback_gain(12.0f);
      // Full scale keeps its value under the +12 dB gain, and only the half-scale sample is bent
      // by the soft clip. It is divided by 32767 as the worker does for positive samples.
      const float expected[] = {1.0f, detail::apply_playback_gain(16384 / 32767.0f, g), -1.0f,
                                0.0f};
      for (std::size_t i = 0; i < buffer->size(); ++i) {
        // With three channels, i / 3 is the frame: values 0 to 2 belong to frame 0, and values 21
        // and 22 to the incomplete frame 7. From frame 4 on the ring is empty, so silence is
        // expected.
        const float y = i / 3 < 4 ? expected[i / 3] : 0.0f;
        EXPECT_EQ((*buffer)[i], output_sample_from_float<F>(y))
            << sample_format_name(F) << " sample " << i;
      }
      return 0;
    });
    ASSERT_TRUE(join_playback_worker(std::move(*worker)));
  }
}

TEST(Playback, TheRingKeepsTheNewestFiveSecondsAtTheDeviceRate) {
  auto [sender, receiver] = async::make_bounded_queue<PlaybackChunk>(PLAYBACK_QUEUE_CAPACITY);
  // The state is built without a device or a thread, so each feed happens exactly when the test
  // calls it and the ring can be examined in between.
  auto state = detail::new_playback_state(48000, 2, std::make_shared<std::atomic<float>>(1.0f),
                                          std::make_shared<std::atomic<bool>>(false),
                                          std::move(receiver), {});
  ASSERT_TRUE(sender.try_send(PlaybackChunk(96000, 1000)));
  detail::feed_playback_buffer(state);
  // 96000 samples at 24 kHz are four seconds, or 192000 at 48 kHz. The ring holds mono samples, so
  // the two channels do not double this. The tolerance covers what the resampler holds back.
  EXPECT_NEAR(static_cast<double>(state.ring.size()), 192000.0, 2.0);
  // Each of these adds 96000 samples at the device rate. 192000 + 96000 + 96000 is 384000 against
  // a limit of 240000, so about 48000 of the first chunk's samples remain at the front.
  ASSERT_TRUE(sender.try_send(PlaybackChunk(48000, 2000)));
  ASSERT_TRUE(sender.try_send(PlaybackChunk(48000, 3000)));
  detail::feed_playback_buffer(state);
  ASSERT_EQ(state.ring.size(), 240000u);
  // The oldest second went: the first chunk's last three seconds lead.
  EXPECT_FLOAT_EQ(state.ring.front(), detail::playback_sample_to_float(1000));
  EXPECT_FLOAT_EQ(state.ring.back(), detail::playback_sample_to_float(3000));
  // At a low device rate two full chunks overflow the ring by more than the older one's half.
  auto [sender2, receiver2] = async::make_bounded_queue<PlaybackChunk>(PLAYBACK_QUEUE_CAPACITY);
  auto small = detail::new_playback_state(8000, 1, std::make_shared<std::atomic<float>>(1.0f),
                                          std::make_shared<std::atomic<bool>>(false),
                                          std::move(receiver2), {});
  ASSERT_TRUE(sender2.try_send(PlaybackChunk(96000, 1000)));
  ASSERT_TRUE(sender2.try_send(PlaybackChunk(96000, 2000)));
  detail::feed_playback_buffer(small);
  // Each chunk becomes about 32000 samples at 8 kHz, 64000 together. The limit is 5 times 8000, so
  // about 24000 of the older chunk must go.
  ASSERT_EQ(small.ring.size(), 40000u);
  EXPECT_FLOAT_EQ(small.ring.back(), detail::playback_sample_to_float(2000));
}

TEST(Playback, StoppedCallbackWritesSilenceAndLeavesTheQueue) {
  OutputRig rig({48000, 1, SampleFormat::u8, {}});
  auto worker = rig.start();
  ASSERT_TRUE(worker);
  auto stream = rig.host->wait_for_stream();
  // The samples are far from zero so that playing them would be told apart from silence.
  ASSERT_TRUE(push_playback_chunk(*worker, pcm16_bytes({20000, 20000})));
  // The error callback sets the stop flag: silence from then on, the queue untouched.
  ASSERT_TRUE(stream->raise_error(ErrorKind::device_not_available));
  auto silent = stream->pull_output<std::uint8_t>(8, 7);
  // The worker may already have closed the stream after the error, and then there is no buffer to
  // check. Either outcome is allowed; only a buffer with sound in it would fail.
  if (silent) {
    EXPECT_EQ(*silent, std::vector<std::uint8_t>(8, 128));
  }
  const std::string failed =
      "Audio output failed: The requested device is no longer available. For example, it has been "
      "unplugged.";
  // The chunk itself is valid and the queue has room, so the refusal comes from the recorded
  // stream error. The join below reports the same text again.
  auto pushed = push_playback_chunk(*worker, pcm16_bytes({1}));
  ASSERT_FALSE(pushed);
  EXPECT_EQ(pushed.error(), failed);
  EXPECT_TRUE(stream->wait_closed(5s));
  auto joined = join_playback_worker(std::move(*worker));
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error(), failed);
}

// Destroying the handle without a join must be enough to end playback. The inner scope destroys
// it, and the closed stream shows that the worker let go of the device.
TEST(Playback, AReleasedHandleClosesTheQueueAndTheWorkerEnds) {
  OutputRig rig;
  auto worker = rig.start();
  ASSERT_TRUE(worker);
  auto stream = rig.host->wait_for_stream();
  { auto released = std::move(*worker); }
  EXPECT_TRUE(stream->wait_closed(5s));
}

TEST(Playback, StartFailuresCarryTheirMessages) {
  struct Case {
    std::function<void(ScriptedHost&)> script;
    std::optional<std::string> id;
    std::string message;
  };
  const Case cases[] = {
      {[](ScriptedHost&) {}, std::nullopt, "No default audio output is available"},
      {[](ScriptedHost&) {}, "wasapi:spk",
       "Selected output device is no longer available: wasapi:spk"},
      {[](ScriptedHost& h) {
         h.add_endpoint(output_endpoint("spk", "S", {48000, 2, SampleFormat::dsd_u8, {}}));
       },
       "wasapi:spk", "Unsupported output sample format: dsdu8"},
      {[](ScriptedHost& h) {
         auto spec = output_endpoint("spk", "S");
         // Both queries fail with different errors, and the expected text carries the second one.
         // A failed default format therefore leads to the supported formats before the start gives
         // up.
         spec.default_format = std::unexpected(
             make_error(Operation::default_format, ErrorKind::device_not_available));
         spec.supported_formats = std::unexpected(
             make_error(Operation::supported_formats, ErrorKind::backend_specific, "E_FAIL"));
         h.add_endpoint(spec);
       },
       "wasapi:spk",
       "Could not query audio output formats: A backend-specific error has occurred: E_FAIL"},
      {[](ScriptedHost& h) {
         auto spec = output_endpoint("spk", "S");
         spec.build_error = make_error(Operation::build_stream, ErrorKind::stream_id_overflow);
         h.add_endpoint(spec);
       },
       "wasapi:spk", "Could not open audio output: Adding a new stream ID would cause an overflow"},
      {[](ScriptedHost& h) {
         auto spec = output_endpoint("spk", "S");
         spec.play_error = make_error(Operation::play_stream, ErrorKind::backend_specific, "busy");
         h.add_endpoint(spec);
       },
       "wasapi:spk", "Could not start audio output: A backend-specific error has occurred: busy"},
  };
  for (const auto& c : cases) {
    auto host = std::make_shared<ScriptedHost>();
    c.script(*host);
    // The host is scripted before the start because these failures all arise while the worker
    // opens its device. They come back as the start's own result, leaving no worker to join.
    auto worker = start_playback_worker(c.id, 0.0f, {WORKER_START_TIMEOUT, host});
    ASSERT_FALSE(worker) << c.message;
    EXPECT_EQ(worker.error(), c.message);
  }
}

}  // namespace
}  // namespace parlune::audio
