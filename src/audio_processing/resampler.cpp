// Windowed-sinc low-pass plus linear interpolation. Built with -ffp-contract=off: the filter and
// the interpolation keep their separate multiply and add roundings.
#include "parlune/audio_processing/resampler.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

#include "parlune/audio_processing/detail/sample_math.hpp"

namespace parlune::audio_processing {

using detail::finite_or_zero;
namespace {

constexpr std::size_t HISTORY_SAMPLES = FIR_TAPS - 1;
// Outputs computed side by side in the filter; each keeps its own accumulation order over the
// taps, so the result is the same as one output at a time, only vectorisable.
constexpr std::size_t FILTER_LANES = 16;

std::vector<double> design_low_pass(std::uint32_t in_rate, std::uint32_t out_rate) {
  const double fc =
      static_cast<double>(out_rate) / static_cast<double>(in_rate) * FIR_CUTOFF_FACTOR;
  const double pi = std::numbers::pi;
  const double last = static_cast<double>(FIR_TAPS - 1);
  std::vector<double> taps(FIR_TAPS);
  double sum = 0.0;
  for (std::size_t i = 0; i < FIR_TAPS; ++i) {
    const double m = static_cast<double>(i) - static_cast<double>(FIR_CENTRE_TAP);
    const double ideal = m == 0.0 ? 2.0 * fc : std::sin(2.0 * pi * fc * m) / (pi * m);
    const double n = static_cast<double>(i);
    const double window =
        0.42 - 0.5 * std::cos(2.0 * pi * n / last) + 0.08 * std::cos(4.0 * pi * n / last);
    taps[i] = window * ideal;
    sum += taps[i];
  }
  for (double& tap : taps) tap /= sum;
  return taps;
}

// Four doubles; GCC lowers it to SSE2 pairs, or to one AVX register in the AVX2 build below.
using Lanes = double __attribute__((vector_size(4 * sizeof(double))));
constexpr std::size_t LANE_WIDTH = 4;
static_assert(FILTER_LANES == 4 * LANE_WIDTH, "the filter keeps four accumulators of lanes");

// Filtered samples first, first + stride, ..., `count` of them, into out[0..count): sample i is
// the sum over k, in the order of k, of taps[k] * wide[i + HISTORY_SAMPLES - k], wide holding the
// history and then the block. The input is split into `stride` phases so that neighbouring
// outputs read neighbouring values, and the four accumulators are named so that they stay in
// registers. Also built for AVX2 (chosen at load time where the processor has it): wider
// registers, the same separate IEEE multiplies and adds, so the same result.
__attribute__((target_clones("avx2", "default"))) void filter_samples(
    const std::vector<double>& taps, const std::vector<double>& wide, std::size_t first,
    std::size_t stride, std::size_t count, float* out) {
  if (count == 0) return;
  std::vector<std::vector<double>> phases(stride > 1 ? stride : 0);
  for (std::size_t q = 0; q < phases.size(); ++q) {
    phases[q].reserve(wide.size() / stride + 1);
    for (std::size_t j = q; j < wide.size(); j += stride) phases[q].push_back(wide[j]);
  }
  // Where the inputs of tap k for samples first, first + stride, ... lie, one after another.
  std::array<const double*, FIR_TAPS> inputs;
  for (std::size_t k = 0; k < FIR_TAPS; ++k) {
    const std::size_t at = first + HISTORY_SAMPLES - k;
    inputs[k] = stride > 1 ? phases[at % stride].data() + at / stride : wide.data() + at;
  }
  std::size_t m = 0;
  for (; m + FILTER_LANES <= count; m += FILTER_LANES) {
    Lanes a0 = {}, a1 = {}, a2 = {}, a3 = {};
    for (std::size_t k = 0; k < FIR_TAPS; ++k) {
      const double tap = taps[k];
      const double* x = inputs[k] + m;
      Lanes v0, v1, v2, v3;
      std::memcpy(&v0, x, sizeof v0);
      std::memcpy(&v1, x + LANE_WIDTH, sizeof v1);
      std::memcpy(&v2, x + 2 * LANE_WIDTH, sizeof v2);
      std::memcpy(&v3, x + 3 * LANE_WIDTH, sizeof v3);
      a0 += tap * v0;
      a1 += tap * v1;
      a2 += tap * v2;
      a3 += tap * v3;
    }
    for (std::size_t lane = 0; lane < LANE_WIDTH; ++lane) {
      out[m + lane] = finite_or_zero(static_cast<float>(a0[lane]));
      out[m + LANE_WIDTH + lane] = finite_or_zero(static_cast<float>(a1[lane]));
      out[m + 2 * LANE_WIDTH + lane] = finite_or_zero(static_cast<float>(a2[lane]));
      out[m + 3 * LANE_WIDTH + lane] = finite_or_zero(static_cast<float>(a3[lane]));
    }
  }
  for (; m < count; ++m) {
    double acc = 0.0;
    for (std::size_t k = 0; k < FIR_TAPS; ++k) acc += taps[k] * inputs[k][m];
    out[m] = finite_or_zero(static_cast<float>(acc));
  }
}

double step_of(const Resampler& resampler) {
  return static_cast<double>(resampler.in_rate) / static_cast<double>(resampler.out_rate);
}

// Fills v (the carry slot at index 0 when offset is 1, then the filtered block) with what the
// interpolation below reads. When every read position is a whole sample (a whole step, as from
// 48 kHz to 24 kHz), an output is the sample at its position, and the sample after it counts
// only for the sign of a zero: only those samples, the block's last one (carried to the next
// block) and the neighbours of negative zeros are computed; the rest stay 0 and are never
// read into an output. Otherwise every sample is computed.
void filter_needed(const Resampler& resampler, const std::vector<double>& wide, std::size_t offset,
                   std::vector<float>& v) {
  const std::size_t n = v.size() - offset;
  const std::size_t last = v.size() - 1;
  const double step = step_of(resampler);
  const bool whole_steps = step >= 2.0 && step == std::floor(step) &&
                           resampler.position == std::floor(resampler.position);
  if (!whole_steps) {
    filter_samples(resampler.taps, wide, 0, 1, n, v.data() + offset);
    return;
  }
  const auto stride = static_cast<std::size_t>(step);
  std::size_t first = static_cast<std::size_t>(resampler.position);
  if (first < offset) first += stride;  // index 0 holds the carried sample
  std::size_t count = first < last ? (last - first + stride - 1) / stride : 0;
  std::vector<float> picked(count);
  filter_samples(resampler.taps, wide, first - offset, stride, count, picked.data());
  for (std::size_t m = 0; m < count; ++m) v[first + m * stride] = picked[m];
  filter_samples(resampler.taps, wide, last - offset, 1, 1, &v[last]);
  for (auto at = static_cast<std::size_t>(resampler.position); at < last; at += stride) {
    const float read = at < offset ? *resampler.carry : v[at];
    if (read == 0.0f && std::signbit(read) && at + 1 < last) {
      filter_samples(resampler.taps, wide, at + 1 - offset, 1, 1, &v[at + 1]);
    }
  }
}

}  // namespace

Resampler new_resampler(std::uint32_t in_rate, std::uint32_t out_rate) {
  Resampler resampler;
  resampler.in_rate = in_rate == 0 ? 1 : in_rate;
  resampler.out_rate = out_rate == 0 ? 1 : out_rate;
  if (resampler.in_rate > resampler.out_rate) {
    resampler.taps = design_low_pass(resampler.in_rate, resampler.out_rate);
    resampler.history.assign(HISTORY_SAMPLES, 0.0f);
  }
  return resampler;
}

std::vector<float> resample(Resampler& resampler, std::span<const float> samples) {
  if (samples.empty()) return {};

  // v = [carry] + filtered block; the carry (if any) sits at index 0.
  const std::size_t offset = resampler.carry ? 1 : 0;
  std::vector<float> v;
  if (resampler.taps.empty()) {
    v.resize(offset + samples.size());
    std::transform(samples.begin(), samples.end(), v.begin() + offset, finite_or_zero);
  } else {
    std::vector<float> e(HISTORY_SAMPLES + samples.size());
    std::copy(resampler.history.begin(), resampler.history.end(), e.begin());
    std::transform(samples.begin(), samples.end(), e.begin() + HISTORY_SAMPLES, finite_or_zero);
    std::copy(e.end() - HISTORY_SAMPLES, e.end(), resampler.history.begin());
    const std::vector<double> wide(e.begin(), e.end());
    v.resize(offset + samples.size());
    filter_needed(resampler, wide, offset, v);
  }
  if (resampler.carry) v[0] = *resampler.carry;

  const std::size_t last = v.size() - 1;
  const double last_index = static_cast<double>(last);
  const double step = step_of(resampler);
  std::vector<float> out;
  out.reserve(static_cast<std::size_t>(
      static_cast<std::uint64_t>(resampler.out_rate) * samples.size() / resampler.in_rate + 2));
  double position = resampler.position;
  if (step == std::floor(step) && position == std::floor(position)) {
    // Whole steps from a whole position: every fraction is 0, so the loop below reduces to
    // this one, which needs no rounding of the position and vectorises.
    const auto stride = static_cast<std::size_t>(step);
    const auto first = static_cast<std::size_t>(position);
    const std::size_t count = first < last ? (last - first + stride - 1) / stride : 0;
    out.resize(count);
    // Every index read is below last, so the sample after it is always in v.
    for (std::size_t j = 0; j < count; ++j) {
      const std::size_t idx = first + j * stride;
      const float c = v[idx];
      const float b = v[idx + 1];
      out[j] = finite_or_zero(c + (b - c) * 0.0f);
    }
    resampler.position = static_cast<double>(first + count * stride) - last_index;
    resampler.carry = v[last];
    return out;
  }
  while (position < last_index) {
    const auto idx = static_cast<std::size_t>(position);  // floor: the position is never negative
    const float c = v[idx];
    const float b = v[std::min(idx + 1, last)];
    const auto frac = static_cast<float>(position - static_cast<double>(idx));
    out.push_back(finite_or_zero(c + (b - c) * frac));
    position += step;
  }
  resampler.position = position - last_index;
  resampler.carry = v[last];
  return out;
}

std::vector<float> resample_flush(Resampler& resampler) {
  std::vector<float> out;
  if (!resampler.carry) return out;
  const float c = *resampler.carry;
  const double step = step_of(resampler);
  while (resampler.position < FLUSH_POSITION_LIMIT) {
    out.push_back(c);
    resampler.position += step;
  }
  resampler.carry.reset();
  resampler.position = 0.0;
  std::fill(resampler.history.begin(), resampler.history.end(), 0.0f);
  return out;
}

}  // namespace parlune::audio_processing
