// What the playback stream's data callback owns, and its steps: draining the queue into the
// ring at the device rate, and writing each output frame at the shared gain.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>

#include "parlune/audio/detail/sample_conversion.hpp"
#include "parlune/audio/workers.hpp"
#include "parlune/audio_processing/resampler.hpp"
#include "parlune/common/async/queue.hpp"

namespace parlune::audio::detail {

inline constexpr std::uint32_t PLAYBACK_BUFFER_SECONDS = 5;

struct PlaybackState {
  audio_processing::Resampler resampler;  // STREAM_SAMPLE_RATE to the device rate
  std::deque<float> ring;                 // mono at the device rate
  std::shared_ptr<std::atomic<float>> gain;
  std::size_t ring_limit = 0;  // PLAYBACK_BUFFER_SECONDS at the device rate
  StopFlag stop;
  async::Receiver<PlaybackChunk> queue;
  std::uint16_t channels = 1;  // at least 1
  SharedErrorSlot errors;      // only when the callback itself faults
};

PlaybackState new_playback_state(std::uint32_t device_rate, std::uint16_t device_channels,
                                 std::shared_ptr<std::atomic<float>> gain, StopFlag stop,
                                 async::Receiver<PlaybackChunk> queue, SharedErrorSlot errors);

// Moves every waiting chunk into the ring, keeping only its newest ring_limit samples.
void feed_playback_buffer(PlaybackState& state);

// -32768 gives -1.0, 32767 gives 1.0.
float playback_sample_to_float(std::int16_t sample);

// x at gain g: linear up to unity, above it tanh(x g) / tanh(g).
inline float apply_playback_gain(float x, float g) {
  if (g > 1.0f) return std::tanh(x * g) / std::tanh(g);
  return x * g;
}

// The data callback for one output buffer of the stream's format.
template <SampleFormat F>
void on_output_block(PlaybackState& state, std::span<SampleType<F>> buffer) {
  if (state.stop->load()) {
    for (auto& sample : buffer) sample = output_silence<F>();
    return;
  }
  feed_playback_buffer(state);
  const std::size_t channels = state.channels;
  for (std::size_t frame = 0; frame < buffer.size(); frame += channels) {
    float x = 0.0f;
    if (!state.ring.empty()) {
      x = state.ring.front();
      state.ring.pop_front();
    }
    const auto value = output_sample_from_float<F>(apply_playback_gain(x, state.gain->load()));
    const std::size_t end = std::min(frame + channels, buffer.size());
    for (std::size_t i = frame; i < end; ++i) buffer[i] = value;
  }
}

}  // namespace parlune::audio::detail
