// The voice processing chain, in single precision (only the RMS sums in double), with the state
// updated in the order noise floor, speech decision, gain, gate.
#include "parlune/audio_processing/voice_processor.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <limits>
#include <utility>

#include "parlune/audio_processing/detail/sample_math.hpp"
#include "parlune/audio_processing/detail/voice_frame.hpp"

namespace parlune::audio_processing {

using detail::clamp_unit;
using detail::compress_voice_sample;
using detail::COMPRESSOR_LOG_FREE_BELOW;
using detail::finite_or_zero;
using detail::process_voice_frame;
namespace {

float frame_rms(std::span<const float> samples) {
  double sum = 0.0;
  for (const float s : samples) sum += static_cast<double>(s) * static_cast<double>(s);
  return static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
}

// (j + 1) / 480 for the per-sample gain ramp, the same single-precision quotients computed once.
const std::array<float, VOICE_FRAME_SAMPLES> GAIN_RAMP = [] {
  std::array<float, VOICE_FRAME_SAMPLES> ramp{};
  for (std::size_t j = 0; j < VOICE_FRAME_SAMPLES; ++j)
    ramp[j] = static_cast<float>(j + 1) / static_cast<float>(VOICE_FRAME_SAMPLES);
  return ramp;
}();

// A closing gate and a silent DC blocker decay into subnormal numbers, which cost the processor
// a hundred times a normal operation. Such a value never changes an output: the gated sample is
// far below ZERO_THRESHOLD, the opening gate's next value rounds to the same, and the blocker's
// output and RMS stay under every threshold. So it is replaced by zero.
float flush_subnormal(float value) {
  return std::fabs(value) < std::numeric_limits<float>::min() ? 0.0f : value;
}

// Finite and not subnormal, and not zero either: what flush_subnormal(finite_or_zero(value))
// returns unchanged, to the bit (it turns -0 into +0).
bool is_normal(float value) {
  const float magnitude = std::fabs(value);
  return magnitude >= std::numeric_limits<float>::min() &&
         magnitude <= std::numeric_limits<float>::max();
}

float settled(float value) { return is_normal(value) ? value : 0.0f; }

// Replaces each difference in `chain` by the blocker's output and returns the last one. Every
// output goes through `settled`, which changes only outputs that are not normal; so the frame
// is first run with the bare multiply and add, and only when one output was not normal (in
// silence, where the output decays into subnormals and then stays 0) run again with the test.
float dc_recursion(std::array<float, VOICE_FRAME_SAMPLES>& chain, float y1, float pole) {
  std::array<float, VOICE_FRAME_SAMPLES> fast;
  bool all_normal = true;
  float y = y1;
  for (std::size_t j = 0; j < VOICE_FRAME_SAMPLES; ++j) {
    y = chain[j] + pole * y;
    fast[j] = y;
    all_normal &= is_normal(y);
  }
  if (all_normal) {
    chain = fast;
    return y;
  }
  y = y1;
  for (float& value : chain) {
    y = settled(value + pole * y);
    value = y;
  }
  return y;
}

// The gate's value after each sample of a frame, every step from the one before. A step that
// leaves the value as it was will leave it so for the rest of the frame (target and step are
// the frame's), so from there on the value is copied: an open gate settles within a tenth of a
// second, and a closed one stays at 0.
std::array<float, VOICE_FRAME_SAMPLES> gate_ramp(float gate, float target, float step) {
  std::array<float, VOICE_FRAME_SAMPLES> gates;
  std::size_t j = 0;
  for (; j < VOICE_FRAME_SAMPLES; ++j) {
    const float next = flush_subnormal(gate + (target - gate) * step);
    gates[j] = next;
    if (next == gate) break;
    gate = next;
  }
  if (j < VOICE_FRAME_SAMPLES)
    std::fill(gates.begin() + static_cast<std::ptrdiff_t>(j) + 1, gates.end(), gates[j]);
  return gates;
}

// compress_voice_sample below COMPRESSOR_LOG_FREE_BELOW, and the sample as it is from there up
// (non-finite included), where compress_voice_sample takes over; free of calls, so it vectorises.
float compress_quiet_sample(float w) { return std::fabs(w) > ZERO_THRESHOLD ? w : 0.0f; }

float smoothing(float dt, float tau) { return 1.0f - std::exp(-dt / tau); }

}  // namespace

float detail::compress_voice_sample(float w) {
  if (!std::isfinite(w) || std::fabs(w) <= ZERO_THRESHOLD) return 0.0f;
  if (std::fabs(w) < COMPRESSOR_LOG_FREE_BELOW) return w;
  const float level_db = 20.0f * std::log10(std::fabs(w));
  if (level_db <= COMPRESSOR_THRESHOLD_DBFS) return w;
  const float magnitude = std::pow(
      10.0f,
      ((level_db - COMPRESSOR_THRESHOLD_DBFS) / COMPRESSOR_RATIO + COMPRESSOR_THRESHOLD_DBFS) /
          20.0f);
  return std::copysign(magnitude, w);
}

VoiceProcessor new_voice_processor(std::uint32_t device_rate) {
  return new_voice_processor(device_rate, noise::new_noise_suppressor());
}

VoiceProcessor new_voice_processor(std::uint32_t device_rate,
                                   std::unique_ptr<noise::NoiseSuppressor> suppressor) {
  VoiceProcessor processor;
  processor.resampler = new_resampler(device_rate, PROCESSING_SAMPLE_RATE);
  processor.frame_buffer.reserve(2 * VOICE_FRAME_SAMPLES);
  processor.suppressor = std::move(suppressor);
  return processor;
}

std::vector<float> push_voice_samples(VoiceProcessor& processor, std::span<const float> samples) {
  std::vector<float>& buffer = processor.frame_buffer;
  std::transform(samples.begin(), samples.end(), std::back_inserter(buffer), finite_or_zero);
  std::vector<float> out;
  const std::size_t frames = buffer.size() / VOICE_FRAME_SAMPLES;
  out.reserve(frames * VOICE_FRAME_SAMPLES);
  for (std::size_t f = 0; f < frames; ++f) {
    const std::span<const float, VOICE_FRAME_SAMPLES> frame(buffer.data() + f * VOICE_FRAME_SAMPLES,
                                                            VOICE_FRAME_SAMPLES);
    const std::vector<float> processed = process_voice_frame(processor, frame);
    out.insert(out.end(), processed.begin(), processed.end());
  }
  buffer.erase(buffer.begin(),
               buffer.begin() + static_cast<std::ptrdiff_t>(frames * VOICE_FRAME_SAMPLES));
  return out;
}

std::vector<float> detail::process_voice_frame(VoiceProcessor& processor,
                                               std::span<const float, VOICE_FRAME_SAMPLES> frame) {
  constexpr float n = static_cast<float>(VOICE_FRAME_SAMPLES);
  const float dt = n / processor.rate;

  std::array<float, VOICE_FRAME_SAMPLES> scaled;
  std::transform(frame.begin(), frame.end(), scaled.begin(),
                 [](float s) { return clamp_unit(finite_or_zero(s)) * SUPPRESSOR_INPUT_SCALE; });
  const noise::SuppressedFrame suppressed = processor.suppressor->process_frame(scaled);

  // The DC blocker, y = (s - s1) + pole * y1: the differences and the clamps vectorise; only the
  // recursion runs sample by sample. s[0] is the previous frame's last input.
  std::array<float, VOICE_FRAME_SAMPLES + 1> s;
  s[0] = processor.dc_x1;
  for (std::size_t j = 0; j < VOICE_FRAME_SAMPLES; ++j)
    s[j + 1] = clamp_unit(finite_or_zero(suppressed.samples[j] / SUPPRESSOR_INPUT_SCALE));
  std::array<float, VOICE_FRAME_SAMPLES> chain;
  for (std::size_t j = 0; j < VOICE_FRAME_SAMPLES; ++j) chain[j] = s[j + 1] - s[j];
  processor.dc_y1 = dc_recursion(chain, processor.dc_y1, processor.dc_pole);
  processor.dc_x1 = s.back();
  for (float& value : chain) value = clamp_unit(value);

  const float rms = frame_rms(chain);
  const float p = std::clamp(finite_or_zero(suppressed.voice_probability), 0.0f, 1.0f);

  if (p < FLOOR_UPDATE_BELOW_PROBABILITY) {
    const float tau = rms < processor.noise_floor ? FLOOR_FALL_SECONDS : FLOOR_RISE_SECONDS;
    processor.noise_floor =
        processor.noise_floor + (rms - processor.noise_floor) * smoothing(dt, tau);
    processor.noise_floor = std::clamp(processor.noise_floor, NOISE_FLOOR_MIN, NOISE_FLOOR_MAX);
  }

  const bool speech =
      p >= SURE_SPEECH_PROBABILITY || (p >= POSSIBLE_SPEECH_PROBABILITY && rms >= MIN_SPEECH_RMS &&
                                       rms >= SPEECH_FLOOR_RATIO * processor.noise_floor);

  const auto frame_samples = static_cast<std::uint64_t>(VOICE_FRAME_SAMPLES);
  bool speaking = true;
  if (speech) {
    processor.hangover = static_cast<std::uint64_t>(HANGOVER_SECONDS * processor.rate);
  } else if (processor.hangover > frame_samples) {
    processor.hangover -= frame_samples;
  } else {
    processor.hangover = 0;
    speaking = false;
  }
  float target_gain = 1.0f;
  float gain_tau = GAIN_RELEASE_SECONDS;
  float gate_target = 0.0f;
  if (speaking) {
    target_gain =
        std::clamp(TARGET_LEVEL / std::max(rms, MIN_SPEECH_RMS), TARGET_GAIN_MIN, TARGET_GAIN_MAX);
    gain_tau = GAIN_SPEECH_SECONDS;
    gate_target = 1.0f;
  }

  const float g0 = processor.gain;
  if (target_gain < g0) gain_tau = GAIN_FALL_SECONDS;
  const float g1 = g0 + (target_gain - g0) * smoothing(dt, gain_tau);
  processor.gain = g1;

  const float gate_seconds = gate_target > processor.gate ? GATE_OPEN_SECONDS : GATE_CLOSE_SECONDS;
  const float gate_step = 1.0f - std::exp(-1.0f / (processor.rate * gate_seconds));

  const std::array<float, VOICE_FRAME_SAMPLES> gates =
      gate_ramp(processor.gate, gate_target, gate_step);
  processor.gate = gates.back();

  std::vector<float> out(VOICE_FRAME_SAMPLES);
  for (std::size_t j = 0; j < VOICE_FRAME_SAMPLES; ++j) {
    const float gj = GAIN_RAMP[j] * (g1 - g0) + g0;
    out[j] = compress_quiet_sample(gj * chain[j] * gates[j]);
  }
  for (float& value : out) {
    if (std::fabs(value) >= COMPRESSOR_LOG_FREE_BELOW) value = compress_voice_sample(value);
  }
  return out;
}

std::vector<float> finish_voice_processor(VoiceProcessor& processor) {
  const std::vector<float> flushed = resample_flush(processor.resampler);
  std::vector<float> out = push_voice_samples(processor, flushed);
  const std::size_t k = processor.frame_buffer.size();
  if (k > 0) {
    std::array<float, VOICE_FRAME_SAMPLES> last{};
    std::copy(processor.frame_buffer.begin(), processor.frame_buffer.end(), last.begin());
    processor.frame_buffer.clear();
    const std::vector<float> processed = process_voice_frame(processor, last);
    out.insert(out.end(), processed.begin(), processed.begin() + static_cast<std::ptrdiff_t>(k));
  }
  return out;
}

}  // namespace parlune::audio_processing
