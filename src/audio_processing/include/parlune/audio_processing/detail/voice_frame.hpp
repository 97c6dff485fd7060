// Steps of the voice chain below push_voice_samples, for the chain's own tests.
#pragma once

#include <span>
#include <vector>

#include "parlune/audio_processing/voice_processor.hpp"

namespace parlune::audio_processing::detail {

// Runs one whole frame through the chain.
std::vector<float> process_voice_frame(VoiceProcessor& processor,
                                       std::span<const float, VOICE_FRAME_SAMPLES> frame);

// The last step of the chain on one sample after gain and gate: magnitudes at or below
// ZERO_THRESHOLD (and non-finite values) become 0; above COMPRESSOR_THRESHOLD_DBFS the level
// rises 1 dB per COMPRESSOR_RATIO dB.
float compress_voice_sample(float w);

// Below this magnitude (0.04 dB under the threshold's 0.177828) the sample's level in dB is
// below COMPRESSOR_THRESHOLD_DBFS whatever the logarithm's rounding, so the compressor passes
// the sample on without computing it.
inline constexpr float COMPRESSOR_LOG_FREE_BELOW = 0.177f;

}  // namespace parlune::audio_processing::detail
