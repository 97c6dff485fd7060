// Test fixture made at run time: espeak-ng speech mixed with sox pink noise at 48 kHz, with the
// clean speech kept to tell speech from noise-only stretches.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

namespace parlune::support {

// Builds a test signal whose speech positions are known. make_speech_in_noise has command-line
// programs write speech and noise as raw PCM16, read_pcm16 loads both, and their sum becomes mix
// while speech keeps the clean part. The two vectors have equal length, so an index means the same
// moment in each. classify_frames labels frames from the clean speech alone, so the labels do not
// depend on the noise gain.
struct SpeechInNoise {
  static constexpr std::size_t RATE = 48000;
  static constexpr std::size_t SPEECH_START = 3 * RATE;
  // Mixed signal and the speech alone, full scale 1.0.
  std::vector<float> mix;
  std::vector<float> speech;
};

// Samples are taken in the host's byte order and scaled so that -32768 gives -1.0 and 16384 gives
// 0.5. A file that cannot be opened gives an empty vector, and an odd last byte is dropped.
inline std::vector<float> read_pcm16(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<float> out;
  std::int16_t s = 0;
  while (in.read(reinterpret_cast<char*>(&s), sizeof s))
    out.push_back(static_cast<float>(s) / 32768.0f);
  return out;
}

// 3 s of noise, the spoken sentence with noise, then 3 s of noise again.
inline SpeechInNoise make_speech_in_noise(double noise_gain) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("parlune-speech-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string wav = (dir / "speech.wav").string();
  const std::string speech_raw = (dir / "speech.raw").string();
  const std::string noise_raw = (dir / "noise.raw").string();
  const std::string speak =
      "espeak-ng -w '" + wav +
      "' 'The quick brown fox jumps over the lazy dog. Please translate this sentence while "
      "I keep talking about the weather today.'";
  const std::string convert =
      "sox '" + wav + "' -r 48000 -c 1 -b 16 -e signed -t raw '" + speech_raw + "'";
  // -R makes sox's noise repeat from run to run. Its 14 s at 48 kHz, 672000 samples, set the
  // length of the whole fixture.
  const std::string noise = "sox -R -n -r 48000 -c 1 -b 16 -e signed -t raw '" + noise_raw +
                            "' synth 14 pinknoise vol 0.05";
  EXPECT_EQ(std::system(speak.c_str()), 0) << "espeak-ng is needed to make the speech fixture";
  EXPECT_EQ(std::system(convert.c_str()), 0) << "sox is needed to make the speech fixture";
  EXPECT_EQ(std::system(noise.c_str()), 0) << "sox is needed to make the noise fixture";
  SpeechInNoise fixture;
  const std::vector<float> speech = read_pcm16(speech_raw);
  const std::vector<float> noise_samples = read_pcm16(noise_raw);
  std::filesystem::remove_all(dir);
  // Zeros fill everything outside the sentence, and classify_frames tests for exactly zero. Speech
  // beyond the noise's end, 11 s after SPEECH_START, is cut off.
  fixture.speech.assign(noise_samples.size(), 0.0f);
  for (std::size_t i = 0;
       i < speech.size() && SpeechInNoise::SPEECH_START + i < noise_samples.size(); ++i)
    fixture.speech[SpeechInNoise::SPEECH_START + i] = speech[i];
  fixture.mix.resize(noise_samples.size());
  for (std::size_t i = 0; i < noise_samples.size(); ++i)
    fixture.mix[i] = fixture.speech[i] + static_cast<float>(noise_gain) * noise_samples[i];
  return fixture;
}

inline double energy(std::span<const float> s) {
  double sum = 0.0;
  for (float x : s) sum += static_cast<double>(x) * x;
  return sum;
}

// Per frame: clearly audible speech, or noise alone at least 300 ms from any speech and after
// 2 s of warm-up.
struct FrameKinds {
  std::vector<bool> speech, noise;
};

// frame is the loop's step and must be above zero; samples after the last whole frame get no
// label. A frame in faint speech or close to speech can be false in both lists.
inline FrameKinds classify_frames(const SpeechInNoise& f, std::size_t frame) {
  constexpr std::size_t WARM_UP_SAMPLES = 2 * SpeechInNoise::RATE;
  constexpr std::size_t MARGIN_SAMPLES = SpeechInNoise::RATE * 3 / 10;
  FrameKinds kinds;
  for (std::size_t start = 0; start + frame <= f.speech.size(); start += frame) {
    const std::span<const float> clean(f.speech.data() + start, frame);
    kinds.speech.push_back(std::sqrt(energy(clean) / static_cast<double>(frame)) > 0.01);
    const std::size_t lo = start > MARGIN_SAMPLES ? start - MARGIN_SAMPLES : 0;
    const std::size_t hi = std::min(f.speech.size(), start + frame + MARGIN_SAMPLES);
    // With 480-sample frames, the one starting at 129120 looks ahead exactly to 144000, where
    // speech begins, and still counts as noise; the next one reaches into the speech.
    const bool quiet = std::all_of(f.speech.begin() + lo, f.speech.begin() + hi,
                                   [](float s) { return s == 0.0f; });
    kinds.noise.push_back(quiet && start >= WARM_UP_SAMPLES);
  }
  return kinds;
}

}  // namespace parlune::support
