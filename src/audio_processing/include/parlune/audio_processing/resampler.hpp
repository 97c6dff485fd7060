// Block-wise sample-rate converter for mono float audio: a windowed-sinc low-pass (only when
// downsampling) followed by linear interpolation, continuous across block boundaries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace parlune::audio_processing {

inline constexpr std::size_t FIR_TAPS = 127;
inline constexpr std::size_t FIR_CENTRE_TAP = 63;
inline constexpr double FIR_CUTOFF_FACTOR = 0.45;
// The flush stops just short of 1.0 so that position arithmetic landing a hair below a whole
// sample does not owe one more output.
inline constexpr double FLUSH_POSITION_LIMIT = 0.999999999;

// A plain value owned by its user; the state never grows (history stays FIR_TAPS - 1 samples).
struct Resampler {
  std::uint32_t in_rate = 1;
  std::uint32_t out_rate = 1;
  // FIR_TAPS normalised coefficients when in_rate > out_rate, else empty.
  std::vector<double> taps;
  // The last FIR_TAPS - 1 sanitised input samples when there are taps, else empty.
  std::vector<float> history;
  // The last filtered sample of the previous block; index 0 of the next block's input.
  std::optional<float> carry;
  // Fractional read position, relative to the carried sample.
  double position = 0.0;
};

// Rates of 0 are taken as 1. Never fails.
Resampler new_resampler(std::uint32_t in_rate, std::uint32_t out_rate);

// Converts one block and advances the state; an empty block changes nothing.
std::vector<float> resample(Resampler& resampler, std::span<const float> samples);

// Returns the samples still owed at the end of a stream and resets the state for a new stream.
std::vector<float> resample_flush(Resampler& resampler);

}  // namespace parlune::audio_processing
