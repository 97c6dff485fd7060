// The noise suppressor of the capture chain: one state per capture, fed 10 ms frames at 48 kHz
// in the 16-bit integer scale, giving back the denoised frame and a voice-activity probability.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>

namespace parlune::noise {

inline constexpr std::size_t FRAME_SAMPLES = 480;
inline constexpr unsigned SAMPLE_RATE_HZ = 48000;

struct SuppressedFrame {
  // Denoised samples, same scale as the input (about -32768..32767).
  std::array<float, FRAME_SAMPLES> samples{};
  // Probability in 0..1 that the frame holds voice.
  float voice_probability = 0.0f;
};

class NoiseSuppressor {
 public:
  virtual ~NoiseSuppressor() = default;
  virtual SuppressedFrame process_frame(std::span<const float, FRAME_SAMPLES> frame) = 0;
};

// The platform's suppressor with a fresh state.
std::unique_ptr<NoiseSuppressor> new_noise_suppressor();

}  // namespace parlune::noise
