// Server messages and events: parsing and its limits, the server's errors, transcript events
// with their segment ids, translated audio and its strict checks.
#include "parlune/realtime/server_events.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "parlune/common/base64.hpp"
#include "support/fake_session.hpp"

namespace parlune::realtime {
namespace {

using Strings = std::vector<std::string>;

// Follows a server message from raw frame to emitted event: parse_server_message turns a frame
// into JSON, and dispatch_server_event emits a transcript event, checks translated audio, reports
// the session's end or returns an error text. A SegmentTracker passed in by the caller carries the
// segment ids from one event to the next, so the order of dispatched events decides which id each
// one gets. The dispatch tests read the results back from a headless application's event list.
boost::json::value json(std::string_view text) { return boost::json::parse(text); }

// Turns both outcomes into text, so that a wrongly accepted message shows up as a readable
// mismatch.
std::string error_of(const ParsedMessage& parsed) { return parsed ? "<no error>" : parsed.error(); }

TEST(ParseServerMessage, TextAndBinaryParseOthersAreNothingOrTheirError) {
  // The result has two layers: the outer one holds a value or an error text, the inner one is
  // empty when the frame carries no JSON. The arrow passes through the outer layer to the inner.
  EXPECT_EQ(parse_server_message(incoming::Text{R"( {"type":"x"} )"})->value(),
            json(R"({"type":"x"})"));
  EXPECT_EQ(parse_server_message(incoming::Binary{R"({"type":"x"})"})->value(),
            json(R"({"type":"x"})"));
  // Parsing accepts any JSON value, not just objects; the later steps must cope with an array.
  EXPECT_EQ(parse_server_message(incoming::Text{"[1]"})->value(), json("[1]"));
  // Ping and Pong are neither an event nor an error, so a reader can simply go on to the next
  // message.
  EXPECT_FALSE(parse_server_message(incoming::Ping{"p"})->has_value());
  EXPECT_FALSE(parse_server_message(incoming::Pong{"p"})->has_value());

  // The wrapper takes 8 bytes, six before the x's and two after, so the text lands exactly on the
  // limit. One more space in the first case below makes it oversized, although the JSON itself
  // would still be valid.
  const std::string at_limit = R"({"p":")" + std::string(MAX_REALTIME_EVENT_BYTES - 8, 'x') + "\"}";
  ASSERT_EQ(at_limit.size(), MAX_REALTIME_EVENT_BYTES);
  EXPECT_TRUE(parse_server_message(incoming::Text{at_limit}));
  struct Case {
    ServerMessage message;
    std::string error;
  } cases[] = {
      {incoming::Text{at_limit + " "}, "OpenAI returned an oversized Realtime event"},
      {incoming::Oversized{}, "OpenAI returned an oversized Realtime event"},
      {incoming::Text{R"({"type":"x"} {})"}, "OpenAI returned an unreadable Realtime event"},
      {incoming::Text{""}, "OpenAI returned an unreadable Realtime event"},
      {incoming::Binary{"\xff"}, "OpenAI returned an unreadable Realtime event"},
      {incoming::Close{}, "OpenAI closed the Realtime connection"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(parse_server_message(c.message)), c.error);
}

// Only an object whose type is exactly "error" yields a text. Its message is white-space
// normalised, and a missing or non-string message falls back to a fixed sentence.
TEST(ServerErrorFromEvent, BuildsTheSessionErrorText) {
  struct Case {
    std::string event;
    std::optional<std::string> error;
  } cases[] = {
      {R"({"type":"error","error":{"message":" Invalid\t\tvalue \n"}})",
       "OpenAI Realtime error: Invalid value"},
      {R"({"type":"error"})", "OpenAI Realtime error: OpenAI rejected the Realtime session"},
      {R"({"type":"error","error":"text"})",
       "OpenAI Realtime error: OpenAI rejected the Realtime session"},
      {R"({"type":"error","error":{"message":7}})",
       "OpenAI Realtime error: OpenAI rejected the Realtime session"},
      {R"({"type":"ERROR","error":{"message":"x"}})", std::nullopt},
      {R"(["error"])", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(server_error_from_event(json(c.event)), c.error) << c.event;
}

// Gives each test a fresh application, so the recorded events are those of that test alone.
struct Dispatch : ::testing::Test {
  std::shared_ptr<shell::testing::HeadlessApp> app =
      std::make_shared<shell::testing::HeadlessApp>();

  // Always uses the microphone channel and passes a null playback worker, so audio events take the
  // path without playback. The bool in the result says whether the session has ended; the error is
  // the text that ends it.
  std::expected<bool, std::string> dispatch(std::string_view event, SegmentTracker& segments) {
    return dispatch_server_event(app, RealtimeChannel::microphone, json(event), nullptr, segments);
  }
  // The payloads of the "realtime:event"s emitted so far.
  Strings payloads() const {
    Strings found;
    for (const auto& event : app->events()) found.push_back(event.payload);
    return found;
  }
};

// Builds an event object of the given type. The comma is added only when there are further
// members, since a trailing comma would make the JSON unreadable.
std::string transcript(std::string_view type, std::string_view members) {
  return R"({"type":")" + std::string(type) + "\"" + (members.empty() ? "" : ",") +
         std::string(members) + "}";
}

// Input and output streams are interleaved on one tracker in transcription mode, so each stream
// must keep its own id.
TEST_F(Dispatch, TranscriptEventsCarryTheirTextAndSegment) {
  SegmentTracker segments(3, false);
  EXPECT_EQ(dispatch(transcript("conversation.item.input_audio_transcription.delta",
                                R"("item_id":"A","delta":"Hel")"),
                     segments),
            false);
  EXPECT_EQ(dispatch(transcript("conversation.item.input_audio_transcription.completed",
                                R"("item_id":"A","transcript":"Hello")"),
                     segments),
            false);
  EXPECT_EQ(
      dispatch(transcript("session.output_transcript.delta", R"("response_id":"r1","delta":"Hal")"),
               segments),
      false);
  // The empty item_id supplies nothing, and r1 is reused only because the output delta before it
  // stored that id.
  EXPECT_EQ(dispatch(transcript("session.output_transcript.completed",
                                R"("item_id":"","response_id":"r1","transcript":"Hallo")"),
                     segments),
            false);
  // The input stream's id A was cleared by its completion, so this event gets the first fallback,
  // 3-1: the tracker's number, then a counter. The missing delta is sent as an empty text.
  EXPECT_EQ(dispatch(transcript("session.input_transcript.delta", ""), segments), false);
  EXPECT_EQ(
      payloads(),
      (Strings{
          R"({"channel":"microphone","kind":"input_transcript_delta","segmentId":"A","delta":"Hel"})",
          R"({"channel":"microphone","kind":"input_transcript_completed","segmentId":"A","text":"Hello"})",
          R"({"channel":"microphone","kind":"output_transcript_delta","segmentId":"r1","delta":"Hal"})",
          // An empty "item_id" gives no id and "response_id" is not consulted.
          R"({"channel":"microphone","kind":"output_transcript_completed","segmentId":"r1","text":"Hallo"})",
          R"({"channel":"microphone","kind":"input_transcript_delta","segmentId":"3-1","delta":""})",
      }));
  for (const auto& event : app->events()) {
    EXPECT_EQ(event.event, "realtime:event");
    EXPECT_EQ(event.window, "main");
  }
}

// Each limit is tried at its exact size, which passes, and at one byte more, which fails. Deltas
// and completed transcripts have separate limits.
TEST_F(Dispatch, TranscriptLimitsAndNulCharacterEndTheSession) {
  struct Case {
    std::string type;
    std::string member;
    std::size_t size;
    bool accepted;
  } cases[] = {
      {"session.input_transcript.delta", "delta", MAX_TRANSCRIPT_DELTA_BYTES, true},
      {"session.input_transcript.delta", "delta", MAX_TRANSCRIPT_DELTA_BYTES + 1, false},
      {"session.output_transcript.completed", "transcript", MAX_TRANSCRIPT_BYTES, true},
      {"session.output_transcript.completed", "transcript", MAX_TRANSCRIPT_BYTES + 1, false},
  };
  for (const auto& c : cases) {
    SegmentTracker segments(1, true);
    auto result = dispatch(
        transcript(c.type, "\"" + c.member + "\":\"" + std::string(c.size, 'a') + "\""), segments);
    // This tests whether a result is present, not its bool, which is false for an accepted
    // transcript.
    EXPECT_EQ(result ? "accepted" : result.error(),
              c.accepted ? "accepted" : "OpenAI returned an oversized transcript");
  }
  // A NUL character in a short transcript is refused with the same message as an oversized one.
  SegmentTracker segments(1, true);
  auto nul = dispatch(
      transcript("session.input_transcript.completed", R"("transcript":"a\u0000b")"), segments);
  EXPECT_EQ(nul.error(), "OpenAI returned an oversized transcript");
}

// An item_id is used as it stands if it is non-empty, within the byte limit and free of control
// characters, including U+0085 from the upper control range. If the member is present but
// unusable, even null, a fallback is made and response_id is ignored.
TEST_F(Dispatch, UsableEventIds) {
  // Exactly at the limit; the case that appends one more letter must fall back.
  const std::string long_id(MAX_SEGMENT_ID_BYTES, 'i');
  struct Case {
    std::string members;
    std::string segment;
  } cases[] = {
      {R"("response_id":"r1")", "r1"},
      {R"("item_id":"", "response_id":"r1")", "9-1"},
      {R"("item_id":")" + long_id + "\"", long_id},
      {R"("item_id":")" + long_id + "i\"", "9-2"},
      {R"("item_id":"a\tb")", "9-3"},
      {R"("item_id":"a\u0085b")", "9-4"},
      {R"("item_id":null,"response_id":"r1")", "9-5"},
      {R"("item_id":"caf\u00e9")", "caf\xc3\xa9"},
  };
  // Each completed event clears the stored id, so only the event's own id or a new fallback shows.
  SegmentTracker shared(9, false);
  // Fallback numbers are used up only when needed, so the five unusable ids get 9-1 to 9-5
  // although usable ones lie between them.
  for (const auto& c : cases) {
    // Passes when dispatch returns a value at all; the bool inside is false, as a transcript does
    // not end the session.
    ASSERT_TRUE(dispatch(transcript("session.input_transcript.completed", c.members), shared));
    const auto payload = app->events().back().payload;
    EXPECT_NE(payload.find("\"segmentId\":\"" + c.segment + "\""), std::string::npos)
        << c.members << payload;
  }
}

// The arguments of next are the event's own id, whether it belongs to the output stream, and
// whether it completes.
TEST(SegmentTracker, TranscriptionKeepsAnIdPerStreamUntilItsCompletion) {
  SegmentTracker segments(7, false);
  EXPECT_EQ(segments.next("A", false, false), "A");
  EXPECT_EQ(segments.next(std::nullopt, false, false), "A");
  EXPECT_EQ(segments.next(std::nullopt, true, false), "7-1");  // the output stream has its own
  // The completing event still gets the stored id; it is cleared only afterwards, so the next one
  // needs a fallback.
  EXPECT_EQ(segments.next(std::nullopt, false, true), "A");
  // The counter is shared by both streams: 7-1 went to the output stream, so the input stream gets
  // 7-2.
  EXPECT_EQ(segments.next(std::nullopt, false, false), "7-2");
  EXPECT_EQ(segments.next("B", false, false), "B");  // the event's own id wins
  // Still 7-1: the input stream's completion and its new ids left the output stream's stored id
  // alone.
  EXPECT_EQ(segments.next(std::nullopt, true, true), "7-1");
}

// In translation mode both streams share one id, so a source text and its translation can be
// matched up.
TEST(SegmentTracker, TranslationGroupsAnUtteranceUpToTheTranslationsCompletion) {
  SegmentTracker segments(7, true);
  EXPECT_EQ(segments.next("A", false, false), "A");
  // The stored id beats the event's own B, the reverse of transcription mode, where the event's
  // own id wins.
  EXPECT_EQ(segments.next("B", true, false), "A");
  EXPECT_EQ(segments.next(std::nullopt, false, true), "A");  // input completion keeps it
  EXPECT_EQ(segments.next("B", true, true), "A");
  // The output completion before this cleared A, so the next event's own id opens a new group.
  EXPECT_EQ(segments.next("C", false, false), "C");
  EXPECT_EQ(segments.next(std::nullopt, true, true), "C");
  EXPECT_EQ(segments.next(std::nullopt, false, false), "7-1");
}

// Of these events only session.closed gives true. Unknown types, a type that is no string and a
// top-level array are passed over without an event.
TEST_F(Dispatch, OtherEventsAndTheSessionsEnd) {
  SegmentTracker segments(1, false);
  EXPECT_EQ(dispatch(R"({"type":"session.closed"})", segments), true);
  EXPECT_EQ(dispatch(R"({"type":"response.done"})", segments), false);
  EXPECT_EQ(dispatch(R"({"type":3})", segments), false);
  EXPECT_EQ(dispatch(R"([{"type":"session.closed"}])", segments), false);
  EXPECT_EQ(dispatch(R"({"type":"error"})", segments).error(),
            "OpenAI Realtime error: OpenAI rejected the Realtime session");
  // The error is only returned; dispatch emits nothing for it.
  EXPECT_TRUE(app->events().empty());
}

// Without a worker the delta must still be present, a string and within the size limit, but its
// base64 is not decoded, so malformed text is dropped like good audio.
TEST_F(Dispatch, TranslatedAudioWithoutPlaybackIsCheckedThenDropped) {
  SegmentTracker segments(1, true);
  struct Case {
    std::string members;
    std::string result;
  } cases[] = {
      {R"("delta":"AQD//w==")", "dropped"},
      {R"("delta":"not base64 but no worker")", "dropped"},
      {"", "OpenAI returned invalid translated audio"},
      {R"("delta":12)", "OpenAI returned invalid translated audio"},
      {R"("delta":")" + std::string(MAX_AUDIO_DELTA_TEXT_BYTES + 1, 'A') + "\"",
       "OpenAI returned oversized translated audio"},
  };
  for (const auto& c : cases) {
    auto result = dispatch(transcript("session.output_audio.delta", c.members), segments);
    EXPECT_EQ(result ? "dropped" : result.error(), c.result);
  }
}

}  // namespace
}  // namespace parlune::realtime
