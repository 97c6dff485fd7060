// Windowed-sinc low-pass plus linear interpolation. Built with -ffp-contract=off: the filter and
// the interpolation keep their separate multiply and add roundings.
#include "parlune/audio_processing/resampler.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace parlune::audio_processing {
namespace {

constexpr std::size_t HISTORY_SAMPLES = FIR_TAPS - 1;
// Outputs computed side by side in the filter; each keeps its own accumulation order over the
// taps, so the result is the same as one output at a time, only vectorisable.
constexpr std::size_t FILTER_LANES = 16;

std::vector<double> design_low_pass(std::uint32_t in_rate, std::uint32_t out_rate) {
  const double fc = static_cast<double>(out_rate) / static_cast<double>(in_rate) * FIR_CUTOFF_FACTOR;
  const double pi = std::numbers::pi;
  const double last = static_cast<double>(FIR_TAPS - 1);
  std::vector<double> taps(FIR_TAPS);
  double sum = 0.0;
  for (std::size_t i = 0; i < FIR_TAPS; ++i) {
    const double m = static_cast<double>(i) - static_cast<double>(FIR_CENTRE_TAP);
    const double ideal = m == 0.0 ? 2.0 * fc : std::sin(2.0 * pi * fc * m) / (pi * m);
    const double n = static_cast<double>(i);
    const double window = 0.42 - 0.5 * std::cos(2.0 * pi * n / last) + 0.08 * std::cos(4.0 * pi * n / last);
    taps[i] = window * ideal;
    sum += taps[i];
  }
  for (double& tap : taps) tap /= sum;
  return taps;
}

float finite_or_zero(float value) { return std::isfinite(value) ? value : 0.0f; }

// Four doubles; GCC lowers it to SSE2 pairs, or to one AVX register in the AVX2 build below.
using Lanes = double __attribute__((vector_size(4 * sizeof(double))));
constexpr std::size_t LANE_WIDTH = 4;
constexpr std::size_t LANE_GROUPS = FILTER_LANES / LANE_WIDTH;

// e holds HISTORY_SAMPLES + n samples; output i is sum over k of taps[k] * e[i + 126 - k], summed
// in the order of k. Also built for AVX2 (chosen at load time where the processor has it): wider
// registers, the same separate IEEE multiplies and adds, so the same result.
__attribute__((target_clones("avx2", "default"))) void filter_block(const std::vector<double>& taps,
                                                                    const std::vector<float>& e,
                                                                    std::vector<float>& out) {
  const std::size_t n = e.size() - HISTORY_SAMPLES;
  out.resize(n);
  const std::vector<double> wide(e.begin(), e.end());
  std::size_t i = 0;
  for (; i + FILTER_LANES <= n; i += FILTER_LANES) {
    Lanes acc[LANE_GROUPS] = {};
    for (std::size_t k = 0; k < FIR_TAPS; ++k) {
      const double tap = taps[k];
      const double* x = wide.data() + i + HISTORY_SAMPLES - k;
      for (std::size_t g = 0; g < LANE_GROUPS; ++g) {
        Lanes v;
        std::memcpy(&v, x + g * LANE_WIDTH, sizeof v);
        acc[g] += tap * v;
      }
    }
    for (std::size_t g = 0; g < LANE_GROUPS; ++g)
      for (std::size_t lane = 0; lane < LANE_WIDTH; ++lane)
        out[i + g * LANE_WIDTH + lane] = finite_or_zero(static_cast<float>(acc[g][lane]));
  }
  for (; i < n; ++i) {
    double acc = 0.0;
    for (std::size_t k = 0; k < FIR_TAPS; ++k) acc += taps[k] * wide[i + HISTORY_SAMPLES - k];
    out[i] = finite_or_zero(static_cast<float>(acc));
  }
}

double step_of(const Resampler& resampler) {
  return static_cast<double>(resampler.in_rate) / static_cast<double>(resampler.out_rate);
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
    std::vector<float> filtered;
    filter_block(resampler.taps, e, filtered);
    std::copy(e.end() - HISTORY_SAMPLES, e.end(), resampler.history.begin());
    v.resize(offset + filtered.size());
    std::copy(filtered.begin(), filtered.end(), v.begin() + offset);
  }
  if (resampler.carry) v[0] = *resampler.carry;

  const std::size_t last = v.size() - 1;
  const double last_index = static_cast<double>(last);
  const double step = step_of(resampler);
  std::vector<float> out;
  out.reserve(static_cast<std::size_t>(static_cast<std::uint64_t>(resampler.out_rate) * samples.size() /
                                       resampler.in_rate + 2));
  double position = resampler.position;
  while (position < last_index) {
    const auto idx = static_cast<std::size_t>(std::floor(position));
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
