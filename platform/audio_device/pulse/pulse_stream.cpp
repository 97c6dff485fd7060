// PulseAudio streams: one connection and one threaded main loop per stream, whose thread runs
// the data and error callbacks. The server carries each of the twelve formats in the nearest
// format it knows; the conversion between the two is exact (detail/sample_carrier.hpp).
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/proplist.h>
#include <pulse/stream.h>
#include <unistd.h>

#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "parlune/audio_device/detail/sample_carrier.hpp"
#include "pulse_internals.hpp"

namespace parlune::audio_device::pulse {
namespace {

// A byte buffer aligned for every sample type, grown (never shrunk) as blocks need.
class AlignedBuffer {
 public:
  std::span<std::byte> bytes(std::size_t size) {
    const std::size_t words = (size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
    if (words > storage_.size()) storage_.resize(words);
    return {reinterpret_cast<std::byte*>(storage_.data()), size};
  }

 private:
  std::vector<std::max_align_t> storage_;
};

class PulseStream final : public Stream {
 public:
  PulseStream(SampleFormat format, std::uint16_t channels, InputCallback on_input,
              OutputCallback on_output, ErrorCallback on_error)
      : format_(format),
        carrier_(detail::carrier_of(format)),
        channels_(channels),
        on_input_(std::move(on_input)),
        on_output_(std::move(on_output)),
        on_error_(std::move(on_error)) {}

  // Closes: once the lock is held no callback runs, and none is called after it is released.
  ~PulseStream() override {
    LoopLock lock(connection_);
    closing_ = true;
    if (stream_) {
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_set_write_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
  }

  std::expected<void, Error> open(const DeviceInfo& device, bool follow_moves,
                                  std::uint32_t sample_rate) {
    const auto deadline = std::chrono::steady_clock::now() + STREAM_OPEN_TIMEOUT;
    const pa_sample_spec spec{carrier_.format, sample_rate, static_cast<std::uint8_t>(channels_)};
    if (channels_ == 0 || channels_ > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec)) {
      return std::unexpected(
          make_error(Operation::build_stream, ErrorKind::configuration_not_supported));
    }
    // The order a downmix of the samples expects: front left, front right, centre, then the rest.
    pa_channel_map map;
    pa_channel_map_init_extend(&map, channels_, PA_CHANNEL_MAP_WAVEEX);

    if (auto connected = connection_.connect(deadline); !connected) {
      return std::unexpected(server_failure(Operation::build_stream, connected.error()));
    }
    LoopLock lock(connection_);
    pa_context_set_state_callback(connection_.context(), &PulseStream::on_context_state, this);
    return connect(device, follow_moves, spec, map, deadline);
  }

  std::expected<void, Error> play() override {
    LoopLock lock(connection_);
    return uncork();
  }

 private:
  // With the loop's lock held.
  std::expected<void, Error> connect(const DeviceInfo& device, bool follow_moves,
                                     const pa_sample_spec& spec, const pa_channel_map& map,
                                     Deadline deadline) {
    pa_context* context = connection_.context();
    const bool capture = device.data_flow == DataFlow::capture;
    // Our own playback carries our process id, so that system-audio capture leaves it out.
    pa_proplist* properties = pa_proplist_new();
    if (!capture) {
      const std::string own(OWN_PLAYBACK_PROPERTY);
      pa_proplist_sets(properties, own.c_str(), std::to_string(getpid()).c_str());
    }
    stream_ = pa_stream_new_with_proplist(context, capture ? "Capture" : "Playback", &spec, &map,
                                          properties);
    pa_proplist_free(properties);
    if (!stream_)
      return std::unexpected(server_error(Operation::build_stream, pa_context_errno(context)));
    pa_stream_set_state_callback(stream_, &PulseStream::on_stream_state, this);
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                                (follow_moves ? 0 : PA_STREAM_DONT_MOVE));
    pa_buffer_attr attributes;
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    int connected = 0;
    if (capture) {
      attributes.tlength = attributes.minreq = static_cast<std::uint32_t>(-1);
      attributes.fragsize =
          static_cast<std::uint32_t>(pa_usec_to_bytes(usec(CAPTURE_FRAGMENT), &spec));
      fragment_bytes_ = attributes.fragsize;
      pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);
      connected = pa_stream_connect_record(stream_, device.name.c_str(), &attributes, flags);
    } else {
      attributes.fragsize = static_cast<std::uint32_t>(-1);
      attributes.tlength =
          static_cast<std::uint32_t>(pa_usec_to_bytes(usec(PLAYBACK_TARGET_LATENCY), &spec));
      attributes.minreq =
          static_cast<std::uint32_t>(pa_usec_to_bytes(usec(PLAYBACK_REQUEST), &spec));
      pa_stream_set_write_callback(stream_, &PulseStream::on_write, this);
      connected = pa_stream_connect_playback(stream_, device.name.c_str(), &attributes, flags,
                                             nullptr, nullptr);
    }
    if (connected < 0)
      return std::unexpected(server_error(Operation::build_stream, pa_context_errno(context)));
    auto stream_settled = [&] {
      const auto state = pa_stream_get_state(stream_);
      return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    };
    if (!connection_.wait_until(stream_settled, deadline))
      return std::unexpected(no_answer(Operation::build_stream));
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
      return std::unexpected(server_error(Operation::build_stream, pa_context_errno(context)));
    }
    ready_ = true;
    return {};
  }

  std::expected<void, Error> uncork() {
    if (failed_)
      return std::unexpected(make_error(Operation::play_stream, ErrorKind::device_not_available));
    struct Outcome {
      PulseStream* self;
      bool done = false;
      bool ok = false;
    } outcome{this};
    pa_operation* operation = pa_stream_cork(
        stream_, 0,
        [](pa_stream*, int success, void* data) {
          auto& o = *static_cast<Outcome*>(data);
          o.done = true;
          o.ok = success != 0;
          o.self->connection_.signal();
        },
        &outcome);
    if (!operation) return std::unexpected(play_failure());
    const bool answered =
        connection_.wait_until([&] { return outcome.done || failed_; },
                               std::chrono::steady_clock::now() + STREAM_START_TIMEOUT);
    // A late answer must not reach the outcome on this stack: cancelling drops the callback.
    if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    if (!answered) return std::unexpected(no_answer(Operation::play_stream));
    if (!outcome.ok) return std::unexpected(play_failure());
    return {};
  }

  Error play_failure() const {
    if (failed_ || pa_stream_get_state(stream_) != PA_STREAM_READY) {
      return make_error(Operation::play_stream, ErrorKind::device_not_available);
    }
    return server_error(Operation::play_stream, pa_context_errno(connection_.context()));
  }

  static Error no_answer(Operation operation) {
    return make_error(operation, ErrorKind::backend_specific, NO_ANSWER);
  }

  static pa_usec_t usec(std::chrono::milliseconds duration) {
    return static_cast<pa_usec_t>(duration.count()) * 1000;
  }

  // ---- Callbacks, on the loop's thread with its lock held.

  static void on_context_state(pa_context* context, void* self) {
    auto& stream = *static_cast<PulseStream*>(self);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
      stream.report_failure(server_error(Operation::stream, pa_context_errno(context)));
    }
    stream.connection_.signal();
  }

  static void on_stream_state(pa_stream* s, void* self) {
    auto& stream = *static_cast<PulseStream*>(self);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s))) {
      // A device chosen by id that goes away takes its stream with it.
      stream.report_failure(
          server_error(Operation::stream, pa_context_errno(pa_stream_get_context(s))));
    }
    stream.connection_.signal();
  }

  // Only a stream that was running reports; a failed open is the open's result.
  void report_failure(const Error& error) {
    if (failed_ || closing_) return;
    failed_ = true;
    if (ready_) run_callback([&] { on_error_(error); });
  }

  // The server may hand over a fragment in small pieces, down to single frames: they are
  // gathered up to the fragment asked for, so that every block the pipeline sees carries
  // enough audio for a level.
  static void on_read(pa_stream* s, std::size_t, void* self) {
    auto& stream = *static_cast<PulseStream*>(self);
    const void* data = nullptr;
    std::size_t size = 0;
    while (!stream.closing_ && pa_stream_peek(s, &data, &size) == 0 && size > 0) {
      // A hole (no data for a stretch) is skipped.
      if (data) {
        const auto* bytes = static_cast<const std::byte*>(data);
        stream.gathered_.insert(stream.gathered_.end(), bytes, bytes + size);
      }
      pa_stream_drop(s);
      if (stream.gathered_.size() >= stream.fragment_bytes_) {
        stream.deliver(stream.gathered_.data(), stream.gathered_.size());
        stream.gathered_.clear();
      }
    }
  }

  void deliver(const std::byte* data, std::size_t size) {
    const std::size_t samples = size / carrier_.bytes;
    auto carried = carrier_buffer_.bytes(samples * carrier_.bytes);
    std::memcpy(carried.data(), data, carried.size());
    auto block = layer_buffer_.bytes(samples * sample_size(format_));
    carrier_.to_layer(carried.data(), block.data(), samples);
    run_callback([&] { on_input_(InputData{format_, block}); });
  }

  static void on_write(pa_stream* s, std::size_t requested, void* self) {
    auto& stream = *static_cast<PulseStream*>(self);
    if (stream.closing_ || stream.failed_) return;
    const std::size_t frame_bytes = stream.carrier_.bytes * stream.channels_;
    const std::size_t samples = requested / frame_bytes * stream.channels_;
    if (samples == 0) return;
    auto block = stream.layer_buffer_.bytes(samples * sample_size(stream.format_));
    std::memset(block.data(), 0, block.size());
    stream.run_callback([&] { stream.on_output_(OutputData{stream.format_, block}); });
    auto carried = stream.carrier_buffer_.bytes(samples * stream.carrier_.bytes);
    stream.carrier_.to_carrier(block.data(), carried.data(), samples);
    pa_stream_write(s, carried.data(), carried.size(), nullptr, 0, PA_SEEK_RELATIVE);
  }

  // Nothing may unwind through the server library: a callback that throws ends the stream as
  // a failure of the system.
  template <typename Call>
  void run_callback(Call call) {
    try {
      call();
    } catch (const std::exception& fault) {
      fail_from_callback(fault.what());
    } catch (...) {
      fail_from_callback("unknown fault");
    }
  }

  void fail_from_callback(const char* what) {
    closing_ = true;
    try {
      on_error_(make_error(Operation::stream, ErrorKind::backend_specific, what));
    } catch (...) {
    }
  }

  SampleFormat format_;
  detail::Carrier carrier_;
  std::uint16_t channels_;
  InputCallback on_input_;
  OutputCallback on_output_;
  ErrorCallback on_error_;
  AlignedBuffer carrier_buffer_;
  AlignedBuffer layer_buffer_;

  Connection connection_;
  pa_stream* stream_ = nullptr;      // under the loop's lock
  std::vector<std::byte> gathered_;  // capture bytes not yet delivered, under the loop's lock
  std::size_t fragment_bytes_ = 0;
  // Under the loop's lock.
  bool ready_ = false;
  bool failed_ = false;
  bool closing_ = false;
};

}  // namespace

std::expected<std::unique_ptr<Stream>, Error> build_stream(
    const DeviceInfo& device, bool follow_moves, const StreamConfig& config, SampleFormat format,
    InputCallback on_input, OutputCallback on_output, ErrorCallback on_error) {
  if (!is_linear(format))
    return std::unexpected(
        make_error(Operation::build_stream, ErrorKind::configuration_not_supported));
  auto stream = std::make_unique<PulseStream>(format, config.channels, std::move(on_input),
                                              std::move(on_output), std::move(on_error));
  if (auto opened = stream->open(device, follow_moves, config.sample_rate); !opened)
    return std::unexpected(opened.error());
  return stream;
}

}  // namespace parlune::audio_device::pulse
