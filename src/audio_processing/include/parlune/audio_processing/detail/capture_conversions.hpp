// The capture pipeline's per-sample conversions, for the pipeline's own tests.
#pragma once

#include <cstdint>
#include <span>

#include "parlune/audio_processing/capture_pipeline.hpp"

namespace parlune::audio_processing::detail {

// Level of a block of processed audio, see InputLevel.
InputLevel capture_level(std::span<const float> processed);

// Clamps to -1..1 (non-finite: 0) and rounds halves away from zero; -1 and below give -32768.
std::int16_t float_to_pcm16(float sample);

}  // namespace parlune::audio_processing::detail
