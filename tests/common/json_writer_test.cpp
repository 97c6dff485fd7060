// The JSON writers: number forms, string escapes, member order and sorted keys.
#include <gtest/gtest.h>

#include <boost/json/value.hpp>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <parlune/common/json_reader.hpp>
#include <parlune/common/json_writer.hpp>
#include <random>
#include <string>
#include <vector>

namespace json = parlune::json;

namespace {

// The table fixes two notations and where they switch: plain decimals from 0.00001 up to just
// below 1e16, exponent form outside that range. A whole number in plain form carries ".0", while
// exponent form leaves it out, as in 1e16. Infinities and NaN become null because JSON has no
// spelling for them.
TEST(JsonWriteNumber, WritesTheShortestRoundTripForm) {
  struct Case {
    double number;
    std::string_view text;
  };
  // Rows sit on both sides of each switch: 1234567890123456.0 is still plain and 1e16 is not,
  // 0.00001 is plain and 0.000001 is not. The sum 0.1 + 0.2 needs 17 digits because it is a
  // different double from 0.3.
  const Case cases[] = {
      {0.35, "0.35"},
      {1.0, "1.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-6.5, "-6.5"},
      {123.456, "123.456"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e15, "1000000000000000.0"},
      {1234567890123456.0, "1234567890123456.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {1e21, "1e21"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {-1e-300, "-1e-300"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  // Comparing text rather than values matters for zero: 0.0 == -0.0 holds, so a lost sign would
  // pass a numeric check.
  for (const Case& c : cases) EXPECT_EQ(json::write_number(c.number), c.text) << c.text;
}

// A plain cast of 0.1f to double gives 0.10000000149011612, which the shortest-form writer would
// spell out in full. from_f32 has to yield the double nearest the float's own shortest decimal
// instead, as the last check states directly.
TEST(JsonWriteNumber, WidensFloatsToTheirShortestDecimalForm) {
  EXPECT_EQ(json::write_number(json::from_f32(0.1f)), "0.1");
  EXPECT_EQ(json::write_number(json::from_f32(0.35f)), "0.35");
  EXPECT_EQ(json::write_number(json::from_f32(-24.0f)), "-24.0");
  EXPECT_EQ(json::write_number(json::from_f32(std::numeric_limits<float>::max())), "3.4028235e38");
  EXPECT_EQ(json::from_f32(0.1f) == 0.1, true);
}

// The significant digits of a number's text, without sign, point, leading or trailing zeros.
std::string significant_digits(std::string_view text) {
  std::string digits;
  // Cutting at the exponent keeps its digits out of the result; without one, find_first_of returns
  // npos and the whole text is read. "2423266200000.0" and "2.4232662e+12" both reduce to
  // "24232662".
  for (char c : text.substr(0, text.find_first_of("eE"))) {
    if (c >= '0' && c <= '9') digits += c;
  }
  digits.erase(0, digits.find_first_not_of('0'));
  // For a text of zeros the string is already empty here; npos + 1 wraps to 0, so erasing from
  // there is still valid.
  digits.erase(digits.find_last_not_of('0') + 1);
  return digits;
}

// From 2^24 upwards not every integer is a float, so an exact value can show more digits than the
// float needs. Around 2.4e12 neighbouring floats are 262144 apart, and 2423266200000 is only the
// shortest decimal that picks out the stored one.
TEST(JsonWriteNumber, WidensLargeFloatsToTheirShortestDecimalFormToo) {
  EXPECT_EQ(json::write_number(json::from_f32(2.4232662e12f)), "2423266200000.0");
  EXPECT_EQ(json::write_number(json::from_f32(16777216.0f)), "16777216.0");
  EXPECT_EQ(json::write_number(json::from_f32(1e15f)), "1000000000000000.0");
  EXPECT_EQ(json::write_number(json::from_f32(1e16f)), "1e16");

  // These values straddle 2^24 = 16777216 and 2^25, where the gap between neighbouring floats
  // grows from 1 to 2 and then to 4.
  std::vector<float> floats = {16777215.0f, 16777216.0f, 16777218.0f, 16777220.0f, 33554436.0f};
  for (float power = 1e8f; power < 1e38f; power *= 10.0f) floats.push_back(power);
  // The fixed seed repeats the same generator output on each run, though standard libraries may
  // map it to different floats.
  std::mt19937 random(20261216);
  // Exponents up to 127 keep exp2 finite, since the largest float lies just under 2^128.
  std::uniform_real_distribution<float> exponent(24.0f, 127.0f);
  for (int i = 0; i < 200; ++i) floats.push_back(std::exp2(exponent(random)));
  for (float number : floats) {
    char shortest[32];
    // Without a precision argument to_chars gives the shortest digits that read back as the same
    // float. It writes no terminator, so the end pointer has to bound the view below.
    const auto end =
        std::to_chars(shortest, shortest + sizeof shortest, number, std::chars_format::scientific)
            .ptr;
    const std::string written = json::write_number(json::from_f32(number));
    // Only digits are compared because the layouts differ; a wrong magnitude would slip through
    // here and is caught by the strtof check that follows.
    EXPECT_EQ(significant_digits(written), significant_digits(std::string_view(shortest, end)))
        << written;
    EXPECT_EQ(std::strtof(written.c_str(), nullptr), number) << written;
  }
}

TEST(JsonWrite, WritesCompactTextInInsertionOrder) {
  // The largest 64-bit unsigned value shows that integers do not pass through double, which would
  // lose its last digits. The empty object and array are spelled as types because bare braces
  // would not tell them apart.
  const boost::json::value value = {
      {"channel", "microphone"},
      {"kind", "level"},
      {"level", 0.5},
      {"n", {1, -2, std::uint64_t{18446744073709551615u}, nullptr, true, false}},
      {"empty", boost::json::object{}},
      {"list", boost::json::array{}},
  };
  EXPECT_EQ(
      json::write(value),
      R"({"channel":"microphone","kind":"level","level":0.5,"n":[1,-2,18446744073709551615,null,true,false],)"
      R"("empty":{},"list":[]})");
  // A double keeps its ".0" even when whole, unlike the integers 1 and -2 above, so the number's
  // kind survives in the text.
  EXPECT_EQ(json::write(boost::json::value(2.0)), "2.0");
  EXPECT_EQ(json::write(boost::json::value(std::numeric_limits<double>::quiet_NaN())), "null");
}

TEST(JsonWrite, EscapesStringsMinimally) {
  // The zero byte is appended as a counted string because a literal converted to std::string stops
  // at its first zero. Only the quote, the backslash and characters below 0x20 are escaped; the
  // slash, DEL, U+2028 and "<" pass through as they are.
  const std::string raw = std::string("q\" b\\ / \b\f\n\r\t \x01\x1f\x7f") + std::string(1, '\0') +
                          "é€😀 \xE2\x80\xA8 <";
  EXPECT_EQ(json::write(boost::json::value(raw)),
            "\"q\\\" b\\\\ / \\b\\f\\n\\r\\t \\u0001\\u001f\x7f\\u0000é€😀 \xE2\x80\xA8 <\"");
}

TEST(JsonWrite, RoundTripsThroughTheReader) {
  // Key "b" stands before "a", so a reader or conversion that sorted members would change the
  // text. The integers must also come back without ".0".
  const std::string text = R"({"b":[1,-2,0.1,1e-7,"é\"\\\n"],"a":{"z":null,"y":true}})";
  const auto parsed = json::parse(text);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(json::write(json::to_boost_value(*parsed)),
            R"({"b":[1,-2,0.1,1e-7,"é\"\\\n"],"a":{"z":null,"y":true}})");
}

TEST(JsonWriteSorted, SortsKeysByBytesAtEveryDepth) {
  // Byte order puts "B" (0x42) before "a" (0x61) and "z" (0x7A), and "é" last because its UTF-8
  // form starts with 0xC3. The object inside "list" checks that sorting also reaches through
  // arrays.
  const boost::json::value value = {
      {"type", "input_audio_buffer.append"},
      {"audio", "AAA="},
      {"nested", {{"é", 1}, {"z", 2}, {"B", 3}, {"a", {{"y", 1}, {"x", 2}}}}},
      {"list", boost::json::array{boost::json::object{{"b", 1}, {"a", 2}}}},
  };
  EXPECT_EQ(
      json::write_sorted(value),
      R"({"audio":"AAA=","list":[{"a":2,"b":1}],"nested":{"B":3,"a":{"x":2,"y":1},"z":2,"é":1},)"
      R"("type":"input_audio_buffer.append"})");
  // The unsorted writer keeps insertion order for the same value.
  EXPECT_EQ(json::write(value).substr(0, 7), R"({"type")");
}

}  // namespace
