// The steps of the system-audio capture worker: activation of the loopback client that leaves
// out this process tree, the packet loop, and the decoding of its fixed 48 kHz 16-bit stereo.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "parlune/audio/detail/worker_bodies.hpp"
#include "parlune/audio_processing/capture_pipeline.hpp"
#include "parlune/process_loopback/process_loopback.hpp"

namespace parlune::audio::detail {

inline constexpr std::chrono::milliseconds LOOPBACK_ACTIVATION_TIMEOUT{5000};
inline constexpr std::chrono::milliseconds LOOPBACK_IDLE_SLEEP{5};
inline constexpr std::uint32_t LOOPBACK_SAMPLE_RATE = 48000;
inline constexpr std::uint16_t LOOPBACK_CHANNELS = 2;
inline constexpr std::uint32_t LOOPBACK_STREAM_FLAGS =
    process_loopback::AUDCLNT_STREAMFLAGS_LOOPBACK |
    process_loopback::AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM |
    process_loopback::AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY;
inline constexpr process_loopback::WaveFormat LOOPBACK_CAPTURE_FORMAT{
    process_loopback::WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};

// What tests shorten.
struct LoopbackCaptureTimings {
  std::chrono::milliseconds activation_timeout = LOOPBACK_ACTIVATION_TIMEOUT;
  std::chrono::milliseconds idle_sleep = LOOPBACK_IDLE_SLEEP;
};

// The worker body with shortened timings; run_system_capture(args, start) uses the real ones.
void run_system_capture(CaptureBodyArgs args, StartSender start,
                        const LoopbackCaptureTimings& timings);

// The whole capture: ready once the client runs, then packets until the stop flag; the failure
// message if any. Sends ready, never a failure: run_system_capture does.
std::expected<void, std::string> run_loopback_capture(CaptureBodyArgs& args, StartSender& start,
                                                      const LoopbackCaptureTimings& timings = {});

// Takes every pending packet into the pipeline until the stop flag is set or a call fails.
std::expected<void, std::string> pump_capture_packets(
    process_loopback::CaptureClient& capture, const std::atomic<bool>& stop,
    audio_processing::CapturePipeline& pipeline,
    std::chrono::milliseconds idle_sleep = LOOPBACK_IDLE_SLEEP);

// Frames of two little-endian 16-bit samples to floats in -1..1; `frames` x 2 zeros when silent.
std::vector<float> decode_pcm_packet(const std::byte* data, std::uint32_t frames, bool silent);

std::string loopback_start_error(process_loopback::Status status);
std::string loopback_stop_error(process_loopback::Status status);

}  // namespace parlune::audio::detail
