// Acting on one server event: transcript events, translated speech, the end of the session.
#include <array>

#include "parlune/audio/workers.hpp"
#include "parlune/common/base64.hpp"
#include "parlune/common/unicode.hpp"
#include "parlune/realtime/realtime_manager.hpp"
#include "parlune/realtime/server_events.hpp"

namespace parlune::realtime {
namespace {

// Turns one parsed server event into at most one effect: a transcript event emitted to the app, or
// a chunk of PCM pushed to the playback worker. Dispatch looks for a server error first, then
// matches the event's type against the transcript table, the audio type and the closing type. The
// result has three outcomes: true when the session has closed, false to carry on, and an error
// string for the caller to handle. The segment tracker belongs to the caller and is passed in by
// reference, so segment numbering can carry over from one event to the next.
constexpr std::string_view OVERSIZED_TRANSCRIPT = "OpenAI returned an oversized transcript";
constexpr std::string_view INVALID_AUDIO = "OpenAI returned invalid translated audio";
constexpr std::string_view OVERSIZED_AUDIO = "OpenAI returned oversized translated audio";

// `completed` decides whether the text lands in the outgoing event's `text` or `delta`, and goes
// to the segment tracker together with `output_stream`. `limit` counts bytes and is inclusive.
struct TranscriptType {
  std::string_view type;
  RealtimeEventKind kind;
  std::string_view text_member;
  std::size_t limit;
  bool output_stream;
  bool completed;
};

// Types are matched by exact equality. The input transcript arrives under two families of names,
// which map to the same kinds, so receivers can't tell them apart. A new row also needs the array
// size raised.
constexpr std::array<TranscriptType, 6> TRANSCRIPT_TYPES = {{
    {"conversation.item.input_audio_transcription.delta", RealtimeEventKind::input_transcript_delta,
     "delta", MAX_TRANSCRIPT_DELTA_BYTES, false, false},
    {INPUT_TRANSCRIPTION_COMPLETED, RealtimeEventKind::input_transcript_completed, "transcript",
     MAX_TRANSCRIPT_BYTES, false, true},
    {"session.input_transcript.delta", RealtimeEventKind::input_transcript_delta, "delta",
     MAX_TRANSCRIPT_DELTA_BYTES, false, false},
    {"session.input_transcript.completed", RealtimeEventKind::input_transcript_completed,
     "transcript", MAX_TRANSCRIPT_BYTES, false, true},
    {"session.output_transcript.delta", RealtimeEventKind::output_transcript_delta, "delta",
     MAX_TRANSCRIPT_DELTA_BYTES, true, false},
    {"session.output_transcript.completed", RealtimeEventKind::output_transcript_completed,
     "transcript", MAX_TRANSCRIPT_BYTES, true, true},
}};

constexpr std::string_view OUTPUT_AUDIO_DELTA = "session.output_audio.delta";

// "item_id" when the event has one at all, else "response_id"; usable when a text of 1 to
// MAX_SEGMENT_ID_BYTES bytes without control characters.
std::optional<std::string> event_id(const boost::json::value& event) {
  const auto* candidate = event_member(event, "item_id");
  if (!candidate) candidate = event_member(event, "response_id");
  // An `item_id` of the wrong type does not fall back: {"item_id": 7, "response_id": "r1"} gives
  // no id.
  if (!candidate || !candidate->is_string()) return std::nullopt;
  const std::string_view id = candidate->get_string();
  if (id.empty() || id.size() > MAX_SEGMENT_ID_BYTES || text::has_control(id)) return std::nullopt;
  return std::string(id);
}

std::expected<bool, std::string> handle_transcript(const shell::AppHandle& app,
                                                   RealtimeChannel channel,
                                                   const boost::json::value& event,
                                                   const TranscriptType& type,
                                                   SegmentTracker& segments) {
  // A missing text counts as empty, so the event is still emitted and still passes through the
  // segment tracker.
  const std::string_view text = event_text(event, type.text_member).value_or("");
  if (text.size() > type.limit || text.find('\0') != std::string_view::npos) {
    return std::unexpected(std::string(OVERSIZED_TRANSCRIPT));
  }
  RealtimeEvent out;
  out.channel = channel;
  out.kind = type.kind;
  // Reached only once the text has passed its check, so a refused event leaves the tracker
  // untouched.
  out.segment_id = segments.next(event_id(event), type.output_stream, type.completed);
  (type.completed ? out.text : out.delta) = std::string(text);
  emit_realtime_event(app, out);
  return false;
}

std::expected<bool, std::string> handle_audio(const boost::json::value& event,
                                              audio::PlaybackWorker* playback) {
  const auto delta = event_text(event, "delta");
  if (!delta) return std::unexpected(std::string(INVALID_AUDIO));
  // Checked before decoding, so an oversized delta costs no decode.
  if (delta->size() > MAX_AUDIO_DELTA_TEXT_BYTES)
    return std::unexpected(std::string(OVERSIZED_AUDIO));
  // Without a playback worker the audio is dropped undecoded, so malformed base64 goes unreported
  // here.
  if (!playback) return false;
  auto pcm = base64::decode(*delta);
  // An odd byte count would end in half a 16-bit sample: 4800 bytes make 2400 samples, 4801 are
  // refused.
  if (!pcm || pcm->size() > MAX_AUDIO_DELTA_PCM_BYTES || pcm->size() % 2 != 0) {
    return std::unexpected(std::string(INVALID_AUDIO));
  }
  if (auto pushed = audio::push_playback_chunk(*playback, *pcm); !pushed) {
    return std::unexpected(std::move(pushed.error()));
  }
  return false;
}

}  // namespace

std::expected<bool, std::string> dispatch_server_event(const shell::AppHandle& app,
                                                       RealtimeChannel channel,
                                                       const boost::json::value& event,
                                                       audio::PlaybackWorker* playback,
                                                       SegmentTracker& segments) {
  // Comes before the type lookup, so a recognised error is reported whatever the event's type.
  if (auto error = server_error_from_event(event)) return std::unexpected(std::move(*error));
  const auto type = event_type(event);
  if (!type) return false;
  for (const auto& transcript : TRANSCRIPT_TYPES) {
    if (*type == transcript.type)
      return handle_transcript(app, channel, event, transcript, segments);
  }
  if (*type == OUTPUT_AUDIO_DELTA) return handle_audio(event, playback);
  // Unknown types end here as false and are ignored, like events without a type.
  return *type == SESSION_CLOSED;
}

}  // namespace parlune::realtime
