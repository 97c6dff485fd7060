// What every backend of the audio device layer shares: format names, id texts, the error texts
// per kind and operation, and the process's host.
#include "parlune/audio_device/audio_device.hpp"

#include <array>
#include <mutex>

namespace parlune::audio_device {

std::shared_ptr<Host> make_pulse_host();

namespace {

constexpr std::array<std::string_view, 15> FORMAT_NAMES = {
    "i8",  "i16", "i24", "i32", "i64",   "u8",     "u16",   "u24",
    "u32", "u64", "f32", "f64", "dsdu8", "dsdu16", "dsdu32"};
constexpr std::array<std::size_t, 15> FORMAT_SIZES = {1, 2, 4, 4, 8, 1, 2, 4, 4, 8, 4, 8, 1, 2, 4};

constexpr std::string_view DEVICE_GONE =
    "The requested device is no longer available. For example, it has been unplugged.";
constexpr std::string_view BACKEND_SPECIFIC = "A backend-specific error has occurred: ";

std::string_view kind_text(Operation operation, ErrorKind kind) {
  switch (kind) {
    case ErrorKind::device_not_available:
      return operation == Operation::play_stream
                 ? "the device associated with the stream is no longer available"
                 : DEVICE_GONE;
    case ErrorKind::invalid_argument:
      if (operation == Operation::build_stream)
        return "The requested device does not support this capability (invalid argument)";
      return "Invalid argument passed to the backend. For example, this happens when trying to "
             "read capture "
             "capabilities when the device does not support it.";
    case ErrorKind::configuration_not_supported:
      return "The requested stream configuration is not supported by the device.";
    case ErrorKind::stream_id_overflow:
      return "Adding a new stream ID would cause an overflow";
    case ErrorKind::stream_invalidated:
      return "The stream configuration is no longer valid and must be rebuilt.";
    case ErrorKind::buffer_xrun:
      return "Buffer underrun/overrun occurred.";
    case ErrorKind::backend_specific:
      break;
  }
  return {};
}

std::mutex host_mutex;
// Never destroyed: at exit the host's connection would be torn down while its loop thread may
// still be unwinding the stream of a server that died, and that teardown can wait for the loop
// for ever. The system closes the connection with the process.
std::shared_ptr<Host>& installed_host = *new std::shared_ptr<Host>;  // guarded by host_mutex

}  // namespace

std::string_view sample_format_name(SampleFormat format) {
  return FORMAT_NAMES[static_cast<std::size_t>(format)];
}

bool is_linear(SampleFormat format) { return format < SampleFormat::dsd_u8; }

std::size_t sample_size(SampleFormat format) {
  return FORMAT_SIZES[static_cast<std::size_t>(format)];
}

std::string endpoint_id_text(const EndpointId& id) { return id.host + ":" + id.endpoint; }

Error make_error(Operation operation, ErrorKind kind, std::string_view description) {
  if (kind == ErrorKind::backend_specific)
    return {kind, std::string(BACKEND_SPECIFIC) + std::string(description)};
  return {kind, std::string(kind_text(operation, kind))};
}

std::shared_ptr<Host> default_host() {
  std::lock_guard lock(host_mutex);
  if (!installed_host) installed_host = make_pulse_host();
  return installed_host;
}

void set_default_host(std::shared_ptr<Host> host) {
  std::lock_guard lock(host_mutex);
  installed_host = std::move(host);
}

}  // namespace parlune::audio_device
