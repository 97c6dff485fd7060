// Per-format sample conversions of the workers: device samples to floats for capture, the
// processed float to the device's value for playback, and each format's silence.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "parlune/audio_device/audio_device.hpp"

namespace parlune::audio::detail {

using audio_device::SampleFormat;
using audio_device::SampleType;

// Integers become a float (rounded to nearest) scaled by a power of two; unsigned ones are
// re-centred first. Nothing is clamped.
template <SampleFormat F>
float input_sample_to_float(SampleType<F> x) {
  using enum SampleFormat;
  if constexpr (F == i8)
    return static_cast<float>(x) * 0x1p-7f;
  else if constexpr (F == i16)
    return static_cast<float>(x) * 0x1p-15f;
  else if constexpr (F == i24)
    return static_cast<float>(x) * 0x1p-23f;
  else if constexpr (F == i32)
    return static_cast<float>(x) * 0x1p-31f;
  else if constexpr (F == i64)
    return static_cast<float>(x) * 0x1p-63f;
  else if constexpr (F == u8)
    return static_cast<float>(static_cast<std::int8_t>(x ^ 0x80u)) * 0x1p-7f;
  else if constexpr (F == u16)
    return static_cast<float>(static_cast<std::int16_t>(x ^ 0x8000u)) * 0x1p-15f;
  else if constexpr (F == u24)
    return static_cast<float>(static_cast<std::int64_t>(x) - (std::int64_t{1} << 23)) * 0x1p-23f;
  else if constexpr (F == u32)
    return static_cast<float>(static_cast<std::int32_t>(x ^ 0x80000000u)) * 0x1p-31f;
  else if constexpr (F == u64)
    return static_cast<float>(static_cast<std::int64_t>(x ^ 0x8000000000000000u)) * 0x1p-63f;
  else if constexpr (F == f32)
    return x;
  else
    return static_cast<float>(x);
}

// What a stopped or starved output writes: 0, or the mid value of the unsigned formats.
template <SampleFormat F>
constexpr SampleType<F> output_silence() {
  using enum SampleFormat;
  if constexpr (F == u8)
    return 0x80u;
  else if constexpr (F == u16)
    return 0x8000u;
  else if constexpr (F == u24)
    return 0x800000u;
  else if constexpr (F == u32)
    return 0x80000000u;
  else if constexpr (F == u64)
    return 0x8000000000000000u;
  else
    return SampleType<F>{};
}

namespace conversion {

// trunc(v) saturated to lo..hi; not-a-number gives 0.
template <typename I>
I saturate(float v, float lo_bound, float hi_bound, I lo, I hi) {
  if (std::isnan(v)) return I{};
  if (v <= lo_bound) return lo;
  if (v >= hi_bound) return hi;
  return static_cast<I>(v);
}

}  // namespace conversion

// The device's value for a processed sample y: trunc(y x full scale), saturated; unsigned
// formats offset by half their range. 24-bit values saturate to the 24-bit range, so that full
// scale stays the largest positive sample instead of wrapping to the most negative one.
template <SampleFormat F>
SampleType<F> output_sample_from_float(float y) {
  using enum SampleFormat;
  using conversion::saturate;
  if constexpr (F == i8)
    return saturate<std::int8_t>(y * 128.0f, -128.0f, 127.0f, -128, 127);
  else if constexpr (F == i16)
    return saturate<std::int16_t>(y * 32768.0f, -32768.0f, 32767.0f, -32768, 32767);
  else if constexpr (F == i24)
    return saturate<std::int32_t>(y * 8388608.0f, -8388608.0f, 8388607.0f, -8388608, 8388607);
  else if constexpr (F == i32)
    return saturate<std::int32_t>(y * 2147483648.0f, -2147483648.0f, 2147483648.0f,
                                  std::numeric_limits<std::int32_t>::min(),
                                  std::numeric_limits<std::int32_t>::max());
  else if constexpr (F == i64)
    return saturate<std::int64_t>(y * 0x1p63f, -0x1p63f, 0x1p63f,
                                  std::numeric_limits<std::int64_t>::min(),
                                  std::numeric_limits<std::int64_t>::max());
  else if constexpr (F == u8)
    return static_cast<std::uint8_t>(output_sample_from_float<i8>(y)) ^ 0x80u;
  else if constexpr (F == u16)
    return static_cast<std::uint16_t>(output_sample_from_float<i16>(y)) ^ 0x8000u;
  else if constexpr (F == u24)
    return static_cast<std::uint32_t>(output_sample_from_float<i24>(y) + 0x800000);
  else if constexpr (F == u32)
    return static_cast<std::uint32_t>(output_sample_from_float<i32>(y)) ^ 0x80000000u;
  else if constexpr (F == u64)
    return static_cast<std::uint64_t>(output_sample_from_float<i64>(y)) ^ 0x8000000000000000u;
  else if constexpr (F == f32)
    return y;
  else
    return static_cast<double>(y);
}

}  // namespace parlune::audio::detail
