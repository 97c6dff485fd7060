// The capture pipeline's per-block path and its end-of-capture flush.
#include "parlune/audio_processing/capture_pipeline.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "parlune/audio_processing/detail/capture_conversions.hpp"
#include "parlune/audio_processing/detail/sample_math.hpp"

namespace parlune::audio_processing {

using detail::capture_level;
using detail::clamp_unit;
using detail::finite_or_zero;
using detail::float_to_pcm16;
namespace {

// Below this RMS a block counts as silent.
constexpr float LEVEL_SILENCE_RMS = 0.000001f;

// Weights of the first three channels; every further channel weighs DOWNMIX_EXTRA_WEIGHT.
constexpr float DOWNMIX_FRONT_WEIGHT = 0.3f;
constexpr float DOWNMIX_CENTRE_WEIGHT = 0.4f;
constexpr float DOWNMIX_EXTRA_WEIGHT = 0.15f;
constexpr float DOWNMIX_FOUR_CHANNEL_DIVISOR = 1.15f;

// The largest float below 0.5. Added with the sign of x, then truncated, it rounds x half away
// from zero exactly as std::round does wherever the sum keeps a bit below the units (|x| < 2^23):
// a fraction just under one half stays under one, and one of exactly one half reaches it.
constexpr float JUST_BELOW_HALF = 0.49999997f;
static_assert(JUST_BELOW_HALF < 0.5f && JUST_BELOW_HALF + 0x1p-25f == 0.5f);

void append_pcm16(std::vector<std::int16_t>& pending, std::span<const float> samples) {
  const std::size_t at = pending.size();
  pending.resize(at + samples.size());
  std::transform(samples.begin(), samples.end(), pending.begin() + static_cast<std::ptrdiff_t>(at),
                 float_to_pcm16);
}

void offer_chunk(CapturePipeline& pipeline, AudioChunk chunk) {
  // A full or closed queue hands the chunk back; it is dropped here.
  (void)pipeline.chunk_sender.try_send(std::move(chunk));
}

}  // namespace

CapturePipeline new_capture_pipeline(std::uint32_t device_rate,
                                     async::Sender<AudioChunk> chunk_sender,
                                     async::Sender<InputLevel> level_sender,
                                     CapturePipelineOptions options) {
  auto suppressor =
      options.suppressor ? std::move(options.suppressor) : noise::new_noise_suppressor();
  CaptureClock clock =
      options.clock ? std::move(options.clock) : [] { return std::chrono::steady_clock::now(); };
  const auto created = clock();
  CapturePipeline pipeline{
      .voice = new_voice_processor(device_rate, std::move(suppressor)),
      .output_resampler = new_resampler(PROCESSING_SAMPLE_RATE, STREAM_SAMPLE_RATE),
      .pending = {},
      .clock = std::move(clock),
      // In the past, so that the first block may report a level.
      .last_level_time = created - LEVEL_UPDATE_INTERVAL,
      .chunk_sender = std::move(chunk_sender),
      .level_sender = std::move(level_sender),
  };
  pipeline.pending.reserve(2 * CAPTURE_CHUNK_SAMPLES);
  return pipeline;
}

void push_capture_samples(CapturePipeline& pipeline, std::span<const float> samples,
                          std::uint16_t channels) {
  const std::vector<float> mono = downmix_to_mono(samples, channels);
  std::vector<float> processed;
  if (!mono.empty()) {
    const std::vector<float> at_processing_rate = resample(pipeline.voice.resampler, mono);
    processed = push_voice_samples(pipeline.voice, at_processing_rate);
  }

  const auto now = pipeline.clock();
  if (now - pipeline.last_level_time >= LEVEL_UPDATE_INTERVAL) {
    // The level queue is unbounded, so only a closed queue refuses; the value is dropped then.
    (void)pipeline.level_sender.try_send(capture_level(processed));
    pipeline.last_level_time = now;
  }

  append_pcm16(pipeline.pending, resample(pipeline.output_resampler, processed));
  emit_capture_chunks(pipeline);
}

std::size_t emit_capture_chunks(CapturePipeline& pipeline) {
  std::vector<std::int16_t>& pending = pipeline.pending;
  std::size_t start = 0;
  for (; pending.size() - start >= CAPTURE_CHUNK_SAMPLES; start += CAPTURE_CHUNK_SAMPLES) {
    const auto first = pending.begin() + static_cast<std::ptrdiff_t>(start);
    offer_chunk(pipeline, AudioChunk(first, first + CAPTURE_CHUNK_SAMPLES));
  }
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(start));
  return pending.size();
}

void finish_capture_pipeline(CapturePipeline& pipeline) {
  const std::vector<float> tail = finish_voice_processor(pipeline.voice);
  append_pcm16(pipeline.pending, resample(pipeline.output_resampler, tail));
  append_pcm16(pipeline.pending, resample_flush(pipeline.output_resampler));
  if (emit_capture_chunks(pipeline) > 0) {
    offer_chunk(pipeline, std::move(pipeline.pending));
    pipeline.pending = {};
  }
}

std::vector<float> downmix_to_mono(std::span<const float> samples, std::uint16_t channels) {
  const std::size_t c = std::max<std::size_t>(channels, 1);
  const std::size_t frames = samples.size() / c;
  std::vector<float> mono(frames);
  float divisor = 1.0f;
  if (c == 4) divisor = DOWNMIX_FOUR_CHANNEL_DIVISOR;
  if (c >= 5) {
    divisor = DOWNMIX_FOUR_CHANNEL_DIVISOR;
    for (std::size_t k = 4; k < c; ++k) divisor += DOWNMIX_EXTRA_WEIGHT;
  }
  // One loop per kind of mix, so that the mono and stereo ones vectorise.
  const float* s = samples.data();
  if (c == 1) {
    for (std::size_t f = 0; f < frames; ++f) mono[f] = clamp_unit(finite_or_zero(s[f]));
  } else if (c == 2) {
    for (std::size_t f = 0; f < frames; ++f)
      mono[f] = clamp_unit(finite_or_zero((s[2 * f] + s[2 * f + 1]) * 0.5f));
  } else {
    for (std::size_t f = 0; f < frames; ++f, s += c) {
      float sum = DOWNMIX_FRONT_WEIGHT * s[0];
      sum += DOWNMIX_FRONT_WEIGHT * s[1];
      sum += DOWNMIX_CENTRE_WEIGHT * s[2];
      for (std::size_t k = 3; k < c; ++k) sum += DOWNMIX_EXTRA_WEIGHT * s[k];
      mono[f] = clamp_unit(finite_or_zero(sum / divisor));
    }
  }
  return mono;
}

InputLevel detail::capture_level(std::span<const float> processed) {
  if (processed.empty()) return 0.0f;
  double sum = 0.0;
  for (const float s : processed) {
    const double x = std::isfinite(s) ? static_cast<double>(s) : 0.0;
    sum += x * x;
  }
  const auto rms = static_cast<float>(std::sqrt(sum / static_cast<double>(processed.size())));
  if (rms <= LEVEL_SILENCE_RMS) return 0.0f;
  return std::clamp((20.0f * std::log10(rms) - LEVEL_FLOOR_DB) / -LEVEL_FLOOR_DB, 0.0f, 1.0f);
}

std::int16_t detail::float_to_pcm16(float sample) {
  const float f = clamp_unit(finite_or_zero(sample));
  if (f <= -1.0f) return -32768;
  // |f * PCM16_SCALE| <= 32767, so the rounded value is in range and the truncation is exact.
  const float scaled = f * PCM16_SCALE;
  return static_cast<std::int16_t>(
      static_cast<std::int32_t>(scaled + std::copysign(JUST_BELOW_HALF, scaled)));
}

}  // namespace parlune::audio_processing
