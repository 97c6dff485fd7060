// The strict JSON reader: the parse tree (duplicates, number kinds, escapes, limits) and the
// decoders' messages that commands and stored records pass on word for word.
#include <gtest/gtest.h>

#include <boost/json/value.hpp>
#include <cmath>
#include <functional>
#include <limits>
#include <parlune/common/json_reader.hpp>

namespace json = parlune::json;

namespace {

// Checks the JSON reader layer by layer: parse() builds a tree, decoders turn tree values into C++
// types, and struct shapes combine decoders field by field. Tests of accepted text go through the
// helper here, which records a parse failure and returns a default value so that the test can go
// on. Tests of decoder errors reduce the outcome to one string and compare the whole message, so a
// change of wording shows up. The enums, the start request and the answer record defined further
// down are the targets for the struct tests.
json::Value parsed(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text << ": " << (value ? "" : value.error());
  return value ? *value : json::Value{};
}

// The failure message of decoding `text` with `decode`, or "<ok>".
template <class F>
std::string failure(std::string_view text, const F& decode) {
  // Success becomes "<ok>" instead of a test failure here, so a wrongly accepted text appears as a
  // plain mismatch in the caller's table.
  auto decoded = json::parse_and_decode(text, decode);
  return decoded ? "<ok>" : decoded.error();
}

TEST(JsonParse, KeepsDuplicateKeysInDocumentOrderAtEveryDepth) {
  // The tree must outlive the references taken from it below, so it is kept in a named local.
  const json::Value value = parsed(R"({"a":1,"b":{"x":true,"x":false,"y":[{"k":1,"k":2}]},"a":3})");
  const json::Object& top = *value.if_object();
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(top[0].key, "a");
  EXPECT_EQ(top[1].key, "b");
  EXPECT_EQ(top[2].key, "a");
  // std::get throws if another alternative is stored, so this checks the number's kind as well as
  // its value. The 3 also shows that the second "a" kept its own value.
  EXPECT_EQ(std::get<std::uint64_t>(top[2].value.storage()), 3u);

  const json::Object& inner = *top[1].value.if_object();
  ASSERT_EQ(inner.size(), 3u);
  EXPECT_EQ(inner[0].key, "x");
  EXPECT_EQ(inner[1].key, "x");
  EXPECT_FALSE(*inner[1].value.if_bool());

  // inner[2] is "y"; the first element of its array is the object that repeats "k".
  const json::Object& deepest = *(*inner[2].value.if_array())[0].if_object();
  ASSERT_EQ(deepest.size(), 2u);
  EXPECT_EQ(std::get<std::uint64_t>(deepest[1].value.storage()), 2u);
}

TEST(JsonParse, KeepsIntegersApartFromFloatingPointNumbers) {
  struct Case {
    std::string_view text;
    json::Kind kind;
  };
  // Integers without a sign are unsigned and negative ones signed. One step beyond the 64-bit
  // range, as with 18446744073709551616, the number becomes floating instead of being refused. A
  // fraction or an exponent also makes it floating, even when the value is whole, as in 5.0 or
  // 1e2.
  const Case cases[] = {
      {"0", json::Kind::unsigned_integer},
      {"5", json::Kind::unsigned_integer},
      {"-5", json::Kind::signed_integer},
      {"18446744073709551615", json::Kind::unsigned_integer},
      {"-9223372036854775808", json::Kind::signed_integer},
      {"18446744073709551616", json::Kind::floating},
      {"-9223372036854775809", json::Kind::floating},
      {"5.0", json::Kind::floating},
      {"1e2", json::Kind::floating},
      {"1E+2", json::Kind::floating},
      {"-0.0", json::Kind::floating},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.text).kind(), c.kind) << c.text;

  EXPECT_EQ(std::get<std::uint64_t>(parsed("18446744073709551615").storage()),
            std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(std::get<std::int64_t>(parsed("-9223372036854775808").storage()),
            std::numeric_limits<std::int64_t>::min());
  // This is 2^53 + 1, which a double cannot hold: a detour through double would give
  // 9007199254740992.
  EXPECT_EQ(std::get<std::uint64_t>(parsed("9007199254740993").storage()), 9007199254740993u);
}

TEST(JsonParse, ReadsDoublesExactly) {
  struct Case {
    std::string_view text;
    double expected;
  };
  // 9007199254740993.0 lies halfway between two doubles and goes to the even one, ending in 992.
  // 5e-324 is the smallest positive double. 1e-400 is too small for any double and reads as zero
  // rather than as an error.
  const Case cases[] = {
      {"0.1", 0.1},
      {"2.2250738585072014e-308", 2.2250738585072014e-308},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"9007199254740993.0", 9007199254740992.0},
      {"0.30000000000000004", 0.30000000000000004},
      {"5e-324", 5e-324},
      {"1e-400", 0.0},
  };
  // Plain equality is intended: a tolerance would hide a result that is off by one unit in the
  // last place.
  for (const Case& c : cases)
    EXPECT_EQ(std::get<double>(parsed(c.text).storage()), c.expected) << c.text;
}

TEST(JsonParse, DecodesEscapesAndSurrogatePairs) {
  // The raw string hands the backslashes to the parser unchanged, while the last é arrives as
  // plain UTF-8. The surrogates combine as 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, which is F0
  // 9F 98 80 in UTF-8.
  const json::Value value = parsed(R"("\"\\\/\b\f\n\r\t\u0000\u00e9\u20ac\ud83d\ude00é")");
  // The explicit length of 20 is needed because the text contains a zero byte, where a plain C
  // string would end.
  EXPECT_EQ(*value.if_string(),
            std::string("\"\\/\b\f\n\r\t\0\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xC3\xA9", 20));
}

TEST(JsonParse, ReadsEscapedKeysAndLongPiecewiseStrings) {
  std::string long_text;
  std::string long_json = "{\"k\\u00e9\\\"y\\ud83d\\ude00\":\"";
  // A round adds 5 bytes of text but 10 characters of JSON, so the value grows to 25,000 bytes.
  // Plain runs alternate with escapes, so a piece that is lost, repeated or misplaced shows in the
  // comparison.
  for (int i = 0; i < 5000; ++i) {
    long_text += "ab\n\xC3\xA9";
    long_json += "ab\\n\\u00e9";
  }
  // A number follows the long string to show that reading goes on correctly after it. It is larger
  // than 2^53, so it too would lose digits as a double.
  long_json += "\",\"n\":-123456789012345678}";
  const json::Value value = parsed(long_json);
  const json::Object& object = *value.if_object();
  ASSERT_EQ(object.size(), 2u);
  EXPECT_EQ(object[0].key, "k\xC3\xA9\"y\xF0\x9F\x98\x80");
  EXPECT_EQ(*object[0].value.if_string(), long_text);
  EXPECT_EQ(object[1].key, "n");
  EXPECT_EQ(std::get<std::int64_t>(object[1].value.storage()), -123456789012345678);
}

TEST(JsonParse, AcceptsOneValueWithSurroundingWhiteSpace) {
  // Space, tab, carriage return and line feed may stand on either side of the value.
  EXPECT_EQ(std::get<std::uint64_t>(parsed(" \t\r\n 7 \n").storage()), 7u);
  EXPECT_EQ(*parsed("\"x\"").if_string(), "x");
  EXPECT_TRUE(parsed("null").is_null());
  EXPECT_TRUE(parsed("[]").if_array()->empty());
  EXPECT_TRUE(parsed("{}").if_object()->empty());
}

TEST(JsonParse, RefusesWhatRfc8259Refuses) {
  // The string cases cover a raw tab, an unknown escape, a high surrogate alone, a low one alone,
  // and a high one followed by an ordinary character. Then come malformed bytes: a cut-off UTF-8
  // sequence, a surrogate encoded as UTF-8, and a byte that UTF-8 never uses. A byte order mark
  // before the value is refused as well.
  const std::string_view cases[] = {
      "",
      "   ",
      "{} x",
      "{}{}",
      "[1,]",
      "{\"a\":1,}",
      "[1 2]",
      "{'a':1}",
      "{a:1}",
      "// c\n1",
      "01",
      "1.",
      ".5",
      "+1",
      "NaN",
      "Infinity",
      "tru",
      "\"\t\"",
      "\"\\x\"",
      "\"\\ud800\"",
      "\"\\udc00\"",
      "\"\\ud800\\u0041\"",
      "\"\xC3\"",
      "\"\xED\xA0\x80\"",
      "\"\xFF\"",
      "\xEF\xBB\xBF{}",
      "\"abc",
  };
  for (std::string_view text : cases) EXPECT_FALSE(json::parse(text).has_value()) << text;
}

TEST(JsonParse, ReportsWhereTheTextWentWrong) {
  const auto result = json::parse("{\n  \"a\": 1,\n  x\n}");
  ASSERT_FALSE(result.has_value());
  // Lines and columns count from one: the stray x follows two spaces on the third line. Only the
  // position is pinned here, not the rest of the message.
  EXPECT_NE(result.error().find("line 3 column 3"), std::string::npos) << result.error();

  // The column is that of the closing bracket, the seventh character, where the number ends, not
  // the second, where it starts. Unlike 1e-400, a number too large for a double is an error.
  const auto overflow = json::parse("[1e400]");
  ASSERT_FALSE(overflow.has_value());
  EXPECT_EQ(overflow.error(), "number out of range at line 1 column 7");
}

TEST(JsonParse, LimitsNestingDepth) {
  // nested(3) gives "[[[]]]", so depth counts the open arrays, the innermost empty one included.
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  // The limit is inclusive: exactly that depth passes and one more fails, for the default as for a
  // limit given by the caller.
  EXPECT_TRUE(json::parse(nested(json::DEFAULT_MAX_DEPTH)).has_value());
  EXPECT_FALSE(json::parse(nested(json::DEFAULT_MAX_DEPTH + 1)).has_value());
  EXPECT_TRUE(json::parse(nested(3), 3).has_value());
  EXPECT_FALSE(json::parse(nested(4), 3).has_value());
}

TEST(JsonDecode, PinsTheInvalidTypeAndValueMessages) {
  struct Case {
    std::string_view text;
    // The decoders return different types; a function from text to message lets them share one
    // table.
    std::function<std::string(std::string_view)> decode;
    std::string_view message;
  };
  // The decoder is copied into the returned lambda, which is called only after this one has
  // returned.
  const auto with = [](auto decoder) {
    return [decoder](std::string_view text) { return failure(text, decoder); };
  };
  const Case cases[] = {
      {R"("abc")", with(json::decode_u32), R"(invalid type: string "abc", expected u32)"},
      {R"("a\"b\\c\n\t\r\u0000\u0007é")", with(json::decode_bool),
       R"(invalid type: string "a\"b\\c\n\t\r\0\u{7}é", expected a boolean)"},
      {"5", with(json::decode_string), "invalid type: integer `5`, expected a string"},
      {"-5", with(json::decode_string), "invalid type: integer `-5`, expected a string"},
      {"1.5", with(json::decode_u32), "invalid type: floating point `1.5`, expected u32"},
      {"2.0", with(json::decode_i64), "invalid type: floating point `2.0`, expected i64"},
      {"1e20", with(json::decode_u64), "invalid type: floating point `1e20`, expected u64"},
      {"true", with(json::decode_string), "invalid type: boolean `true`, expected a string"},
      {"false", with(json::decode_f64), "invalid type: boolean `false`, expected f64"},
      {"null", with(json::decode_string), "invalid type: null, expected a string"},
      {"[1]", with(json::decode_f32), "invalid type: sequence, expected f32"},
      {"{}", with(json::decode_u16), "invalid type: map, expected u16"},
      {"256", with(json::decode_u8), "invalid value: integer `256`, expected u8"},
      {"-1", with(json::decode_u8), "invalid value: integer `-1`, expected u8"},
      {"65536", with(json::decode_u16), "invalid value: integer `65536`, expected u16"},
      {"4294967296", with(json::decode_u32), "invalid value: integer `4294967296`, expected u32"},
      {"-1", with(json::decode_u64), "invalid value: integer `-1`, expected u64"},
      {"2147483648", with(json::decode_i32), "invalid value: integer `2147483648`, expected i32"},
      {"-2147483649", with(json::decode_i32), "invalid value: integer `-2147483649`, expected i32"},
      {"9223372036854775808", with(json::decode_i64),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"18446744073709551616", with(json::decode_u64),
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {"[1,\"x\"]", with(json::array_of(json::decode_u8)),
       R"(invalid type: string "x", expected u8)"},
      {"{\"a\":1}", with(json::array_of(json::decode_u8)),
       "invalid type: map, expected a sequence"},
      {"[]", with(json::entries_of(json::decode_string)), "invalid type: sequence, expected a map"},
      {"5", with(json::nullable(json::decode_string)),
       "invalid type: integer `5`, expected a string"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.decode(c.text), c.message) << c.text;
}

TEST(JsonDecode, ReadsNumbersAtTheirLimits) {
  // These are the last accepted values; the table above has the first refused ones, such as 256
  // for u8 and 2147483648 for i32.
  EXPECT_EQ(json::parse_and_decode("255", json::decode_u8).value(), 255);
  EXPECT_EQ(json::parse_and_decode("0", json::decode_u8).value(), 0);
  EXPECT_EQ(json::parse_and_decode("18446744073709551615", json::decode_u64).value(),
            std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(json::parse_and_decode("-9223372036854775808", json::decode_i64).value(),
            std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(json::parse_and_decode("9223372036854775807", json::decode_i64).value(),
            std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(json::parse_and_decode("-2147483648", json::decode_i32).value(),
            std::numeric_limits<std::int32_t>::min());
}

TEST(JsonDecode, AcceptsIntegersForFloatsAndRoundsToFloatRange) {
  EXPECT_EQ(json::parse_and_decode("3", json::decode_f32).value(), 3.0f);
  EXPECT_EQ(json::parse_and_decode("-6.5", json::decode_f32).value(), -6.5f);
  // A double cannot hold 2^64 - 1, so both sides round to 2^64. Integers given for a float are
  // accepted even when they lose digits.
  EXPECT_EQ(json::parse_and_decode("18446744073709551615", json::decode_f64).value(),
            18446744073709551615.0);
  // The text is slightly above the largest float but closer to it than to the next step, so it
  // rounds down instead of overflowing.
  EXPECT_EQ(json::parse_and_decode("3.4028235e38", json::decode_f32).value(),
            std::numeric_limits<float>::max());
  // 1e39 fits a double, so it parses; narrowing to float then gives infinity, not an error.
  // Callers that need a finite number have to check for it themselves.
  EXPECT_EQ(json::parse_and_decode("1e39", json::decode_f32).value(),
            std::numeric_limits<float>::infinity());
  EXPECT_EQ(json::parse_and_decode("-1e300", json::decode_f32).value(),
            -std::numeric_limits<float>::infinity());
  // Below the smallest positive float, about 1.4e-45, the result is zero.
  EXPECT_EQ(json::parse_and_decode("1e-50", json::decode_f32).value(), 0.0f);
}

TEST(JsonDecode, ReadsCompositesInOrder) {
  EXPECT_EQ(json::parse_and_decode("[3,1,2]", json::array_of(json::decode_u8)).value(),
            (std::vector<std::uint8_t>{3, 1, 2}));
  // Entries come back as a list of pairs, not a map, so both "b" entries survive and the
  // document's order is kept.
  const auto entries =
      json::parse_and_decode(R"({"b":"1","a":"2","b":"3"})", json::entries_of(json::decode_string));
  ASSERT_TRUE(entries.has_value());
  EXPECT_EQ(*entries,
            (std::vector<std::pair<std::string, std::string>>{{"b", "1"}, {"a", "2"}, {"b", "3"}}));
  // value() opens the decoding result; what it holds is itself an optional, empty for null.
  EXPECT_EQ(json::parse_and_decode("null", json::nullable(json::decode_string)).value(),
            std::nullopt);
  EXPECT_EQ(json::parse_and_decode("\"x\"", json::nullable(json::decode_string)).value(), "x");
}

// Enumerators and names must stay in the same order, since decode_enum gets only the names:
// "system" stands at index 1, which is the value of Channel::system. Reordering one list alone
// would decode to the wrong enumerator.
enum class Channel { microphone, system };
enum class Mode { transcribe, translate };
constexpr std::array<std::string_view, 2> CHANNEL_NAMES{"microphone", "system"};
constexpr std::array<std::string_view, 2> MODE_NAMES{"transcribe", "translate"};

// Binds the name list, leaving a function of one value, the form that parse_and_decode() and the
// field helpers take.
json::Result<Channel> decode_channel(const json::Value& v) {
  return json::decode_enum<Channel>(v, CHANNEL_NAMES);
}
json::Result<Mode> decode_mode(const json::Value& v) {
  return json::decode_enum<Mode>(v, MODE_NAMES);
}

TEST(JsonDecode, ReadsUnitVariantsFromExactStrings) {
  EXPECT_EQ(json::parse_and_decode("\"system\"", decode_channel).value(), Channel::system);
  EXPECT_EQ(json::parse_and_decode("\"microphone\"", decode_channel).value(), Channel::microphone);

  // The lists differ in length because the wording does: one name stands alone, two are joined by
  // "or", three follow "one of", and an empty list says that there are no variants.
  constexpr std::array<std::string_view, 1> ONE{"only"};
  constexpr std::array<std::string_view, 3> THREE{"google", "github", "yandex"};
  const auto one = [&](const json::Value& v) { return json::decode_variant_index(v, ONE); };
  const auto three = [&](const json::Value& v) { return json::decode_variant_index(v, THREE); };
  const auto none = [](const json::Value& v) { return json::decode_variant_index(v, {}); };
  EXPECT_EQ(failure("\"Microphone\"", decode_channel),
            "unknown variant `Microphone`, expected `microphone` or `system`");
  // Names match byte for byte: neither case nor a trailing space is forgiven, and the message
  // quotes the text as it came.
  EXPECT_EQ(failure("\"microphone \"", decode_channel),
            "unknown variant `microphone `, expected `microphone` or `system`");
  EXPECT_EQ(failure("\"x\"", one), "unknown variant `x`, expected `only`");
  EXPECT_EQ(failure("\"x\"", three),
            "unknown variant `x`, expected one of `google`, `github`, `yandex`");
  EXPECT_EQ(failure("\"x\"", none), "unknown variant `x`, there are no variants");
  EXPECT_EQ(failure("5", decode_channel), "invalid type: integer `5`, expected string or map");
  EXPECT_EQ(failure("null", decode_channel), "invalid type: null, expected string or map");
  EXPECT_EQ(failure("[\"system\"]", decode_channel),
            "invalid type: sequence, expected string or map");
  // An object is refused too, but with a different message from a number, null or an array.
  EXPECT_EQ(failure(R"({"system":null})", decode_channel),
            "invalid type: map, expected variant identifier");
}

// A start request: seven fields, the last three optional texts.
struct StartRequest {
  Channel channel{};
  Mode mode{};
  bool playback_enabled = false;
  float playback_volume_db = 0;
  // An empty optional stands for both an absent key and an explicit null; the two cannot be told
  // apart after decoding.
  std::optional<std::string> input_device_id;
  std::optional<std::string> output_device_id;
  std::optional<std::string> target_language;
};

// The order is part of the contract. It must match the field list in decode_start(), whose entries
// carry no names, and it sets the positions of the array form as well as the order of names in
// error messages.
constexpr std::array<std::string_view, 7> START_FIELDS{
    "channel",       "mode",           "playbackEnabled", "playbackVolumeDb",
    "inputDeviceId", "outputDeviceId", "targetLanguage"};
// The first text appears when the value has the wrong kind, the second when an array is too short.
constexpr json::StructShape START_SHAPE{
    "struct RealtimeStartRequest", "struct RealtimeStartRequest with 7 elements", START_FIELDS};

// Lists the fields in the order of START_FIELDS. A required field must be present and goes to its
// decoder even when null, so a null playbackEnabled fails as a wrong type. An optional field may
// be absent or null, but any other value must still decode: 5 for targetLanguage is an error.
json::Result<StartRequest> decode_start(const json::Value& value) {
  return json::decode_struct<StartRequest>(
      value, START_SHAPE, json::required_field(&StartRequest::channel, decode_channel),
      json::required_field(&StartRequest::mode, decode_mode),
      json::required_field(&StartRequest::playback_enabled, json::decode_bool),
      json::required_field(&StartRequest::playback_volume_db, json::decode_f32),
      json::optional_field(&StartRequest::input_device_id, json::decode_string),
      json::optional_field(&StartRequest::output_device_id, json::decode_string),
      json::optional_field(&StartRequest::target_language, json::decode_string));
}

TEST(JsonStruct, ReadsTheObjectFormWithOptionalFieldsAbsentOrNull) {
  const auto plain = json::parse_and_decode(
      R"({"channel":"system","mode":"transcribe","playbackEnabled":false,"playbackVolumeDb":0})",
      decode_start);
  ASSERT_TRUE(plain.has_value()) << plain.error();
  EXPECT_EQ(plain->channel, Channel::system);
  EXPECT_EQ(plain->mode, Mode::transcribe);
  EXPECT_FALSE(plain->playback_enabled);
  EXPECT_EQ(plain->playback_volume_db, 0.0f);
  EXPECT_FALSE(plain->input_device_id || plain->output_device_id || plain->target_language);

  // The keys are in another order than START_FIELDS, which does not matter in the object form. The
  // spaces in " id " are kept, so callers get the text untrimmed.
  const auto with_null = json::parse_and_decode(
      R"({"targetLanguage":null,"playbackVolumeDb":3,"mode":"translate","playbackEnabled":true,"channel":"microphone","inputDeviceId":" id "})",
      decode_start);
  ASSERT_TRUE(with_null.has_value()) << with_null.error();
  EXPECT_EQ(with_null->playback_volume_db, 3.0f);
  EXPECT_EQ(with_null->input_device_id, " id ");
  EXPECT_FALSE(with_null->target_language);
}

TEST(JsonStruct, ReadsTheArrayFormPositionally) {
  // Nulls hold the places of the two device ids so that "de" lands in the seventh position. The
  // array form needs its full length, even for optional fields.
  const auto decoded = json::parse_and_decode(
      R"(["microphone","translate",true,-6.5,null,null,"de"])", decode_start);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(decoded->mode, Mode::translate);
  EXPECT_EQ(decoded->playback_volume_db, -6.5f);
  EXPECT_FALSE(decoded->input_device_id);
  EXPECT_EQ(decoded->target_language, "de");
}

TEST(JsonStruct, PinsTheStructureMessages) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // Several rows hold more than one mistake and pin which is reported. With only playbackVolumeDb
  // given, the first missing field in shape order, channel, is named. A wrong value comes before
  // missing fields, and a wrong element before a wrong length, as in ["microphone",1]. A repeated
  // key is a duplicate even if both values are null. An array of 6 is told what was expected,
  // while one of 8 is told to have fewer elements.
  const Case cases[] = {
      {R"({"channel":"system","mode":"transcribe","playbackEnabled":false,"playbackVolumeDb":0,"sampleRate":1})",
       "unknown field `sampleRate`, expected one of `channel`, `mode`, `playbackEnabled`, "
       "`playbackVolumeDb`, "
       "`inputDeviceId`, `outputDeviceId`, `targetLanguage`"},
      {R"({"channel":"system","channel":"system"})", "duplicate field `channel`"},
      {R"({"channel":"system","targetLanguage":null,"targetLanguage":null})",
       "duplicate field `targetLanguage`"},
      {R"({"channel":"system","mode":"transcribe"})", "missing field `playbackEnabled`"},
      {R"({"playbackVolumeDb":1})", "missing field `channel`"},
      {R"({"channel":"system","mode":"transcribe","playbackEnabled":false,"playbackVolumeDb":0,"targetLanguage":5})",
       "invalid type: integer `5`, expected a string"},
      {R"({"channel":"system","mode":"transcribe","playbackEnabled":null,"playbackVolumeDb":0})",
       "invalid type: null, expected a boolean"},
      {R"({"channel":"Microphone"})",
       "unknown variant `Microphone`, expected `microphone` or `system`"},
      // Members are taken in document order: a bad value before an unknown key decides.
      {R"({"mode":5,"bogus":1})", "invalid type: integer `5`, expected string or map"},
      {R"({"bogus":1,"mode":5})",
       "unknown field `bogus`, expected one of `channel`, `mode`, `playbackEnabled`, "
       "`playbackVolumeDb`, "
       "`inputDeviceId`, `outputDeviceId`, `targetLanguage`"},
      {R"(["microphone","translate",true,-6.5,null,null])",
       "invalid length 6, expected struct RealtimeStartRequest with 7 elements"},
      {"[]", "invalid length 0, expected struct RealtimeStartRequest with 7 elements"},
      {R"(["microphone","translate",true,-6.5,null,null,"de",1])",
       "invalid length 8, expected fewer elements in array"},
      {R"(["microphone",1])", "invalid type: integer `1`, expected string or map"},
      {R"("microphone")",
       R"(invalid type: string "microphone", expected struct RealtimeStartRequest)"},
      {"null", "invalid type: null, expected struct RealtimeStartRequest"},
      {"2.5", "invalid type: floating point `2.5`, expected struct RealtimeStartRequest"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure(c.text, decode_start), c.message) << c.text;
}

TEST(JsonStruct, NamesOneOrTwoFieldsAndTheAbsenceOfFields) {
  struct One {
    std::string a;
  };
  struct Two {
    std::string a;
    std::string b;
  };
  struct None {};
  constexpr std::array<std::string_view, 1> ONE{"a"};
  constexpr std::array<std::string_view, 2> TWO{"a", "b"};
  const auto one = [&](const json::Value& v) {
    // The shape can be built in the call itself. Its name list must have as many entries as there
    // are field helpers after it, one here and two below.
    return json::decode_struct<One>(v, {"struct One", "struct One with 1 element", ONE},
                                    json::required_field(&One::a, json::decode_string));
  };
  const auto two = [&](const json::Value& v) {
    return json::decode_struct<Two>(v, {"struct Two", "struct Two with 2 elements", TWO},
                                    json::required_field(&Two::a, json::decode_string),
                                    json::required_field(&Two::b, json::decode_string));
  };
  // No names and no field helpers: the only object this accepts is an empty one.
  const auto none = [](const json::Value& v) {
    return json::decode_struct<None>(v, {"struct None", "", {}});
  };
  // The wording follows the number of fields, as it does for variants, but speaks of fields when
  // there are none.
  EXPECT_EQ(failure(R"({"x":1})", one), "unknown field `x`, expected `a`");
  EXPECT_EQ(failure(R"({"x":1})", two), "unknown field `x`, expected `a` or `b`");
  EXPECT_EQ(failure(R"({"x":1})", none), "unknown field `x`, there are no fields");
  EXPECT_EQ(failure("{}", none), "<ok>");
  // A shape without an array form refuses arrays as a wrong kind.
  EXPECT_EQ(failure("[]", none), "invalid type: sequence, expected struct None");
}

// An answer record that ignores unknown keys and defaults an absent list, but not a null one.
struct Methods {
  // The starting values matter: a list whose key is absent keeps its empty default, while allowed
  // must be given.
  bool allowed = false;
  std::vector<std::string> domains;
  // Pairs in a vector keep the document's order and repeated keys.
  std::vector<std::pair<std::string, std::string>> client_ids;
};

json::Result<Methods> decode_methods(const json::Value& value) {
  // Static storage lets the constexpr SHAPE refer to this list, which an ordinary local array
  // would not allow.
  static constexpr std::array<std::string_view, 3> FIELDS{"allowed", "domains", "client_ids"};
  static constexpr json::StructShape SHAPE{"struct MethodsResponse",
                                           "struct MethodsResponse with 3 elements", FIELDS,
                                           json::UnknownFields::ignore};
  // A defaulted field differs from an optional one in how it treats null: only an absent key gives
  // the default, and null goes to the list decoder, which refuses it.
  return json::decode_struct<Methods>(
      value, SHAPE, json::required_field(&Methods::allowed, json::decode_bool),
      json::defaulted_field(&Methods::domains, json::array_of(json::decode_string)),
      json::defaulted_field(&Methods::client_ids, json::entries_of(json::decode_string)));
}

TEST(JsonStruct, IgnoresUnknownKeysWhenTheShapeSaysSo) {
  // "extra" appears twice with different kinds of value, so neither the duplicate check nor a
  // decoder may look at ignored keys.
  const auto decoded =
      json::parse_and_decode(R"({"extra":[1,{}],"allowed":true,"extra":null})", decode_methods);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_TRUE(decoded->allowed);
  EXPECT_TRUE(decoded->domains.empty());
  EXPECT_TRUE(decoded->client_ids.empty());

  EXPECT_EQ(failure(R"({"allowed":true,"domains":null})", decode_methods),
            "invalid type: null, expected a sequence");
  // Ignoring unknown keys does not relax the rule for known ones: a repeat is still an error, even
  // with equal values.
  EXPECT_EQ(failure(R"({"allowed":true,"allowed":true})", decode_methods),
            "duplicate field `allowed`");
  // The failure of a single entry fails the whole record, and the message does not name the key.
  EXPECT_EQ(failure(R"({"allowed":true,"client_ids":{"google":1}})", decode_methods),
            "invalid type: integer `1`, expected a string");
}

TEST(JsonArguments, TellsAbsentFromPresent) {
  const json::Value args = parsed(R"({"channel":"system","enabled":null,"channel":"microphone"})");
  // With a repeated argument the last one wins, unlike in struct decoding, where a repeat is an
  // error.
  EXPECT_EQ(*json::find_argument(args, "channel")->if_string(), "microphone");
  // An explicit null gives a pointer to a null value; nullptr is kept for an argument that is not
  // there.
  ASSERT_NE(json::find_argument(args, "enabled"), nullptr);
  EXPECT_TRUE(json::find_argument(args, "enabled")->is_null());
  EXPECT_EQ(json::find_argument(args, "Channel"), nullptr);
  // Arguments that are not an object hold no names, so the lookup finds nothing instead of
  // failing, even if an array contains the same text.
  EXPECT_EQ(json::find_argument(parsed("[\"channel\"]"), "channel"), nullptr);
  EXPECT_EQ(json::find_argument(parsed("null"), "channel"), nullptr);
}

TEST(JsonConvert, BuildsTheSameBoostValueWithTheLastOfDuplicateKeys) {
  const boost::json::value value =
      json::to_boost_value(parsed(R"({"a":[1,-2,2.5,"s",null,true],"b":{},"a":0})"));
  const boost::json::object& object = value.as_object();
  // Three members become two: the later "a" replaces the array with 0, where the reader's own tree
  // would keep both.
  ASSERT_EQ(object.size(), 2u);
  EXPECT_EQ(object.at("a").as_uint64(), 0u);
  EXPECT_TRUE(object.at("b").as_object().empty());

  // The same array is converted again on its own, because the duplicate key above discarded it.
  // The number kinds must carry over: 1 stays unsigned, -2 signed and 2.5 a double.
  const boost::json::value array = json::to_boost_value(parsed(R"([1,-2,2.5,"s",null,true])"));
  EXPECT_EQ(array.as_array().at(0).as_uint64(), 1u);
  EXPECT_EQ(array.as_array().at(1).as_int64(), -2);
  EXPECT_EQ(array.as_array().at(2).as_double(), 2.5);
  EXPECT_EQ(array.as_array().at(3).as_string(), "s");
  EXPECT_TRUE(array.as_array().at(4).is_null());
  EXPECT_TRUE(array.as_array().at(5).as_bool());
}

}  // namespace
