// Start-request validation and the audio-loop rules.
#include "parlune/realtime/start_checks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace parlune::realtime {
namespace {

using Id = std::optional<std::string>;

// Feeds tables of inputs to the device id check, the start request check and the audio routing
// check, and compares the cleaned value or the exact error text. A request that passes comes back
// as a normalized copy, so the tests look at the returned value and not at the one they sent in.
// The routing check takes a candidate route plus a table of routes already registered, so its
// answer can depend on the other channel too. Small helpers build requests and routes. Nothing is
// shared between cases: each routing case fills its own table.
TEST(DeviceIdValidation, TrimsAndRefusesControlsAndLength) {
  struct Case {
    Id id;
    // Two levels of optional: the outer one empty means refused, while an outer value holding an
    // empty Id means accepted as "no device chosen". Blank text and an absent id both end up as
    // the latter.
    std::optional<Id> expected;  // none: refused
  } cases[] = {
      {std::nullopt, Id{}},
      {"  abc  ", Id{"abc"}},
      {"   ", Id{}},
      {"", Id{}},
      {std::string(2048, 'x'), Id{std::string(2048, 'x')}},
      {"  " + std::string(2048, 'x') + "\u3000", Id{std::string(2048, 'x')}},
      {std::string(2049, 'x'), std::nullopt},
      {"a\tb", std::nullopt},
      {"a\x7F"
       "b",
       std::nullopt},
      {"a\u0085b", std::nullopt},
      {"a\u00A0b", Id{"a\u00A0b"}},
      {"wasapi:{0.0.1.00000000}.{\u00FC}", Id{"wasapi:{0.0.1.00000000}.{\u00FC}"}},
  };
  // Length is measured after trimming: 2048 characters between two spaces and a U+3000 pass, while
  // 2049 bare ones do not. Trimming covers Unicode spaces at the ends, but a no-break space inside
  // the id stays, and a control character inside it (tab, 0x7F, U+0085) refuses the whole id.
  for (const auto& c : cases) {
    auto checked = validate_device_id(c.id);
    if (c.expected) {
      ASSERT_TRUE(checked) << c.id.value_or("<absent>");
      EXPECT_EQ(*checked, *c.expected);
    } else {
      ASSERT_FALSE(checked) << c.id.value_or("<absent>");
      EXPECT_EQ(checked.error(), "Audio device identifier is invalid");
    }
  }
}

// Builds a microphone translation with playback on, 0 dB and no device ids, so that only the
// language, or what a test changes afterwards, can make it fail.
RealtimeStartRequest translate_request(std::optional<std::string> language) {
  return {
      RealtimeChannel::microphone, RealtimeMode::translate, true, 0.0f, std::nullopt, std::nullopt,
      std::move(language)};
}

// A tag is lowercased and trimmed, then checked part by part. "zh-hant-tw" passes with three
// parts, "de-ch-x1-y2" fails with four; "de-c" has a part that is too short and "de-abcdefghi" one
// of nine characters that is too long.
TEST(StartRequestValidation, TargetLanguageRules) {
  struct Case {
    std::optional<std::string> language;
    std::optional<std::string> expected;  // none: refused as unsupported
  } cases[] = {
      {"DE", "de"},
      {" pt-BR ", "pt-br"},
      {"zh-hant-tw", "zh-hant-tw"},
      {"yue", "yue"},
      {"sr-latn", "sr-latn"},
      {"english", std::nullopt},
      {"e", std::nullopt},
      {"de-", std::nullopt},
      {"-de", std::nullopt},
      {"de--ch", std::nullopt},
      {"de-ch-x1-y2", std::nullopt},
      {"1a", std::nullopt},
      {"de-c", std::nullopt},
      {"de-abcdefghi", std::nullopt},
      {"d\u00C9", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) {
    auto checked = validate_start_request(translate_request(c.language));
    if (c.expected) {
      ASSERT_TRUE(checked) << *c.language;
      EXPECT_EQ(checked->target_language, c.expected);
      // Translation keeps the playback flag as requested, in contrast to transcription, which
      // clears it.
      EXPECT_TRUE(checked->playback_enabled);
    } else {
      ASSERT_FALSE(checked) << *c.language;
      EXPECT_EQ(checked.error(), "Unsupported realtime translation language") << *c.language;
    }
  }
  // Only an absent language is reported as required. The empty and the blank strings in the table
  // above count as given but unsupported.
  EXPECT_EQ(validate_start_request(translate_request(std::nullopt)).error(),
            "Translation target language is required");
}

// Both limits are inclusive, so -24 and 12 pass while -24.001 fails. NaN needs a row of its own
// because every ordered comparison with it is false, so a check written as "below the minimum or
// above the maximum" would let it through.
TEST(StartRequestValidation, VolumeMustBeFiniteAndWithinLimits) {
  const std::string message = "Playback volume must be between -24 and 12 dB";
  struct Case {
    RealtimeMode mode;
    float volume;
    // The last row shows that transcription is held to the same limits, even though it never keeps
    // playback on.
    bool passes;
  } cases[] = {
      {RealtimeMode::translate, -24.0f, true},
      {RealtimeMode::translate, 12.0f, true},
      {RealtimeMode::translate, -24.001f, false},
      {RealtimeMode::translate, 12.5f, false},
      {RealtimeMode::translate, std::numeric_limits<float>::quiet_NaN(), false},
      {RealtimeMode::translate, std::numeric_limits<float>::infinity(), false},
      {RealtimeMode::translate, -std::numeric_limits<float>::infinity(), false},
      {RealtimeMode::transcribe, -30.0f, false},
  };
  for (const auto& c : cases) {
    // The language is valid in each row, so a refusal can only come from the volume.
    auto request = translate_request("de");
    request.mode = c.mode;
    request.playback_volume_db = c.volume;
    auto checked = validate_start_request(request);
    EXPECT_EQ(checked.has_value(), c.passes) << c.volume;
    if (!checked) {
      EXPECT_EQ(checked.error(), message);
    }
  }
}

// The request starts with three faults at once: a bad device id, a volume of 99 and no language.
// Mending them one at a time shows which check is made first.
TEST(StartRequestValidation, FirstFailureWinsInOrder) {
  auto request = translate_request(std::nullopt);
  request.playback_volume_db = 99.0f;
  // The literal is split because a hex escape takes in as many hex digits as follow it: "\x01ad"
  // would be read as a single escape and not as 0x01 followed by "ad".
  request.output_device_id =
      "b\x01"
      "ad";
  EXPECT_EQ(validate_start_request(request).error(), "Audio device identifier is invalid");
  // A blank id is valid and becomes an absent one, so the volume is the next fault reported; the
  // missing language is still hidden behind it.
  request.output_device_id = "  ";
  EXPECT_EQ(validate_start_request(request).error(),
            "Playback volume must be between -24 and 12 dB");
}

TEST(StartRequestValidation, TranscriptionDropsLanguageAndPlayback) {
  // The language "!!" would be refused in a translation. Here it must pass, because transcription
  // discards the field without checking it.
  RealtimeStartRequest request{
      RealtimeChannel::system, RealtimeMode::transcribe, true, -3.0f, " mon ", "  ", "!!"};
  auto checked = validate_start_request(request);
  ASSERT_TRUE(checked);
  // Device ids are still cleaned (" mon " becomes "mon", blank becomes absent) and the volume is
  // kept, but playback is switched off and the language removed.
  EXPECT_EQ(*checked, (RealtimeStartRequest{RealtimeChannel::system, RealtimeMode::transcribe,
                                            false, -3.0f, "mon", std::nullopt, std::nullopt}));
}

// Each route gets session id 1, so the cases differ only in devices and flags.
ChannelRoute route(Id input, Id output, bool translate, bool playback) {
  return ChannelRoute{std::move(input), std::move(output), 1, translate, playback};
}

// Rule 1 looks at the system channel alone: translating with playback into the device it captures.
// Rule 2 looks across channels: the microphone's played translation must not go to the device that
// system audio captures. Both need translation and playback together, and two absent ids count as
// the same device.
TEST(AudioRouting, LoopRules) {
  const std::string rule1 =
      "System audio input and translated output must use different devices to prevent an audio "
      "loop";
  // Rule 2 has two texts, picked by the channel being started: this one when system capture
  // starts, the next when the microphone does.
  const std::string rule2_system =
      "The microphone translation output is routed into active system-audio capture";
  const std::string rule2_mic =
      "The selected translation output is routed into active system-audio capture";
  // Capturing from this source is exempt from both rules, even where the output carries the very
  // same id.
  const Id loopback = std::string(PROCESS_LOOPBACK_SOURCE_ID);
  struct Case {
    const char* name;
    RealtimeChannel channel;
    ChannelRoute candidate;
    // The route already in the table, if there is one. When it belongs to the candidate's own
    // channel it is ignored, since the new route is going to replace it.
    std::optional<std::pair<RealtimeChannel, ChannelRoute>> other;
    std::string error;  // empty: passes
  } cases[] = {
      {"system plays into its own absent source",
       RealtimeChannel::system,
       route({}, {}, true, true),
       {},
       rule1},
      {"system plays into its own source",
       RealtimeChannel::system,
       route("X", "X", true, true),
       {},
       rule1},
      {"system loopback source is exempt",
       RealtimeChannel::system,
       route(loopback, {}, true, true),
       {},
       ""},
      {"system loopback exempt even with equal ids",
       RealtimeChannel::system,
       route(loopback, loopback, true, true),
       {},
       ""},
      {"system without playback", RealtimeChannel::system, route("X", "X", true, false), {}, ""},
      {"system transcription", RealtimeChannel::system, route("X", "X", false, true), {}, ""},
      {"system different devices", RealtimeChannel::system, route("X", "Y", true, true), {}, ""},
      {"system captures mic translation", RealtimeChannel::system, route("X", {}, false, false),
       std::pair{RealtimeChannel::microphone, route("m", "X", true, true)}, rule2_system},
      {"system captures mic output without playback", RealtimeChannel::system,
       route("X", {}, false, false),
       std::pair{RealtimeChannel::microphone, route("m", "X", true, false)}, ""},
      {"system loopback against mic translation", RealtimeChannel::system,
       route(loopback, {}, false, false),
       std::pair{RealtimeChannel::microphone, route("m", loopback, true, true)}, ""},
      {"system absent source against mic absent output", RealtimeChannel::system,
       route({}, {}, false, false),
       std::pair{RealtimeChannel::microphone, route("m", {}, true, true)}, rule2_system},
      {"mic plays into system capture", RealtimeChannel::microphone, route("m", "Y", true, true),
       std::pair{RealtimeChannel::system, route("Y", {}, false, false)}, rule2_mic},
      {"mic plays into system capture that translates", RealtimeChannel::microphone,
       route("m", "Y", true, true), std::pair{RealtimeChannel::system, route("Y", "Z", true, true)},
       rule2_mic},
      {"mic without playback", RealtimeChannel::microphone, route("m", "Y", true, false),
       std::pair{RealtimeChannel::system, route("Y", {}, false, false)}, ""},
      {"mic against system loopback", RealtimeChannel::microphone, route("m", loopback, true, true),
       std::pair{RealtimeChannel::system, route(loopback, {}, false, false)}, ""},
      {"mic absent output against absent system source", RealtimeChannel::microphone,
       route("m", {}, true, true), std::pair{RealtimeChannel::system, route({}, {}, false, false)},
       rule2_mic},
      {"older route of the same channel is ignored", RealtimeChannel::microphone,
       route("m", "Y", true, true),
       std::pair{RealtimeChannel::microphone, route("Y", "Y", true, true)}, ""},
      {"rule 1 comes before rule 2", RealtimeChannel::system, route("X", "X", true, true),
       std::pair{RealtimeChannel::microphone, route("m", "X", true, true)}, rule1},
  };
  for (const auto& c : cases) {
    RouteTable table;
    // Without another route the table stays empty, which leaves rule 1 as the only one that can
    // refuse.
    if (c.other) table.emplace(c.other->first, c.other->second);
    auto checked = check_audio_routing(c.channel, c.candidate, table);
    if (c.error.empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a result that holds no error.
      EXPECT_TRUE(checked) << c.name << ": " << checked.error();
    } else {
      ASSERT_FALSE(checked) << c.name;
      EXPECT_EQ(checked.error(), c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace parlune::realtime
