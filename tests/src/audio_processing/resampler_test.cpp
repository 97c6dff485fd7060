// Rate converter: filter design, output counts, flush, continuity across block splits, and the
// handling of empty and non-finite input.
#include "parlune/audio_processing/resampler.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

namespace parlune::audio_processing {
namespace {

// Two sines, one slow and one fast, whose sum stays within 0.9. Their periods are not whole
// numbers of samples, so a shifted or repeated sample shows up in a comparison.
std::vector<float> test_signal(std::size_t n) {
  std::vector<float> s(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i);
    s[i] = static_cast<float>(0.6 * std::sin(t * 0.031) + 0.3 * std::sin(t * 0.57 + 1.0));
  }
  return s;
}

// Feeds `input` in blocks of `block` samples (0: one block) and flushes at the end.
std::vector<float> run_stream(Resampler& r, const std::vector<float>& input, std::size_t block) {
  std::vector<float> out;
  // With an empty input and block 0 the size is 0, but the loop then never runs, so it cannot
  // stall.
  const std::size_t size = block == 0 ? input.size() : block;
  for (std::size_t i = 0; i < input.size(); i += size) {
    const std::size_t n = std::min(size, input.size() - i);
    const auto part = resample(r, std::span(input).subspan(i, n));
    out.insert(out.end(), part.begin(), part.end());
  }
  // Gives out what still waited for a following sample and resets the resampler, so the caller can
  // reuse it for another stream.
  const auto tail = resample_flush(r);
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

TEST(ResamplerDesign, TapsMatchTheWindowedSincDesign) {
  struct Case {
    std::uint32_t in, out;
    double tap0, tap1, tap31, tap62, tap63;
  };
  // Reference values computed independently in double precision.
  const Case cases[] = {
      {48000, 24000, -6.247559151143728e-20, -3.5537857764245635e-07, 0.003099525713851235,
       0.3140703373134068, 0.44999966006384096},
      {44100, 24000, -3.042311343437649e-20, 1.0516031621703985e-06, -0.0027869445809288727,
       0.3178224660118997, 0.48979643930140904},
      {48000, 16000, -2.1667776032884537e-20, 1.0937490466542347e-06, -0.003099543422084088,
       0.2572569519462965, 0.30000148733678095},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in << " -> " << c.out);
    const Resampler r = new_resampler(c.in, c.out);
    ASSERT_EQ(r.taps.size(), FIR_TAPS);
    ASSERT_EQ(r.history.size(), FIR_TAPS - 1);
    // The outermost tap is of the order of 1e-20, so the tolerance used for the other taps would
    // accept almost anything here.
    EXPECT_NEAR(r.taps[0], c.tap0, 1e-30);
    EXPECT_NEAR(r.taps[1], c.tap1, 1e-15);
    EXPECT_NEAR(r.taps[31], c.tap31, 1e-15);
    EXPECT_NEAR(r.taps[62], c.tap62, 1e-15);
    EXPECT_NEAR(r.taps[63], c.tap63, 1e-15);
    for (std::size_t i = 0; i < FIR_TAPS; ++i)
      EXPECT_NEAR(r.taps[i], r.taps[FIR_TAPS - 1 - i], 1e-16);
    // A sum of 1 passes a constant signal at its own level.
    EXPECT_NEAR(std::accumulate(r.taps.begin(), r.taps.end(), 0.0), 1.0, 1e-14);
  }
  EXPECT_NEAR(new_resampler(48000, 24000).taps[63], 0.4499996601, 1e-10);
  // The design depends on the ratio of the rates, not on the rates themselves.
  EXPECT_EQ(new_resampler(96000, 48000).taps, new_resampler(48000, 24000).taps);
}

TEST(ResamplerDesign, NoTapsUnlessDownsamplingAndZeroRatesBecomeOne) {
  // A zero rate becomes 1 before the rates are compared, so 0 to 48000 is upsampling by 48000 and
  // needs no filter.
  for (auto [in, out] :
       {std::pair{48000u, 48000u}, {44100u, 48000u}, {24000u, 48000u}, {0u, 0u}, {0u, 48000u}}) {
    const Resampler r = new_resampler(in, out);
    EXPECT_TRUE(r.taps.empty());
    EXPECT_TRUE(r.history.empty());
  }
  const Resampler zero = new_resampler(0, 0);
  EXPECT_EQ(zero.in_rate, 1u);
  EXPECT_EQ(zero.out_rate, 1u);
  const Resampler down = new_resampler(48000, 0);
  EXPECT_EQ(down.out_rate, 1u);
  EXPECT_EQ(down.taps.size(), FIR_TAPS);
}

TEST(ResamplerCounts, OutputPerBlockAndAfterFlush) {
  struct Case {
    std::uint32_t in, out;
    std::size_t block;
    std::size_t first, second, third, flush;
  };
  // An output between two inputs needs both, so the last input waits as the carry. At equal rates
  // 480 inputs give 479 and the flush gives 1. At step 0.5, 960 inputs give positions 0 to 958.5,
  // which is 1918 outputs, and the flush adds 959 and 959.5. At step 2 the last position read is
  // 478, so nothing is left to flush.
  const Case cases[] = {
      {48000, 24000, 480, 240, 240, 240, 0},
      {48000, 48000, 480, 479, 480, 480, 1},
      {0, 0, 480, 479, 480, 480, 1},
      // Step 0.91875: positions 0 .. 478 x step < 440, then the carry adds one sample per block.
      {44100, 48000, 441, 479, 480, 480, 1},
      {24000, 48000, 960, 1918, 1920, 1920, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in << " -> " << c.out);
    Resampler r = new_resampler(c.in, c.out);
    const auto input = test_signal(c.block);
    EXPECT_EQ(resample(r, input).size(), c.first);
    EXPECT_EQ(resample(r, input).size(), c.second);
    EXPECT_EQ(resample(r, input).size(), c.third);
    EXPECT_EQ(resample_flush(r).size(), c.flush);
    EXPECT_FALSE(r.carry.has_value());
    EXPECT_EQ(r.position, 0.0);
  }
}

TEST(ResamplerCounts, WholeStreamsGiveTheExactRatio) {
  struct Case {
    std::uint32_t in, out;
    std::size_t block, total_in, total_out;
  };
  // Block sizes such as 1024 and 7 do not divide the totals, so these streams end in a shorter
  // block and the count must still be exact.
  const Case cases[] = {
      {44100, 48000, 441, 44100, 48000}, {44100, 48000, 1024, 44100, 48000},
      {48000, 24000, 480, 48000, 24000}, {24000, 48000, 960, 24000, 48000},
      {16000, 48000, 160, 16000, 48000}, {48000, 48000, 7, 48000, 48000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in << " -> " << c.out << " in blocks of " << c.block);
    Resampler r = new_resampler(c.in, c.out);
    EXPECT_EQ(run_stream(r, test_signal(c.total_in), c.block).size(), c.total_out);
  }
}

TEST(ResamplerOutput, EqualRatesDelayByOneSampleAndKeepTheStream) {
  Resampler r = new_resampler(48000, 48000);
  const std::vector<float> a{0.1f, 0.2f, 0.3f};
  const std::vector<float> b{0.4f, 0.5f};
  // 0.3 has no successor yet, so it is held back and leads the next block.
  EXPECT_EQ(resample(r, a), (std::vector<float>{0.1f, 0.2f}));
  EXPECT_EQ(resample(r, b), (std::vector<float>{0.3f, 0.4f}));
  EXPECT_EQ(resample_flush(r), (std::vector<float>{0.5f}));

  // A single sample first waits as the carry, then comes out with the next block.
  EXPECT_TRUE(resample(r, std::vector<float>{0.7f}).empty());
  EXPECT_EQ(resample(r, std::vector<float>{0.8f}), (std::vector<float>{0.7f}));

  Resampler whole = new_resampler(48000, 48000);
  const auto input = test_signal(5000);
  // At whole-number positions the interpolation adds nothing of the neighbouring sample, so the
  // stream comes back bit for bit.
  EXPECT_EQ(run_stream(whole, input, 333), input);
}

TEST(ResamplerOutput, DownsamplingReadsTheFilteredSignalAtEvenPositions) {
  // An impulse through 48k -> 24k: output j is the filtered sample 2j, i.e. tap 2j.
  Resampler r = new_resampler(48000, 24000);
  std::vector<float> impulse(480, 0.0f);
  impulse[0] = 1.0f;
  const auto out = resample(r, impulse);
  ASSERT_EQ(out.size(), 240u);
  // There are 127 taps, so j = 63 reads the last one, tap 126, and from j = 64 on the impulse has
  // left the filter.
  for (std::size_t j = 0; j < 64; ++j) EXPECT_EQ(out[j], static_cast<float>(r.taps[2 * j])) << j;
  for (std::size_t j = 64; j < 240; ++j) EXPECT_EQ(out[j], 0.0f) << j;
  // Positions count from the carried sample, here input 479. The next output belongs at input 480,
  // one past it.
  EXPECT_EQ(r.position, 1.0);

  // Any signal: output j is the 64-bit sum over the taps, in tap order, at input 2j.
  Resampler s = new_resampler(48000, 24000);
  const auto input = test_signal(1000);
  const auto got = run_stream(s, input, 0);
  ASSERT_EQ(got.size(), 500u);
  // Floating-point sums depend on the order of their terms, so an exact match needs the same tap
  // order and one rounding to float at the end.
  for (std::size_t j = 0; j < got.size(); ++j) {
    double acc = 0.0;
    for (std::size_t k = 0; k < FIR_TAPS; ++k) {
      // Signed, because the first outputs reach back before the stream: j = 0 and k = 1 give -1,
      // which reads as silence.
      const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(2 * j) - static_cast<std::ptrdiff_t>(k);
      acc += s.taps[k] * (at >= 0 ? static_cast<double>(input[static_cast<std::size_t>(at)]) : 0.0);
    }
    ASSERT_EQ(got[j], static_cast<float>(acc)) << j;
  }
}

TEST(ResamplerOutput, UpsamplingInterpolatesLinearlyAcrossBlocks) {
  // A ramp stays a ramp: output k sits at input position k x 147/160.
  Resampler r = new_resampler(44100, 48000);
  std::vector<float> ramp(4410);
  std::iota(ramp.begin(), ramp.end(), 0.0f);
  const auto out = run_stream(r, ramp, 100);
  ASSERT_EQ(out.size(), 4800u);
  // Floats near 4409 are about 0.0005 apart, so the tolerance is only a few steps there. The last
  // output is left out because its position, 4799 x 0.91875 or about 4409.08, lies past the final
  // sample.
  for (std::size_t k = 0; k + 1 < out.size(); ++k) EXPECT_NEAR(out[k], k * 0.91875, 2e-3) << k;
  // The flush repeats the last sample for the positions past it.
  EXPECT_EQ(out.back(), 4409.0f);
}

TEST(ResamplerOutput, BlockSplitsGiveTheSameStream) {
  const std::pair<std::uint32_t, std::uint32_t> rates[] = {{48000, 24000}, {48000, 48000},
                                                           {44100, 48000}, {24000, 48000},
                                                           {96000, 44100}, {44100, 24000}};
  // Sizes below, equal to and above the 127 taps, so the filter has to reach back over many
  // blocks, one block or part of one. With blocks of 1 the first call can only store the carry.
  const std::size_t blocks[] = {1, 2, 7, 127, 480, 1000, 0};
  const auto input = test_signal(9000);
  for (auto [in, out] : rates) {
    Resampler whole = new_resampler(in, out);
    const auto reference = run_stream(whole, input, 0);
    for (std::size_t block : blocks) {
      SCOPED_TRACE(testing::Message() << in << " -> " << out << " in blocks of " << block);
      Resampler r = new_resampler(in, out);
      const auto got = run_stream(r, input, block);
      ASSERT_EQ(got.size(), reference.size());
      // With a whole-number step the positions are exact, so the samples must be too.
      if (in % out == 0 || in == out) {
        ASSERT_EQ(got, reference);
      } else {
        // A fractional step such as 147/160 is added up and rebased at different points for each
        // split, so rounding may shift a position slightly.
        for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], reference[i], 1e-5f) << i;
      }
    }
  }
}

TEST(ResamplerOutput, EmptyBlockChangesNothing) {
  Resampler r = new_resampler(48000, 24000);
  // Leaves filter history and a carried sample behind, so a change to either would show in the
  // comparison.
  resample(r, test_signal(301));
  const Resampler before = r;
  EXPECT_TRUE(resample(r, std::span<const float>{}).empty());
  EXPECT_EQ(r.history, before.history);
  EXPECT_EQ(r.carry, before.carry);
  EXPECT_EQ(r.position, before.position);

  Resampler fresh = new_resampler(48000, 48000);
  EXPECT_TRUE(resample(fresh, std::span<const float>{}).empty());
  // An empty block must not create a carry, or the flush below would emit a sample that was never
  // fed in.
  EXPECT_FALSE(fresh.carry.has_value());
  EXPECT_TRUE(resample_flush(fresh).empty());
}

TEST(ResamplerOutput, NonFiniteSamplesCountAsZeroAndNeverReachTheHistory) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (auto [in, out] : {std::pair{48000u, 24000u}, {44100u, 48000u}}) {
    auto dirty = test_signal(2000);
    auto clean = dirty;
    // 0 and 1999 are the ends of the stream, the latter coming out through the flush, and 400 and
    // 401 are neighbours. One NaN kept in the history would spoil the outputs of the next 126
    // input samples.
    for (std::size_t i : {0u, 5u, 400u, 401u, 1999u}) {
      dirty[i] = (i % 2 == 0) ? nan : (i == 401 ? -inf : inf);
      clean[i] = 0.0f;
    }
    Resampler a = new_resampler(in, out);
    Resampler b = new_resampler(in, out);
    const auto got = run_stream(a, dirty, 480);
    const auto want = run_stream(b, clean, 480);
    // NaN never equals itself, so equality also fails if one gets through on both sides.
    EXPECT_EQ(got, want);
    for (float s : got) ASSERT_TRUE(std::isfinite(s));
  }
}

TEST(ResamplerOutput, AfterAFlushTheNextBlockStartsANewStream) {
  const auto input = test_signal(1500);
  Resampler used = new_resampler(48000, 24000);
  run_stream(used, test_signal(777), 100);
  // The flush clears the values but keeps the length, which the filter still needs for the next
  // stream.
  EXPECT_EQ(used.history, std::vector<float>(FIR_TAPS - 1, 0.0f));
  Resampler fresh = new_resampler(48000, 24000);
  // Equal only if nothing of the 777 earlier samples remains in the history, the carry or the
  // position.
  EXPECT_EQ(run_stream(used, input, 480), run_stream(fresh, input, 480));
}

}  // namespace
}  // namespace parlune::audio_processing
