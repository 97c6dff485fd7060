// Voice chain with a pass-through suppressor whose voice probability the test scripts: frame
// assembly, gate, gain, noise floor, speech decision with hangover, and the compressor.
#include "parlune/audio_processing/voice_processor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

#include "parlune/audio_processing/detail/voice_frame.hpp"
#include "parlune/noise/testing/scripted_suppressor.hpp"
#include "support/speech_fixture.hpp"

namespace parlune::audio_processing {
namespace {

using detail::compress_voice_sample;
using detail::COMPRESSOR_LOG_FREE_BELOW;
using detail::process_voice_frame;

// A processor whose suppressor reports *probability for every frame.
struct ScriptedChain {
  std::shared_ptr<float> probability = std::make_shared<float>(0.0f);
  VoiceProcessor processor = new_voice_processor(
      48000,
      noise::testing::new_scripted_suppressor([p = probability](std::size_t) { return *p; }));

  std::vector<float> frame(const std::vector<float>& samples, float p) {
    *probability = p;
    return process_voice_frame(processor, std::span<const float, VOICE_FRAME_SAMPLES>(
                                              samples.data(), VOICE_FRAME_SAMPLES));
  }
};

// 1 kHz sine: whole periods per frame, passes the 65 Hz DC blocker almost unchanged.
std::vector<float> sine_frame(float amplitude) {
  std::vector<float> s(VOICE_FRAME_SAMPLES);
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 *
                                                   static_cast<double>(i) / 48000.0));
  return s;
}

double rms_of(const std::vector<float>& s) {
  double sum = 0.0;
  for (float x : s) sum += static_cast<double>(x) * x;
  return std::sqrt(sum / static_cast<double>(s.size()));
}

TEST(VoiceFrames, SamplesWaitForWholeFrames) {
  ScriptedChain chain;
  EXPECT_TRUE(push_voice_samples(chain.processor, std::vector<float>(479, 0.1f)).empty());
  EXPECT_EQ(chain.processor.frame_buffer.size(), 479u);
  EXPECT_EQ(push_voice_samples(chain.processor, std::vector<float>(521, 0.1f)).size(), 960u);
  EXPECT_EQ(chain.processor.frame_buffer.size(), 40u);

  ScriptedChain fresh;
  EXPECT_EQ(push_voice_samples(fresh.processor, std::vector<float>(1000, 0.1f)).size(), 960u);
  EXPECT_EQ(fresh.processor.frame_buffer.size(), 40u);
}

TEST(VoiceFrames, NonFiniteInputIsProcessedAsZero) {
  auto dirty = sine_frame(0.3f);
  auto clean = dirty;
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()};
  for (std::size_t i = 0; i < 3; ++i) {
    dirty[10 + 100 * i] = specials[i];
    clean[10 + 100 * i] = 0.0f;
  }
  ScriptedChain a, b;
  *a.probability = *b.probability = 0.9f;
  std::vector<float> twice_dirty = dirty, twice_clean = clean;
  twice_dirty.insert(twice_dirty.end(), dirty.begin(), dirty.end());
  twice_clean.insert(twice_clean.end(), clean.begin(), clean.end());
  EXPECT_EQ(push_voice_samples(a.processor, twice_dirty),
            push_voice_samples(b.processor, twice_clean));
  // The frame call on its own sanitises too.
  ScriptedChain c, d;
  EXPECT_EQ(c.frame(dirty, 0.9f), d.frame(clean, 0.9f));
}

TEST(VoiceGate, OpensAndClosesWithItsTimeConstants) {
  ScriptedChain chain;
  const auto out = chain.frame(sine_frame(0.1f), 0.9f);
  EXPECT_NEAR(chain.processor.gate, 1.0 - std::pow(0.9965338, 480), 1e-4);
  EXPECT_NEAR(chain.processor.gate, 0.811, 1e-3);
  // The gate ramps within the frame: the start is nearly silent.
  EXPECT_LT(std::fabs(out[1]), 0.01f);

  chain.processor.gate = 1.0f;
  chain.processor.hangover = 0;
  chain.frame(sine_frame(0.1f), 0.0f);
  EXPECT_NEAR(chain.processor.gate, std::pow(0.9997396, 480), 1e-4);
  EXPECT_NEAR(chain.processor.gate, 0.882, 1e-3);
}

TEST(VoiceSpeechDecision, HangoverHoldsTheSpeechTargetsFor21Frames) {
  ScriptedChain chain;
  const auto signal = sine_frame(0.05f);
  chain.frame(signal, 0.5f);
  EXPECT_EQ(chain.processor.hangover, 10560u);
  float gate = chain.processor.gate;
  for (int i = 1; i <= 21; ++i) {
    chain.frame(signal, 0.0f);
    EXPECT_EQ(chain.processor.hangover, 10560u - 480u * static_cast<unsigned>(i));
    EXPECT_GE(chain.processor.gate, gate) << "frame " << i << " should still open the gate";
    gate = chain.processor.gate;
  }
  EXPECT_EQ(chain.processor.hangover, 480u);
  const float gain_before = chain.processor.gain;
  chain.frame(signal, 0.0f);
  EXPECT_EQ(chain.processor.hangover, 0u);
  EXPECT_LT(chain.processor.gate, gate);
  // Released: the gain heads back to 1 (falling, because it was above).
  EXPECT_LT(chain.processor.gain, gain_before);

  // A speech frame in the hangover restarts it.
  ScriptedChain again;
  again.frame(signal, 0.5f);
  again.frame(signal, 0.0f);
  again.frame(signal, 0.5f);
  EXPECT_EQ(again.processor.hangover, 10560u);
}

TEST(VoiceSpeechDecision, ProbabilityAndLevelThresholds) {
  struct Case {
    float probability;
    float amplitude;
    bool speech;
  };
  // Floor starts at 0.001: the level test needs RMS >= 0.00165 (and >= 0.00035).
  const Case cases[] = {
      {0.18f, 0.0f, true},      // sure speech, even silent
      {0.179f, 0.0f, false},    // possible speech, but silent
      {0.08f, 0.01f, true},     // possible speech, loud enough
      {0.08f, 0.0021f, false},  // RMS about 0.0015 < 1.65 x floor
      {0.0799f, 0.5f, false},   // below possible speech, however loud
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "p " << c.probability << " amplitude " << c.amplitude);
    ScriptedChain chain;
    chain.frame(sine_frame(c.amplitude), c.probability);
    EXPECT_EQ(chain.processor.hangover, c.speech ? 10560u : 0u);
  }
}

TEST(VoiceNoiseFloor, TracksOnlyNonSpeechAndStaysWithinItsLimits) {
  ScriptedChain chain;
  const auto noise = sine_frame(0.01f);
  chain.frame(noise, 0.0f);
  // Rising from 0.001 towards the frame's RMS with the 0.45 s time constant.
  const double rms = 0.01 / std::sqrt(2.0);
  EXPECT_NEAR(chain.processor.noise_floor, 0.001 + (rms - 0.001) * (1.0 - std::exp(-0.01 / 0.45)),
              2e-5);

  const float held = chain.processor.noise_floor;
  chain.frame(sine_frame(0.5f), 0.08f);
  EXPECT_EQ(chain.processor.noise_floor, held);

  // Falling is faster: 0.08 s.
  ScriptedChain falling;
  falling.processor.noise_floor = 0.02f;
  falling.frame(std::vector<float>(480, 0.0f), 0.0f);
  EXPECT_NEAR(falling.processor.noise_floor, 0.02 * std::exp(-0.01 / 0.08), 1e-6);

  for (int i = 0; i < 400; ++i) chain.frame(sine_frame(0.9f), 0.0f);
  EXPECT_EQ(chain.processor.noise_floor, NOISE_FLOOR_MAX);
  for (int i = 0; i < 400; ++i) chain.frame(std::vector<float>(480, 0.0f), 0.0f);
  EXPECT_EQ(chain.processor.noise_floor, NOISE_FLOOR_MIN);
}

TEST(VoiceGain, MovesTowardsTheTargetWithItsTimeConstants) {
  ScriptedChain quiet;
  quiet.frame(sine_frame(0.005f), 0.9f);  // RMS 0.0035: target 0.12 / 0.0035 > 24, clamped
  const double rising = 1.0 - std::exp(-0.01 / 0.09);
  EXPECT_NEAR(rising, 0.105, 1e-3);
  EXPECT_NEAR(quiet.processor.gain, 1.0 + 23.0 * rising, 1e-4);
  quiet.frame(sine_frame(0.005f), 0.9f);
  EXPECT_NEAR(quiet.processor.gain, 24.0 - 23.0 * (1.0 - rising) * (1.0 - rising), 1e-3);

  // A loud frame targets 0.35 (the lower limit) and the gain falls with 0.025 s.
  ScriptedChain loud;
  loud.frame(sine_frame(0.9f), 0.9f);
  const double falling = 1.0 - std::exp(-0.01 / 0.025);
  EXPECT_NEAR(falling, 0.33, 1e-2);
  EXPECT_NEAR(loud.processor.gain, 1.0 - 0.65 * falling, 1e-4);

  // After the release the gain returns to 1.0 with 0.25 s (rising from below).
  loud.processor.hangover = 0;
  const float g0 = loud.processor.gain;
  loud.frame(sine_frame(0.9f), 0.0f);
  EXPECT_NEAR(loud.processor.gain, g0 + (1.0 - g0) * (1.0 - std::exp(-0.01 / 0.25)), 1e-5);
}

TEST(VoiceGain, LevelsSpeechTowardsTheTarget) {
  ScriptedChain chain;
  std::vector<float> out;
  for (int i = 0; i < 100; ++i) out = chain.frame(sine_frame(0.02f), 0.9f);
  EXPECT_NEAR(chain.processor.gain, 0.12 / (0.02 / std::sqrt(2.0)), 0.1);
  EXPECT_NEAR(rms_of(out), 0.12, 0.01);
}

TEST(VoiceCompressor, CurveAboveMinus15AndZeroBelowTheThreshold) {
  struct Case {
    float in, out, tolerance;
  };
  const Case cases[] = {
      {1.0f, 0.2913f, 1e-4f},
      {-1.0f, -0.2913f, 1e-4f},
      {24.0f, 0.7222f, 1e-4f},
      {0.1f, 0.1f, 0.0f},                 // -20 dBFS: below the knee, unchanged
      {0.17782794f, 0.17782794f, 1e-6f},  // -15 dBFS
      {1.1920929e-7f, 0.0f, 0.0f},        // 2^-23 itself
      {-1.0e-7f, 0.0f, 0.0f},
      {2.4e-7f, 2.4e-7f, 0.0f},
      {std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f},
      {std::numeric_limits<float>::infinity(), 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_NEAR(compress_voice_sample(c.in), c.out, c.tolerance);
  }
  EXPECT_NEAR(20.0f * std::log10(compress_voice_sample(1.0f)), -10.71f, 0.01f);
}

// The compressor skips the logarithm below COMPRESSOR_LOG_FREE_BELOW: for every float of the
// two binades under it the level the logarithm gives is at or below the threshold, so the
// sample would have passed unchanged anyway (further down the level is lower still).
TEST(VoiceCompressor, LogFreeBoundLiesBelowTheThresholdForEveryFloat) {
  EXPECT_LT(COMPRESSOR_LOG_FREE_BELOW, 0.17782794f);
  const float lowest = COMPRESSOR_LOG_FREE_BELOW / 4.0f;
  std::size_t checked = 0;
  for (float x = lowest; x < COMPRESSOR_LOG_FREE_BELOW; x = std::nextafter(x, 1.0f), ++checked) {
    if (!(20.0f * std::log10(x) <= COMPRESSOR_THRESHOLD_DBFS)) {
      ADD_FAILURE() << "level above the threshold at " << x;
      break;
    }
  }
  EXPECT_GT(checked, 15'000'000u);
  EXPECT_LT(20.0f * std::log10(lowest), COMPRESSOR_THRESHOLD_DBFS - 10.0f);
}

TEST(VoiceCompressor, ChainOutputNeverExceedsItsLargestValue) {
  ScriptedChain chain;
  std::vector<float> square(480);
  for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i / 24) % 2 ? 1.0f : -1.0f;
  for (int i = 0; i < 50; ++i) {
    for (float s : chain.frame(square, 1.0f)) ASSERT_LE(std::fabs(s), 0.7223f);
  }
}

TEST(VoiceFinish, ProcessesTheLastPartialFrameAndKeepsItsLength) {
  // 100 samples in the frame buffer and no resampler carry.
  ScriptedChain chain;
  push_voice_samples(chain.processor, sine_frame(0.1f));
  push_voice_samples(chain.processor, std::vector<float>(100, 0.2f));
  const auto tail = finish_voice_processor(chain.processor);
  EXPECT_EQ(tail.size(), 100u);
  EXPECT_TRUE(chain.processor.frame_buffer.empty());

  // Through the device-rate resampler: everything pushed comes out by the end.
  ScriptedChain resampled;
  std::vector<float> total;
  const auto block = sine_frame(0.1f);
  for (int i = 0; i < 3; ++i) {
    const auto at48k = resample(resampled.processor.resampler, std::span(block).first(290));
    const auto out = push_voice_samples(resampled.processor, at48k);
    total.insert(total.end(), out.begin(), out.end());
  }
  const auto rest = finish_voice_processor(resampled.processor);
  total.insert(total.end(), rest.begin(), rest.end());
  EXPECT_EQ(total.size(), 870u);
}

}  // namespace
}  // namespace parlune::audio_processing

namespace parlune::audio_processing {
namespace {

TEST(VoiceChainWithPlatformSuppressor, AttenuatesNoiseAndPassesSpeech) {
  for (double noise_gain : {0.3, 3.0}) {
    SCOPED_TRACE(testing::Message() << "noise gain " << noise_gain);
    const support::SpeechInNoise f = support::make_speech_in_noise(noise_gain);
    const support::FrameKinds kinds = support::classify_frames(f, VOICE_FRAME_SAMPLES);
    VoiceProcessor processor = new_voice_processor(PROCESSING_SAMPLE_RATE);
    const std::vector<float> out = push_voice_samples(processor, f.mix);
    ASSERT_EQ(out.size(), f.mix.size() / VOICE_FRAME_SAMPLES * VOICE_FRAME_SAMPLES);
    double noise_in = 0, noise_out = 0, speech_in = 0, speech_out = 0;
    std::size_t speech_frames = 0;
    for (std::size_t i = 0; i < kinds.speech.size(); ++i) {
      const std::span<const float> in_frame(f.mix.data() + i * VOICE_FRAME_SAMPLES,
                                            VOICE_FRAME_SAMPLES);
      const std::span<const float> out_frame(out.data() + i * VOICE_FRAME_SAMPLES,
                                             VOICE_FRAME_SAMPLES);
      if (kinds.speech[i]) {
        ++speech_frames;
        speech_in += support::energy(in_frame);
        speech_out += support::energy(out_frame);
      } else if (kinds.noise[i]) {
        noise_in += support::energy(in_frame);
        noise_out += support::energy(out_frame);
      }
    }
    const double noise_db = 10.0 * std::log10(noise_out / noise_in);
    const double speech_rms_db =
        10.0 * std::log10(speech_out / (speech_frames * VOICE_FRAME_SAMPLES));
    const double snr_gain_db = 10.0 * std::log10((speech_out / noise_out) / (speech_in / noise_in));
    EXPECT_LT(noise_db, -20.0);
    EXPECT_GT(speech_rms_db, -30.0);
    EXPECT_LT(speech_rms_db, -8.0);
    EXPECT_GT(snr_gain_db, 20.0);
  }
}

}  // namespace
}  // namespace parlune::audio_processing

namespace parlune::audio_processing {
namespace {

TEST(VoiceFrames, SilenceAfterSoundLeavesNoSubnormalState) {
  // Subnormal gate or blocker values would slow every later sample down a hundredfold.
  ScriptedChain chain;
  chain.frame(sine_frame(0.5f), 0.9f);
  const std::vector<float> silence(VOICE_FRAME_SAMPLES, 0.0f);
  std::vector<float> out;
  for (int i = 0; i < 1500; ++i) out = chain.frame(silence, 0.0f);
  EXPECT_EQ(chain.processor.gate, 0.0f);
  EXPECT_EQ(chain.processor.dc_y1, 0.0f);
  for (float s : out) EXPECT_EQ(s, 0.0f);
  // Reopening from there is the same as opening from the initial state.
  ScriptedChain fresh;
  EXPECT_NE(chain.frame(sine_frame(0.1f), 0.9f).back(), 0.0f);
  fresh.frame(sine_frame(0.1f), 0.9f);
  EXPECT_EQ(chain.processor.gate, fresh.processor.gate);
}

}  // namespace
}  // namespace parlune::audio_processing
