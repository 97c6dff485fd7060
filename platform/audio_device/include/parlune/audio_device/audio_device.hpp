// The audio device layer: a host's endpoints (data flow, id, name, default and supported
// formats), its default endpoints, and callback-driven input and output streams in twelve linear
// sample formats. Backends: the PulseAudio server for the application, scripted endpoints for
// tests (testing/scripted_host.hpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "parlune/context/product.hpp"

namespace parlune::audio_device {

// The host part of every endpoint id this layer gives out.
inline constexpr std::string_view HOST_NAME = "wasapi";

// Every output stream the sound-server backend builds carries this stream property, with this
// process's id as its value, so that system-audio capture can leave the application's own
// playback out.
inline constexpr std::string_view OWN_PLAYBACK_PROPERTY = context::OWN_PLAYBACK_PROPERTY_NAME;

// The twelve linear formats, then the three DSD formats that no linear stream can carry.
// i24 and u24 are held in 32-bit containers.
enum class SampleFormat {
  i8,
  i16,
  i24,
  i32,
  i64,
  u8,
  u16,
  u24,
  u32,
  u64,
  f32,
  f64,
  dsd_u8,
  dsd_u16,
  dsd_u32
};

// "i8" .. "f64", "dsdu8", "dsdu16", "dsdu32".
std::string_view sample_format_name(SampleFormat format);
bool is_linear(SampleFormat format);
// Bytes of one sample in memory (24-bit formats: 4).
std::size_t sample_size(SampleFormat format);

// The C++ type of one sample of a linear format.
template <SampleFormat F>
struct SampleTraits;
template <>
struct SampleTraits<SampleFormat::i8> {
  using type = std::int8_t;
};
template <>
struct SampleTraits<SampleFormat::i16> {
  using type = std::int16_t;
};
template <>
struct SampleTraits<SampleFormat::i24> {
  using type = std::int32_t;
};
template <>
struct SampleTraits<SampleFormat::i32> {
  using type = std::int32_t;
};
template <>
struct SampleTraits<SampleFormat::i64> {
  using type = std::int64_t;
};
template <>
struct SampleTraits<SampleFormat::u8> {
  using type = std::uint8_t;
};
template <>
struct SampleTraits<SampleFormat::u16> {
  using type = std::uint16_t;
};
template <>
struct SampleTraits<SampleFormat::u24> {
  using type = std::uint32_t;
};
template <>
struct SampleTraits<SampleFormat::u32> {
  using type = std::uint32_t;
};
template <>
struct SampleTraits<SampleFormat::u64> {
  using type = std::uint64_t;
};
template <>
struct SampleTraits<SampleFormat::f32> {
  using type = float;
};
template <>
struct SampleTraits<SampleFormat::f64> {
  using type = double;
};
template <SampleFormat F>
using SampleType = typename SampleTraits<F>::type;

template <SampleFormat F>
using FormatTag = std::integral_constant<SampleFormat, F>;

// Calls visit(FormatTag<format>{}) for a linear format and returns its result; none for the
// others.
template <typename Visit>
auto visit_linear_format(SampleFormat format, Visit&& visit)
    -> std::optional<decltype(visit(FormatTag<SampleFormat::i8>{}))> {
  using enum SampleFormat;
  switch (format) {
    case i8:
      return visit(FormatTag<i8>{});
    case i16:
      return visit(FormatTag<i16>{});
    case i24:
      return visit(FormatTag<i24>{});
    case i32:
      return visit(FormatTag<i32>{});
    case i64:
      return visit(FormatTag<i64>{});
    case u8:
      return visit(FormatTag<u8>{});
    case u16:
      return visit(FormatTag<u16>{});
    case u24:
      return visit(FormatTag<u24>{});
    case u32:
      return visit(FormatTag<u32>{});
    case u64:
      return visit(FormatTag<u64>{});
    case f32:
      return visit(FormatTag<f32>{});
    case f64:
      return visit(FormatTag<f64>{});
    case dsd_u8:
    case dsd_u16:
    case dsd_u32:
      break;
  }
  return std::nullopt;
}

enum class DataFlow { capture, render };

// Text form: the host part, a colon, the endpoint part (for PulseAudio the device name).
struct EndpointId {
  std::string host{HOST_NAME};
  std::string endpoint;
  friend bool operator==(const EndpointId&, const EndpointId&) = default;
};
std::string endpoint_id_text(const EndpointId& id);

struct BufferSizeRange {
  std::uint32_t min_frames = 0;
  std::uint32_t max_frames = 0;
};

struct StreamFormat {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  SampleFormat sample_format = SampleFormat::f32;
  std::optional<BufferSizeRange> buffer_size;  // unknown when absent
};

struct SupportedFormatRange {
  std::uint16_t channels = 0;
  std::uint32_t min_sample_rate = 0;
  std::uint32_t max_sample_rate = 0;
  SampleFormat sample_format = SampleFormat::f32;
  std::optional<BufferSizeRange> buffer_size;
};

// What a stream is built with; the buffer size is always the backend's default.
struct StreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
};

enum class ErrorKind {
  device_not_available,
  invalid_argument,
  configuration_not_supported,
  stream_id_overflow,
  stream_invalidated,
  buffer_xrun,
  backend_specific,
};

// Which call failed; the text of an error kind depends on it.
enum class Operation {
  enumerate,
  name,
  id,
  default_format,
  supported_formats,
  build_stream,
  play_stream,
  stream
};

struct Error {
  ErrorKind kind = ErrorKind::backend_specific;
  std::string message;  // the layer's text for the kind and the operation
  friend bool operator==(const Error&, const Error&) = default;
};

// The layer's error for `kind` in `operation`; `description` is the system's own text, used by
// backend-specific errors ("A backend-specific error has occurred: {description}").
Error make_error(Operation operation, ErrorKind kind, std::string_view description = {});

// One block handed to an input callback, or the buffer an output callback fills: interleaved
// samples of `format`, suitably aligned for its sample type.
template <typename Byte>
struct Block {
  SampleFormat format;
  std::span<Byte> bytes;
  template <typename T>
  std::span<T> samples() const {
    return {reinterpret_cast<T*>(bytes.data()), bytes.size() / sizeof(T)};
  }
};
using InputData = Block<const std::byte>;
using OutputData = Block<std::byte>;

using InputCallback = std::function<void(const InputData&)>;
using OutputCallback = std::function<void(const OutputData&)>;
using ErrorCallback = std::function<void(const Error&)>;

// A built stream. Destroying it closes it: when the destructor returns no callback runs any
// more and the callbacks have been released. Never destroyed from inside its own callback.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual std::expected<void, Error> play() = 0;
};

class Endpoint {
 public:
  virtual ~Endpoint() = default;
  virtual DataFlow data_flow() const = 0;
  virtual std::expected<EndpointId, Error> id() const = 0;
  virtual std::expected<std::string, Error> name() const = 0;
  virtual std::expected<StreamFormat, Error> default_input_format() const = 0;
  virtual std::expected<StreamFormat, Error> default_output_format() const = 0;
  virtual std::expected<std::vector<SupportedFormatRange>, Error> supported_input_formats()
      const = 0;
  virtual std::expected<std::vector<SupportedFormatRange>, Error> supported_output_formats()
      const = 0;
  // Callbacks run on the layer's own stream thread, never two at once for one stream.
  virtual std::expected<std::unique_ptr<Stream>, Error> build_input_stream(
      const StreamConfig& config, SampleFormat format, InputCallback on_data,
      ErrorCallback on_error) = 0;
  virtual std::expected<std::unique_ptr<Stream>, Error> build_output_stream(
      const StreamConfig& config, SampleFormat format, OutputCallback on_data,
      ErrorCallback on_error) = 0;
};

using EndpointHandle = std::shared_ptr<Endpoint>;

// One audio host. Calls may come from several threads at once; each is bounded in time.
class Host {
 public:
  virtual ~Host() = default;
  // Capture and render endpoints alike, in the host's order.
  virtual std::expected<std::vector<EndpointHandle>, Error> endpoints() = 0;
  // None when there is no default endpoint of that direction or it cannot be reached.
  virtual EndpointHandle default_input() = 0;
  virtual EndpointHandle default_output() = 0;
  // The look-ups of a worker opening its device: they wait for a slow host until `deadline`. A
  // host that has not answered by then is an error, not a missing device; one that failed
  // otherwise has no endpoints. The default look-up gives a null handle when there is no
  // default of that direction.
  virtual std::expected<std::vector<EndpointHandle>, Error> endpoints_until(
      std::chrono::steady_clock::time_point deadline) = 0;
  virtual std::expected<EndpointHandle, Error> default_endpoint_until(
      DataFlow flow, std::chrono::steady_clock::time_point deadline) = 0;
};

// The process's host: the PulseAudio server unless a test installed another one.
std::shared_ptr<Host> default_host();
void set_default_host(std::shared_ptr<Host> host);

}  // namespace parlune::audio_device
