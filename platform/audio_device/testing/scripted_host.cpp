// The scripted test host: endpoints answer what their description says; streams run their
// callbacks on the test's thread.
#include "parlune/audio_device/testing/scripted_host.hpp"

#include <algorithm>
#include <cstdint>

namespace parlune::audio_device::testing {

// ---- Streams

ScriptedStream::ScriptedStream(DataFlow flow, StreamConfig config, SampleFormat format,
                               InputCallback on_input, OutputCallback on_output,
                               ErrorCallback on_error)
    : data_flow_(flow),
      config_(config),
      format_(format),
      on_input_(std::move(on_input)),
      on_output_(std::move(on_output)),
      on_error_(std::move(on_error)) {}

// Closing leaves `playing_` set, so both flags are needed to answer for a stream that was started
// and then closed.
bool ScriptedStream::playing() const {
  std::lock_guard lock(mutex_);
  return playing_ && !closed_;
}

bool ScriptedStream::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

// The callback runs with `mutex_` held, so it must not call this stream's locking methods or
// destroy its handle: the mutex is not recursive. An output stream has no input callback and gets
// false. `playing_` is not consulted, so a block can be delivered before play().
bool ScriptedStream::deliver_bytes(std::span<const std::byte> bytes, std::size_t sample_bytes) {
  std::lock_guard lock(mutex_);
  if (closed_ || !on_input_ || sample_bytes != sample_size(format_)) return false;
  // The layer promises blocks aligned for their sample type: a misaligned one is copied first.
  if (reinterpret_cast<std::uintptr_t>(bytes.data()) % alignof(std::max_align_t) == 0) {
    on_input_(InputData{format_, bytes});
    return true;
  }
  // The element count is rounded up so that the whole block fits: with 32-byte elements, 40 bytes
  // need (40 + 31) / 32 = 2.
  std::vector<std::max_align_t> aligned((bytes.size() + sizeof(std::max_align_t) - 1) /
                                        sizeof(std::max_align_t));
  std::copy(bytes.begin(), bytes.end(), reinterpret_cast<std::byte*>(aligned.data()));
  // The span covers the original byte count, without the padding of the last element. It points
  // into `aligned`, so it is valid only during the callback.
  on_input_(InputData{format_, {reinterpret_cast<const std::byte*>(aligned.data()), bytes.size()}});
  return true;
}

// The callback writes straight into the caller's buffer, so samples it leaves alone keep their
// fill value. The lock is held here too, with the same limits on what the callback may do.
bool ScriptedStream::pull_bytes(std::span<std::byte> bytes, std::size_t sample_bytes) {
  std::lock_guard lock(mutex_);
  if (closed_ || !on_output_ || sample_bytes != sample_size(format_)) return false;
  on_output_(OutputData{format_, bytes});
  return true;
}

// Raising an error does not close the stream: it accepts further calls until its handle is
// destroyed.
bool ScriptedStream::raise_error(ErrorKind kind, std::string_view description) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  on_error_(make_error(Operation::stream, kind, description));
  return true;
}

// The condition is tested before waiting, so a stream that is already closed answers at once. The
// wait releases the mutex, which close() needs to set the flag.
bool ScriptedStream::wait_closed(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return closed_changed_.wait_for(lock, timeout, [&] { return closed_; });
}

// Taking the lock waits for a running callback to end, and once `closed_` is set no later call
// starts one. The callbacks are moved to locals because destroying what they captured may run code
// that uses this stream, which would deadlock under the lock.
void ScriptedStream::close() {
  InputCallback on_input;
  OutputCallback on_output;
  ErrorCallback on_error;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    on_input = std::move(on_input_);
    on_output = std::move(on_output_);
    on_error = std::move(on_error_);
  }
  closed_changed_.notify_all();
  // The callbacks (and what they hold) are released here, outside the lock.
}

// The worker's side: closing happens when it destroys the stream.
class ScriptedStreamHandle final : public Stream {
 public:
  ScriptedStreamHandle(std::shared_ptr<ScriptedStream> stream, std::optional<Error> play_error)
      : stream_(std::move(stream)), play_error_(std::move(play_error)) {}
  // Destruction blocks while a callback runs. The ScriptedStream can outlive this handle through
  // the host's list, so a test can still ask it whether it closed.
  ~ScriptedStreamHandle() override { stream_->close(); }

  std::expected<void, Error> play() override {
    // A scripted play error is returned on every call and leaves the stream not playing, though it
    // was built and recorded.
    if (play_error_) return std::unexpected(*play_error_);
    std::lock_guard lock(stream_->mutex_);
    stream_->playing_ = true;
    return {};
  }

 private:
  std::shared_ptr<ScriptedStream> stream_;
  std::optional<Error> play_error_;
};

// ---- Endpoints

class ScriptedEndpoint final : public Endpoint {
 public:
  // The host owns its endpoints, so a shared pointer back to it would form a cycle and keep both
  // alive.
  ScriptedEndpoint(std::weak_ptr<ScriptedHost> host, ScriptedEndpointSpec spec)
      : host_(std::move(host)), spec_(std::move(spec)) {}

  DataFlow data_flow() const override { return spec_.data_flow; }
  std::expected<EndpointId, Error> id() const override { return spec_.id; }
  std::expected<std::string, Error> name() const override { return spec_.name; }
  std::expected<StreamFormat, Error> default_input_format() const override {
    // Direction is checked before the script is consulted, so the wrong query gets "invalid
    // argument" even when `default_format` holds another error.
    if (spec_.data_flow != DataFlow::capture)
      return std::unexpected(wrong_direction(Operation::default_format));
    return spec_.default_format;
  }
  std::expected<StreamFormat, Error> default_output_format() const override {
    if (spec_.data_flow != DataFlow::render)
      return std::unexpected(wrong_direction(Operation::default_format));
    return spec_.default_format;
  }
  std::expected<std::vector<SupportedFormatRange>, Error> supported_input_formats() const override {
    if (spec_.data_flow != DataFlow::capture)
      return std::unexpected(wrong_direction(Operation::supported_formats));
    return spec_.supported_formats;
  }
  std::expected<std::vector<SupportedFormatRange>, Error> supported_output_formats()
      const override {
    if (spec_.data_flow != DataFlow::render)
      return std::unexpected(wrong_direction(Operation::supported_formats));
    return spec_.supported_formats;
  }

  std::expected<std::unique_ptr<Stream>, Error> build_input_stream(
      const StreamConfig& config, SampleFormat format, InputCallback on_data,
      ErrorCallback on_error) override {
    // The flow comes from the method called, and the output callback stays empty, which makes
    // pull_bytes() refuse this stream.
    return build(DataFlow::capture, config, format, std::move(on_data), {}, std::move(on_error));
  }
  std::expected<std::unique_ptr<Stream>, Error> build_output_stream(
      const StreamConfig& config, SampleFormat format, OutputCallback on_data,
      ErrorCallback on_error) override {
    return build(DataFlow::render, config, format, {}, std::move(on_data), std::move(on_error));
  }

 private:
  static Error wrong_direction(Operation operation) {
    return make_error(operation, ErrorKind::invalid_argument);
  }

  // A scripted build error wins over the format check. Both return before anything is recorded, so
  // failed builds do not count towards wait_for_stream().
  std::expected<std::unique_ptr<Stream>, Error> build(DataFlow flow, const StreamConfig& config,
                                                      SampleFormat format, InputCallback on_input,
                                                      OutputCallback on_output,
                                                      ErrorCallback on_error) {
    if (spec_.build_error) return std::unexpected(*spec_.build_error);
    if (!is_linear(format))
      return std::unexpected(
          make_error(Operation::build_stream, ErrorKind::configuration_not_supported));
    // The constructor is private and open to this class as a friend; std::make_shared could not
    // reach it.
    std::shared_ptr<ScriptedStream> stream(new ScriptedStream(
        flow, config, format, std::move(on_input), std::move(on_output), std::move(on_error)));
    // Recording comes before the worker gets its handle, so a test woken by it may see the stream
    // before play() has run. If the host is gone, the stream is still built but not listed.
    if (auto host = host_.lock()) host->record_stream(stream);
    return std::make_unique<ScriptedStreamHandle>(std::move(stream), spec_.play_error);
  }

  std::weak_ptr<ScriptedHost> host_;
  ScriptedEndpointSpec spec_;
};

// ---- Host

EndpointHandle ScriptedHost::add_endpoint(ScriptedEndpointSpec spec) {
  // weak_from_this() is empty unless a shared pointer owns the host; streams of such an endpoint
  // would never be recorded.
  auto endpoint = std::make_shared<ScriptedEndpoint>(weak_from_this(), std::move(spec));
  std::lock_guard lock(mutex_);
  endpoints_.push_back(endpoint);
  return endpoint;
}

// None clears the error. It affects enumeration only: the default endpoints are still found.
void ScriptedHost::set_enumeration_error(std::optional<Error> error) {
  std::lock_guard lock(mutex_);
  enumeration_error_ = std::move(error);
}

// Only the text is stored and it is looked up on each query, so the default may be named before
// its endpoint is added.
void ScriptedHost::set_default_input(std::optional<std::string> id) {
  std::lock_guard lock(mutex_);
  default_input_ = std::move(id);
}

void ScriptedHost::set_default_output(std::optional<std::string> id) {
  std::lock_guard lock(mutex_);
  default_output_ = std::move(id);
}

// The copy can be read without the lock. Closed streams stay in it, since nothing removes them.
std::vector<std::shared_ptr<ScriptedStream>> ScriptedHost::streams() const {
  std::lock_guard lock(mutex_);
  return streams_;
}

// `count` starts at 1 and must not be 0, because the result is at index count - 1: a count of 2
// returns streams_[1]. The list only grows, so a given count keeps naming the same stream.
std::shared_ptr<ScriptedStream> ScriptedHost::wait_for_stream(std::size_t count,
                                                              std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!stream_added_.wait_for(lock, timeout, [&] { return streams_.size() >= count; }))
    return nullptr;
  return streams_[count - 1];
}

std::expected<std::vector<EndpointHandle>, Error> ScriptedHost::endpoints() {
  std::lock_guard lock(mutex_);
  if (enumeration_error_) return std::unexpected(*enumeration_error_);
  return endpoints_;
}

EndpointHandle ScriptedHost::default_input() {
  std::lock_guard lock(mutex_);
  return find_default(default_input_);
}

EndpointHandle ScriptedHost::default_output() {
  std::lock_guard lock(mutex_);
  return find_default(default_output_);
}

// Scripted endpoints answer at once; a failed enumeration finds nothing.
std::expected<std::vector<EndpointHandle>, Error> ScriptedHost::endpoints_until(
    std::chrono::steady_clock::time_point) {
  return endpoints().value_or(std::vector<EndpointHandle>{});
}

std::expected<EndpointHandle, Error> ScriptedHost::default_endpoint_until(
    DataFlow flow, std::chrono::steady_clock::time_point) {
  // A missing default is a successful answer holding a null handle, not an error.
  return flow == DataFlow::capture ? default_input() : default_output();
}

// The caller must hold `mutex_`; locking it again here would deadlock. When several endpoints
// share an id, the first one added wins.
EndpointHandle ScriptedHost::find_default(const std::optional<std::string>& id) const {
  if (!id) return nullptr;
  for (const auto& endpoint : endpoints_) {
    auto endpoint_id = endpoint->id();
    // An endpoint whose id is scripted to fail is passed over, so it can never be a default.
    if (endpoint_id && endpoint_id_text(*endpoint_id) == *id) return endpoint;
  }
  return nullptr;
}

void ScriptedHost::record_stream(std::shared_ptr<ScriptedStream> stream) {
  {
    std::lock_guard lock(mutex_);
    streams_.push_back(std::move(stream));
  }
  // Waiters may want different counts, so all are woken to test their own. Notifying after the
  // unlock lets them take the mutex at once.
  stream_added_.notify_all();
}

ScriptedEndpointSpec scripted_endpoint(DataFlow flow, std::string endpoint, std::string name,
                                       StreamFormat format) {
  // The rate is given as both ends of the range, so a format at 48000 supports 48000 to 48000 and
  // nothing else.
  SupportedFormatRange range{format.channels, format.sample_rate, format.sample_rate,
                             format.sample_format, format.buffer_size};
  // The values are matched to the fields by position, so their order must follow the struct's. The
  // two closing nullopts let building and playing succeed.
  return ScriptedEndpointSpec{flow,
                              EndpointId{std::string(HOST_NAME), std::move(endpoint)},
                              std::move(name),
                              format,
                              std::vector<SupportedFormatRange>{range},
                              std::nullopt,
                              std::nullopt};
}

}  // namespace parlune::audio_device::testing
