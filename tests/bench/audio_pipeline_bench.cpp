// Capture pipeline throughput as a real-time factor (seconds of audio per second of CPU), beside
// speexdsp's resampler at quality 5 and soxr at its default quality converting the same stereo
// input to 24 kHz. Each iteration processes one second of audio in 10 ms device blocks. One run
// also sets the pipeline's CPU time against the time spent inside its noise suppressor.
#include <benchmark/benchmark.h>
#include <soxr.h>
#include <speex/speex_resampler.h>
#include <time.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "parlune/audio_processing/capture_pipeline.hpp"
#include "parlune/audio_processing/resampler.hpp"
#include "parlune/audio_processing/voice_processor.hpp"
#include "parlune/common/async/queue.hpp"
#include "parlune/noise/noise_suppressor.hpp"

namespace {

using namespace parlune::audio_processing;

// Measures the capture pipeline, two of its stages alone, and two resampling libraries on the same
// kind of generated input. stereo_second builds one second of audio before the timed loop, and
// each iteration feeds it through in 10 ms blocks, while the processing object lives on across
// iterations like a continuous stream. The throughput benchmarks report through
// set_realtime_factor; the suppressor comparison reads the thread's CPU clock itself and times the
// suppressor from inside the pipeline through a wrapper.
constexpr std::uint16_t CHANNELS = 2;
constexpr std::uint32_t OUT_RATE = STREAM_SAMPLE_RATE;

// One second of interleaved stereo: a voice-like harmonic tone in both channels plus a little
// deterministic noise that differs between them.
std::vector<float> stereo_second(std::uint32_t rate) {
  std::vector<float> s(static_cast<std::size_t>(rate) * CHANNELS);
  std::uint32_t seed = 12345;
  for (std::size_t i = 0; i < rate; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double tone = 0.2 * std::sin(2 * std::numbers::pi * 180 * t) +
                        0.1 * std::sin(2 * std::numbers::pi * 720 * t) +
                        0.05 * std::sin(2 * std::numbers::pi * 2400 * t);
    for (std::size_t c = 0; c < CHANNELS; ++c) {
      // Unsigned arithmetic wraps by definition, and the fixed seed repeats the same sequence on
      // every call. Stepping inside the channel loop is what makes the two channels differ.
      seed = seed * 1664525u + 1013904223u;
      // Dropping the low 8 bits leaves 24, and dividing by 2^24 gives 0 to just under 1, so the
      // noise lies between -0.01 and 0.01. With tones that sum to at most 0.35, samples stay
      // within 0.36 of zero and never clip.
      const double noise = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 0.02;
      s[i * CHANNELS + c] = static_cast<float>(tone + noise);
    }
  }
  return s;
}

void set_realtime_factor(benchmark::State& state) {
  // One iteration stands for one second of audio, so a value of 1.0 per iteration, taken as a
  // rate, is seconds of audio per CPU second: 200 iterations in 0.5 s give 400. A benchmark with a
  // different amount of audio per iteration would need another value.
  state.counters["realtime_factor"] =
      benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_CapturePipeline(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  const auto input = stereo_second(rate);
  // Counts interleaved samples: 48000 / 100 * 2 = 960, and 882 at 44100. The rate must be a
  // multiple of 100, or the last subspan would reach past the end of the input.
  const std::size_t block = static_cast<std::size_t>(rate / 100) * CHANNELS;
  auto [chunk_tx, chunk_rx] =
      parlune::async::make_bounded_queue<AudioChunk>(AUDIO_CHUNK_QUEUE_CAPACITY);
  auto [level_tx, level_rx] = parlune::async::make_unbounded_queue<InputLevel>();
  CapturePipeline pipeline = new_capture_pipeline(rate, std::move(chunk_tx), std::move(level_tx));
  std::size_t samples_out = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < input.size(); i += block)
      push_capture_samples(pipeline, std::span(input).subspan(i, block), CHANNELS);
    while (auto chunk = chunk_rx.try_receive()) samples_out += chunk->size();
    // Both queues are emptied in every iteration, as the unbounded one would otherwise grow for
    // the whole run. The draining counts towards the measured time.
    while (level_rx.try_receive()) {
    }
  }
  benchmark::DoNotOptimize(samples_out);
  set_realtime_factor(state);
}
BENCHMARK(BM_CapturePipeline)->Arg(48000)->Arg(44100)->Unit(benchmark::kMillisecond);

// Counts only the calling thread, so work done on other threads would be missed. 2 s and 500000 ns
// give 2000.5 ms.
double thread_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The platform's suppressor, adding the CPU time of each frame to `spent_ms`.
class TimedSuppressor final : public parlune::noise::NoiseSuppressor {
 public:
  explicit TimedSuppressor(double& spent_ms) : spent_ms_(spent_ms) {}
  parlune::noise::SuppressedFrame process_frame(
      std::span<const float, parlune::noise::FRAME_SAMPLES> frame) override {
    const double started = thread_cpu_ms();
    auto suppressed = inner_->process_frame(frame);
    spent_ms_ += thread_cpu_ms() - started;
    return suppressed;
  }

 private:
  std::unique_ptr<parlune::noise::NoiseSuppressor> inner_ = parlune::noise::new_noise_suppressor();
  // Refers to the caller's total, which has to outlive this object.
  double& spent_ms_;
};

// The whole pipeline on 48 kHz stereo, and within it the suppressor's own share: CPU milliseconds
// per second of audio for both, and their ratio.
void BM_CapturePipelineAgainstItsSuppressor(benchmark::State& state) {
  constexpr std::uint32_t rate = 48000;
  const auto input = stereo_second(rate);
  const std::size_t block = static_cast<std::size_t>(rate / 100) * CHANNELS;
  auto [chunk_tx, chunk_rx] =
      parlune::async::make_bounded_queue<AudioChunk>(AUDIO_CHUNK_QUEUE_CAPACITY);
  auto [level_tx, level_rx] = parlune::async::make_unbounded_queue<InputLevel>();
  // Declared before the options and the pipeline, so it is destroyed after the suppressor that
  // writes to it.
  double suppressor_ms = 0.0;
  CapturePipelineOptions options;
  options.suppressor = std::make_unique<TimedSuppressor>(suppressor_ms);
  CapturePipeline pipeline =
      new_capture_pipeline(rate, std::move(chunk_tx), std::move(level_tx), std::move(options));
  double pipeline_ms = 0.0;
  for (auto _ : state) {
    const double started = thread_cpu_ms();
    for (std::size_t i = 0; i < input.size(); i += block)
      push_capture_samples(pipeline, std::span(input).subspan(i, block), CHANNELS);
    while (chunk_rx.try_receive()) {
    }
    while (level_rx.try_receive()) {
    }
    // Covers pushing and draining, and includes the time that the wrapper adds to suppressor_ms.
    pipeline_ms += thread_cpu_ms() - started;
  }
  // Iterations equal seconds of audio here. 100 iterations with 1500 ms in the pipeline and 1000
  // ms in the suppressor give 15, 10 and a ratio of 1.5.
  const auto seconds = static_cast<double>(state.iterations());
  state.counters["pipeline_cpu_ms_per_s"] = pipeline_ms / seconds;
  state.counters["suppressor_cpu_ms_per_s"] = suppressor_ms / seconds;
  state.counters["pipeline_to_suppressor"] = pipeline_ms / suppressor_ms;
}
BENCHMARK(BM_CapturePipelineAgainstItsSuppressor)->Unit(benchmark::kMillisecond);

// The pipeline's stages alone, at 48 kHz mono, to show where the time goes.
void BM_ResamplerTo24k(benchmark::State& state) {
  // Mixed down before the loop, so that only the resampler is timed.
  const auto input = downmix_to_mono(stereo_second(PROCESSING_SAMPLE_RATE), CHANNELS);
  Resampler resampler = new_resampler(PROCESSING_SAMPLE_RATE, OUT_RATE);
  for (auto _ : state) {
    // 480 mono samples are 10 ms at 48 kHz; the input length must be a multiple of 480 for the
    // last subspan to fit.
    for (std::size_t i = 0; i < input.size(); i += 480)
      benchmark::DoNotOptimize(resample(resampler, std::span(input).subspan(i, 480)));
  }
  set_realtime_factor(state);
}
BENCHMARK(BM_ResamplerTo24k)->Unit(benchmark::kMillisecond);

void BM_VoiceChain(benchmark::State& state) {
  const auto input = downmix_to_mono(stereo_second(PROCESSING_SAMPLE_RATE), CHANNELS);
  // Built once outside the loop, so its set-up cost stays out of the result.
  VoiceProcessor processor = new_voice_processor(PROCESSING_SAMPLE_RATE);
  for (auto _ : state) {
    for (std::size_t i = 0; i < input.size(); i += 480)
      benchmark::DoNotOptimize(push_voice_samples(processor, std::span(input).subspan(i, 480)));
  }
  set_realtime_factor(state);
}
BENCHMARK(BM_VoiceChain)->Unit(benchmark::kMillisecond);

void BM_SpeexdspResamplerQuality5(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  const auto input = stereo_second(rate);
  int error = 0;
  SpeexResamplerState* resampler = speex_resampler_init(CHANNELS, rate, OUT_RATE, 5, &error);
  if (resampler == nullptr) {
    state.SkipWithError("speex_resampler_init failed");
    return;
  }
  const spx_uint32_t block = rate / 100;
  // 10 ms at 24 kHz are 240 frames; the 16 spare ones keep the output room from limiting a call.
  std::vector<float> out(static_cast<std::size_t>(OUT_RATE / 100 + 16) * CHANNELS);
  for (auto _ : state) {
    for (std::size_t i = 0; i < input.size(); i += block * CHANNELS) {
      // speexdsp overwrites both counts with the frames consumed and produced, so they are set
      // again for each block. They count frames per channel, while the loop index counts
      // interleaved samples.
      spx_uint32_t in_frames = block;
      auto out_frames = static_cast<spx_uint32_t>(out.size() / CHANNELS);
      speex_resampler_process_interleaved_float(resampler, input.data() + i, &in_frames, out.data(),
                                                &out_frames);
      benchmark::DoNotOptimize(out.data());
    }
  }
  speex_resampler_destroy(resampler);
  set_realtime_factor(state);
}
BENCHMARK(BM_SpeexdspResamplerQuality5)->Arg(48000)->Arg(44100)->Unit(benchmark::kMillisecond);

void BM_SoxrDefaultQuality(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  const auto input = stereo_second(rate);
  soxr_error_t error = nullptr;
  // The null specifications select soxr's defaults, which include interleaved 32-bit float on both
  // sides; the buffers here rely on that layout.
  soxr_t resampler = soxr_create(rate, OUT_RATE, CHANNELS, &error, nullptr, nullptr, nullptr);
  if (error != nullptr) {
    // A soxr error is a plain C string, so it can serve directly as the skip message.
    state.SkipWithError(error);
    return;
  }
  const std::size_t block = rate / 100;
  // soxr may hold output back and deliver it in bursts, so the spare room is larger than for
  // speexdsp.
  std::vector<float> out(static_cast<std::size_t>(OUT_RATE / 100 + 256) * CHANNELS);
  for (auto _ : state) {
    for (std::size_t i = 0; i < input.size(); i += block * CHANNELS) {
      std::size_t used = 0, produced = 0;
      // Both lengths are frames per channel, hence the division by CHANNELS, while the input
      // offset is in samples.
      soxr_process(resampler, input.data() + i, block, &used, out.data(), out.size() / CHANNELS,
                   &produced);
      benchmark::DoNotOptimize(out.data());
    }
  }
  soxr_delete(resampler);
  set_realtime_factor(state);
}
BENCHMARK(BM_SoxrDefaultQuality)->Arg(48000)->Arg(44100)->Unit(benchmark::kMillisecond);

}  // namespace
