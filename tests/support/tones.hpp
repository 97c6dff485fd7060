// Test tones and what tests measure in recordings: a sine as PCM16 bytes at the stream rate, the
// RMS of PCM16 samples, the Goertzel power of one frequency, to tell tones apart, and a staircase
// tone whose every sample a recording can be traced back to, to count the audio it lost.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <span>
#include <unordered_map>
#include <vector>

namespace parlune::audio::testing {

// `seconds` of a sine as little-endian mono PCM16 at 24 kHz, the rate of translated speech.
inline std::vector<std::uint8_t> tone_bytes(double seconds, double frequency = 1000.0,
                                            double amplitude = 0.5) {
  const std::size_t n = static_cast<std::size_t>(seconds * 24000);
  std::vector<std::uint8_t> bytes(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto s = static_cast<std::int16_t>(
        std::lround(amplitude * 32767 *
                    std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / 24000)));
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

// A staircase: a sine whose pitch changes every 100 ms (a step), phase-continuous, as 48 kHz
// interleaved stereo PCM16 with both channels equal. The pitches are whole numbers of hertz prime
// to 48000, so that no step repeats itself within its length and a short run of samples shows
// where in the staircase it was taken.
inline constexpr std::size_t STAIRCASE_RATE = 48000;
inline constexpr std::size_t STAIRCASE_STEP_FRAMES = STAIRCASE_RATE / 10;

inline std::vector<std::int16_t> staircase(std::size_t steps, double amplitude = 0.3) {
  std::vector<std::int16_t> frames(2 * steps * STAIRCASE_STEP_FRAMES);
  double phase = 0;
  for (std::size_t step = 0; step < steps; ++step) {
    int whole = 400 + 38 * static_cast<int>(step % 40);
    while (whole % 2 == 0 || whole % 3 == 0 || whole % 5 == 0) ++whole;
    const double hz = whole;
    for (std::size_t i = 0; i < STAIRCASE_STEP_FRAMES; ++i) {
      const auto s = static_cast<std::int16_t>(std::lround(amplitude * 32767 * std::sin(phase)));
      const std::size_t at = 2 * (step * STAIRCASE_STEP_FRAMES + i);
      frames[at] = frames[at + 1] = s;
      phase = std::fmod(phase + 2 * std::numbers::pi * hz / STAIRCASE_RATE, 2 * std::numbers::pi);
    }
  }
  return frames;
}

// Writes interleaved stereo PCM16 at 48 kHz as a WAV file.
inline void write_wav(const std::filesystem::path& path, std::span<const std::int16_t> samples) {
  const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
  auto u32 = [](std::uint32_t v) {
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  };
  auto u16 = [](std::uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  std::string header = "RIFF" + u32(36 + data_bytes) + "WAVEfmt " + u32(16) + u16(1) + u16(2) +
                       u32(48000) + u32(48000 * 4) + u16(4) + u16(16) + "data" + u32(data_bytes);
  std::ofstream file(path, std::ios::binary);
  file.write(header.data(), static_cast<std::streamsize>(header.size()));
  file.write(reinterpret_cast<const char*>(samples.data()),
             static_cast<std::streamsize>(data_bytes));
}

// Which frames of `reference` (a staircase, interleaved stereo) a recording holds sample for
// sample: each run of recorded frames is found in the reference by its first frames and followed
// for as long as it matches; silence and other audio match nothing.
class StaircaseTrace {
 public:
  explicit StaircaseTrace(std::span<const std::int16_t> reference) : reference_(reference) {
    const std::size_t frames = reference.size() / 2;
    covered_.assign(frames, false);
    for (std::size_t at = 0; at + KEY_FRAMES <= frames; ++at) {
      auto [it, inserted] = positions_.try_emplace(key(reference, at), at);
      if (!inserted) it->second = AMBIGUOUS;
    }
  }

  void add(std::span<const std::int16_t> recording) {
    const std::size_t frames = recording.size() / 2;
    const std::size_t reference_frames = covered_.size();
    std::size_t at = NONE;
    for (std::size_t i = 0; i < frames; ++i) {
      if (at != NONE && at < reference_frames && recording[2 * i] == reference_[2 * at] &&
          recording[2 * i + 1] == reference_[2 * at + 1]) {
        covered_[at++] = true;
        continue;
      }
      at = NONE;
      if (i + KEY_FRAMES > frames) continue;
      auto found = positions_.find(key(recording, i));
      if (found == positions_.end() || found->second == AMBIGUOUS) continue;
      at = found->second;
      covered_[at++] = true;
    }
  }

  // Forgets what was added, keeping the index of the reference.
  void clear() { covered_.assign(covered_.size(), false); }
  bool covered(std::size_t frame) const { return covered_[frame]; }
  std::size_t first() const {
    for (std::size_t i = 0; i < covered_.size(); ++i)
      if (covered_[i]) return i;
    return NONE;
  }
  std::size_t last() const {
    for (std::size_t i = covered_.size(); i > 0; --i)
      if (covered_[i - 1]) return i - 1;
    return NONE;
  }
  // The frames in [begin, end] that the recording lacks, in milliseconds.
  double missing_ms(std::size_t begin, std::size_t end) const {
    std::size_t missing = 0;
    for (std::size_t i = begin; i <= end && i < covered_.size(); ++i)
      missing += covered_[i] ? 0 : 1;
    return static_cast<double>(missing) * 1000 / STAIRCASE_RATE;
  }
  // What `other` holds and this trace lacks, in milliseconds.
  double missing_ms_of(const StaircaseTrace& other) const {
    std::size_t missing = 0;
    for (std::size_t i = 0; i < covered_.size(); ++i)
      missing += other.covered_[i] && !covered_[i] ? 1 : 0;
    return static_cast<double>(missing) * 1000 / STAIRCASE_RATE;
  }

  static constexpr std::size_t NONE = static_cast<std::size_t>(-1);

 private:
  static constexpr std::size_t KEY_FRAMES = 8;
  static constexpr std::size_t AMBIGUOUS = static_cast<std::size_t>(-2);

  static std::uint64_t key(std::span<const std::int16_t> samples, std::size_t frame) {
    std::uint64_t hash = 1469598103934665603ull;
    for (std::size_t i = 0; i < KEY_FRAMES; ++i) {
      hash = (hash ^ static_cast<std::uint16_t>(samples[2 * (frame + i)])) * 1099511628211ull;
    }
    return hash;
  }

  std::span<const std::int16_t> reference_;
  std::vector<bool> covered_;
  std::unordered_map<std::uint64_t, std::size_t> positions_;
};

}  // namespace parlune::audio::testing
