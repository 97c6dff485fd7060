// The audio endpoints the user can route (the answer of `audio_list_devices`), the endpoint ids
// the page stores and hands back, and what a worker needs to open an endpoint: the id check, the
// look-up by id and the format queries.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parlune/audio_device/audio_device.hpp"

namespace parlune::audio {

// All system audio except the application's own output.
inline constexpr std::string_view SYSTEM_SOURCE_ID = "windows-process-loopback";
inline constexpr std::string_view SYSTEM_SOURCE_NAME = "All system audio";
inline constexpr std::uint32_t SYSTEM_SOURCE_SAMPLE_RATE = 48000;
inline constexpr std::uint16_t SYSTEM_SOURCE_CHANNELS = 2;
inline constexpr std::string_view UNKNOWN_ENDPOINT_NAME = "Unknown audio endpoint";
inline constexpr std::string_view INVALID_ENDPOINT_ID = "Invalid audio endpoint ID";

struct AudioDevice {
  std::string id;
  std::string name;
  std::optional<std::string> monitored_output_id;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  bool is_default = false;
  bool excludes_current_process_audio = false;
  friend bool operator==(const AudioDevice&, const AudioDevice&) = default;
};

struct AudioDeviceList {
  std::vector<AudioDevice> inputs;
  std::vector<AudioDevice> outputs;
  std::vector<AudioDevice> system_sources;
};

enum class Direction { input, output };
std::string_view direction_word(Direction direction);  // "input", "output"

// The endpoints of the host, each list default first, then by lower-cased name, then by id; or
// "Could not enumerate audio inputs: {}" / "... outputs: {}".
std::expected<AudioDeviceList, std::string> list_audio_devices(audio_device::Host& host);
std::expected<AudioDeviceList, std::string> list_audio_devices();  // the default host

// {"inputs": [...], "outputs": [...], "systemSources": [...]}, each device's keys in the order
// id, name, isDefault, channels, sampleRate, monitoredOutputId, excludesCurrentProcessAudio.
std::string encode_audio_device_list(const AudioDeviceList& list);

// The default format of the direction, else the first supported one at its highest rate.
std::expected<audio_device::StreamFormat, std::string> query_input_config(
    const audio_device::Endpoint& endpoint);
std::expected<audio_device::StreamFormat, std::string> query_output_config(
    const audio_device::Endpoint& endpoint);

// None when the endpoint's id cannot be read.
std::optional<AudioDevice> make_audio_device(const audio_device::Endpoint& endpoint,
                                             std::uint32_t sample_rate, std::uint16_t channels,
                                             const std::optional<std::string>& default_id);
void push_unique_device(std::vector<AudioDevice>& list, AudioDevice device);
bool compare_audio_devices(const AudioDevice& a, const AudioDevice& b);

// The id unchanged, or "Invalid audio endpoint ID". No id is accepted.
std::expected<std::optional<std::string>, std::string> validate_endpoint_id(
    std::optional<std::string> id);
// "wasapi" in any case, a colon, the rest; none when the text does not parse.
std::optional<audio_device::EndpointId> parse_endpoint_id(std::string_view id);

// The look-ups of a worker opening its device, waiting until `deadline` (the start's own).
// A host that did not answer fails them with "Could not enumerate audio inputs: {}" /
// "... outputs: {}".
// The endpoint of either direction with the id's endpoint part, or "Invalid {direction} device
// ID" / "Selected {direction} device is no longer available: {id}".
std::expected<audio_device::EndpointHandle, std::string> find_device_by_id(
    audio_device::Host& host, std::string_view id, Direction direction,
    std::chrono::steady_clock::time_point deadline);
// The default endpoint of the direction; a null handle when there is none.
std::expected<audio_device::EndpointHandle, std::string> find_default_device(
    audio_device::Host& host, Direction direction, std::chrono::steady_clock::time_point deadline);
// The first endpoint with the id's endpoint part; a null handle when there is none.
std::expected<audio_device::EndpointHandle, audio_device::Error> find_device_in_host(
    audio_device::Host& host, const audio_device::EndpointId& id,
    std::chrono::steady_clock::time_point deadline);

}  // namespace parlune::audio
