// The system-audio capture worker: a loopback client of everything this process tree does not
// play, polled for packets on the worker thread and fed into the capture pipeline at 48 kHz.
#include "parlune/audio/detail/system_capture.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <thread>

#include "parlune/audio/device_list.hpp"
#include "parlune/loopback_activation/loopback_activation.hpp"

namespace parlune::audio::detail {

namespace pl = process_loopback;
using loopback_activation::LoopbackHandle;
using pl::Status;

namespace {

// The texts passed as `what` end with their own separator, because the status text is appended
// directly.
std::string windows_failure(std::string_view what, Status status) {
  return std::string(what) + pl::error_text(status);
}

struct HandleRelease {
  // Used as the deleter of a unique_ptr, so it runs only for a handle that is not null.
  void operator()(LoopbackHandle* handle) const {
    loopback_activation::release_process_loopback_handle(handle);
  }
};

// Everything the capture owns after the apartment call, released in this order: the pipeline,
// the capture client, the loopback handle, the audio client.
struct LoopbackResources {
  std::shared_ptr<pl::AudioClient> client;
  std::unique_ptr<LoopbackHandle, HandleRelease> handle;
  std::shared_ptr<pl::CaptureClient> capture;
  std::optional<audio_processing::CapturePipeline> pipeline;

  // The resets follow the reverse of the declaration order, which is also how the members would be
  // destroyed by default. Spelling them out keeps the order intact if a field is moved.
  ~LoopbackResources() {
    pipeline.reset();
    capture.reset();
    handle.reset();
    client.reset();
  }
};

// Needs the apartment that run_loopback_capture has entered. `owned` is local, so the pipeline and
// the audio objects are gone on every return path before the caller leaves the apartment. The
// senders stay in `args` until the pipeline is built, so after an earlier failure the caller still
// has them to release.
std::expected<void, std::string> capture_with_apartment(CaptureBodyArgs& args, StartSender& start,
                                                        const LoopbackCaptureTimings& timings) {
  // No id and SYSTEM_SOURCE_ID both select the one system source; any other id is refused before
  // anything is activated.
  if (args.input_device_id && *args.input_device_id != SYSTEM_SOURCE_ID) {
    return std::unexpected(std::string("Selected system-audio source is no longer available"));
  }
  LoopbackResources owned;
  LoopbackHandle* handle = nullptr;
  // The activation waits as long as the starter does, not past it: the starter's time-out
  // answers for a server that never connects.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(start.deadline() -
                                                                 std::chrono::steady_clock::now());
  // The shorter of the two limits wins: with 1200.4 ms left and a longer configured limit, the
  // wait is 1201 ms. A deadline that has already passed gives a negative remainder, which the
  // clamp turns into 0 instead of letting it wrap to a huge unsigned value.
  const auto timeout = static_cast<std::uint32_t>(
      std::clamp<std::int64_t>(std::min(timings.activation_timeout, left).count(), 0, UINT32_MAX));
  const Status activated = loopback_activation::activate_process_loopback_client(
      pl::current_process_id(), timeout, &owned.client, &handle);
  // Taken over before the status is checked, so a handle delivered along with a failure is
  // released too.
  owned.handle.reset(handle);
  constexpr std::string_view activation_failed =
      "Could not activate Windows system-audio exclusion: ";
  if (pl::failed(activated)) return std::unexpected(windows_failure(activation_failed, activated));
  // A success status does not prove that both objects arrived. A missing one is reported with a
  // failure status, since the activation's own status would describe a success.
  if (!owned.client || !owned.handle) {
    pl::set_error_description("Windows did not return a process-loopback audio client");
    return std::unexpected(windows_failure(activation_failed, pl::AUDCLNT_E_DEVICE_INVALIDATED));
  }
  if (const Status s = owned.client->initialize(pl::ShareMode::shared, LOOPBACK_STREAM_FLAGS, 0, 0,
                                                LOOPBACK_CAPTURE_FORMAT);
      pl::failed(s)) {
    return std::unexpected(windows_failure("Could not initialize WASAPI loopback: ", s));
  }
  const Status service = owned.client->get_capture_service(&owned.capture);
  // Success without a client object is reported as E_NOINTERFACE, so the message does not carry
  // the text of a success code.
  if (pl::failed(service) || !owned.capture) {
    return std::unexpected(windows_failure("Could not create the WASAPI capture client: ",
                                           pl::failed(service) ? service : pl::E_NOINTERFACE));
  }
  if (const Status s = owned.client->start(); pl::failed(s))
    return std::unexpected(loopback_start_error(s));
  // The senders are moved only here, once the client runs; from now on the pipeline holds them.
  owned.pipeline.emplace(audio_processing::new_capture_pipeline(
      LOOPBACK_SAMPLE_RATE, std::move(args.chunk_sender), std::move(args.level_sender)));
  // Sent after the last step that can return a start failure. Whatever fails later reaches the
  // owner through the error slot at the join.
  start.send_ready();

  auto pumped =
      pump_capture_packets(*owned.capture, *args.stop, *owned.pipeline, timings.idle_sleep);
  // The client is stopped and the pipeline finished even when pumping failed. The pump's failure
  // is returned ahead of a stop failure because it came first.
  std::optional<std::string> stop_failure;
  if (const Status s = owned.client->stop(); pl::failed(s)) stop_failure = loopback_stop_error(s);
  audio_processing::finish_capture_pipeline(*owned.pipeline);
  if (!pumped) return pumped;
  if (stop_failure) return std::unexpected(std::move(*stop_failure));
  return {};
}

}  // namespace

std::string loopback_start_error(Status status) {
  return windows_failure("Could not start WASAPI loopback: ", status);
}

std::string loopback_stop_error(Status status) {
  return windows_failure("Could not stop WASAPI loopback: ", status);
}

// Returns frames * LOOPBACK_CHANNELS interleaved samples. `data` is not read for a silent packet
// and may then be null; otherwise it must hold two bytes for each sample.
std::vector<float> decode_pcm_packet(const std::byte* data, std::uint32_t frames, bool silent) {
  const std::size_t count = std::size_t{frames} * LOOPBACK_CHANNELS;
  std::vector<float> samples(count, 0.0f);
  if (silent) return samples;
  for (std::size_t i = 0; i < count; ++i) {
    const auto low = static_cast<std::uint16_t>(data[2 * i]);
    const auto high = static_cast<std::uint16_t>(data[2 * i + 1]);
    // Low byte first: 00 80 becomes 0x8000, which is -32768 and decodes to -1.0, while FF 7F is
    // 32767 and decodes to about 0.99997.
    const auto value = static_cast<std::int16_t>(low | (high << 8));
    const auto x = static_cast<float>(static_cast<double>(value) / 32768.0);
    samples[i] = std::isfinite(x) ? std::clamp(x, -1.0f, 1.0f) : 0.0f;
  }
  return samples;
}

// Runs until `stop` is set, which is the successful end, or until the first failure. The outer
// loop waits for packets and the inner one drains them. Both test `stop`, so packets still pending
// at a stop are left unread.
std::expected<void, std::string> pump_capture_packets(pl::CaptureClient& capture,
                                                      const std::atomic<bool>& stop,
                                                      audio_processing::CapturePipeline& pipeline,
                                                      std::chrono::milliseconds idle_sleep) {
  while (!stop.load()) {
    std::uint32_t pending = 0;
    if (const Status s = capture.get_next_packet_size(&pending); pl::failed(s)) {
      return std::unexpected(windows_failure("WASAPI could not query its next packet: ", s));
    }
    if (pending == 0) {
      // The thread sleeps only when nothing is pending, so `idle_sleep` bounds both the extra
      // delay of a new packet and the delay in noticing a stop while idle.
      std::this_thread::sleep_for(idle_sleep);
      continue;
    }
    while (pending != 0 && !stop.load()) {
      const std::byte* data = nullptr;
      std::uint32_t frames = 0;
      std::uint32_t flags = 0;
      std::uint64_t device_position = 0;
      std::uint64_t qpc_position = 0;
      if (const Status s =
              capture.get_buffer(&data, &frames, &flags, &device_position, &qpc_position);
          pl::failed(s)) {
        return std::unexpected(windows_failure("WASAPI could not acquire a capture packet: ", s));
      }
      // The samples are copied out before release_buffer, because the packet's memory may not be
      // read after its release.
      std::vector<float> samples;
      std::optional<std::string> failure;
      if (frames != 0) {
        // With the silent flag set the packet's bytes are ignored and zeros of the same length are
        // pushed, so a pause keeps its duration in the captured audio.
        if ((flags & pl::AUDCLNT_BUFFERFLAGS_SILENT) != 0) {
          samples = decode_pcm_packet(nullptr, frames, true);
        } else if (data != nullptr) {
          samples = decode_pcm_packet(data, frames, false);
        } else {
          failure = "WASAPI returned a null non-silent packet";
        }
      }
      // An acquired packet is released even when its data was null, and a release failure does not
      // replace that earlier message. A packet of zero frames is released as well but yields no
      // samples.
      if (const Status s = capture.release_buffer(frames); pl::failed(s) && !failure) {
        failure = windows_failure("WASAPI could not release a capture packet: ", s);
      }
      if (failure) return std::unexpected(std::move(*failure));
      // Pushed after the release, so the pipeline's work does not hold up the capture buffer.
      if (!samples.empty())
        audio_processing::push_capture_samples(pipeline, samples, LOOPBACK_CHANNELS);
      // Refreshes the inner loop's condition: another packet is read at once, and 0 leads back to
      // the idle wait.
      if (const Status s = capture.get_next_packet_size(&pending); pl::failed(s)) {
        return std::unexpected(windows_failure("WASAPI could not drain capture packets: ", s));
      }
    }
  }
  return {};
}

// Pairs entering and leaving the apartment on the calling thread. When entering fails there is
// nothing to leave, so it returns at once and the senders remain in `args`.
std::expected<void, std::string> run_loopback_capture(CaptureBodyArgs& args, StartSender& start,
                                                      const LoopbackCaptureTimings& timings) {
  if (const Status s = pl::initialize_apartment(); pl::failed(s)) {
    return std::unexpected(windows_failure("Could not initialize COM for system audio: ", s));
  }
  auto result = capture_with_apartment(args, start, timings);
  // The queues' senders close with the rest, before the apartment is left.
  { [[maybe_unused]] auto chunks = std::move(args.chunk_sender); }
  { [[maybe_unused]] auto levels = std::move(args.level_sender); }
  pl::uninitialize_apartment();
  return result;
}

void run_system_capture(CaptureBodyArgs args, StartSender start,
                        const LoopbackCaptureTimings& timings) {
  auto captured = run_loopback_capture(args, start, timings);
  // A requested stop returns success and records nothing. A failure before readiness answers the
  // starter; after it, only the recorded message and the stop flag have an effect.
  if (!captured) fail_worker(*args.errors, *args.stop, start, std::move(captured.error()));
}

void run_system_capture(CaptureBodyArgs args, StartSender start) {
  run_system_capture(std::move(args), std::move(start), LoopbackCaptureTimings{});
}

}  // namespace parlune::audio::detail
