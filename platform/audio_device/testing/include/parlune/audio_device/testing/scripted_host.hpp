// Test host: endpoints whose answers a test scripts (failures of id, name and formats included),
// streams that deliver input blocks and pull output on the test's own thread, and stream errors
// raised on demand.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "parlune/audio_device/audio_device.hpp"

namespace parlune::audio_device::testing {

struct ScriptedEndpointSpec {
  DataFlow data_flow = DataFlow::capture;
  std::expected<EndpointId, Error> id;
  std::expected<std::string, Error> name;
  // Answers of the format queries of the endpoint's direction; the other direction answers
  // "invalid argument".
  std::expected<StreamFormat, Error> default_format;
  std::expected<std::vector<SupportedFormatRange>, Error> supported_formats;
  std::optional<Error> build_error;
  std::optional<Error> play_error;
};

// The test's side of one built stream. Every call runs the stream's callback on the calling
// thread, or does nothing once the stream is closed.
class ScriptedStream {
 public:
  DataFlow data_flow() const { return data_flow_; }
  StreamConfig config() const { return config_; }
  SampleFormat format() const { return format_; }
  bool playing() const;
  bool closed() const;

  // Runs the input callback with one block of interleaved samples; false when the stream is
  // closed (nothing ran). The sample type must be the stream format's.
  template <typename T>
  bool deliver_input(std::span<const T> samples) {
    return deliver_bytes(std::as_bytes(samples), sizeof(T));
  }
  // Runs the output callback on a buffer of `samples` samples, first filled with `fill`, and
  // returns it; none when the stream is closed.
  template <typename T>
  std::optional<std::vector<T>> pull_output(std::size_t samples, T fill = T{}) {
    std::vector<T> buffer(samples, fill);
    if (!pull_bytes(std::as_writable_bytes(std::span<T>(buffer)), sizeof(T))) return std::nullopt;
    return buffer;
  }
  // Runs the error callback with the layer's error for a running stream.
  bool raise_error(ErrorKind kind, std::string_view description = {});
  // Blocks until the stream is closed or `timeout` passes; true when closed.
  bool wait_closed(std::chrono::milliseconds timeout);

 private:
  friend class ScriptedEndpoint;
  friend class ScriptedStreamHandle;
  ScriptedStream(DataFlow flow, StreamConfig config, SampleFormat format, InputCallback on_input,
                 OutputCallback on_output, ErrorCallback on_error);
  bool deliver_bytes(std::span<const std::byte> bytes, std::size_t sample_bytes);
  bool pull_bytes(std::span<std::byte> bytes, std::size_t sample_bytes);
  void close();

  DataFlow data_flow_;
  StreamConfig config_;
  SampleFormat format_;
  // Held while a callback runs, so that closing waits for a running callback to end.
  mutable std::mutex mutex_;
  std::condition_variable closed_changed_;
  bool playing_ = false;
  bool closed_ = false;
  InputCallback on_input_;
  OutputCallback on_output_;
  ErrorCallback on_error_;
};

class ScriptedHost final : public Host, public std::enable_shared_from_this<ScriptedHost> {
 public:
  // Create with std::make_shared: endpoints record their streams with the host.
  // Endpoints are listed in the order they were added.
  EndpointHandle add_endpoint(ScriptedEndpointSpec spec);
  void set_enumeration_error(std::optional<Error> error);
  // Endpoint ids (text form); none means no default of that direction.
  void set_default_input(std::optional<std::string> id);
  void set_default_output(std::optional<std::string> id);

  // The streams built so far, oldest first.
  std::vector<std::shared_ptr<ScriptedStream>> streams() const;
  // Waits until at least `count` streams have been built; the `count`-th one, or none.
  std::shared_ptr<ScriptedStream> wait_for_stream(
      std::size_t count = 1, std::chrono::milliseconds timeout = std::chrono::seconds(10));

  std::expected<std::vector<EndpointHandle>, Error> endpoints() override;
  EndpointHandle default_input() override;
  EndpointHandle default_output() override;
  std::expected<std::vector<EndpointHandle>, Error> endpoints_until(
      std::chrono::steady_clock::time_point) override;
  std::expected<EndpointHandle, Error> default_endpoint_until(
      DataFlow flow, std::chrono::steady_clock::time_point) override;

 private:
  friend class ScriptedEndpoint;
  void record_stream(std::shared_ptr<ScriptedStream> stream);
  EndpointHandle find_default(const std::optional<std::string>& id) const;

  mutable std::mutex mutex_;
  std::condition_variable stream_added_;
  std::vector<EndpointHandle> endpoints_;
  std::optional<Error> enumeration_error_;
  std::optional<std::string> default_input_;
  std::optional<std::string> default_output_;
  std::vector<std::shared_ptr<ScriptedStream>> streams_;
};

// Builds the description of a well-behaved endpoint: id "wasapi:{endpoint}", the name, and one
// format offered as default and as the only supported one.
ScriptedEndpointSpec scripted_endpoint(DataFlow flow, std::string endpoint, std::string name,
                                       StreamFormat format);

}  // namespace parlune::audio_device::testing
