// Device listing for `audio_list_devices`, the endpoint-id check and look-up, and the format
// queries the workers open their endpoints with.
#include "parlune/audio/device_list.hpp"

#include <glib.h>

#include <algorithm>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <memory>

#include "parlune/common/json_writer.hpp"
#include "parlune/common/unicode.hpp"

namespace parlune::audio {
namespace {

using audio_device::DataFlow;
using audio_device::Endpoint;
using audio_device::EndpointHandle;
using audio_device::EndpointId;
using audio_device::Error;
using audio_device::StreamFormat;
using audio_device::SupportedFormatRange;

// A single character: parse_endpoint_id steps over it with colon + 1, so a longer separator would
// need that offset changed too.
constexpr std::string_view ID_SEPARATOR = ":";
// Both prefixes serve the listing and the workers' look-ups, so a host failure reads the same from
// either path.
constexpr std::string_view INPUTS_UNREACHABLE = "Could not enumerate audio inputs: ";
constexpr std::string_view OUTPUTS_UNREACHABLE = "Could not enumerate audio outputs: ";

// A host that did not answer a worker's look-up: said as such, not as a missing device.
std::string unreachable_host(Direction direction, const Error& error) {
  return std::string(direction == Direction::input ? INPUTS_UNREACHABLE : OUTPUTS_UNREACHABLE) +
         error.message;
}

// Full Unicode lower-casing of a name (invalid bytes repaired first).
std::string lower_case(std::string_view name) {
  const std::string valid = text::to_utf8_lossy(name);
  std::unique_ptr<gchar, decltype(&g_free)> lowered(
      g_utf8_strdown(valid.data(), static_cast<gssize>(valid.size())), g_free);
  return lowered ? std::string(lowered.get()) : valid;
}

// One direction's half of query_config: which Endpoint members to call and which texts to report.
// Held as member pointers so that input and output share a single fallback routine.
struct FormatQuery {
  std::expected<StreamFormat, Error> (Endpoint::*default_format)() const;
  std::expected<std::vector<SupportedFormatRange>, Error> (Endpoint::*supported_formats)() const;
  std::string_view query_failed;
  std::string_view no_configuration;
};

constexpr FormatQuery INPUT_QUERY{
    &Endpoint::default_input_format, &Endpoint::supported_input_formats,
    "Could not query audio input formats: ", "Audio input has no supported configuration"};
constexpr FormatQuery OUTPUT_QUERY{
    &Endpoint::default_output_format, &Endpoint::supported_output_formats,
    "Could not query audio output formats: ", "Audio output has no supported configuration"};

std::expected<StreamFormat, std::string> query_config(const Endpoint& endpoint,
                                                      const FormatQuery& query) {
  // The default format's error is dropped on purpose of the fallback: a caller sees an error only
  // when the supported list fails too or is empty.
  if (auto format = (endpoint.*query.default_format)()) return *format;
  auto supported = (endpoint.*query.supported_formats)();
  if (!supported)
    return std::unexpected(std::string(query.query_failed) + supported.error().message);
  if (supported->empty()) return std::unexpected(std::string(query.no_configuration));
  // Only the first range counts, even if a later one reaches a higher rate. A first range with 2
  // channels and a top rate of 96000 gives a 2-channel format at 96000.
  const SupportedFormatRange& first = supported->front();
  return StreamFormat{first.max_sample_rate, first.channels, first.sample_format,
                      first.buffer_size};
}

// Gives the default endpoint's id as text, in the same form make_audio_device stores, so the two
// compare directly. A null handle or an unreadable id gives none; the listing then goes on with no
// device marked as default.
std::optional<std::string> default_id(const EndpointHandle& endpoint) {
  if (!endpoint) return std::nullopt;
  auto id = endpoint->id();
  if (!id) return std::nullopt;
  return audio_device::endpoint_id_text(*id);
}

// Lists one direction. Failure to enumerate fails the whole call, whereas an endpoint that has no
// usable format or no readable id is just left out, so one bad device does not hide the others.
std::expected<std::vector<AudioDevice>, std::string> list_direction(
    audio_device::Host& host, DataFlow flow, const std::optional<std::string>& default_id,
    std::string_view enumerate_failed) {
  auto endpoints = host.endpoints();
  if (!endpoints) return std::unexpected(std::string(enumerate_failed) + endpoints.error().message);
  std::vector<AudioDevice> devices;
  for (const auto& endpoint : *endpoints) {
    // The host returns both directions together; filtering first avoids asking an endpoint for
    // formats of the wrong direction.
    if (endpoint->data_flow() != flow) continue;
    auto format =
        flow == DataFlow::capture ? query_input_config(*endpoint) : query_output_config(*endpoint);
    if (!format) continue;
    auto device = make_audio_device(*endpoint, format->sample_rate, format->channels, default_id);
    // Runs before the sort, so among endpoints with equal ids the one the host reported first is
    // kept.
    if (device) push_unique_device(devices, std::move(*device));
  }
  std::sort(devices.begin(), devices.end(), compare_audio_devices);
  return devices;
}

// The initialisers are positional and follow AudioDevice's field order: no monitored output, then
// rate and channels, then is_default and excludes_current_process_audio, both true. Reordering the
// struct's fields means reordering these.
AudioDevice system_source() {
  return AudioDevice{std::string(SYSTEM_SOURCE_ID),
                     std::string(SYSTEM_SOURCE_NAME),
                     std::nullopt,
                     SYSTEM_SOURCE_SAMPLE_RATE,
                     SYSTEM_SOURCE_CHANNELS,
                     true,
                     true};
}

// The object keeps its keys in insertion order, so the order of these assignments is what gives
// the documented key order.
boost::json::value device_json(const AudioDevice& device) {
  boost::json::object object;
  object["id"] = device.id;
  object["name"] = device.name;
  object["isDefault"] = device.is_default;
  object["channels"] = device.channels;
  object["sampleRate"] = device.sample_rate;
  // An unset id is written as an explicit null, so the key is present for every device.
  object["monitoredOutputId"] =
      device.monitored_output_id ? boost::json::value(*device.monitored_output_id) : nullptr;
  object["excludesCurrentProcessAudio"] = device.excludes_current_process_audio;
  return object;
}

boost::json::array devices_json(const std::vector<AudioDevice>& devices) {
  boost::json::array array;
  for (const auto& device : devices) array.push_back(device_json(device));
  return array;
}

}  // namespace

std::string_view direction_word(Direction direction) {
  return direction == Direction::input ? "input" : "output";
}

std::expected<StreamFormat, std::string> query_input_config(const Endpoint& endpoint) {
  return query_config(endpoint, INPUT_QUERY);
}

std::expected<StreamFormat, std::string> query_output_config(const Endpoint& endpoint) {
  return query_config(endpoint, OUTPUT_QUERY);
}

std::optional<AudioDevice> make_audio_device(const Endpoint& endpoint, std::uint32_t sample_rate,
                                             std::uint16_t channels,
                                             const std::optional<std::string>& default_id) {
  auto id = endpoint.id();
  if (!id) return std::nullopt;
  AudioDevice device;
  device.id = audio_device::endpoint_id_text(*id);
  // Without a default id the comparison is skipped and the device is not the default.
  device.is_default = default_id && *default_id == device.id;
  auto name = endpoint.name();
  // An unreadable name does not drop the device, unlike an unreadable id: it is listed under the
  // placeholder name.
  device.name = name ? text::to_utf8_lossy(*name) : std::string(UNKNOWN_ENDPOINT_NAME);
  device.sample_rate = sample_rate;
  device.channels = channels;
  return device;
}

void push_unique_device(std::vector<AudioDevice>& list, AudioDevice device) {
  // Only the id decides; two endpoints sharing a name but not an id both stay.
  const bool listed = std::any_of(list.begin(), list.end(),
                                  [&](const AudioDevice& d) { return d.id == device.id; });
  if (!listed) list.push_back(std::move(device));
}

// A strict ordering, as std::sort requires: equal devices compare false both ways. Names compare
// byte by byte once lower-cased, so "alpha" comes before "Beta", and the id settles equal names to
// keep the order stable between listings.
bool compare_audio_devices(const AudioDevice& a, const AudioDevice& b) {
  if (a.is_default != b.is_default) return a.is_default;
  const std::string a_name = lower_case(a.name);
  const std::string b_name = lower_case(b.name);
  if (a_name != b_name) return a_name < b_name;
  return a.id < b.id;
}

std::expected<AudioDeviceList, std::string> list_audio_devices(audio_device::Host& host) {
  const auto default_input_id = default_id(host.default_input());
  const auto default_output_id = default_id(host.default_output());
  auto inputs = list_direction(host, DataFlow::capture, default_input_id, INPUTS_UNREACHABLE);
  // Either direction failing fails the whole list; outputs are not tried after inputs fail, and no
  // partial list is returned.
  if (!inputs) return std::unexpected(std::move(inputs.error()));
  auto outputs = list_direction(host, DataFlow::render, default_output_id, OUTPUTS_UNREACHABLE);
  if (!outputs) return std::unexpected(std::move(outputs.error()));
  // The system source is added without asking the host, as the sole entry of its list.
  return AudioDeviceList{std::move(*inputs), std::move(*outputs), {system_source()}};
}

std::expected<AudioDeviceList, std::string> list_audio_devices() {
  return list_audio_devices(*audio_device::default_host());
}

std::string encode_audio_device_list(const AudioDeviceList& list) {
  boost::json::object object;
  object["inputs"] = devices_json(list.inputs);
  object["outputs"] = devices_json(list.outputs);
  object["systemSources"] = devices_json(list.system_sources);
  return json::write(object);
}

std::optional<EndpointId> parse_endpoint_id(std::string_view id) {
  const auto colon = id.find(ID_SEPARATOR);
  // Also rejects text with no colon, since npos differs from the size. A match guarantees that
  // host and HOST_NAME are equally long, which the three-iterator std::equal below relies on.
  if (colon != audio_device::HOST_NAME.size()) return std::nullopt;
  const std::string_view host = id.substr(0, colon);
  // Only the caller's side is lowered, so HOST_NAME itself must be lower case. The ASCII function
  // ignores the locale.
  const bool host_matches = std::equal(host.begin(), host.end(), audio_device::HOST_NAME.begin(),
                                       [](char a, char b) { return g_ascii_tolower(a) == b; });
  if (!host_matches) return std::nullopt;
  // Splits at the first colon only: "WASAPI:a:b" gives host "WASAPI", case kept, and endpoint
  // "a:b". The endpoint part may be empty.
  return EndpointId{std::string(host), std::string(id.substr(colon + 1))};
}

std::expected<std::optional<std::string>, std::string> validate_endpoint_id(
    std::optional<std::string> id) {
  if (!id) return std::nullopt;
  // Surrounding white space is refused, not trimmed away, so an accepted id is exactly the text
  // that was passed in.
  const bool well_formed =
      !id->empty() && text::trim_white_space(*id).size() == id->size() && !text::has_control(*id);
  // The system source's id has no colon and would not parse, hence its own test. find_device_by_id
  // rejects it for that same reason, so it must not be sent there.
  if (well_formed && (*id == SYSTEM_SOURCE_ID || parse_endpoint_id(*id))) return id;
  return std::unexpected(std::string(INVALID_ENDPOINT_ID));
}

std::expected<EndpointHandle, Error> find_device_in_host(
    audio_device::Host& host, const EndpointId& id,
    std::chrono::steady_clock::time_point deadline) {
  auto endpoints = host.endpoints_until(deadline);
  if (!endpoints) return std::unexpected(std::move(endpoints.error()));
  for (const auto& endpoint : *endpoints) {
    auto endpoint_id = endpoint->id();
    // The host part is not compared, and an endpoint whose id cannot be read is passed over.
    if (endpoint_id && endpoint_id->endpoint == id.endpoint) return endpoint;
  }
  // A null handle is a successful answer meaning "not found"; the error side is kept for a host
  // that could not be enumerated.
  return nullptr;
}

std::expected<EndpointHandle, std::string> find_device_by_id(
    audio_device::Host& host, std::string_view id, Direction direction,
    std::chrono::steady_clock::time_point deadline) {
  const std::string word(direction_word(direction));
  auto parsed = parse_endpoint_id(id);
  if (!parsed) return std::unexpected("Invalid " + word + " device ID");
  auto found = find_device_in_host(host, *parsed, deadline);
  if (!found) return std::unexpected(unreachable_host(direction, found.error()));
  // Separates the two outcomes of the look-up: a null handle becomes the "no longer available"
  // message, so success here carries a non-null endpoint.
  if (*found) return *found;
  return std::unexpected("Selected " + word + " device is no longer available: " + std::string(id));
}

std::expected<EndpointHandle, std::string> find_default_device(
    audio_device::Host& host, Direction direction, std::chrono::steady_clock::time_point deadline) {
  auto found = host.default_endpoint_until(
      direction == Direction::input ? DataFlow::capture : DataFlow::render, deadline);
  if (!found) return std::unexpected(unreachable_host(direction, found.error()));
  // May be null, unlike the result of find_device_by_id, so the caller has to test the handle
  // before using it.
  return *found;
}

}  // namespace parlune::audio
