// Test suppressor: passes every frame through unchanged and reports the voice probability its
// script gives for the frame's index (0 for the first frame of the state).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "parlune/noise/noise_suppressor.hpp"

namespace parlune::noise::testing {

using VoiceProbabilityScript = std::function<float(std::size_t frame_index)>;

std::unique_ptr<NoiseSuppressor> new_scripted_suppressor(VoiceProbabilityScript script);

}  // namespace parlune::noise::testing
