// The PulseAudio host: sources are inputs (monitor sources left out), sinks are outputs. Each
// listing or default look-up is one short connection on the calling thread, bounded in time;
// the server is never started on demand.
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/proplist.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <optional>

#include "pulse_backend.hpp"

namespace parlune::audio_device {
namespace pulse {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* APPLICATION_NAME = "Velmora Parlune";
constexpr const char* APPLICATION_ID = "com.velmora.parlune";

// The device's own format as the layer names it; formats the layer has no name for (a-law,
// mu-law, packed 24-bit) are read and written as the nearest linear one.
SampleFormat layer_format(pa_sample_format_t format) {
  // Byte order is dropped, and 24-bit samples give i24 whether packed or in 32-bit words. A mu-law
  // source at 8000 Hz is thus described as i16 at 8000 Hz. Whatever has no case, the float formats
  // included, comes out as f32.
  switch (format) {
    case PA_SAMPLE_U8: return SampleFormat::u8;
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE:
    case PA_SAMPLE_ALAW:
    case PA_SAMPLE_ULAW: return SampleFormat::i16;
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE:
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE: return SampleFormat::i24;
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE: return SampleFormat::i32;
    default: return SampleFormat::f32;
  }
}

// Holds each value layer_format can return, so supported_formats can skip the device's own entry
// here and still list twelve formats.
constexpr std::array<SampleFormat, 12> LINEAR_FORMATS = {
    SampleFormat::i8,  SampleFormat::i16, SampleFormat::i24, SampleFormat::i32, SampleFormat::i64, SampleFormat::u8,
    SampleFormat::u16, SampleFormat::u24, SampleFormat::u32, SampleFormat::u64, SampleFormat::f32, SampleFormat::f64};

// What one connection learned.
struct Snapshot {
  // Sources and sinks share this one list and are told apart by data_flow; the two default names
  // are matched against it by flow and name.
  std::vector<DeviceInfo> devices;
  std::string default_source;
  std::string default_sink;
};

// One connection on a main loop iterated by the calling thread until a deadline.
class Query {
 public:
  explicit Query(Clock::time_point deadline) : deadline_(deadline), loop_(pa_mainloop_new()) {}
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;
  ~Query() {
    // The context lives on the loop's API, so it has to go before the loop is freed. The state
    // callback is cleared first, since disconnecting changes the state and would call back into an
    // object being destroyed. Every early return of run() relies on this clean-up.
    if (context_) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_) pa_mainloop_free(loop_);
  }

  // Connects and fetches the server's defaults, sources and sinks.
  std::expected<Snapshot, Error> run(Operation operation) {
    if (!loop_) return std::unexpected(server_error(operation, PA_ERR_INTERNAL));
    context_ = new_context(pa_mainloop_get_api(loop_));
    if (!context_) return std::unexpected(server_error(operation, PA_ERR_INTERNAL));
    pa_context_set_state_callback(context_, &Query::on_state, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return std::unexpected(server_error(operation, pa_context_errno(context_)));
    }
    // Ends on ready or on failure, so a refused connection returns at once instead of using up the
    // deadline; the state check that follows tells the two apart.
    if (auto ready = iterate_until([&] { return settled(); }, operation); !ready) return std::unexpected(ready.error());
    if (pa_context_get_state(context_) != PA_CONTEXT_READY) {
      return std::unexpected(server_error(operation, pa_context_errno(context_)));
    }

    // All three requests are sent before any answer is awaited, so their round trips overlap
    // within the one deadline. A request that could not be issued is a null entry.
    std::array<pa_operation*, 3> operations = {
        pa_context_get_server_info(context_, &Query::on_server, this),
        pa_context_get_source_info_list(context_, &Query::on_source, this),
        pa_context_get_sink_info_list(context_, &Query::on_sink, this),
    };
    // A null entry counts as finished here, otherwise the wait would run to the deadline for an
    // answer that cannot come; all_issued then turns it into an error. A lost context ends the
    // wait as well.
    auto done = [&] {
      return failed() || std::all_of(operations.begin(), operations.end(), [](pa_operation* o) {
               return o == nullptr || pa_operation_get_state(o) != PA_OPERATION_RUNNING;
             });
    };
    auto answered = iterate_until(done, operation);
    const bool all_issued = std::none_of(operations.begin(), operations.end(), [](pa_operation* o) { return !o; });
    // Released before the results are looked at, so that a timeout does not leak them. This gives
    // up our reference without cancelling; a request still running ends when the destructor
    // disconnects the context.
    for (pa_operation* o : operations) {
      if (o) pa_operation_unref(o);
    }
    if (!answered) return std::unexpected(answered.error());
    // A partial listing is refused as a whole: with one list broken off, the caller would take the
    // missing devices for unplugged ones.
    if (failed() || !all_issued || !lists_complete_) {
      return std::unexpected(server_error(operation, pa_context_errno(context_)));
    }
    // A member is not moved from implicitly on return, so without the move every device would be
    // copied.
    return std::move(snapshot_);
  }

 private:
  bool failed() const {
    const auto state = pa_context_get_state(context_);
    return state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
  }
  bool settled() const { return failed() || pa_context_get_state(context_) == PA_CONTEXT_READY; }

  // Runs the loop by hand, one prepare, poll and dispatch per turn, until done() holds. The
  // deadline is shared by both waits of run(): with 250 ms in all and 40 ms spent connecting, the
  // requests have 210 ms left, passed to prepare as 210000 microseconds. done() is tested before
  // the clock, so an answer dispatched in the last turn still counts.
  template <typename Done>
  std::expected<void, Error> iterate_until(Done done, Operation operation) {
    while (!done()) {
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline_ - Clock::now());
      // Zero must stop here too, and a negative value must never reach prepare, which takes -1 as
      // waiting without limit.
      if (left.count() <= 0) return std::unexpected(make_error(operation, ErrorKind::backend_specific, NO_ANSWER));
      if (pa_mainloop_prepare(loop_, static_cast<int>(left.count())) < 0 || pa_mainloop_poll(loop_) < 0 ||
          pa_mainloop_dispatch(loop_) < 0) {
        return std::unexpected(server_error(operation, PA_ERR_INTERNAL));
      }
    }
    return {};
  }

  static void on_state(pa_context*, void*) {}

  // The strings belong to the library and last for the callback, hence the copies; a name the
  // server does not give becomes an empty string.
  static void on_server(pa_context*, const pa_server_info* info, void* self) {
    auto& query = *static_cast<Query*>(self);
    if (!info) return;
    query.snapshot_.default_source = info->default_source_name ? info->default_source_name : "";
    query.snapshot_.default_sink = info->default_sink_name ? info->default_sink_name : "";
  }

  static void on_source(pa_context*, const pa_source_info* info, int eol, void* self) {
    auto& query = *static_cast<Query*>(self);
    // The callback runs once per entry with eol at 0, then once more with a positive eol at the
    // end of the list or a negative one on an error. The error is kept in a flag because the
    // operation itself merely stops running.
    if (eol < 0) query.lists_complete_ = false;
    if (eol != 0 || !info) return;
    // A monitor records a sink's output, which is not a microphone.
    if (info->monitor_of_sink != PA_INVALID_INDEX) return;
    query.snapshot_.devices.push_back(
        {DataFlow::capture, info->name, info->description ? info->description : "", info->sample_spec});
  }

  static void on_sink(pa_context*, const pa_sink_info* info, int eol, void* self) {
    auto& query = *static_cast<Query*>(self);
    if (eol < 0) query.lists_complete_ = false;
    if (eol != 0 || !info) return;
    query.snapshot_.devices.push_back(
        {DataFlow::render, info->name, info->description ? info->description : "", info->sample_spec});
  }

  Clock::time_point deadline_;
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  Snapshot snapshot_;
  bool lists_complete_ = true;
};

// Describes a device from the copy taken at the listing and does not ask the server again, so it
// can outlive the device; building a stream is what finds out. Calls for the opposite data flow
// return invalid_argument.
class PulseEndpoint final : public Endpoint {
 public:
  PulseEndpoint(DeviceInfo info, bool follow_moves) : info_(std::move(info)), follow_moves_(follow_moves) {}

  DataFlow data_flow() const override { return info_.data_flow; }
  std::expected<EndpointId, Error> id() const override { return EndpointId{std::string(HOST_NAME), info_.name}; }
  std::expected<std::string, Error> name() const override {
    if (info_.description.empty()) return std::unexpected(make_error(Operation::name, ErrorKind::backend_specific,
                                                                     "the device has no description"));
    return info_.description;
  }
  std::expected<StreamFormat, Error> default_input_format() const override {
    return default_format(DataFlow::capture);
  }
  std::expected<StreamFormat, Error> default_output_format() const override {
    return default_format(DataFlow::render);
  }
  std::expected<std::vector<SupportedFormatRange>, Error> supported_input_formats() const override {
    return supported_formats(DataFlow::capture);
  }
  std::expected<std::vector<SupportedFormatRange>, Error> supported_output_formats() const override {
    return supported_formats(DataFlow::render);
  }

  std::expected<std::unique_ptr<Stream>, Error> build_input_stream(const StreamConfig& config, SampleFormat format,
                                                                   InputCallback on_data,
                                                                   ErrorCallback on_error) override {
    if (info_.data_flow != DataFlow::capture) {
      return std::unexpected(make_error(Operation::build_stream, ErrorKind::invalid_argument));
    }
    // The output callback is left empty: a capture stream registers just the read callback, so it
    // is not called.
    return build_stream(info_, follow_moves_, config, format, std::move(on_data), {}, std::move(on_error));
  }
  std::expected<std::unique_ptr<Stream>, Error> build_output_stream(const StreamConfig& config, SampleFormat format,
                                                                    OutputCallback on_data,
                                                                    ErrorCallback on_error) override {
    if (info_.data_flow != DataFlow::render) {
      return std::unexpected(make_error(Operation::build_stream, ErrorKind::invalid_argument));
    }
    return build_stream(info_, follow_moves_, config, format, {}, std::move(on_data), std::move(on_error));
  }

 private:
  std::expected<StreamFormat, Error> default_format(DataFlow flow) const {
    if (info_.data_flow != flow) return std::unexpected(make_error(Operation::default_format, ErrorKind::invalid_argument));
    return StreamFormat{info_.spec.rate, info_.spec.channels, layer_format(info_.spec.format), std::nullopt};
  }

  // The server converts any linear format; the device's own comes first.
  std::expected<std::vector<SupportedFormatRange>, Error> supported_formats(DataFlow flow) const {
    if (info_.data_flow != flow) {
      return std::unexpected(make_error(Operation::supported_formats, ErrorKind::invalid_argument));
    }
    const SampleFormat own = layer_format(info_.spec.format);
    // Lowest and highest rate are both the device's own. An i16 device at 48000 Hz lists i16
    // first, then the other eleven formats in table order, each at 48000 Hz.
    std::vector<SupportedFormatRange> formats{{info_.spec.channels, info_.spec.rate, info_.spec.rate, own, std::nullopt}};
    for (SampleFormat format : LINEAR_FORMATS) {
      if (format != own) formats.push_back({info_.spec.channels, info_.spec.rate, info_.spec.rate, format, std::nullopt});
    }
    return formats;
  }

  DeviceInfo info_;
  bool follow_moves_;
};

class PulseHost final : public Host {
 public:
  std::expected<std::vector<EndpointHandle>, Error> endpoints() override {
    auto snapshot = query(Operation::enumerate);
    if (!snapshot) return std::unexpected(snapshot.error());
    std::vector<EndpointHandle> endpoints;
    // Endpoints from a listing are pinned: with follow_moves false the stream asks not to be moved
    // and fails when its device goes.
    for (auto& device : snapshot->devices) endpoints.push_back(std::make_shared<PulseEndpoint>(std::move(device), false));
    return endpoints;
  }

  EndpointHandle default_input() override { return default_of(DataFlow::capture); }
  EndpointHandle default_output() override { return default_of(DataFlow::render); }

 private:
  // A default device follows the server's moves; its monitor source is no default microphone.
  EndpointHandle default_of(DataFlow flow) {
    auto snapshot = query(Operation::enumerate);
    // The return type carries no error, so a failed query and a default missing from the list both
    // give a null handle.
    if (!snapshot) return nullptr;
    const std::string& name = flow == DataFlow::capture ? snapshot->default_source : snapshot->default_sink;
    for (auto& device : snapshot->devices) {
      if (device.data_flow == flow && device.name == name) return std::make_shared<PulseEndpoint>(std::move(device), true);
    }
    return nullptr;
  }

  std::expected<Snapshot, Error> query(Operation operation) {
    const auto now = Clock::now();
    // While the hold lasts, calls fail at once with the same error a timeout gives, so repeated
    // look-ups do not each block for QUERY_TIMEOUT. These early returns do not extend the hold.
    if (now < Clock::time_point(Clock::duration(hung_until_.load()))) {
      return std::unexpected(make_error(operation, ErrorKind::backend_specific, NO_ANSWER));
    }
    Query query(now + QUERY_TIMEOUT);
    auto snapshot = query.run(operation);
    // Just a wait that ran out starts the hold; a refused connection fails quickly and may be
    // retried straight away. The end is counted from the time after the wait, not from its start.
    if (!snapshot && snapshot.error().message.ends_with(NO_ANSWER)) {
      hung_until_.store((Clock::now() + HUNG_SERVER_HOLD).time_since_epoch().count());
    }
    return snapshot;
  }

  // Steady-clock ticks kept as a plain number so that they fit an atomic, as look-ups may come
  // from several threads.
  std::atomic<Clock::rep> hung_until_{0};
};

}  // namespace

// The caller owns the returned context and must check it for null. The context keeps its own copy
// of the properties, so the list is freed here either way.
pa_context* new_context(pa_mainloop_api* api) {
  pa_proplist* properties = pa_proplist_new();
  pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, APPLICATION_NAME);
  pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, APPLICATION_ID);
  pa_context* context = pa_context_new_with_proplist(api, APPLICATION_NAME, properties);
  pa_proplist_free(properties);
  return context;
}

Error server_error(Operation operation, int error_number) {
  // Both codes can mean that the device has gone: no such entity when it is looked up by name,
  // killed when the server ends a stream. Streams use this mapping too, so callers can tell a
  // vanished device from other server errors.
  if (error_number == PA_ERR_NOENTITY || error_number == PA_ERR_KILLED) {
    return make_error(operation, ErrorKind::device_not_available);
  }
  const char* text = pa_strerror(error_number);
  return make_error(operation, ErrorKind::backend_specific, text ? text : "unknown sound server error");
}

}  // namespace pulse

std::shared_ptr<Host> make_pulse_host() { return std::make_shared<pulse::PulseHost>(); }

}  // namespace parlune::audio_device
