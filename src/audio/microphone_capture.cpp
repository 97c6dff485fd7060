// The microphone capture worker: opens the capture endpoint and feeds every block of its input
// stream into the capture pipeline, on the device layer's stream thread.
#include <mutex>
#include <thread>

#include "parlune/audio/detail/sample_conversion.hpp"
#include "parlune/audio/detail/worker_bodies.hpp"
#include "parlune/audio/device_list.hpp"

namespace parlune::audio::detail {
namespace {

using audio_device::FormatTag;
using audio_device::SampleFormat;
using audio_device::SampleType;

// The pipeline shared by the stream callback and, at the end, the worker thread.
struct SharedPipeline {
  explicit SharedPipeline(audio_processing::CapturePipeline pipeline_)
      : pipeline(std::move(pipeline_)) {}
  std::mutex mutex;
  bool poisoned = false;  // guarded by `mutex`: a callback faulted while holding it
  audio_processing::CapturePipeline pipeline;
};

struct InputCallbackState {
  StopFlag stop;
  SharedErrorSlot errors;
  std::shared_ptr<SharedPipeline> shared;
  std::uint16_t channels = 1;
};

// A fault in the callback would leave the rest of the capture silent: poison the pipeline, say
// so where the join looks, and stop.
void note_fault(InputCallbackState& state, std::unique_lock<std::mutex>& lock,
                std::string_view what) {
  if (lock.owns_lock()) state.shared->poisoned = true;
  record_worker_error(*state.errors, "Audio capture processing failed: " + std::string(what));
  state.stop->store(true);
}

// One block: dropped when stopping, or when the pipeline is busy (the callback never waits for
// its lock) or poisoned.
template <SampleFormat F>
void on_input_block(InputCallbackState& state, std::span<const SampleType<F>> block) {
  if (state.stop->load()) return;
  std::unique_lock lock(state.shared->mutex, std::defer_lock);
  try {
    std::vector<float> samples(block.size());
    for (std::size_t i = 0; i < block.size(); ++i) samples[i] = input_sample_to_float<F>(block[i]);
    if (!lock.try_lock() || state.shared->poisoned) return;
    audio_processing::push_capture_samples(state.shared->pipeline, samples, state.channels);
  } catch (const std::exception& fault) {
    note_fault(state, lock, fault.what());
  } catch (...) {
    note_fault(state, lock, "unknown fault");
  }
}

}  // namespace

audio_device::ErrorCallback on_input_stream_error(StopFlag stop, SharedErrorSlot errors) {
  return [stop = std::move(stop), errors = std::move(errors)](const audio_device::Error& error) {
    record_worker_error(*errors, "Audio input failed: " + error.message);
    stop->store(true);
  };
}

void run_microphone_capture(audio_device::Host& host, CaptureBodyArgs args, StartSender start) {
  auto fail = [&](std::string message) {
    fail_worker(*args.errors, *args.stop, start, std::move(message));
  };

  audio_device::EndpointHandle device;
  if (args.input_device_id) {
    auto found = find_device_by_id(host, *args.input_device_id, Direction::input, start.deadline());
    if (!found) return fail(std::move(found.error()));
    device = std::move(*found);
  } else {
    auto found = find_default_device(host, Direction::input, start.deadline());
    if (!found) return fail(std::move(found.error()));
    if (!*found) return fail("No default microphone is available");
    device = std::move(*found);
  }
  auto format = query_input_config(*device);
  if (!format) return fail(std::move(format.error()));

  auto shared = std::make_shared<SharedPipeline>(audio_processing::new_capture_pipeline(
      format->sample_rate, std::move(args.chunk_sender), std::move(args.level_sender)));
  InputCallbackState state{args.stop, args.errors, shared, format->channels};
  const audio_device::StreamConfig config{format->channels, format->sample_rate};
  auto built =
      audio_device::visit_linear_format(format->sample_format, [&]<SampleFormat F>(FormatTag<F>) {
        auto on_data = [state](const audio_device::InputData& data) mutable {
          on_input_block<F>(state, data.samples<const SampleType<F>>());
        };
        return device->build_input_stream(config, F, std::move(on_data),
                                          on_input_stream_error(args.stop, args.errors));
      });
  if (!built) {
    shared.reset();
    return fail("Unsupported input sample format: " +
                std::string(audio_device::sample_format_name(format->sample_format)));
  }
  if (!*built) {
    shared.reset();
    return fail("Could not open audio input: " + built->error().message);
  }
  auto stream = std::move(**built);
  if (auto played = stream->play(); !played) {
    stream.reset();
    shared.reset();
    return fail("Could not start audio input: " + played.error().message);
  }
  start.send_ready();

  while (!args.stop->load()) std::this_thread::sleep_for(WORKER_STOP_POLL);
  stream.reset();
  std::lock_guard lock(shared->mutex);
  if (!shared->poisoned) audio_processing::finish_capture_pipeline(shared->pipeline);
}

}  // namespace parlune::audio::detail
