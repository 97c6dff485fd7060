// The playback worker: opens the output endpoint and plays the queued speech from the stream's
// data callback; and push_playback_chunk, by which the realtime session offers speech.
#include <algorithm>
#include <thread>

#include "parlune/audio/detail/playback_state.hpp"
#include "parlune/audio/detail/worker_bodies.hpp"
#include "parlune/audio/device_list.hpp"

namespace parlune::audio {

std::expected<void, std::string> push_playback_chunk(const PlaybackWorker& worker,
                                                     std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 2 || bytes.size() > MAX_PLAYBACK_CHUNK_BYTES || bytes.size() % 2 != 0) {
    return std::unexpected(std::string("Invalid playback PCM16 chunk"));
  }
  if (auto recorded = read_worker_error(*worker.errors_))
    return std::unexpected(std::move(*recorded));
  PlaybackChunk chunk(bytes.size() / 2);
  for (std::size_t i = 0; i < chunk.size(); ++i) {
    chunk[i] = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  if (!worker.queue_) return std::unexpected(std::string("Audio playback has stopped"));
  auto offered = worker.queue_->try_send(std::move(chunk));
  if (offered) return {};
  if (offered.error().reason == async::RejectReason::full) {
    return std::unexpected(std::string("Audio playback queue is full"));
  }
  if (auto recorded = read_worker_error(*worker.errors_))
    return std::unexpected(std::move(*recorded));
  return std::unexpected(std::string("Audio playback has stopped"));
}

namespace detail {

// How far a chunk's resampled length may fall short of its length times the rate ratio.
constexpr double ROUNDING_MARGIN_SAMPLES = 2.0;

using audio_device::FormatTag;
using audio_device::SampleFormat;
using audio_device::SampleType;

PlaybackState new_playback_state(std::uint32_t device_rate, std::uint16_t device_channels,
                                 std::shared_ptr<std::atomic<float>> gain, StopFlag stop,
                                 async::Receiver<PlaybackChunk> queue, SharedErrorSlot errors) {
  return PlaybackState{
      audio_processing::new_resampler(audio_processing::STREAM_SAMPLE_RATE, device_rate),
      {},
      std::move(gain),
      std::size_t{PLAYBACK_BUFFER_SECONDS} * device_rate,
      std::move(stop),
      std::move(queue),
      std::max<std::uint16_t>(device_channels, 1),
      std::move(errors)};
}

float playback_sample_to_float(std::int16_t sample) {
  return sample < 0 ? static_cast<float>(sample) / 32768.0f : static_cast<float>(sample) / 32767.0f;
}

void feed_playback_buffer(PlaybackState& state) {
  // Every waiting chunk is taken at once; each take gives its place back.
  std::vector<PlaybackChunk> arrived;
  while (auto chunk = state.queue.try_receive()) arrived.push_back(std::move(*chunk));
  // The ring keeps only its newest ring_limit samples, so chunks whose whole output would be
  // dropped at once are not resampled: from the newest chunk back, those that reach into the
  // newest ring_limit samples, with a margin for the resampler's rounding (a sample or two per
  // chunk). A full queue then costs two or three chunks, not twenty-four, on the audio thread.
  const double rate_ratio = static_cast<double>(state.resampler.out_rate) / state.resampler.in_rate;
  std::size_t first = arrived.size();
  double reach = 0.0;
  const auto short_of_ring = [&] {
    const double margin = ROUNDING_MARGIN_SAMPLES * static_cast<double>(arrived.size() - first + 1);
    return reach < static_cast<double>(state.ring_limit) + margin;
  };
  while (first > 0 && short_of_ring()) {
    --first;
    reach += static_cast<double>(arrived[first].size()) * rate_ratio;
  }

  std::vector<float> samples;
  for (std::size_t i = first; i < arrived.size(); ++i) {
    samples.resize(arrived[i].size());
    std::transform(arrived[i].begin(), arrived[i].end(), samples.begin(), playback_sample_to_float);
    const auto resampled = audio_processing::resample(state.resampler, samples);
    const std::size_t keep = std::min(resampled.size(), state.ring_limit);
    const std::size_t total = state.ring.size() + keep;
    if (total > state.ring_limit) {
      state.ring.erase(state.ring.begin(),
                       state.ring.begin() + static_cast<std::ptrdiff_t>(total - state.ring_limit));
    }
    state.ring.insert(state.ring.end(), resampled.end() - static_cast<std::ptrdiff_t>(keep),
                      resampled.end());
  }
}

namespace {

// A fault in the callback (no memory for an arriving chunk) ends the playback where the join
// and the next push see it, instead of leaving it silent unseen.
void note_fault(PlaybackState& state, std::string_view what) {
  record_worker_error(*state.errors, "Audio playback processing failed: " + std::string(what));
  state.stop->store(true);
}

}  // namespace

audio_device::ErrorCallback on_output_stream_error(StopFlag stop, SharedErrorSlot errors) {
  return [stop = std::move(stop), errors = std::move(errors)](const audio_device::Error& error) {
    record_worker_error(*errors, "Audio output failed: " + error.message);
    stop->store(true);
  };
}

void run_playback(audio_device::Host& host, PlaybackBodyArgs args, StartSender start) {
  auto fail = [&](std::string message) {
    fail_worker(*args.errors, *args.stop, start, std::move(message));
  };

  audio_device::EndpointHandle device;
  if (args.output_device_id) {
    auto found =
        find_device_by_id(host, *args.output_device_id, Direction::output, start.deadline());
    if (!found) return fail(std::move(found.error()));
    device = std::move(*found);
  } else {
    auto found = find_default_device(host, Direction::output, start.deadline());
    if (!found) return fail(std::move(found.error()));
    if (!*found) return fail("No default audio output is available");
    device = std::move(*found);
  }
  auto format = query_output_config(*device);
  if (!format) return fail(std::move(format.error()));

  // The callback owns the state; releasing the stream releases it and closes the queue.
  auto state = std::make_shared<PlaybackState>(
      new_playback_state(format->sample_rate, format->channels, args.gain, args.stop,
                         std::move(args.queue), args.errors));
  const audio_device::StreamConfig config{format->channels, format->sample_rate};
  auto built =
      audio_device::visit_linear_format(format->sample_format, [&]<SampleFormat F>(FormatTag<F>) {
        auto on_data = [state](const audio_device::OutputData& data) {
          const auto buffer = data.samples<SampleType<F>>();
          try {
            on_output_block<F>(*state, buffer);
          } catch (const std::exception& fault) {
            note_fault(*state, fault.what());
            std::fill(buffer.begin(), buffer.end(), output_silence<F>());
          }
        };
        return device->build_output_stream(config, F, std::move(on_data),
                                           on_output_stream_error(args.stop, args.errors));
      });
  state.reset();
  if (!built) {
    return fail("Unsupported output sample format: " +
                std::string(audio_device::sample_format_name(format->sample_format)));
  }
  if (!*built) return fail("Could not open audio output: " + built->error().message);
  auto stream = std::move(**built);
  if (auto played = stream->play(); !played) {
    stream.reset();
    return fail("Could not start audio output: " + played.error().message);
  }
  start.send_ready();

  while (!args.stop->load()) std::this_thread::sleep_for(WORKER_STOP_POLL);
}

}  // namespace detail
}  // namespace parlune::audio
