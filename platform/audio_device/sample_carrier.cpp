// The conversions between the layer's twelve linear formats and the formats the sound server
// carries them in.
#include "parlune/audio_device/detail/sample_carrier.hpp"

#include <cstdint>
#include <cstring>

namespace parlune::audio_device::detail {
namespace {

// The server's format for a layer format, and the bytes of one sample in it.
Carrier carried_as(SampleFormat format) {
  switch (format) {
    case SampleFormat::i8:
    case SampleFormat::u8:
      return {PA_SAMPLE_U8, 1, nullptr, nullptr};
    case SampleFormat::i16:
    case SampleFormat::u16:
      return {PA_SAMPLE_S16NE, 2, nullptr, nullptr};
    case SampleFormat::i24:
    case SampleFormat::u24:
      return {PA_SAMPLE_S24_32NE, 4, nullptr, nullptr};
    case SampleFormat::f32:
    case SampleFormat::f64:
      return {PA_SAMPLE_FLOAT32NE, 4, nullptr, nullptr};
    default:
      return {PA_SAMPLE_S32NE, 4, nullptr, nullptr};
  }
}

// Carrier sample to layer sample (capture) and back (playback), per format.
template <SampleFormat F>
struct Conversion;

template <SampleFormat F, typename C>
struct SameValue {
  using carrier = C;
  static SampleType<F> in(C c) { return static_cast<SampleType<F>>(c); }
  static C out(SampleType<F> x) { return static_cast<C>(x); }
};
template <>
struct Conversion<SampleFormat::u8> : SameValue<SampleFormat::u8, std::uint8_t> {};
template <>
struct Conversion<SampleFormat::i16> : SameValue<SampleFormat::i16, std::int16_t> {};
template <>
struct Conversion<SampleFormat::i32> : SameValue<SampleFormat::i32, std::int32_t> {};
template <>
struct Conversion<SampleFormat::f32> : SameValue<SampleFormat::f32, float> {};
template <>
struct Conversion<SampleFormat::f64> : SameValue<SampleFormat::f64, float> {};
template <>
struct Conversion<SampleFormat::i8> {
  using carrier = std::uint8_t;
  static std::int8_t in(std::uint8_t c) { return static_cast<std::int8_t>(c ^ 0x80u); }
  static std::uint8_t out(std::int8_t x) { return static_cast<std::uint8_t>(x) ^ 0x80u; }
};
template <>
struct Conversion<SampleFormat::u16> {
  using carrier = std::int16_t;
  static std::uint16_t in(std::int16_t c) { return static_cast<std::uint16_t>(c) ^ 0x8000u; }
  static std::int16_t out(std::uint16_t x) { return static_cast<std::int16_t>(x ^ 0x8000u); }
};
// 24-bit samples sit in the low bits of the carrier's 32; the top byte is not trusted on input.
inline std::int32_t sign_extend_24(std::int32_t c) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(c) << 8) >> 8;
}
template <>
struct Conversion<SampleFormat::i24> {
  using carrier = std::int32_t;
  static std::int32_t in(std::int32_t c) { return sign_extend_24(c); }
  static std::int32_t out(std::int32_t x) { return x; }
};
template <>
struct Conversion<SampleFormat::u24> {
  using carrier = std::int32_t;
  static std::uint32_t in(std::int32_t c) {
    return static_cast<std::uint32_t>(sign_extend_24(c) + 0x800000);
  }
  static std::int32_t out(std::uint32_t x) {
    return static_cast<std::int32_t>(x & 0xFFFFFFu) - 0x800000;
  }
};
template <>
struct Conversion<SampleFormat::u32> {
  using carrier = std::int32_t;
  static std::uint32_t in(std::int32_t c) { return static_cast<std::uint32_t>(c) ^ 0x80000000u; }
  static std::int32_t out(std::uint32_t x) { return static_cast<std::int32_t>(x ^ 0x80000000u); }
};
template <>
struct Conversion<SampleFormat::i64> {
  using carrier = std::int32_t;
  static std::int64_t in(std::int32_t c) {
    return static_cast<std::int64_t>(c) * (std::int64_t{1} << 32);
  }
  static std::int32_t out(std::int64_t x) { return static_cast<std::int32_t>(x >> 32); }
};
template <>
struct Conversion<SampleFormat::u64> {
  using carrier = std::int32_t;
  static std::uint64_t in(std::int32_t c) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(c) * (std::int64_t{1} << 32)) ^
           0x8000000000000000u;
  }
  static std::int32_t out(std::uint64_t x) {
    return static_cast<std::int32_t>(static_cast<std::int64_t>(x ^ 0x8000000000000000u) >> 32);
  }
};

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

Carrier carrier_of(SampleFormat format) {
  Carrier carrier = carried_as(format);
  visit_linear_format(format, [&]<SampleFormat F>(FormatTag<F>) {
    carrier.to_layer = &carrier_to_layer<F>;
    carrier.to_carrier = &layer_to_carrier<F>;
    return 0;
  });
  return carrier;
}

}  // namespace parlune::audio_device::detail
