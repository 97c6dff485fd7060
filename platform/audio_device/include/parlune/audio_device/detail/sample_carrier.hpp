// How the sound server carries each of the layer's twelve linear formats, as plain code without
// the server: the nearest format the server knows, and the exact conversion of samples between
// the two in both directions (capture and playback).
#pragma once

#include <pulse/sample.h>

#include <cstddef>

#include "parlune/audio_device/audio_device.hpp"

namespace parlune::audio_device::detail {

// Converts `count` samples from one buffer to the other (both aligned for their sample type).
using Converter = void (*)(const std::byte* from, std::byte* to, std::size_t count);

struct Carrier {
  pa_sample_format_t format;
  std::size_t bytes;     // of one carried sample
  Converter to_layer;    // the server's samples to the layer's (capture)
  Converter to_carrier;  // the layer's samples to the server's (playback)
};

// The carrier of a linear format. 8-bit formats travel as unsigned 8-bit, 16-bit ones as signed
// 16-bit, 24-bit ones in the low bits of 32 (the top byte is not trusted on input), 32- and
// 64-bit integers as signed 32-bit (a 64-bit sample keeps its top 32 bits), floats as 32-bit
// floats. Another format has no carrier (PA_SAMPLE_INVALID, no conversions).
Carrier carrier_of(SampleFormat format);

}  // namespace parlune::audio_device::detail
