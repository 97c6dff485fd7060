// Voice processing chain at 48 kHz in 10 ms frames: noise suppression, DC blocker, noise-floor
// tracking, speech decision with hangover, smoothed automatic gain, gate and compressor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "parlune/audio_processing/resampler.hpp"
#include "parlune/noise/noise_suppressor.hpp"

namespace parlune::audio_processing {

inline constexpr std::uint32_t PROCESSING_SAMPLE_RATE = 48000;
inline constexpr std::size_t VOICE_FRAME_SAMPLES = noise::FRAME_SAMPLES;
static_assert(PROCESSING_SAMPLE_RATE == noise::SAMPLE_RATE_HZ);

inline constexpr float SUPPRESSOR_INPUT_SCALE = 32767.0f;
inline constexpr float FLOOR_UPDATE_BELOW_PROBABILITY = 0.08f;
inline constexpr float FLOOR_RISE_SECONDS = 0.45f;
inline constexpr float FLOOR_FALL_SECONDS = 0.08f;
inline constexpr float NOISE_FLOOR_MIN = 0.00001f;
inline constexpr float NOISE_FLOOR_MAX = 0.04f;
inline constexpr float NOISE_FLOOR_INITIAL = 0.001f;
inline constexpr float SURE_SPEECH_PROBABILITY = 0.18f;
inline constexpr float POSSIBLE_SPEECH_PROBABILITY = 0.08f;
inline constexpr float MIN_SPEECH_RMS = 0.00035f;
inline constexpr float SPEECH_FLOOR_RATIO = 1.65f;
inline constexpr float HANGOVER_SECONDS = 0.22f;
inline constexpr float TARGET_LEVEL = 0.12f;
inline constexpr float TARGET_GAIN_MIN = 0.35f;
inline constexpr float TARGET_GAIN_MAX = 24.0f;
inline constexpr float GAIN_SPEECH_SECONDS = 0.09f;
inline constexpr float GAIN_RELEASE_SECONDS = 0.25f;
inline constexpr float GAIN_FALL_SECONDS = 0.025f;
inline constexpr float GATE_OPEN_SECONDS = 0.006f;
inline constexpr float GATE_CLOSE_SECONDS = 0.08f;
inline constexpr float ZERO_THRESHOLD = 1.1920929e-7f;  // 2^-23
inline constexpr float COMPRESSOR_THRESHOLD_DBFS = -15.0f;
inline constexpr float COMPRESSOR_RATIO = 3.5f;
// Single-precision value of e^(-2 pi 65 / 48000): a 65 Hz corner.
inline constexpr float DC_POLE = 0.9915276f;

// Used by one thread at a time (under its pipeline's lock, or by its capture thread alone).
struct VoiceProcessor {
  // Device rate to PROCESSING_SAMPLE_RATE; applied by the pipeline before push_voice_samples.
  Resampler resampler;
  // The next, incomplete frame (always fewer than VOICE_FRAME_SAMPLES between calls).
  std::vector<float> frame_buffer;
  std::unique_ptr<noise::NoiseSuppressor> suppressor;
  // Samples for which speech is still assumed after the last speech frame.
  std::uint64_t hangover = 0;
  float rate = static_cast<float>(PROCESSING_SAMPLE_RATE);
  float dc_pole = DC_POLE;
  float dc_x1 = 0.0f;
  float dc_y1 = 0.0f;
  float gain = 1.0f;
  float gate = 0.0f;
  float noise_floor = NOISE_FLOOR_INITIAL;
};

// With the platform's noise suppressor.
VoiceProcessor new_voice_processor(std::uint32_t device_rate);
VoiceProcessor new_voice_processor(std::uint32_t device_rate,
                                   std::unique_ptr<noise::NoiseSuppressor> suppressor);

// Takes samples at PROCESSING_SAMPLE_RATE; returns VOICE_FRAME_SAMPLES outputs per frame completed.
std::vector<float> push_voice_samples(VoiceProcessor& processor, std::span<const float> samples);

// Flushes the resampler through the chain and processes the last, zero-padded partial frame,
// keeping only its real samples. Called once, after the last push_voice_samples.
std::vector<float> finish_voice_processor(VoiceProcessor& processor);

}  // namespace parlune::audio_processing
