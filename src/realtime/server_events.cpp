// Parsing the server's messages, its error events, and the segment ids of transcript events.
#include "parlune/realtime/server_events.hpp"

#include <boost/json/parse.hpp>

namespace parlune::realtime {
namespace {

// Turns a raw server message into a JSON value or an error text, reads members from it, and gives
// transcript events the id of the segment they belong to. parse_server_message comes first;
// event_type and server_error_from_event then work on the value it returns. The texts they hand
// out as views point into that value, so it has to outlive them.
constexpr std::string_view OVERSIZED_EVENT = "OpenAI returned an oversized Realtime event";
constexpr std::string_view UNREADABLE_EVENT = "OpenAI returned an unreadable Realtime event";
constexpr std::string_view SERVER_CLOSED = "OpenAI closed the Realtime connection";
constexpr std::string_view REJECTED_DETAIL = "OpenAI rejected the Realtime session";

}  // namespace

const boost::json::value* event_member(const boost::json::value& value, std::string_view name) {
  // A value that is no object and an object without the name both give null, so callers need a
  // single test.
  const auto* object = value.if_object();
  return object ? object->if_contains(name) : nullptr;
}

std::optional<std::string_view> event_text(const boost::json::value& value, std::string_view name) {
  const auto* found = event_member(value, name);
  if (!found || !found->is_string()) return std::nullopt;
  return std::string_view(found->get_string());
}

std::string SegmentTracker::fallback_id() {
  // The counter is raised before use: session 7 with the counter at 0 gives "7-1", then "7-2".
  return std::to_string(session_id_) + "-" + std::to_string(++counter_);
}

std::string SegmentTracker::next(std::optional<std::string> event_id, bool output_stream,
                                 bool completed) {
  if (translate_) {
    // In translation the id already in use wins over the event's own, which ties source and
    // translated text together. After an input delta with id "a", an output delta with id "b"
    // still yields "a"; the output completion yields "a" once more and clears it, so the next
    // event may start "c". A completed input does not clear it.
    std::string segment = current_id_ ? *current_id_
                          : event_id  ? std::move(*event_id)
                                      : fallback_id();
    // Everything up to the translation's completion belongs to one utterance.
    if (output_stream && completed) {
      current_id_.reset();
    } else {
      current_id_ = segment;
    }
    return segment;
  }
  // In transcription the input and output streams each keep their own id, and the event's id wins
  // over the stored one. The stored id only serves events that bring none.
  auto& stored = output_stream ? output_id_ : input_id_;
  std::string segment = event_id ? std::move(*event_id) : stored ? *stored : fallback_id();
  if (completed) {
    stored.reset();
  } else {
    stored = segment;
  }
  return segment;
}

ParsedMessage parse_server_message(const ServerMessage& message) {
  const std::string* payload = nullptr;
  if (const auto* text = std::get_if<incoming::Text>(&message)) payload = &text->payload;
  if (const auto* binary = std::get_if<incoming::Binary>(&message)) payload = &binary->payload;
  if (payload) {
    // The size is tested before parsing, so an oversized payload costs no parse. A payload of
    // exactly the limit passes.
    if (payload->size() > MAX_REALTIME_EVENT_BYTES)
      return std::unexpected(std::string(OVERSIZED_EVENT));
    boost::system::error_code error;
    auto value = boost::json::parse(*payload, error);
    if (error) return std::unexpected(std::string(UNREADABLE_EVENT));
    return std::optional<boost::json::value>(std::move(value));
  }
  if (std::holds_alternative<incoming::Close>(message))
    return std::unexpected(std::string(SERVER_CLOSED));
  if (std::holds_alternative<incoming::Oversized>(message))
    return std::unexpected(std::string(OVERSIZED_EVENT));
  // The other kinds, such as a ping, carry no event: the empty optional means nothing to handle,
  // not a failure.
  return std::optional<boost::json::value>{};
}

std::optional<std::string_view> event_type(const boost::json::value& event) {
  return event_text(event, "type");
}

std::optional<std::string> server_error_from_event(const boost::json::value& event) {
  // An event without a text "type" gives an empty optional here, which also differs from "error".
  if (event_type(event) != "error") return std::nullopt;
  std::string_view detail = REJECTED_DETAIL;
  if (const auto* error = event_member(event, "error")) {
    if (auto message = event_text(*error, "message")) detail = *message;
  }
  return "OpenAI Realtime error: " + normalize_message(detail);
}

}  // namespace parlune::realtime
