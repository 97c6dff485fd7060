// The PulseAudio host: sources are inputs (monitor sources left out), sinks are outputs. Each
// listing or default look-up is one short connection, bounded in time; the server is never
// started on demand.
#include <pulse/error.h>
#include <pulse/introspect.h>

#include <array>
#include <mutex>
#include <optional>

#include "pulse_internals.hpp"

namespace parlune::audio_device {
namespace pulse {
namespace {

// The device's own format as the layer names it; formats the layer has no name for (a-law,
// mu-law, packed 24-bit) are read and written as the nearest linear one.
SampleFormat layer_format(pa_sample_format_t format) {
  switch (format) {
    case PA_SAMPLE_U8:
      return SampleFormat::u8;
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE:
    case PA_SAMPLE_ALAW:
    case PA_SAMPLE_ULAW:
      return SampleFormat::i16;
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE:
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE:
      return SampleFormat::i24;
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE:
      return SampleFormat::i32;
    default:
      return SampleFormat::f32;
  }
}

constexpr std::array<SampleFormat, 12> LINEAR_FORMATS = {
    SampleFormat::i8,  SampleFormat::i16, SampleFormat::i24, SampleFormat::i32,
    SampleFormat::i64, SampleFormat::u8,  SampleFormat::u16, SampleFormat::u24,
    SampleFormat::u32, SampleFormat::u64, SampleFormat::f32, SampleFormat::f64};

// What one connection learned.
struct Snapshot {
  std::vector<DeviceInfo> devices;
  std::string default_source;
  std::string default_sink;
};

// One connection that fetches the server's defaults, sources and sinks. The questions go out
// from the ready callback, so the answer completes on the loop's thread whether or not anyone
// still waits for it.
class Query {
 public:
  Query() = default;
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  // Connects and asks, without waiting.
  std::expected<void, Error> start(Operation operation) {
    if (auto started = connection_.start(&Query::on_state, this); !started) {
      return std::unexpected(server_failure(operation, started.error()));
    }
    return {};
  }

  // Waits for the whole answer until the deadline, or until `live_deadline` once the server has
  // answered at all: a loaded server that is alive is slow, not hung.
  std::expected<Snapshot, Error> finish(Operation operation, Deadline deadline,
                                        Deadline live_deadline) {
    LoopLock lock(connection_);
    const bool answered =
        connection_.wait_until([&] { return settled(); }, deadline) ||
        (alive_ && connection_.wait_until([&] { return settled(); }, live_deadline));
    if (!answered) return std::unexpected(server_failure(operation, {true, 0}));
    if (failed_ || !lists_complete_) {
      return std::unexpected(server_error(operation, pa_context_errno(connection_.context())));
    }
    return std::move(snapshot_);
  }

  // Whether the answer (or a failure) has come, without waiting.
  bool answered() {
    LoopLock lock(connection_);
    return settled();
  }

 private:
  bool settled() const { return failed_ || unanswered_ == 0; }

  static void on_state(pa_context* context, void* self) {
    auto& query = *static_cast<Query*>(self);
    const auto state = pa_context_get_state(context);
    if (state == PA_CONTEXT_SETTING_NAME) query.alive_ = true;
    if (state == PA_CONTEXT_READY) {
      query.alive_ = true;
      query.ask(context);
    } else if (!PA_CONTEXT_IS_GOOD(state)) {
      query.failed_ = true;
    }
    query.connection_.signal();
  }

  void ask(pa_context* context) {
    for (pa_operation* o : {pa_context_get_server_info(context, &Query::on_server, this),
                            pa_context_get_source_info_list(context, &Query::on_source, this),
                            pa_context_get_sink_info_list(context, &Query::on_sink, this)}) {
      if (o) {
        pa_operation_unref(o);
      } else {
        failed_ = true;
      }
    }
  }

  void answer_one() {
    --unanswered_;
    connection_.signal();
  }

  static void on_server(pa_context*, const pa_server_info* info, void* self) {
    auto& query = *static_cast<Query*>(self);
    if (info) {
      query.snapshot_.default_source = info->default_source_name ? info->default_source_name : "";
      query.snapshot_.default_sink = info->default_sink_name ? info->default_sink_name : "";
    } else {
      query.failed_ = true;
    }
    query.answer_one();
  }

  static void on_source(pa_context*, const pa_source_info* info, int eol, void* self) {
    auto& query = *static_cast<Query*>(self);
    if (eol != 0) return query.end_list(eol);
    // A monitor records a sink's output, which is not a microphone.
    if (!info || info->monitor_of_sink != PA_INVALID_INDEX) return;
    query.snapshot_.devices.push_back({DataFlow::capture, info->name,
                                       info->description ? info->description : "",
                                       info->sample_spec});
  }

  static void on_sink(pa_context*, const pa_sink_info* info, int eol, void* self) {
    auto& query = *static_cast<Query*>(self);
    if (eol != 0) return query.end_list(eol);
    if (!info) return;
    query.snapshot_.devices.push_back({DataFlow::render, info->name,
                                       info->description ? info->description : "",
                                       info->sample_spec});
  }

  void end_list(int eol) {
    if (eol < 0) lists_complete_ = false;
    answer_one();
  }

  // Under the loop's lock.
  Snapshot snapshot_;
  int unanswered_ = 3;
  bool alive_ = false;  // the server has answered the connection
  bool failed_ = false;
  bool lists_complete_ = true;
  // Last, so that it is destroyed first: the loop stops before the fields its callbacks use go.
  Connection connection_;
};

class PulseEndpoint final : public Endpoint {
 public:
  PulseEndpoint(DeviceInfo info, bool follow_moves)
      : info_(std::move(info)), follow_moves_(follow_moves) {}

  DataFlow data_flow() const override { return info_.data_flow; }
  std::expected<EndpointId, Error> id() const override {
    return EndpointId{std::string(HOST_NAME), info_.name};
  }
  std::expected<std::string, Error> name() const override {
    if (info_.description.empty())
      return std::unexpected(make_error(Operation::name, ErrorKind::backend_specific,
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
  std::expected<std::vector<SupportedFormatRange>, Error> supported_output_formats()
      const override {
    return supported_formats(DataFlow::render);
  }

  std::expected<std::unique_ptr<Stream>, Error> build_input_stream(
      const StreamConfig& config, SampleFormat format, InputCallback on_data,
      ErrorCallback on_error) override {
    if (info_.data_flow != DataFlow::capture) {
      return std::unexpected(make_error(Operation::build_stream, ErrorKind::invalid_argument));
    }
    return build_stream(info_, follow_moves_, config, format, std::move(on_data), {},
                        std::move(on_error));
  }
  std::expected<std::unique_ptr<Stream>, Error> build_output_stream(
      const StreamConfig& config, SampleFormat format, OutputCallback on_data,
      ErrorCallback on_error) override {
    if (info_.data_flow != DataFlow::render) {
      return std::unexpected(make_error(Operation::build_stream, ErrorKind::invalid_argument));
    }
    return build_stream(info_, follow_moves_, config, format, {}, std::move(on_data),
                        std::move(on_error));
  }

 private:
  std::expected<StreamFormat, Error> default_format(DataFlow flow) const {
    if (info_.data_flow != flow)
      return std::unexpected(make_error(Operation::default_format, ErrorKind::invalid_argument));
    return StreamFormat{info_.spec.rate, info_.spec.channels, layer_format(info_.spec.format),
                        std::nullopt};
  }

  // The server converts any linear format; the device's own comes first.
  std::expected<std::vector<SupportedFormatRange>, Error> supported_formats(DataFlow flow) const {
    if (info_.data_flow != flow) {
      return std::unexpected(make_error(Operation::supported_formats, ErrorKind::invalid_argument));
    }
    const SampleFormat own = layer_format(info_.spec.format);
    std::vector<SupportedFormatRange> formats{
        {info_.spec.channels, info_.spec.rate, info_.spec.rate, own, std::nullopt}};
    for (SampleFormat format : LINEAR_FORMATS) {
      if (format != own)
        formats.push_back(
            {info_.spec.channels, info_.spec.rate, info_.spec.rate, format, std::nullopt});
    }
    return formats;
  }

  DeviceInfo info_;
  bool follow_moves_;
};

class PulseHost final : public Host {
 public:
  std::expected<std::vector<EndpointHandle>, Error> endpoints() override {
    return endpoints_of(listing_query(Operation::enumerate));
  }
  EndpointHandle default_input() override {
    return default_of(DataFlow::capture, listing_query(Operation::enumerate)).value_or(nullptr);
  }
  EndpointHandle default_output() override {
    return default_of(DataFlow::render, listing_query(Operation::enumerate)).value_or(nullptr);
  }

  std::expected<std::vector<EndpointHandle>, Error> endpoints_until(Deadline deadline) override {
    return endpoints_of(worker_query(Operation::enumerate, deadline));
  }
  std::expected<EndpointHandle, Error> default_endpoint_until(DataFlow flow,
                                                              Deadline deadline) override {
    return default_of(flow, worker_query(Operation::enumerate, deadline));
  }

 private:
  static std::expected<std::vector<EndpointHandle>, Error> endpoints_of(
      std::expected<Snapshot, Error> snapshot) {
    if (!snapshot) return std::unexpected(snapshot.error());
    std::vector<EndpointHandle> endpoints;
    for (auto& device : snapshot->devices)
      endpoints.push_back(std::make_shared<PulseEndpoint>(std::move(device), false));
    return endpoints;
  }

  // The default output follows the server's moves. A default input stays on the source that was
  // the default when it opened: the server would move it onto a sink's monitor, which records
  // what the speakers play, our own translated speech included.
  static std::expected<EndpointHandle, Error> default_of(DataFlow flow,
                                                         std::expected<Snapshot, Error> snapshot) {
    if (!snapshot) return std::unexpected(snapshot.error());
    const std::string& name =
        flow == DataFlow::capture ? snapshot->default_source : snapshot->default_sink;
    for (auto& device : snapshot->devices) {
      if (device.data_flow == flow && device.name == name) {
        return std::make_shared<PulseEndpoint>(std::move(device), flow == DataFlow::render);
      }
    }
    return nullptr;
  }

  // A listing's query, on the window's thread, gets QUERY_TIMEOUT. One that ran out stays on the
  // server as a probe: until it is answered the server counts as hung and listings fail at once,
  // so that one listing waits once, not once per query; its answer ends that at once.
  std::expected<Snapshot, Error> listing_query(Operation operation) {
    {
      std::lock_guard lock(probe_mutex_);
      if (probe_ && !probe_->answered())
        return std::unexpected(server_failure(operation, {true, 0}));
      probe_.reset();
    }
    auto query = std::make_unique<Query>();
    if (auto started = query->start(operation); !started) return std::unexpected(started.error());
    const auto now = std::chrono::steady_clock::now();
    auto snapshot = query->finish(operation, now + QUERY_TIMEOUT, now + LIVE_SERVER_QUERY_TIMEOUT);
    if (!snapshot && snapshot.error().message.ends_with(NO_ANSWER)) {
      std::lock_guard lock(probe_mutex_);
      probe_ = std::move(query);
    }
    return snapshot;
  }

  // A worker's query waits until its own deadline, whatever the listings found. Only a server
  // that did not answer is an error; one that is absent or refuses has no devices.
  static std::expected<Snapshot, Error> worker_query(Operation operation, Deadline deadline) {
    Query query;
    if (!query.start(operation)) return Snapshot{};
    auto snapshot = query.finish(operation, deadline, deadline);
    if (!snapshot && !snapshot.error().message.ends_with(NO_ANSWER)) return Snapshot{};
    return snapshot;
  }

  std::mutex probe_mutex_;
  std::unique_ptr<Query> probe_;  // guarded by `probe_mutex_`
};

}  // namespace

Error server_error(Operation operation, int error_number) {
  if (error_number == PA_ERR_NOENTITY || error_number == PA_ERR_KILLED) {
    return make_error(operation, ErrorKind::device_not_available);
  }
  const char* text = pa_strerror(error_number);
  return make_error(operation, ErrorKind::backend_specific,
                    text ? text : "unknown sound server error");
}

Error server_failure(Operation operation, const ServerFailure& failure) {
  if (failure.no_answer) return make_error(operation, ErrorKind::backend_specific, NO_ANSWER);
  return server_error(operation, failure.error_number);
}

}  // namespace pulse

std::shared_ptr<Host> make_pulse_host() { return std::make_shared<pulse::PulseHost>(); }

}  // namespace parlune::audio_device
