// The vocabulary of the realtime sessions: channels, modes, the start request the page sends,
// and the event that reports everything a session does to the window "main".
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "parlune/audio/realtime_channel.hpp"
#include "parlune/common/json_reader.hpp"

namespace parlune::realtime {

// The channels are the audio workers' (one capture worker each), which this module stands on.
using audio::ALL_CHANNELS;
using audio::RealtimeChannel;

enum class RealtimeMode { transcribe, translate };

std::string_view channel_text(RealtimeChannel channel);  // "microphone", "system"
std::string_view mode_text(RealtimeMode mode);           // "transcribe", "translate"

struct RealtimeStartRequest {
  RealtimeChannel channel = RealtimeChannel::microphone;
  RealtimeMode mode = RealtimeMode::transcribe;
  bool playback_enabled = false;
  float playback_volume_db = 0.0f;
  std::optional<std::string> input_device_id;
  std::optional<std::string> output_device_id;
  std::optional<std::string> target_language;

  bool operator==(const RealtimeStartRequest&) const = default;
};

enum class RealtimeEventKind {
  status,
  input_transcript_delta,
  input_transcript_completed,
  output_transcript_delta,
  output_transcript_completed,
  level,
  error,
};

std::string_view event_kind_text(RealtimeEventKind kind);

// Decoders of the page's arguments "channel" and "request" (object or 7-element array form),
// with the JSON reader's messages ("unknown variant", "unknown field", "duplicate field", ...).
json::Result<RealtimeChannel> decode_realtime_channel(const json::Value& value);
json::Result<RealtimeMode> decode_realtime_mode(const json::Value& value);
json::Result<RealtimeStartRequest> decode_realtime_start_request(const json::Value& value);

// Texts of RealtimeEvent::status.
inline constexpr std::string_view STATUS_STARTING = "starting";
inline constexpr std::string_view STATUS_LISTENING = "listening";
inline constexpr std::string_view STATUS_STOPPING = "stopping";
inline constexpr std::string_view STATUS_IDLE = "idle";
inline constexpr std::string_view STATUS_ERROR = "error";

// The payload of "realtime:event". Absent members are left out of the JSON.
struct RealtimeEvent {
  RealtimeChannel channel = RealtimeChannel::microphone;
  RealtimeEventKind kind = RealtimeEventKind::status;
  std::optional<std::string> segment_id;
  std::optional<std::string> delta;
  std::optional<std::string> text;
  std::optional<std::string> status;
  std::optional<float> level;
  std::optional<std::string> message;
};

inline constexpr std::string_view REALTIME_EVENT = "realtime:event";

// Compact JSON, keys in the order channel, kind, segmentId, delta, text, status, level, message.
std::string encode_realtime_event(const RealtimeEvent& event);

// Runs of Unicode white space become one blank, leading and trailing ones go, and only the
// first MAX_MESSAGE_CHARS scalar values remain.
inline constexpr std::size_t MAX_MESSAGE_CHARS = 320;
std::string normalize_message(std::string_view text);

}  // namespace parlune::realtime
