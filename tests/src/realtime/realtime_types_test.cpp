// Decoding the start request and the channel, the event's JSON form and the message normaliser.
#include "parlune/realtime/realtime_types.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace parlune::realtime {
namespace {

// Checks the JSON boundary of the realtime types: text goes through parse_and_decode with the
// decoder for the start request or the channel, and events go out through encode_realtime_event.
// Refusals are compared as full strings, so a changed word, quote or field order in a message
// fails here. Decoding checks shape and type only; texts and volumes pass through without range
// checks. The last test covers normalize_message, which works on plain text.
json::Result<RealtimeStartRequest> decode(std::string_view text) {
  return json::parse_and_decode(text, decode_realtime_start_request);
}

// An object may list its members in any order and leave out the optional ones, while the array
// form is read by position and needs all seven places filled.
TEST(StartRequestDecoding, AcceptsObjectAndArrayForms) {
  // Only the channel is set, so the comparison also fixes the defaults: transcribe, playback off,
  // 0 dB and no device ids or language. An absent member and an explicit null must both give this
  // value.
  RealtimeStartRequest system_transcribe;
  system_transcribe.channel = RealtimeChannel::system;
  RealtimeStartRequest mic_translate{RealtimeChannel::microphone,
                                     RealtimeMode::translate,
                                     true,
                                     -6.5f,
                                     std::nullopt,
                                     std::nullopt,
                                     "de"};
  // The empty output device id must stay an empty string and not turn into nullopt; only null or
  // absence means no id.
  RealtimeStartRequest with_ids{RealtimeChannel::microphone,
                                RealtimeMode::transcribe,
                                false,
                                3.0f,
                                "  in  ",
                                "",
                                std::nullopt};
  struct Case {
    const char* json;
    RealtimeStartRequest expected;
  } cases[] = {
      {R"({"channel":"system","mode":"transcribe","playbackEnabled":false,"playbackVolumeDb":0})",
       system_transcribe},
      {R"({"channel":"system","mode":"transcribe","playbackEnabled":false,"playbackVolumeDb":0,"targetLanguage":null})",
       system_transcribe},
      {R"({"playbackVolumeDb":0,"playbackEnabled":false,"mode":"transcribe","channel":"system","inputDeviceId":null})",
       system_transcribe},
      {R"(["microphone","translate",true,-6.5,null,null,"de"])", mic_translate},
      // Texts are taken unchanged (no trimming); an integer volume is converted.
      {R"({"channel":"microphone","mode":"transcribe","playbackEnabled":false,"playbackVolumeDb":3,"inputDeviceId":"  in  ","outputDeviceId":""})",
       with_ids},
  };
  // The assertion stops the test on a refusal, because the next check dereferences the result.
  for (const auto& c : cases) {
    auto decoded = decode(c.json);
    ASSERT_TRUE(decoded) << c.json << ": " << decoded.error();
    EXPECT_EQ(*decoded, c.expected) << c.json;
  }
}

// Covers unknown, duplicate and missing fields, wrong variants, wrong types and wrong array
// lengths. Six array elements are refused although the seventh could be null, since only the
// object form may leave optional members out. With both mode and playbackVolumeDb absent, the
// message names mode, the earlier one in field order.
TEST(StartRequestDecoding, RefusesWithTheReadersMessages) {
  // The names appear in the order of the array form, not in the order of the request being
  // refused.
  const std::string fields =
      "one of `channel`, `mode`, `playbackEnabled`, `playbackVolumeDb`, `inputDeviceId`, "
      "`outputDeviceId`, `targetLanguage`";
  struct Case {
    const char* json;
    std::string message;
  } cases[] = {
      {R"({"channel":"system","mode":"transcribe","playbackEnabled":false,"playbackVolumeDb":0,"sampleRate":48000})",
       "unknown field `sampleRate`, expected " + fields},
      {R"({"channel":"system","channel":"microphone","mode":"transcribe","playbackEnabled":false,"playbackVolumeDb":0})",
       "duplicate field `channel`"},
      {R"({"channel":"system","playbackEnabled":false})", "missing field `mode`"},
      {R"({"mode":"transcribe","playbackEnabled":false,"playbackVolumeDb":0})",
       "missing field `channel`"},
      {R"({"channel":"Microphone","mode":"transcribe","playbackEnabled":false,"playbackVolumeDb":0})",
       "unknown variant `Microphone`, expected `microphone` or `system`"},
      {R"({"channel":"system","mode":"translated","playbackEnabled":false,"playbackVolumeDb":0})",
       "unknown variant `translated`, expected `transcribe` or `translate`"},
      {R"({"channel":"system","mode":"transcribe","playbackEnabled":false,"playbackVolumeDb":0,"targetLanguage":5})",
       "invalid type: integer `5`, expected a string"},
      {R"({"channel":"system","mode":"transcribe","playbackEnabled":"yes","playbackVolumeDb":0})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"(["microphone","translate",true,-6.5,null,null])",
       "invalid length 6, expected struct RealtimeStartRequest with 7 elements"},
      {R"(["microphone","translate",true,-6.5,null,null,"de",1])",
       "invalid length 8, expected fewer elements in array"},
      {R"("microphone")",
       "invalid type: string \"microphone\", expected struct RealtimeStartRequest"},
  };
  for (const auto& c : cases) {
    auto decoded = decode(c.json);
    ASSERT_FALSE(decoded) << c.json;
    EXPECT_EQ(decoded.error(), c.message) << c.json;
  }
}

// 1e300 fits a double but lies far beyond the largest float, about 3.4e38, so the narrowing gives
// infinity instead of a decoding error. Code that uses the volume must therefore do its own range
// check.
TEST(StartRequestDecoding, HugeVolumeBecomesInfinity) {
  auto decoded = decode(R"(["system","transcribe",false,1e300,null,null,null])");
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(std::isinf(decoded->playback_volume_db));
}

// The channel decoder also works on its own, outside a start request. Its type error then says
// "string or map", not the name of a struct.
TEST(ChannelDecoding, IsCaseSensitiveAndNeedsAString) {
  EXPECT_EQ(json::parse_and_decode(R"("system")", decode_realtime_channel).value(),
            RealtimeChannel::system);
  EXPECT_EQ(json::parse_and_decode(R"("Microphone")", decode_realtime_channel).error(),
            "unknown variant `Microphone`, expected `microphone` or `system`");
  EXPECT_EQ(json::parse_and_decode("1", decode_realtime_channel).error(),
            "invalid type: integer `1`, expected string or map");
}

// Members without a value are left out, never written as null, and the order follows the encoder,
// not the order of assignment.
TEST(RealtimeEventJson, WritesPresentMembersInFixedOrder) {
  // The kind is not set here, so the expected text also shows that a new event is of kind status.
  RealtimeEvent status;
  status.channel = RealtimeChannel::microphone;
  status.status = "starting";
  EXPECT_EQ(encode_realtime_event(status),
            R"({"channel":"microphone","kind":"status","status":"starting"})");

  // Setting every member shows the complete order, with segmentId ahead of the texts and message
  // last. The quotes inside the message must come out escaped.
  RealtimeEvent everything;
  everything.channel = RealtimeChannel::system;
  everything.kind = RealtimeEventKind::error;
  everything.message = "boom \"x\"";
  everything.level = 0.1f;
  everything.status = "error";
  everything.text = "t";
  everything.delta = "d";
  everything.segment_id = "s1";
  EXPECT_EQ(
      encode_realtime_event(everything),
      R"({"channel":"system","kind":"error","segmentId":"s1","delta":"d","text":"t","status":"error","level":0.1,"message":"boom \"x\""})");

  // Levels are written with the shortest digits that identify the float: 0.35f gives 0.35, not the
  // longer digits of its value as a double. The channel is left at its default, microphone.
  RealtimeEvent level;
  level.kind = RealtimeEventKind::level;
  level.level = 0.35f;
  EXPECT_EQ(encode_realtime_event(level),
            R"({"channel":"microphone","kind":"level","level":0.35})");
}

// Runs of white space become one space and the ends are trimmed, so a text of nothing but white
// space becomes empty.
TEST(NormalizeMessage, CollapsesWhiteSpaceAndKeeps320Characters) {
  EXPECT_EQ(normalize_message("  one\r\n  two\tthree  "), "one two three");
  // Unicode spaces count as well: the no-break space and the ideographic space together collapse
  // into one plain space.
  EXPECT_EQ(normalize_message("a\u00A0\u3000b"), "a b");
  EXPECT_EQ(normalize_message(" \t\n "), "");
  std::string accents;
  for (int i = 0; i < 400; ++i) accents += "\u00E9";
  const auto kept = normalize_message(accents);
  // The limit counts characters, not bytes: each accented letter takes two bytes in UTF-8, so 320
  // of the 400 letters make 640 bytes. A cut at 320 bytes would keep only 160.
  EXPECT_EQ(kept.size(), 640u);
  EXPECT_EQ(kept, accents.substr(0, 640));
}

}  // namespace
}  // namespace parlune::realtime
