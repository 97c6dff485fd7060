// Test tones and what tests measure in recordings: a sine as PCM16 bytes at the stream rate, the
// RMS of PCM16 samples, and the Goertzel power of one frequency, to tell tones apart.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

namespace parlune::audio::testing {

// `seconds` of a sine as little-endian mono PCM16 at 24 kHz, the rate of translated speech.
inline std::vector<std::uint8_t> tone_bytes(double seconds, double frequency = 1000.0, double amplitude = 0.5) {
  const std::size_t n = static_cast<std::size_t>(seconds * 24000);
  std::vector<std::uint8_t> bytes(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto s = static_cast<std::int16_t>(
        std::lround(amplitude * 32767 * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / 24000)));
    bytes[2 * i] = static_cast<std::uint8_t>(s & 0xFF);
    bytes[2 * i + 1] = static_cast<std::uint8_t>((s >> 8) & 0xFF);
  }
  return bytes;
}

inline double rms(std::span<const std::int16_t> samples) {
  double sum = 0;
  for (auto s : samples) sum += double(s) * s;
  return samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

// Relative power of `hz` in interleaved PCM16 frames at `rate`, on their first channel: a
// full-scale sine of that frequency gives about 1, other frequencies and silence about 0.
inline double tone_power(std::span<const std::int16_t> samples, double hz, double rate = 48000,
                         std::size_t channels = 1) {
  const double k = 2 * std::cos(2 * std::numbers::pi * hz / rate);
  double s1 = 0, s2 = 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i + channels <= samples.size(); i += channels, ++n) {
    const double s0 = samples[i] / 32768.0 + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
  return n == 0 ? 0 : power / (static_cast<double>(n) * static_cast<double>(n) / 4);
}

}  // namespace parlune::audio::testing
