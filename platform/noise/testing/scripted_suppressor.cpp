// Pass-through suppressor with scripted voice probabilities, for tests of the voice chain.
#include "parlune/noise/testing/scripted_suppressor.hpp"

#include <algorithm>
#include <utility>

namespace parlune::noise::testing {
namespace {

// Copies each frame to the output and asks the script for the voice probability of a running frame
// index; the index belongs to the instance, so a new suppressor counts from 0 again.
class ScriptedSuppressor final : public NoiseSuppressor {
 public:
  explicit ScriptedSuppressor(VoiceProbabilityScript script) : script_(std::move(script)) {}

  SuppressedFrame process_frame(std::span<const float, FRAME_SAMPLES> frame) override {
    SuppressedFrame out;
    std::copy(frame.begin(), frame.end(), out.samples.begin());
    // Calling an empty std::function throws, so without a script every frame reports 0, no voice.
    out.voice_probability = script_ ? script_(next_index_) : 0.0f;
    ++next_index_;
    return out;
  }

 private:
  VoiceProbabilityScript script_;
  std::size_t next_index_ = 0;
};

}  // namespace

std::unique_ptr<NoiseSuppressor> new_scripted_suppressor(VoiceProbabilityScript script) {
  return std::make_unique<ScriptedSuppressor>(std::move(script));
}

}  // namespace parlune::noise::testing
