// The conversions of the twelve linear formats to and from the formats the sound server carries
// them in, without a server: each format's edge values in both directions, the 24-bit formats'
// sign extension and untrusted top byte, and the 64-bit formats' shifts.
#include "parlune/audio_device/detail/sample_carrier.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace parlune::audio_device::detail {
namespace {

// Checks the conversion functions that carrier_of() returns for a sample format, first one sample
// at a time and then over a block. edge() turns a pair of typed values into an EdgeCase of raw
// bytes, and the parameterised test runs to_layer on the carried bytes, as in capture, and
// to_carrier on the layer's bytes, as in playback, comparing each result with the other side. Way
// restricts a case to one direction where the conversion drops information, since the opposite
// direction could not give the same bytes back.
enum class Way { both, capture_only, playback_only };

// Both sides are held as bytes rather than typed values, so a single parameterised test can serve
// formats whose sample types differ.
struct EdgeCase {
  std::string name;
  SampleFormat format;
  pa_sample_format_t carried_as;
  std::vector<std::byte> carried;  // one sample as the server holds it
  std::vector<std::byte> layer;    // the same sample as the layer holds it
  // Cases are checked both ways by default, which suits only pairs that map onto each other
  // exactly. For i24, a carried 0x00FFFFFF is captured as -1, but -1 is not expected to be played
  // as 0x00FFFFFF, so that case is capture_only.
  Way way = Way::both;
};

template <typename T>
std::vector<std::byte> bytes_of(T value) {
  // The value's native byte order is kept, in line with the NE (native-endian) carrier formats the
  // cases name.
  std::vector<std::byte> bytes(sizeof(T));
  std::memcpy(bytes.data(), &value, sizeof(T));
  return bytes;
}

// A sample of format F that the server carries as `carried` (of the carrier's type).
template <SampleFormat F, typename C>
EdgeCase edge(std::string name, pa_sample_format_t carried_as, C carried, SampleType<F> layer,
              Way way = Way::both) {
  // The template arguments fix the type, and so the width, of each side before it becomes bytes:
  // edge<i8, uint8_t> stores a carried 128 as the single byte 0x80, not as a four-byte int.
  return {std::move(name), F, carried_as, bytes_of(carried), bytes_of(layer), way};
}

// GoogleTest appends this to the test's name, so each case needs a unique name made only of
// letters, digits and underscores.
std::string edge_name(const testing::TestParamInfo<EdgeCase>& info) { return info.param.name; }

// Aligned for every sample type, as the stream's buffers are.
struct alignas(std::max_align_t) Sample {
  std::byte bytes[sizeof(std::max_align_t)]{};
};

class SampleCarrier : public testing::TestWithParam<EdgeCase> {};

TEST_P(SampleCarrier, ConvertsTheEdgeValueExactly) {
  const EdgeCase& c = GetParam();
  const Carrier carrier = carrier_of(c.format);
  EXPECT_EQ(carrier.format, c.carried_as);
  // These size checks are assertions because the copies and comparisons below rely on both
  // lengths; a mismatch stops the case before any conversion runs.
  ASSERT_EQ(carrier.bytes, c.carried.size());
  ASSERT_EQ(sample_size(c.format), c.layer.size());
  if (c.way != Way::playback_only) {
    Sample from, to;
    std::memcpy(from.bytes, c.carried.data(), c.carried.size());
    carrier.to_layer(from.bytes, to.bytes, 1);
    // Comparing bytes makes the check exact for floats too: the subnormal 1e-40f must come through
    // with the same bits, so flushing it to zero would fail.
    EXPECT_EQ(std::vector<std::byte>(to.bytes, to.bytes + c.layer.size()), c.layer) << "captured";
  }
  if (c.way != Way::capture_only) {
    Sample from, to;
    // Playback starts from the expected layer bytes, not from the capture result above, so a fault
    // in one direction can't hide one in the other.
    std::memcpy(from.bytes, c.layer.data(), c.layer.size());
    carrier.to_carrier(from.bytes, to.bytes, 1);
    EXPECT_EQ(std::vector<std::byte>(to.bytes, to.bytes + c.carried.size()), c.carried) << "played";
  }
}

using enum SampleFormat;
using std::int16_t, std::int32_t, std::int64_t, std::uint8_t, std::uint16_t, std::uint32_t,
    std::uint64_t;
constexpr int32_t I32_MIN = std::numeric_limits<int32_t>::min();
constexpr int32_t I32_MAX = std::numeric_limits<int32_t>::max();
constexpr int64_t I64_MIN = std::numeric_limits<int64_t>::min();
constexpr int64_t I64_MAX = std::numeric_limits<int64_t>::max();
// The midpoint of the unsigned range stands for silence: its top 32 bits are 0x80000000, and
// taking 2^31 from them gives the carried value 0.
constexpr uint64_t U64_MID = uint64_t{1} << 63;

// Unsigned formats sit half their range above the signed carrier: u16 0, 32768 and 65535 pair with
// -32768, 0 and 32767. The 24-bit formats use only the low 24 bits of the carrier: 0x7F7FFFFF
// leaves 0x7FFFFF, and adding 0x800000 gives the u24 value 0xFFFFFF. The 64-bit formats keep their
// top 32 bits, so I64_MAX plays as I32_MAX, which is captured as I32_MAX << 32; the maximum thus
// needs a case for each direction. An i64 of -1 must play as -1, which a division truncating
// towards zero would turn into 0.
INSTANTIATE_TEST_SUITE_P(
    EachFormat, SampleCarrier,
    testing::Values(
        edge<i8, uint8_t>("i8_Lowest", PA_SAMPLE_U8, 0, -128),
        edge<i8, uint8_t>("i8_Zero", PA_SAMPLE_U8, 128, 0),
        edge<i8, uint8_t>("i8_Highest", PA_SAMPLE_U8, 255, 127),
        edge<u8, uint8_t>("u8_Lowest", PA_SAMPLE_U8, 0, 0),
        edge<u8, uint8_t>("u8_Highest", PA_SAMPLE_U8, 255, 255),
        edge<i16, int16_t>("i16_Lowest", PA_SAMPLE_S16NE, -32768, -32768),
        edge<i16, int16_t>("i16_Highest", PA_SAMPLE_S16NE, 32767, 32767),
        edge<u16, int16_t>("u16_Lowest", PA_SAMPLE_S16NE, -32768, 0),
        edge<u16, int16_t>("u16_Middle", PA_SAMPLE_S16NE, 0, 32768),
        edge<u16, int16_t>("u16_Highest", PA_SAMPLE_S16NE, 32767, 65535),
        edge<i24, int32_t>("i24_Lowest", PA_SAMPLE_S24_32NE, -8388608, -8388608),
        edge<i24, int32_t>("i24_Highest", PA_SAMPLE_S24_32NE, 8388607, 8388607),
        edge<i24, int32_t>("i24_LowestWithAClearTopByteIsSignExtended", PA_SAMPLE_S24_32NE,
                           0x00800000, -8388608, Way::capture_only),
        edge<i24, int32_t>("i24_MinusOneWithAClearTopByteIsSignExtended", PA_SAMPLE_S24_32NE,
                           0x00FFFFFF, -1, Way::capture_only),
        edge<i24, int32_t>("i24_APositiveValueLosesItsTopByte", PA_SAMPLE_S24_32NE, 0x12345678,
                           0x345678, Way::capture_only),
        edge<u24, int32_t>("u24_Lowest", PA_SAMPLE_S24_32NE, -8388608, 0),
        edge<u24, int32_t>("u24_Middle", PA_SAMPLE_S24_32NE, 0, 0x800000),
        edge<u24, int32_t>("u24_Highest", PA_SAMPLE_S24_32NE, 8388607, 0xFFFFFF),
        edge<u24, int32_t>("u24_ATopByteIsNotTrustedOnCapture", PA_SAMPLE_S24_32NE,
                           static_cast<int32_t>(0x7F7FFFFF), 0xFFFFFF, Way::capture_only),
        edge<u24, int32_t>("u24_ATopByteIsDroppedOnPlayback", PA_SAMPLE_S24_32NE, 0, 0xFF800000u,
                           Way::playback_only),
        edge<i32, int32_t>("i32_Lowest", PA_SAMPLE_S32NE, I32_MIN, I32_MIN),
        edge<i32, int32_t>("i32_Highest", PA_SAMPLE_S32NE, I32_MAX, I32_MAX),
        edge<u32, int32_t>("u32_Lowest", PA_SAMPLE_S32NE, I32_MIN, 0),
        edge<u32, int32_t>("u32_Middle", PA_SAMPLE_S32NE, 0, 0x80000000u),
        edge<u32, int32_t>("u32_Highest", PA_SAMPLE_S32NE, I32_MAX, 0xFFFFFFFFu),
        edge<i64, int32_t>("i64_Lowest", PA_SAMPLE_S32NE, I32_MIN, I64_MIN),
        edge<i64, int32_t>("i64_MinusOneStep", PA_SAMPLE_S32NE, -1, -(int64_t{1} << 32)),
        edge<i64, int32_t>("i64_HighestCaptured", PA_SAMPLE_S32NE, I32_MAX, int64_t{I32_MAX} << 32),
        edge<i64, int32_t>("i64_HighestPlayedKeepsItsTop32Bits", PA_SAMPLE_S32NE, I32_MAX, I64_MAX,
                           Way::playback_only),
        edge<i64, int32_t>("i64_MinusOneIsPlayedAsTheStepBelowZero", PA_SAMPLE_S32NE, -1, -1,
                           Way::playback_only),
        edge<u64, int32_t>("u64_Lowest", PA_SAMPLE_S32NE, I32_MIN, 0),
        edge<u64, int32_t>("u64_Middle", PA_SAMPLE_S32NE, 0, U64_MID),
        edge<u64, int32_t>("u64_HighestCaptured", PA_SAMPLE_S32NE, I32_MAX, 0xFFFFFFFF00000000u),
        edge<u64, int32_t>("u64_HighestPlayedKeepsItsTop32Bits", PA_SAMPLE_S32NE, I32_MAX,
                           std::numeric_limits<uint64_t>::max(), Way::playback_only),
        edge<f32, float>("f32_Lowest", PA_SAMPLE_FLOAT32NE, -1.0f, -1.0f),
        edge<f32, float>("f32_Highest", PA_SAMPLE_FLOAT32NE, 1.0f, 1.0f),
        edge<f32, float>("f32_Tiny", PA_SAMPLE_FLOAT32NE, 1e-40f, 1e-40f),
        edge<f64, float>("f64_Highest", PA_SAMPLE_FLOAT32NE, 1.0f, 1.0),
        edge<f64, float>("f64_IsWidenedOnCapture", PA_SAMPLE_FLOAT32NE, 0.1f, double{0.1f}),
        edge<f64, float>("f64_IsRoundedToTheNearestFloatOnPlayback", PA_SAMPLE_FLOAT32NE, 0.1f, 0.1,
                         Way::playback_only),
        edge<f64, float>("f64_ATinyValueBecomesZeroOnPlayback", PA_SAMPLE_FLOAT32NE, 0.0f, 1e-50,
                         Way::playback_only)),
    edge_name);

TEST(SampleCarrier, ConvertsEveryInterleavedSampleOfABlock) {
  const Carrier carrier = carrier_of(i24);
  // Each input has a different expected result, so a wrong stride or a loop that stops early shows
  // up. Bit 23 of 0x00800000 is the sign, giving -8388608, while 0x01000001 loses its top byte and
  // becomes 1.
  alignas(int32_t) const int32_t carried[] = {0x00800000, 0, 0x007FFFFF, 0x01000001};
  alignas(int32_t) int32_t layer[4] = {};
  // The last argument counts samples, not bytes or frames: 4 here covers all 16 bytes of the
  // array.
  carrier.to_layer(reinterpret_cast<const std::byte*>(carried), reinterpret_cast<std::byte*>(layer),
                   4);
  EXPECT_EQ(std::vector<int32_t>(layer, layer + 4),
            (std::vector<int32_t>{-8388608, 0, 8388607, 1}));
}

}  // namespace
}  // namespace parlune::audio_device::detail
