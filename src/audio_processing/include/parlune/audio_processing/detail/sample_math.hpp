// Per-sample helpers of the pipeline's stages, written as comparisons of floats so that the
// loops using them vectorise.
#pragma once

#include <cmath>
#include <limits>

namespace parlune::audio_processing::detail {

// The value when it is finite, else 0 (NaN fails the comparison).
inline float finite_or_zero(float value) {
  return std::fabs(value) <= std::numeric_limits<float>::max() ? value : 0.0f;
}

// std::clamp(value, -1.0f, 1.0f).
inline float clamp_unit(float value) {
  const float floored = value < -1.0f ? -1.0f : value;
  return floored > 1.0f ? 1.0f : floored;
}

}  // namespace parlune::audio_processing::detail
