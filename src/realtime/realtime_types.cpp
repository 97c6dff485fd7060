// Texts, decoding and JSON form of the realtime vocabulary, and the error-text normaliser.
#include "parlune/realtime/realtime_types.hpp"

#include <array>
#include <boost/json/value.hpp>

#include "parlune/common/json_writer.hpp"
#include "parlune/common/unicode.hpp"

namespace parlune::realtime {
namespace {

// Turns the realtime enums into their wire texts and back, reads a start request from JSON and
// writes events as JSON. One table per enum serves both directions where a decoder exists, so
// encoding and decoding cannot drift apart. The enum's numeric value is the index into its table,
// without a range check, so the texts must stand in the order of the enumerators.
constexpr std::array<std::string_view, 2> CHANNEL_TEXTS = {"microphone", "system"};
constexpr std::array<std::string_view, 2> MODE_TEXTS = {"transcribe", "translate"};
// A new kind needs its text at the matching position and a larger array size; an entry left out at
// the end would become an empty text without a compile error.
constexpr std::array<std::string_view, 7> KIND_TEXTS = {"status",
                                                        "input_transcript_delta",
                                                        "input_transcript_completed",
                                                        "output_transcript_delta",
                                                        "output_transcript_completed",
                                                        "level",
                                                        "error"};
// The field descriptions in decode_realtime_start_request carry no names, so they are paired with
// these by position. Both lists must keep the same order.
constexpr std::array<std::string_view, 7> START_REQUEST_FIELDS = {
    "channel",       "mode",           "playbackEnabled", "playbackVolumeDb",
    "inputDeviceId", "outputDeviceId", "targetLanguage"};

// The 7 in the second text is written by hand and has to follow the number of fields.
constexpr json::StructShape START_REQUEST_SHAPE{"struct RealtimeStartRequest",
                                                "struct RealtimeStartRequest with 7 elements",
                                                START_REQUEST_FIELDS};

}  // namespace

std::string_view channel_text(RealtimeChannel channel) {
  return CHANNEL_TEXTS[static_cast<std::size_t>(channel)];
}

std::string_view mode_text(RealtimeMode mode) { return MODE_TEXTS[static_cast<std::size_t>(mode)]; }

std::string_view event_kind_text(RealtimeEventKind kind) {
  return KIND_TEXTS[static_cast<std::size_t>(kind)];
}

json::Result<RealtimeChannel> decode_realtime_channel(const json::Value& value) {
  return json::decode_enum<RealtimeChannel>(value, CHANNEL_TEXTS);
}

json::Result<RealtimeMode> decode_realtime_mode(const json::Value& value) {
  return json::decode_enum<RealtimeMode>(value, MODE_TEXTS);
}

json::Result<RealtimeStartRequest> decode_realtime_start_request(const json::Value& value) {
  using R = RealtimeStartRequest;
  // The two device ids and the target language may be absent at this stage. That translation needs
  // a language is enforced later, in build_session_update.
  return json::decode_struct<R>(value, START_REQUEST_SHAPE,
                                json::required_field(&R::channel, decode_realtime_channel),
                                json::required_field(&R::mode, decode_realtime_mode),
                                json::required_field(&R::playback_enabled, json::decode_bool),
                                json::required_field(&R::playback_volume_db, json::decode_f32),
                                json::optional_field(&R::input_device_id, json::decode_string),
                                json::optional_field(&R::output_device_id, json::decode_string),
                                json::optional_field(&R::target_language, json::decode_string));
}

std::string encode_realtime_event(const RealtimeEvent& event) {
  boost::json::object object;
  object["channel"] = channel_text(event.channel);
  object["kind"] = event_kind_text(event.kind);
  // An optional member that is not set is left out of the object instead of being written as null,
  // so a status event carries just channel, kind and status.
  if (event.segment_id) object["segmentId"] = *event.segment_id;
  if (event.delta) object["delta"] = *event.delta;
  if (event.text) object["text"] = *event.text;
  if (event.status) object["status"] = *event.status;
  if (event.level) object["level"] = json::from_f32(*event.level);
  if (event.message) object["message"] = *event.message;
  return json::write(boost::json::value(std::move(object)));
}

std::string normalize_message(std::string_view text) {
  // White space is collapsed before the cut, so runs of blanks and line breaks do not use up the
  // MAX_MESSAGE_CHARS allowance.
  const std::string collapsed = parlune::text::collapse_white_space(text);
  return std::string(parlune::text::truncate_chars(collapsed, MAX_MESSAGE_CHARS));
}

}  // namespace parlune::realtime
