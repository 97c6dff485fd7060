// The platform noise suppressor on speech in noise, and the scripted pass-through used by the
// chain's tests.
#include "parlune/noise/noise_suppressor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "parlune/noise/testing/scripted_suppressor.hpp"
#include "support/speech_fixture.hpp"

namespace parlune::noise {
namespace {

using support::energy;
using support::SpeechInNoise;

// Feeds frames of FRAME_SAMPLES floats to suppressors and checks the samples and voice probability
// that come back. Samples are on the 16-bit scale, -32768 to 32767. A suppressor carries state
// from frame to frame, so each loop keeps one instance and feeds it in order, while a fresh
// instance starts over. The platform suppressor is judged by limits and by comparing instances,
// the scripted one by exact values.
TEST(PlatformSuppressor, DenoisesNoiseAndMarksSpeech) {
  for (double noise_gain : {0.3, 3.0}) {
    SCOPED_TRACE(::testing::Message() << "noise gain " << noise_gain);
    const SpeechInNoise f = support::make_speech_in_noise(noise_gain);
    ASSERT_GT(f.mix.size(), 10 * SpeechInNoise::RATE);
    const support::FrameKinds kinds = support::classify_frames(f, FRAME_SAMPLES);
    auto suppressor = new_noise_suppressor();
    double noise_in = 0, noise_out = 0, speech_in = 0, speech_out = 0;
    std::size_t speech_frames = 0, sure_speech = 0, noise_frames = 0, quiet_noise = 0,
                sure_noise = 0;
    for (std::size_t i = 0; i < kinds.speech.size(); ++i) {
      std::array<float, FRAME_SAMPLES> scaled;
      for (std::size_t j = 0; j < FRAME_SAMPLES; ++j)
        scaled[j] = f.mix[i * FRAME_SAMPLES + j] * 32767.0f;
      const SuppressedFrame out = suppressor->process_frame(scaled);
      ASSERT_GE(out.voice_probability, 0.0f);
      ASSERT_LE(out.voice_probability, 1.0f);
      // A frame marked as neither kind is still processed, so the suppressor hears the mix without
      // gaps, but it enters no total.
      if (kinds.speech[i]) {
        ++speech_frames;
        sure_speech += out.voice_probability >= 0.18f;
        speech_in += energy(scaled);
        speech_out += energy(out.samples);
      } else if (kinds.noise[i]) {
        ++noise_frames;
        // Probabilities from 0.08 up to 0.18 count as neither quiet nor sure. Of 400 noise frames,
        // at least 380 must fall below 0.08 and at most 8 may reach 0.18.
        quiet_noise += out.voice_probability < 0.08f;
        sure_noise += out.voice_probability >= 0.18f;
        noise_in += energy(scaled);
        noise_out += energy(out.samples);
      }
    }
    ASSERT_GT(speech_frames, 300u);
    ASSERT_GT(noise_frames, 300u);
    EXPECT_GE(static_cast<double>(sure_speech) / speech_frames, 0.75);
    EXPECT_GE(static_cast<double>(quiet_noise) / noise_frames, 0.95);
    // A short burst in the noise may still pass for speech now and then.
    EXPECT_LE(static_cast<double>(sure_noise) / noise_frames, 0.02);
    // Noise loses clearly more than speech does.
    const double noise_db = 10.0 * std::log10(noise_out / noise_in);
    const double speech_db = 10.0 * std::log10(speech_out / speech_in);
    // In energy, -5 dB leaves about 32% and -3 dB about half. These two limits alone would accept
    // -5.1 beside -2.9, so the last check also demands a 5 dB gap.
    EXPECT_LT(noise_db, -5.0);
    EXPECT_GT(speech_db, -3.0);
    EXPECT_LT(noise_db, speech_db - 5.0);
  }
}

TEST(PlatformSuppressor, EachStateIsIndependentAndDeterministic) {
  std::array<float, FRAME_SAMPLES> frame;
  for (std::size_t j = 0; j < FRAME_SAMPLES; ++j)
    frame[j] = 8000.0f * std::sin(0.05f * j) + ((j * 7919) % 200) - 100.0f;
  auto a = new_noise_suppressor();
  auto b = new_noise_suppressor();
  for (int i = 0; i < 20; ++i) a->process_frame(frame);
  const SuppressedFrame later_a = a->process_frame(frame);
  const SuppressedFrame first_b = b->process_frame(frame);
  // Created after the others have run, whereas b existed while a was working: equal first results
  // from both rule out state leaking at creation or during processing.
  auto c = new_noise_suppressor();
  const SuppressedFrame first_c = c->process_frame(frame);
  EXPECT_EQ(first_b.samples, first_c.samples);
  EXPECT_EQ(first_b.voice_probability, first_c.voice_probability);
  EXPECT_NE(later_a.samples, first_b.samples);
}

TEST(PlatformSuppressor, OutOfRangeAndNonFiniteInputStaysInScale) {
  std::array<float, FRAME_SAMPLES> frame;
  for (std::size_t j = 0; j < FRAME_SAMPLES; ++j) frame[j] = (j % 2 ? 1.0e9f : -1.0e9f);
  // The bad values recur in all five frames, so one that lodged in the suppressor's state would
  // show in a later output.
  frame[3] = std::nanf("");
  frame[4] = INFINITY;
  auto suppressor = new_noise_suppressor();
  for (int i = 0; i < 5; ++i) {
    const SuppressedFrame out = suppressor->process_frame(frame);
    for (float s : out.samples)
      ASSERT_TRUE(std::isfinite(s) && s >= -32768.0f && s <= 32767.0f) << s;
    ASSERT_TRUE(out.voice_probability >= 0.0f && out.voice_probability <= 1.0f);
  }
}

TEST(ScriptedSuppressor, PassesFramesThroughWithTheScriptedProbability) {
  // The index counts frames from 0, giving 0, 0.25 and 0.5, which floats hold exactly, so equality
  // is a fair check.
  auto suppressor = noise::testing::new_scripted_suppressor(
      [](std::size_t index) { return 0.25f * static_cast<float>(index); });
  std::array<float, FRAME_SAMPLES> frame;
  for (std::size_t j = 0; j < FRAME_SAMPLES; ++j) frame[j] = static_cast<float>(j) - 240.0f;
  for (std::size_t i = 0; i < 3; ++i) {
    const SuppressedFrame out = suppressor->process_frame(frame);
    EXPECT_EQ(out.samples, frame);
    EXPECT_EQ(out.voice_probability, 0.25f * static_cast<float>(i));
  }
}

}  // namespace
}  // namespace parlune::noise
