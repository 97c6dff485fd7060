#include "stream_recordings.hpp"

#include <pulse/rtclock.h>
#include <pulse/timeval.h>

#include "pulse_stream.hpp"

namespace parlune::process_loopback::pulse {
namespace {

// What a recording asks the server to deliver at a time.
constexpr pa_usec_t FRAGMENT_USEC = 10 * PA_USEC_PER_MSEC;
// A stream whose recording fails this many times in a row without ever running is given up.
constexpr int MAX_FAILED_OPENS = 5;

}  // namespace

// A recording of the sink input `index` on the monitor of whatever sink it plays on.
pa_stream* StreamRecordings::connect(pa_context* context, std::uint32_t index,
                                     StreamRecordings* self) {
  const pa_sample_spec spec{PA_SAMPLE_S16LE, detail::SAMPLE_RATE, detail::CHANNELS};
  pa_stream* stream = pa_stream_new(context, "System audio", &spec, nullptr);
  if (stream == nullptr) return nullptr;
  if (pa_stream_set_monitor_stream(stream, index) < 0) {
    pa_stream_unref(stream);
    return nullptr;
  }
  pa_stream_set_read_callback(stream, &StreamRecordings::on_read, self);
  pa_stream_set_state_callback(stream, &StreamRecordings::on_stream_state, self);
  pa_buffer_attr attributes{};
  attributes.maxlength = static_cast<std::uint32_t>(-1);
  attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(FRAGMENT_USEC, &spec));
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                                    PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND);
  // With a monitored input and no device, the server records the monitor of that input's sink.
  if (pa_stream_connect_record(stream, nullptr, &attributes, flags) < 0) {
    close_stream(stream);
    return nullptr;
  }
  return stream;
}

bool StreamRecordings::open(pa_context* context, std::uint32_t index) {
  pa_stream* stream = connect(context, index, this);
  if (stream == nullptr) return false;
  recordings_[index].stream = stream;
  mixer_.add(index);
  return true;
}

void StreamRecordings::drop(std::uint32_t index) {
  if (auto found = recordings_.find(index); found != recordings_.end()) {
    if (found->second.stream != nullptr) close_stream(found->second.stream);
    recordings_.erase(found);
  }
  mixer_.drop(index);
}

void StreamRecordings::drop_all() {
  for (auto& [index, recording] : recordings_) {
    if (recording.stream != nullptr) close_stream(recording.stream);
  }
  recordings_.clear();
  mixer_.drop_all();
}

void StreamRecordings::end(std::uint32_t index) {
  if (!mixer_.streams().contains(index)) return;
  if (auto recording = recordings_.find(index); recording != recordings_.end()) {
    if (recording->second.stream != nullptr) {
      take_delivered(recording->second.stream, index);
      close_stream(recording->second.stream);
    }
    recordings_.erase(recording);
  }
  mixer_.end(index);
}

void StreamRecordings::take_all_delivered() {
  for (auto& [index, recording] : recordings_) {
    if (recording.stream != nullptr) take_delivered(recording.stream, index);
  }
}

StreamRecordings::Recording* StreamRecordings::recording_of(pa_stream* stream) {
  const std::uint32_t index = pa_stream_get_monitor_stream(stream);
  auto found = recordings_.find(index);
  return found != recordings_.end() && found->second.stream == stream ? &found->second : nullptr;
}

// A recording fails when its stream moves to another sink (the server ends it) or ends. It is
// opened again at once, keeping what it gathered: after a move that finds the stream on its
// new sink; for a stream that ended, the removal event that follows ends it. One that fails
// MAX_FAILED_OPENS times in a row without running ends.
void StreamRecordings::on_stream_state(pa_stream* stream, void* user) {
  auto* self = static_cast<StreamRecordings*>(user);
  const pa_stream_state_t state = pa_stream_get_state(stream);
  Recording* recording = self->recording_of(stream);
  if (recording == nullptr) return;
  if (state == PA_STREAM_READY) {
    recording->failed_opens = 0;
    return;
  }
  if (state != PA_STREAM_FAILED) return;
  const std::uint32_t index = pa_stream_get_monitor_stream(stream);
  pa_context* context = pa_stream_get_context(stream);
  close_stream(stream);
  recording->stream = nullptr;
  if (++recording->failed_opens <= MAX_FAILED_OPENS)
    recording->stream = connect(context, index, self);
  if (recording->stream == nullptr) self->end(index);
}

void StreamRecordings::on_read(pa_stream* stream, std::size_t, void* user) {
  auto* self = static_cast<StreamRecordings*>(user);
  if (self->recording_of(stream) != nullptr)
    self->take_delivered(stream, pa_stream_get_monitor_stream(stream));
}

// Moves what the server has delivered on a ready recording into the audio of stream `index`,
// holes (no data for a stretch) included. A recording whose stream has failed (its input moved
// or ended) waits for the server's answer with its stream already detached from the
// connection, and is left alone.
void StreamRecordings::take_delivered(pa_stream* stream, std::uint32_t index) {
  if (pa_stream_get_state(stream) != PA_STREAM_READY) return;
  const void* data = nullptr;
  std::size_t bytes = 0;
  while (pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) {
    mixer_.deliver(index, static_cast<const std::int16_t*>(data), bytes / sizeof(std::int16_t),
                   pa_rtclock_now());
    pa_stream_drop(stream);
  }
}

}  // namespace parlune::process_loopback::pulse
