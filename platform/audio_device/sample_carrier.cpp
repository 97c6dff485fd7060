// The conversions between the layer's twelve linear formats and the formats the sound server
// carries them in.
#include "parlune/audio_device/detail/sample_carrier.hpp"

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace parlune::audio_device::detail {
namespace {

// Per format: the server's format that carries it, its sample type (`carrier`), and the carrier
// sample to layer sample (capture) and back (playback).
template <SampleFormat F>
struct Conversion;

// Both casts are plain value conversions, so this base suits a layer type that holds the carrier's
// values on the same scale.
template <SampleFormat F, pa_sample_format_t P, typename C>
struct SameValue {
  static constexpr pa_sample_format_t format = P;
  using carrier = C;
  static SampleType<F> in(C c) { return static_cast<SampleType<F>>(c); }
  static C out(SampleType<F> x) { return static_cast<C>(x); }
};
// A format that differs from its carrier only in its sign: the top bit flipped.
template <SampleFormat F, pa_sample_format_t P, typename C>
struct SignFlipped {
  static constexpr pa_sample_format_t format = P;
  using carrier = C;
  using Bits = std::make_unsigned_t<C>;
  // The shift follows from the carrier's width: 1 << 7 = 128 for an 8-bit carrier, 1 << 15 = 32768
  // for a 16-bit one.
  static constexpr Bits TOP = Bits{1} << (8 * sizeof(C) - 1);
  // Flipping the top bit moves the midpoint: with u16 over a signed carrier, -32768 becomes 0 and
  // 0 becomes 32768. The flip undoes itself, so `out` applies the same one.
  static SampleType<F> in(C c) { return static_cast<SampleType<F>>(static_cast<Bits>(c) ^ TOP); }
  static C out(SampleType<F> x) { return static_cast<C>(static_cast<Bits>(x) ^ TOP); }
};
template <>
struct Conversion<SampleFormat::u8> : SameValue<SampleFormat::u8, PA_SAMPLE_U8, std::uint8_t> {};
template <>
struct Conversion<SampleFormat::i16> : SameValue<SampleFormat::i16, PA_SAMPLE_S16NE, std::int16_t> {
};
template <>
struct Conversion<SampleFormat::i32> : SameValue<SampleFormat::i32, PA_SAMPLE_S32NE, std::int32_t> {
};
template <>
struct Conversion<SampleFormat::f32> : SameValue<SampleFormat::f32, PA_SAMPLE_FLOAT32NE, float> {};
// The carrier is a float: capture widens it exactly, while playback rounds each double to float
// precision.
template <>
struct Conversion<SampleFormat::f64> : SameValue<SampleFormat::f64, PA_SAMPLE_FLOAT32NE, float> {};
template <>
struct Conversion<SampleFormat::i8> : SignFlipped<SampleFormat::i8, PA_SAMPLE_U8, std::uint8_t> {};
template <>
struct Conversion<SampleFormat::u16>
    : SignFlipped<SampleFormat::u16, PA_SAMPLE_S16NE, std::int16_t> {};
// 24-bit samples sit in the low bits of the carrier's 32; the top byte is not trusted on input.
inline std::int32_t sign_extend_24(std::int32_t c) {
  // The left shift drops the top byte and puts bit 23 in the sign position; the signed right shift
  // then copies it down. 0x12FFFFFF becomes 0xFFFFFF00, then -1.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(c) << 8) >> 8;
}
template <>
struct Conversion<SampleFormat::i24> {
  static constexpr pa_sample_format_t format = PA_SAMPLE_S24_32NE;
  using carrier = std::int32_t;
  static std::int32_t in(std::int32_t c) { return sign_extend_24(c); }
  // A negative sample keeps its sign bits in the top byte: -1 goes out as 0xFFFFFFFF.
  static std::int32_t out(std::int32_t x) { return x; }
};
template <>
struct Conversion<SampleFormat::u24> {
  static constexpr pa_sample_format_t format = PA_SAMPLE_S24_32NE;
  using carrier = std::int32_t;
  static std::uint32_t in(std::int32_t c) {
    // After sign extension the value lies in -0x800000..0x7FFFFF, so the sum cannot overflow and
    // lands in 0..0xFFFFFF; a carrier of 0 becomes 0x800000.
    return static_cast<std::uint32_t>(sign_extend_24(c) + 0x800000);
  }
  static std::int32_t out(std::uint32_t x) {
    // The mask ignores anything above bit 23 and keeps the result within 24 signed bits: 0 becomes
    // -8388608, 0x800000 becomes 0.
    return static_cast<std::int32_t>(x & 0xFFFFFFu) - 0x800000;
  }
};
template <>
struct Conversion<SampleFormat::u32>
    : SignFlipped<SampleFormat::u32, PA_SAMPLE_S32NE, std::int32_t> {};
template <>
struct Conversion<SampleFormat::i64> {
  static constexpr pa_sample_format_t format = PA_SAMPLE_S32NE;
  using carrier = std::int32_t;
  static std::int64_t in(std::int32_t c) {
    // The 32 bits become the upper half and the lower half is zero. Even the lowest carrier fits:
    // -2^31 * 2^32 is exactly -2^63.
    return static_cast<std::int64_t>(c) * (std::int64_t{1} << 32);
  }
  // The lower 32 bits are dropped, rounding down: 4294967295 becomes 0 and -1 stays -1. A captured
  // sample played back returns unchanged.
  static std::int32_t out(std::int64_t x) { return static_cast<std::int32_t>(x >> 32); }
};
template <>
struct Conversion<SampleFormat::u64> {
  static constexpr pa_sample_format_t format = PA_SAMPLE_S32NE;
  using carrier = std::int32_t;
  static std::uint64_t in(std::int32_t c) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(c) * (std::int64_t{1} << 32)) ^
           0x8000000000000000u;
  }
  static std::int32_t out(std::uint64_t x) {
    // The flip must come before the shift, which needs the signed value: 0 becomes -2^63, then
    // -2^31.
    return static_cast<std::int32_t>(static_cast<std::int64_t>(x ^ 0x8000000000000000u) >> 32);
  }
};

// `count` is in samples, not frames. The two sides may step by different sizes, so the buffers
// must not overlap: for i64, writing 8 bytes per 4 read would overwrite carriers not yet read.
// Copying through memcpy lets either buffer be unaligned.
template <SampleFormat F>
void carrier_to_layer(const std::byte* from, std::byte* to, std::size_t count) {
  using C = typename Conversion<F>::carrier;
  for (std::size_t i = 0; i < count; ++i) {
    C c;
    std::memcpy(&c, from + i * sizeof(C), sizeof(C));
    const SampleType<F> x = Conversion<F>::in(c);
    std::memcpy(to + i * sizeof(x), &x, sizeof(x));
  }
}

template <SampleFormat F>
void layer_to_carrier(const std::byte* from, std::byte* to, std::size_t count) {
  using C = typename Conversion<F>::carrier;
  for (std::size_t i = 0; i < count; ++i) {
    SampleType<F> x;
    std::memcpy(&x, from + i * sizeof(x), sizeof(x));
    const C c = Conversion<F>::out(x);
    std::memcpy(to + i * sizeof(C), &c, sizeof(C));
  }
}

}  // namespace

// The visit turns the runtime format into a template argument, which picks the matching pair of
// loops. A format it does not handle gives PA_SAMPLE_INVALID with null functions, so check the
// format before calling them.
Carrier carrier_of(SampleFormat format) {
  const auto carrier = visit_linear_format(format, []<SampleFormat F>(FormatTag<F>) {
    // The size is that of the carrier sample, not the layer's: 4 bytes for f64.
    return Carrier{Conversion<F>::format, sizeof(typename Conversion<F>::carrier),
                   &carrier_to_layer<F>, &layer_to_carrier<F>};
  });
  return carrier.value_or(Carrier{PA_SAMPLE_INVALID, 0, nullptr, nullptr});
}

}  // namespace parlune::audio_device::detail
