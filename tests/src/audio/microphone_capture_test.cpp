// Microphone capture on scripted endpoints: the twelve input formats, the start failures with
// their messages, blocks delivered while running or after the stop, stream errors and a
// faulting callback.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "parlune/audio/detail/sample_conversion.hpp"
#include "parlune/audio/workers.hpp"
#include "support/scripted_devices.hpp"

namespace parlune::audio {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using audio_device::ErrorKind;
using audio_device::make_error;
using audio_device::Operation;
using detail::input_sample_to_float;

TEST(InputConversion, EachFormatsScaleAndCentre) {
  using enum SampleFormat;
  // Signed formats divide by the size of their lowest value, so i8 gives -128 / 128 = -1 and 64 /
  // 128 = 0.5. The lowest value lands exactly on -1, while the highest stays just below 1 before
  // rounding.
  EXPECT_EQ(input_sample_to_float<i8>(-128), -1.0f);
  EXPECT_EQ(input_sample_to_float<i8>(64), 0.5f);
  EXPECT_EQ(input_sample_to_float<i16>(-32768), -1.0f);
  EXPECT_EQ(input_sample_to_float<i16>(16384), 0.5f);
  EXPECT_EQ(input_sample_to_float<i24>(-8388608), -1.0f);
  EXPECT_EQ(input_sample_to_float<i24>(4194304), 0.5f);
  EXPECT_EQ(input_sample_to_float<i32>(std::numeric_limits<std::int32_t>::min()), -1.0f);
  EXPECT_EQ(input_sample_to_float<i32>(std::numeric_limits<std::int32_t>::max()),
            1.0f);  // rounded to nearest
  EXPECT_EQ(input_sample_to_float<i64>(std::numeric_limits<std::int64_t>::min()), -1.0f);
  // Unsigned formats are centred on half their range first: for u8, 128 is silence and 0 becomes
  // (0 - 128) / 128 = -1.
  EXPECT_EQ(input_sample_to_float<u8>(128), 0.0f);
  EXPECT_EQ(input_sample_to_float<u8>(0), -1.0f);
  EXPECT_EQ(input_sample_to_float<u16>(32768), 0.0f);
  EXPECT_EQ(input_sample_to_float<u16>(0), -1.0f);
  // (65535 - 32768) / 32768 is about 0.999969, written here as a rounded decimal, hence the
  // tolerance.
  EXPECT_NEAR(input_sample_to_float<u16>(65535), 0.999969f, 1e-6f);
  EXPECT_EQ(input_sample_to_float<u24>(8388608), 0.0f);
  EXPECT_EQ(input_sample_to_float<u24>(0), -1.0f);
  EXPECT_EQ(input_sample_to_float<u32>(0x80000000u), 0.0f);
  EXPECT_EQ(input_sample_to_float<u32>(0), -1.0f);
  EXPECT_EQ(input_sample_to_float<u64>(0x8000000000000000u), 0.0f);
  EXPECT_EQ(input_sample_to_float<u64>(0), -1.0f);
  EXPECT_EQ(input_sample_to_float<f32>(0.25f), 0.25f);
  // 1e-50 is smaller than the smallest float above zero, so narrowing yields 0.
  EXPECT_EQ(input_sample_to_float<f64>(1e-50), 0.0f);
  // NaN passes through unchanged. It compares unequal to itself, so EXPECT_EQ could not check it.
  EXPECT_TRUE(std::isnan(input_sample_to_float<f64>(std::numeric_limits<double>::quiet_NaN())));
}

// A capture worker on a scripted microphone, with the test's queues.
struct MicrophoneRig {
  std::shared_ptr<ScriptedHost> host = std::make_shared<ScriptedHost>();
  // A full chunk is 960 samples, so the longest recording here, 12000 samples, makes 13 chunks.
  // The 64 places hold them all, and the tests can read after the join.
  std::pair<async::Sender<AudioChunk>, async::Receiver<AudioChunk>> chunks =
      async::make_bounded_queue<AudioChunk>(64);
  std::pair<async::Sender<InputLevel>, async::Receiver<InputLevel>> levels =
      async::make_unbounded_queue<InputLevel>();

  // Moves both senders into the worker, so a rig can be started once. It also means the rig keeps
  // no sender of its own that would hold the queues open.
  std::expected<CaptureWorker, std::string> start(std::optional<std::string> id = std::nullopt) {
    return start_capture_worker(RealtimeChannel::microphone, std::move(id), std::move(chunks.first),
                                std::move(levels.first), {WORKER_START_TIMEOUT, host});
  }
  // Takes the chunks out as it counts, so call it before queues_closed(), which throws away what
  // is left.
  std::size_t samples_received() {
    std::size_t total = 0;
    while (auto chunk = chunks.second.try_receive()) total += chunk->size();
    return total;
  }
  // Once what they hold is taken.
  bool queues_closed() {
    while (chunks.second.try_receive()) {
    }
    while (levels.second.try_receive()) {
    }
    // Both loops ended on a failed receive, so an error is what is expected here. It tells
    // "closed" from "empty for now", and the answer is meaningful once the worker has finished.
    return chunks.second.try_receive().error() == async::TryReceiveError::closed &&
           levels.second.try_receive().error() == async::TryReceiveError::closed;
  }
};

// A 440 Hz sine at half scale in the format's own values.
template <SampleFormat F>
std::vector<audio_device::SampleType<F>> sine_block(std::size_t frames, std::uint16_t channels) {
  std::vector<audio_device::SampleType<F>> block;
  for (std::size_t i = 0; i < frames; ++i) {
    // The phase assumes 48000 frames a second whatever the stream's rate is. On a 24000 Hz stream
    // the tone is therefore 220 Hz, which doesn't matter where samples are merely counted.
    const float x = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * i / 48000));
    // Frames are interleaved with the same value in every channel, so 4800 frames of stereo make a
    // block of 9600 samples.
    for (std::uint16_t c = 0; c < channels; ++c)
      block.push_back(detail::output_sample_from_float<F>(x));
  }
  return block;
}

TEST(MicrophoneCapture, EveryFormatFeedsThePipeline) {
  using enum SampleFormat;
  for (SampleFormat format : {i8, i16, i24, i32, i64, u8, u16, u24, u32, u64, f32, f64}) {
    // A fresh rig for each format, since starting uses up the senders.
    MicrophoneRig rig;
    rig.host->add_endpoint(input_endpoint("mic", "Mic", {48000, 2, format, {}}));
    rig.host->set_default_input("wasapi:mic");
    auto worker = rig.start();
    ASSERT_TRUE(worker) << worker.error();
    auto stream = rig.host->wait_for_stream();
    ASSERT_TRUE(stream);
    EXPECT_TRUE(stream->playing());
    EXPECT_EQ(stream->config().channels, 2);
    EXPECT_EQ(stream->config().sample_rate, 48000u);
    // Turns the run-time format into a template argument, so that the block is built in the sample
    // type the stream was opened with.
    audio_device::visit_linear_format(format, [&]<SampleFormat F>(audio_device::FormatTag<F>) {
      const auto block = sine_block<F>(4800, 2);
      // Five blocks of 4800 frames are 24000 frames, the half second counted below.
      for (int i = 0; i < 5; ++i) EXPECT_TRUE(stream->deliver_input(std::span(block)));
      return 0;
    });
    // The join must come before the count: the tail of the recording is flushed into the queue
    // while the worker ends.
    ASSERT_TRUE(join_capture_worker(std::move(*worker)));
    EXPECT_TRUE(stream->closed());
    // 0.5 s at 48 kHz: 12000 samples at 24 kHz, flushed to the end.
    EXPECT_NEAR(static_cast<double>(rig.samples_received()), 12000.0, 2.0)
        << sample_format_name(format);
    EXPECT_TRUE(rig.queues_closed());
  }
}

TEST(MicrophoneCapture, StartFailuresCarryTheirMessagesAndCloseTheQueues) {
  // The script prepares the host before the start. An absent id asks for the default microphone, a
  // given one goes through the look-up.
  struct Case {
    std::string name;
    std::function<void(ScriptedHost&)> script;
    std::optional<std::string> id;
    std::string message;
  };
  // Declared outside the table because the "build" script captures it by reference; it has to
  // outlive the cases.
  const auto build_error =
      make_error(Operation::build_stream, ErrorKind::configuration_not_supported);
  const Case cases[] = {
      {"no default", [](ScriptedHost&) {}, std::nullopt, "No default microphone is available"},
      {"gone", [](ScriptedHost& h) { h.add_endpoint(input_endpoint("other", "Other")); },
       "wasapi:mic", "Selected input device is no longer available: wasapi:mic"},
      {"no format",
       [](ScriptedHost& h) {
         // The error of the format query reaches the caller as it is, with no prefix added by the
         // worker.
         auto spec = input_endpoint("mic", "Mic");
         spec.default_format =
             std::unexpected(make_error(Operation::default_format, ErrorKind::invalid_argument));
         spec.supported_formats = std::vector<audio_device::SupportedFormatRange>{};
         h.add_endpoint(spec);
       },
       "wasapi:mic", "Audio input has no supported configuration"},
      {"dsd",
       [](ScriptedHost& h) {
         // The endpoint has a readable format, but DSD is not among the twelve that capture
         // converts, so the start is refused with the format's name.
         h.add_endpoint(input_endpoint("mic", "Mic", {48000, 1, SampleFormat::dsd_u16, {}}));
       },
       "wasapi:mic", "Unsupported input sample format: dsdu16"},
      {"build",
       [&](ScriptedHost& h) {
         auto spec = input_endpoint("mic", "Mic");
         spec.build_error = build_error;
         h.add_endpoint(spec);
       },
       "wasapi:mic",
       "Could not open audio input: The requested stream configuration is not supported by the "
       "device."},
      {"play",
       [](ScriptedHost& h) {
         auto spec = input_endpoint("mic", "Mic");
         // Here the stream has been built and then fails to play. The text for a lost device also
         // differs from the one that queries give for the same error kind.
         spec.play_error = make_error(Operation::play_stream, ErrorKind::device_not_available);
         h.add_endpoint(spec);
       },
       "wasapi:mic",
       "Could not start audio input: the device associated with the stream is no longer available"},
  };
  for (const auto& c : cases) {
    MicrophoneRig rig;
    c.script(*rig.host);
    auto worker = rig.start(c.id);
    ASSERT_FALSE(worker) << c.name;
    EXPECT_EQ(worker.error(), c.message) << c.name;
    // The senders were moved into the failed start, so the queues must close there, or a reader
    // would wait for data that can't come.
    EXPECT_TRUE(rig.queues_closed()) << c.name;
    // Matters most for "play", where a stream already exists and must not be left open. Where none
    // was built, the loop has nothing to check.
    for (const auto& stream : rig.host->streams()) EXPECT_TRUE(stream->closed()) << c.name;
  }
}

TEST(MicrophoneCapture, BlocksAfterTheStopAreDroppedAndTheFlushSendsTheShortChunk) {
  MicrophoneRig rig;
  // Mono at 24 kHz, the rate of the chunks, so input and output counts can be compared directly.
  rig.host->add_endpoint(input_endpoint("mic", "Mic", {24000, 1, SampleFormat::f32, {}}));
  auto worker = rig.start("wasapi:mic");
  ASSERT_TRUE(worker);
  auto stream = rig.host->wait_for_stream();
  const auto block = sine_block<SampleFormat::f32>(1000, 1);
  stream->deliver_input(std::span(block));
  // An error sets the stop flag at once: what arrives later is not captured.
  stream->raise_error(ErrorKind::buffer_xrun);
  // A second error doesn't replace the first: the join below reports the buffer error, not the
  // invalidated stream.
  stream->raise_error(ErrorKind::stream_invalidated);
  stream->deliver_input(std::span(block));
  // The join returns the error, yet what was captured before it stays in the queue and can still
  // be read.
  auto joined = join_capture_worker(std::move(*worker));
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error(), "Audio input failed: Buffer underrun/overrun occurred.");
  // 1000 samples at 24 kHz stay 1000 through 48 kHz and back: one full chunk and a short one.
  std::vector<std::size_t> sizes;
  while (auto chunk = rig.chunks.second.try_receive()) sizes.push_back(chunk->size());
  // Had the second block been captured too, 2000 samples would have given 960, 960 and 80.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{960, 40}));
}

TEST(MicrophoneCapture, AFaultingCallbackIsReportedAtTheJoin) {
  MicrophoneRig rig;
  rig.host->add_endpoint(input_endpoint("mic", "Mic"));
  rig.host->set_default_input("wasapi:mic");
  auto worker = rig.start();
  ASSERT_TRUE(worker);
  auto stream = rig.host->wait_for_stream();
  // A block claiming more samples than a vector can hold: the callback's conversion fails on
  // its allocation, before it reads any sample.
  const std::vector<float> block(16, 0.0f);
  // With a 64-bit size this is 2^62 - 1 floats, about twice what a vector of floats can hold.
  // Dividing by the sample size keeps the byte count from wrapping round.
  std::span<const float> huge(block.data(),
                              std::numeric_limits<std::size_t>::max() / sizeof(float));
  // The failure stays inside the callback: delivery returns normally and no exception reaches the
  // caller.
  EXPECT_TRUE(stream->deliver_input(huge));
  // The stream closes before anyone joins, so the fault alone makes the worker stop. The wait is
  // needed because that happens on its own time.
  EXPECT_TRUE(stream->wait_closed(5s));
  auto joined = join_capture_worker(std::move(*worker));
  ASSERT_FALSE(joined);
  // Just the prefix is compared, since the rest may carry the standard library's own exception
  // text, which varies between implementations.
  EXPECT_TRUE(joined.error().starts_with("Audio capture processing failed: ")) << joined.error();
}

}  // namespace
}  // namespace parlune::audio
