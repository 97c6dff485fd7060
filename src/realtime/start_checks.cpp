// Start-request validation and the audio-loop check.
#include "parlune/realtime/start_checks.hpp"

#include <charconv>
#include <cmath>
#include <vector>

#include "parlune/common/unicode.hpp"

namespace parlune::realtime {
namespace {

// Normalizes and rejects start requests, and separately refuses routes whose translated speech
// would be captured again as system audio. The request check runs the device and volume checks
// first, then settles the language and playback fields according to the mode, and returns the
// cleaned copy or the first error. The routing check compares device ids by plain equality, so it
// relies on ids already trimmed, with blank ones turned into an absent value. Nothing here keeps
// state between calls.
constexpr std::string_view INVALID_DEVICE_ID = "Audio device identifier is invalid";

// Gives the fewest digits that read back as the same float, independent of locale. to_chars writes
// no terminating zero, so the string is built from the returned end.
std::string shortest_float(float value) {
  char buffer[32];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string(buffer, end);
}

bool is_lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Accepts one to three parts split at dashes, each 2 to 8 lower-case letters or digits, the first
// only 2 or 3 letters. "zh-hant" passes; "en-" fails because its second part is empty. Upper case
// fails, so the caller must fold it beforehand.
bool is_language_tag(std::string_view tag) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto dash = tag.find('-', start);
    parts.push_back(tag.substr(start, dash == std::string_view::npos ? tag.npos : dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (parts.size() > 3) return false;
  for (auto part : parts) {
    if (part.size() < 2 || part.size() > 8) return false;
    for (char c : part) {
      if (!is_lower_alnum(c)) return false;
    }
  }
  const auto first = parts.front();
  if (first.size() > 3) return false;
  for (char c : first) {
    if (c < 'a' || c > 'z') return false;
  }
  return true;
}

bool is_loopback(const std::optional<std::string>& id) {
  return id && *id == PROCESS_LOOPBACK_SOURCE_ID;
}

bool plays_translation(const ChannelRoute& route) {
  return route.translate && route.playback_enabled;
}

}  // namespace

std::expected<std::optional<std::string>, std::string> validate_device_id(
    std::optional<std::string> id) {
  if (!id) return std::nullopt;
  const auto trimmed = text::trim_white_space(*id);
  if (trimmed.empty()) return std::nullopt;
  if (trimmed.size() > MAX_DEVICE_ID_BYTES || text::has_control(trimmed)) {
    return std::unexpected(std::string(INVALID_DEVICE_ID));
  }
  return std::string(trimmed);
}

std::expected<void, std::string> validate_playback_volume(float volume_db) {
  // NaN compares false against both bounds, so without the finite test it would pass as in range.
  if (!std::isfinite(volume_db) || volume_db < MIN_PLAYBACK_VOLUME_DB ||
      volume_db > MAX_PLAYBACK_VOLUME_DB) {
    return std::unexpected("Playback volume must be between " +
                           shortest_float(MIN_PLAYBACK_VOLUME_DB) + " and " +
                           shortest_float(MAX_PLAYBACK_VOLUME_DB) + " dB");
  }
  return {};
}

std::expected<RealtimeStartRequest, std::string> validate_start_request(
    RealtimeStartRequest request) {
  auto input = validate_device_id(std::move(request.input_device_id));
  if (!input) return std::unexpected(std::move(input.error()));
  auto output = validate_device_id(std::move(request.output_device_id));
  if (!output) return std::unexpected(std::move(output.error()));
  if (auto volume = validate_playback_volume(request.playback_volume_db); !volume) {
    return std::unexpected(std::move(volume.error()));
  }
  request.input_device_id = std::move(*input);
  request.output_device_id = std::move(*output);

  if (request.mode == RealtimeMode::translate) {
    if (!request.target_language) {
      return std::unexpected(std::string("Translation target language is required"));
    }
    std::string tag(text::trim_white_space(*request.target_language));
    // Only ASCII letters are folded, so "PT-BR" becomes "pt-br" and any non-ASCII byte stays to be
    // refused by the tag check.
    for (char& c : tag) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (!is_language_tag(tag)) {
      return std::unexpected(std::string("Unsupported realtime translation language"));
    }
    request.target_language = std::move(tag);
  } else {
    // Outside translate mode a supplied language or playback flag is dropped rather than reported
    // as an error.
    request.target_language.reset();
    request.playback_enabled = false;
  }
  return request;
}

std::expected<void, std::string> check_audio_routing(RealtimeChannel channel,
                                                     const ChannelRoute& route,
                                                     const RouteTable& routes) {
  // Two absent ids compare equal, so leaving both devices unset counts as using the same device.
  // Process loopback capture is exempt.
  if (channel == RealtimeChannel::system && plays_translation(route) &&
      !is_loopback(route.input_device_id) && route.input_device_id == route.output_device_id) {
    return std::unexpected(std::string(
        "System audio input and translated output must use different devices to prevent an "
        "audio loop"));
  }
  for (const auto& [other_channel, other] : routes) {
    // The channel's own entry in the table is no conflict for its new route.
    if (other_channel == channel) continue;
    if (channel == RealtimeChannel::system) {
      if (plays_translation(other) && !is_loopback(route.input_device_id) &&
          route.input_device_id == other.output_device_id) {
        return std::unexpected(std::string(
            "The microphone translation output is routed into active system-audio capture"));
      }
    } else if (plays_translation(route) && !is_loopback(other.input_device_id) &&
               route.output_device_id == other.input_device_id) {
      return std::unexpected(std::string(
          "The selected translation output is routed into active system-audio capture"));
    }
  }
  return {};
}

}  // namespace parlune::realtime
