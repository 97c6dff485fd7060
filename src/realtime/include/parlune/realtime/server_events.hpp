// What the Realtime API sends on a session's connection, turned into the session's actions:
// transcript events with segment ids, translated speech for the playback worker, the server's
// errors and the end of its session. Used by the set-up's confirmation waits and the controller.
#pragma once

#include <boost/json/value.hpp>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "parlune/realtime/realtime_connection.hpp"
#include "parlune/realtime/realtime_types.hpp"
#include "parlune/shell/shell.hpp"

namespace parlune::audio {
class PlaybackWorker;
}

namespace parlune::realtime {

// Inclusive limits, in bytes.
inline constexpr std::size_t MAX_REALTIME_EVENT_BYTES = 4 * 1024 * 1024;
inline constexpr std::size_t MAX_TRANSCRIPT_DELTA_BYTES = 65536;
inline constexpr std::size_t MAX_TRANSCRIPT_BYTES = 262144;
inline constexpr std::size_t MAX_SEGMENT_ID_BYTES = 256;
inline constexpr std::size_t MAX_AUDIO_DELTA_TEXT_BYTES = 4 * 1024 * 1024;
inline constexpr std::size_t MAX_AUDIO_DELTA_PCM_BYTES = 2 * 1024 * 1024;

inline constexpr std::string_view INPUT_TRANSCRIPTION_COMPLETED =
    "conversation.item.input_audio_transcription.completed";
inline constexpr std::string_view SESSION_CLOSED = "session.closed";

// Gives every transcript event of a session its segment id (the ids the server sends, kept
// across the events of one utterance, or "{session id}-{n}" when it sends none).
class SegmentTracker {
 public:
  SegmentTracker(std::uint64_t session_id, bool translate)
      : session_id_(session_id), translate_(translate) {}

  // The segment id of one transcript event; updates the stored ids.
  std::string next(std::optional<std::string> event_id, bool output_stream, bool completed);

 private:
  std::string fallback_id();

  std::optional<std::string> current_id_;  // translation: the utterance in progress
  std::optional<std::string> input_id_;    // transcription: per stream
  std::optional<std::string> output_id_;
  std::uint64_t session_id_;
  std::uint64_t counter_ = 0;
  bool translate_;
};

// Nothing (Ping, Pong), the event's JSON value, or the text that ends the session (an oversized
// or unreadable event, the server's Close frame).
using ParsedMessage = std::expected<std::optional<boost::json::value>, std::string>;
ParsedMessage parse_server_message(const ServerMessage& message);

// "OpenAI Realtime error: {}" for an event of "type" "error"; none for every other value.
std::optional<std::string> server_error_from_event(const boost::json::value& event);

// Members of an event; any value other than an object has none.
const boost::json::value* event_member(const boost::json::value& event, std::string_view name);
std::optional<std::string_view> event_text(const boost::json::value& event, std::string_view name);
// The "type" member when it is a text.
std::optional<std::string_view> event_type(const boost::json::value& event);

// Acts on one event: emits its transcript event, offers its translated speech to the playback
// worker (if any). The error ends the session; true when the server ended its session.
std::expected<bool, std::string> dispatch_server_event(const shell::AppHandle& app,
                                                       RealtimeChannel channel,
                                                       const boost::json::value& event,
                                                       audio::PlaybackWorker* playback,
                                                       SegmentTracker& segments);

}  // namespace parlune::realtime
