// Capture pipeline: interleaved device blocks in, 24 kHz mono PCM16 chunks and input levels out.
// Downmix, device rate -> 48 kHz, voice chain, level, 48 kHz -> 24 kHz, PCM16, chunking. Nothing
// here waits: a full or closed queue drops the chunk or level, so the audio thread is never held.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "parlune/audio_processing/resampler.hpp"
#include "parlune/audio_processing/voice_processor.hpp"
#include "parlune/common/async/queue.hpp"
#include "parlune/noise/noise_suppressor.hpp"

namespace parlune::audio_processing {

inline constexpr std::uint32_t STREAM_SAMPLE_RATE = 24000;
inline constexpr std::size_t CAPTURE_CHUNK_SAMPLES = 960;
// Places of the bounded chunk queue that the realtime session creates.
inline constexpr std::size_t AUDIO_CHUNK_QUEUE_CAPACITY = 64;
inline constexpr std::chrono::milliseconds LEVEL_UPDATE_INTERVAL{50};
inline constexpr float LEVEL_FLOOR_DB = -60.0f;
inline constexpr float PCM16_SCALE = 32767.0f;

// Mono PCM16 at STREAM_SAMPLE_RATE in native byte order: CAPTURE_CHUNK_SAMPLES samples, except the
// last chunk of a capture (1 to CAPTURE_CHUNK_SAMPLES - 1).
using AudioChunk = std::vector<std::int16_t>;
// 0 at LEVEL_FLOOR_DB RMS and below (or no processed audio), 1 at full scale.
using InputLevel = float;

using CaptureClock = std::function<std::chrono::steady_clock::time_point()>;

// What tests replace; empty members take the real suppressor and std::chrono::steady_clock.
struct CapturePipelineOptions {
  std::unique_ptr<noise::NoiseSuppressor> suppressor;
  CaptureClock clock;
};

// One per running capture worker; no lock of its own. Dropping it releases both senders.
struct CapturePipeline {
  VoiceProcessor voice;
  Resampler output_resampler;
  // PCM16 samples not yet sent in a chunk; fewer than CAPTURE_CHUNK_SAMPLES between blocks.
  std::vector<std::int16_t> pending;
  CaptureClock clock;
  std::chrono::steady_clock::time_point last_level_time;
  async::Sender<AudioChunk> chunk_sender;
  async::Sender<InputLevel> level_sender;
};

CapturePipeline new_capture_pipeline(std::uint32_t device_rate,
                                     async::Sender<AudioChunk> chunk_sender,
                                     async::Sender<InputLevel> level_sender,
                                     CapturePipelineOptions options = {});

// Processes one block of interleaved samples. Never fails and never waits.
void push_capture_samples(CapturePipeline& pipeline, std::span<const float> samples,
                          std::uint16_t channels);

// Offers every whole chunk in pending; returns the number of samples left.
std::size_t emit_capture_chunks(CapturePipeline& pipeline);

// Flushes everything still held and sends the rest as a last, shorter chunk. Called once, after
// the last push_capture_samples; reports no level.
void finish_capture_pipeline(CapturePipeline& pipeline);

// Whole frames of max(channels, 1) samples (a trailing partial frame is ignored) to mono in -1..1.
std::vector<float> downmix_to_mono(std::span<const float> samples, std::uint16_t channels);

}  // namespace parlune::audio_processing
