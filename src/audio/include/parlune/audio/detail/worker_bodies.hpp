// The bodies the worker threads run, with what each is given. Each follows the worker side of
// the start protocol: ready once its stream runs, or fail_worker with its message.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "parlune/audio/detail/worker_thread.hpp"
#include "parlune/audio/workers.hpp"
#include "parlune/audio_device/audio_device.hpp"
#include "parlune/common/async/queue.hpp"

namespace parlune::audio::detail {

struct CaptureBodyArgs {
  std::optional<std::string> input_device_id;  // already accepted by validate_endpoint_id
  async::Sender<AudioChunk> chunk_sender;
  async::Sender<InputLevel> level_sender;
  StopFlag stop;
  SharedErrorSlot errors;
};

struct PlaybackBodyArgs {
  std::optional<std::string> output_device_id;  // already accepted by validate_endpoint_id
  async::Receiver<PlaybackChunk> queue;
  StopFlag stop;
  SharedErrorSlot errors;
  std::shared_ptr<std::atomic<float>> gain;
};

void run_microphone_capture(audio_device::Host& host, CaptureBodyArgs args, StartSender start);
void run_system_capture(CaptureBodyArgs args, StartSender start);
void run_playback(audio_device::Host& host, PlaybackBodyArgs args, StartSender start);

// The streams' error callbacks: record "Audio input failed: {}" / "Audio output failed: {}"
// with the layer's text, then set the stop flag.
audio_device::ErrorCallback on_input_stream_error(StopFlag stop, SharedErrorSlot errors);
audio_device::ErrorCallback on_output_stream_error(StopFlag stop, SharedErrorSlot errors);

}  // namespace parlune::audio::detail
