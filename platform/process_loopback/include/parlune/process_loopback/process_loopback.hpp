// The process-loopback capture layer: the audio client of the virtual loopback device, activated
// asynchronously for a target process, its capture client that hands out packets, the
// apartment calls (no-ops here) and auto-reset events. Backends: the PulseAudio server, which
// records every playing stream outside the target's process tree, and scripted clients for
// tests (testing/scripted_backend.hpp). Every call answers with a Status; a failing one may
// attach a description to the calling thread (status.hpp).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "parlune/process_loopback/status.hpp"

namespace parlune::process_loopback {

// The virtual device that process-loopback activation opens.
inline constexpr std::string_view VIRTUAL_AUDIO_DEVICE_PROCESS_LOOPBACK = "VAD\\Process_Loopback";

inline constexpr std::uint32_t AUDCLNT_STREAMFLAGS_LOOPBACK = 0x00020000;
inline constexpr std::uint32_t AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY = 0x08000000;
inline constexpr std::uint32_t AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM = 0x80000000;
inline constexpr std::uint32_t AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY = 0x1;
inline constexpr std::uint32_t AUDCLNT_BUFFERFLAGS_SILENT = 0x2;
inline constexpr std::uint16_t WAVE_FORMAT_PCM = 1;

enum class ShareMode { shared, exclusive };

struct WaveFormat {
  std::uint16_t format_tag = 0;
  std::uint16_t channels = 0;
  std::uint32_t samples_per_second = 0;
  std::uint32_t average_bytes_per_second = 0;
  std::uint16_t block_align = 0;
  std::uint16_t bits_per_sample = 0;
  std::uint16_t extra_size = 0;
  friend bool operator==(const WaveFormat&, const WaveFormat&) = default;
};

// 100-nanosecond units, as buffer durations and periods are given.
using ReferenceTime = std::int64_t;

enum class ActivationType : std::uint32_t { default_device = 0, process_loopback = 1 };
enum class ProcessLoopbackMode : std::uint32_t {
  include_target_process_tree = 0,
  exclude_target_process_tree = 1
};

struct ActivationParams {
  ActivationType activation_type = ActivationType::process_loopback;
  std::uint32_t target_process_id = 0;
  ProcessLoopbackMode loopback_mode = ProcessLoopbackMode::exclude_target_process_tree;
};

// What an activation hands back; the caller asks it for the interface it wants.
class Interface {
 public:
  virtual ~Interface() = default;
};

// Packets of the running capture, oldest first. One packet is held between GetBuffer and
// ReleaseBuffer; its data stays valid until then.
class CaptureClient : public Interface {
 public:
  virtual Status get_next_packet_size(std::uint32_t* frames) = 0;
  // `data` may be null for a silent packet; the positions are optional.
  virtual Status get_buffer(const std::byte** data, std::uint32_t* frames, std::uint32_t* flags,
                            std::uint64_t* device_position, std::uint64_t* qpc_position) = 0;
  // `frames` is the whole packet, or 0 to leave it for the next GetBuffer.
  virtual Status release_buffer(std::uint32_t frames) = 0;
};

class AudioClient : public Interface {
 public:
  virtual Status initialize(ShareMode mode, std::uint32_t stream_flags,
                            ReferenceTime buffer_duration, ReferenceTime periodicity,
                            const WaveFormat& format) = 0;
  // The capture client of an initialised client.
  virtual Status get_capture_service(std::shared_ptr<CaptureClient>* capture) = 0;
  virtual Status start() = 0;
  virtual Status stop() = 0;
};

// The pending or finished activation.
class ActivateOperation {
 public:
  virtual ~ActivateOperation() = default;
  virtual Status get_activate_result(Status* activate_result,
                                     std::shared_ptr<Interface>* activated) = 0;
};

// Told once, on a thread of the backend, when an activation has finished.
class CompletionHandler {
 public:
  virtual ~CompletionHandler() = default;
  virtual Status activate_completed(ActivateOperation& operation) = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual Status initialize_apartment() = 0;
  virtual void uninitialize_apartment() = 0;
  // Starts the activation; the backend keeps the handler until it has called it.
  virtual Status activate_audio_interface_async(std::string_view device_path,
                                                const ActivationParams& params,
                                                std::shared_ptr<CompletionHandler> handler,
                                                std::shared_ptr<ActivateOperation>* operation) = 0;
};

// The process's backend: the PulseAudio server unless a test installed another one.
std::shared_ptr<Backend> default_backend();
void set_default_backend(std::shared_ptr<Backend> backend);

// The apartment calls of the capture thread, through the default backend.
Status initialize_apartment();
void uninitialize_apartment();
Status activate_audio_interface_async(std::string_view device_path, const ActivationParams& params,
                                      std::shared_ptr<CompletionHandler> handler,
                                      std::shared_ptr<ActivateOperation>* operation);

std::uint32_t current_process_id();

// An auto-reset event: set wakes one wait (or the next one), which resets it. A wait times out
// when it was not set within `timeout`, also when its thread runs only later.
class Event {
 public:
  enum class WaitResult { signaled, timed_out };
  void set();
  WaitResult wait(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by `mutex_`: whether it is set, and since when.
  bool signaled_ = false;
  std::chrono::steady_clock::time_point set_at_{};
};

}  // namespace parlune::process_loopback
