// UTF-8 decoding, repair, white space, control characters, truncation and UTF-16 length.
#include <gtest/gtest.h>

#include <parlune/common/unicode.hpp>

namespace text = parlune::text;

namespace {

TEST(Utf8, DecodesWellFormedSequencesAndMaximalInvalidSubparts) {
  struct Case {
    std::string_view bytes;
    char32_t scalar;
    std::size_t length;
    bool valid;
  };
  // For invalid input, length says how many bytes one replacement covers. E2 82 could begin a
  // character, so both bytes go together; E0 80 cannot, since E0 needs A0 to BF next, so only E0
  // is consumed. The genuine U+FFFD row is valid, which is why callers must look at valid and not
  // at the scalar.
  const Case cases[] = {
      {"A", U'A', 1, true},
      {"\xC2\x80", U'\u0080', 2, true},
      {"\xDF\xBF", U'\u07FF', 2, true},
      {"\xE0\xA0\x80", U'\u0800', 3, true},
      {"\xED\x9F\xBF", U'\uD7FF', 3, true},
      {"\xEF\xBF\xBD", U'\uFFFD', 3, true},
      {"\xF0\x90\x80\x80", U'\U00010000', 4, true},
      {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4, true},
      {"\x80", text::REPLACEMENT_CHARACTER, 1, false},
      {"\xC0\xAF", text::REPLACEMENT_CHARACTER, 1, false},  // overlong lead
      {"\xC1\xBF", text::REPLACEMENT_CHARACTER, 1, false},
      {"\xE0\x80\x80", text::REPLACEMENT_CHARACTER, 1, false},      // overlong
      {"\xED\xA0\x80", text::REPLACEMENT_CHARACTER, 1, false},      // surrogate
      {"\xF4\x90\x80\x80", text::REPLACEMENT_CHARACTER, 1, false},  // above U+10FFFF
      {"\xF5\x80", text::REPLACEMENT_CHARACTER, 1, false},
      {"\xE2\x82", text::REPLACEMENT_CHARACTER, 2, false},  // cut short
      {"\xE2\x82x", text::REPLACEMENT_CHARACTER, 2, false},
      {"\xF0\x9F\x98", text::REPLACEMENT_CHARACTER, 3, false},
      {"\xC3", text::REPLACEMENT_CHARACTER, 1, false},
  };
  for (const Case& c : cases) {
    const text::DecodedChar d = text::decode_utf8_at(c.bytes, 0);
    // PrintToString makes a failing row readable even when its bytes are not valid UTF-8.
    EXPECT_EQ(d.scalar, c.scalar) << testing::PrintToString(c.bytes);
    EXPECT_EQ(d.length, c.length) << testing::PrintToString(c.bytes);
    EXPECT_EQ(d.valid, c.valid) << testing::PrintToString(c.bytes);
  }
}

TEST(Utf8, ValidatesAndRepairsWholeTexts) {
  EXPECT_TRUE(text::is_valid_utf8(""));
  EXPECT_TRUE(text::is_valid_utf8("plain é € 😀"));
  EXPECT_FALSE(text::is_valid_utf8("ok\xFF"));
  EXPECT_FALSE(text::is_valid_utf8("\xED\xA0\x80"));
  // F0 9F 98 is one cut-off character and gives one replacement, the two stray 80 bytes give two,
  // and E0 80 gives two because 80 cannot follow E0. The literal is split since "\x98b" would be
  // read as a single longer hex escape.
  EXPECT_EQ(text::to_utf8_lossy("a\xF0\x9F\x98"
                                "b\x80\x80"
                                "c\xE0\x80"
                                "d"),
            "a\uFFFDb\uFFFD\uFFFDc\uFFFD\uFFFDd");
  EXPECT_EQ(text::to_utf8_lossy("é€😀"), "é€😀");

  std::string out;
  // The four scalars take 1, 2, 3 and 4 bytes, so each UTF-8 length is written once, and each call
  // adds to what out already holds.
  for (char32_t c : {U'A', U'\u00E9', U'\u20AC', U'\U0001F600'}) text::append_utf8(out, c);
  EXPECT_EQ(out, "Aé€😀");
}

TEST(WhiteSpace, FollowsTheUnicodeWhiteSpaceSet) {
  const char32_t white[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,  0x1680,
                            0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t c : white)
    EXPECT_TRUE(text::is_white_space(c)) << std::hex << static_cast<std::uint32_t>(c);
  // Most of these values border the accepted ones, such as 0x08 and 0x0E around 0x09 to 0x0D.
  // U+200B, U+2060 and U+FEFF are invisible, yet do not have the White_Space property.
  const char32_t not_white[] = {0x08,   0x0E,   0x1F,   0x21,   0x84,   0x86,
                                0x180E, 0x200B, 0x200C, 0x2060, 0xFEFF, 0x3001};
  for (char32_t c : not_white)
    EXPECT_FALSE(text::is_white_space(c)) << std::hex << static_cast<std::uint32_t>(c);
}

TEST(WhiteSpace, TrimsBothEndsOverMultiByteWhiteSpace) {
  struct Case {
    std::string_view input;
    std::string_view trimmed;
  };
  // Trimming from the end has to step over whole characters: U+2003 takes three bytes and U+0085
  // two. Inner blanks stay, text made only of white space becomes empty, and an invalid byte
  // counts as content.
  const Case cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"\u3000\u00A0key\u2003\u0085", "key"},
      {"  a b  ", "a b"},
      {"\u202Fé\u205F", "é"},
      {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero-width space is not white space
      {" \xFF ", "\xFF"},
  };
  for (const Case& c : cases) EXPECT_EQ(text::trim_white_space(c.input), c.trimmed) << c.input;
}

TEST(WhiteSpace, CollapsesRunsIntoOneBlank) {
  struct Case {
    std::string_view input;
    std::string_view collapsed;
  };
  // A run may mix different white space, so "\r\n" plus two blanks becomes one blank. Runs at
  // either end vanish instead of leaving a blank.
  const Case cases[] = {
      {"  first\r\n  second\tthird  ", "first second third"},
      {"", ""},
      {" \t \u3000 ", ""},
      {"a\u00A0\u2028\u3000b", "a b"},
      {"one", "one"},
      {"é  €\n😀", "é € 😀"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(text::collapse_white_space(c.input), c.collapsed) << c.input;
}

TEST(Truncate, KeepsTheFirstScalarValuesOnBoundaries) {
  std::string accents;
  for (int i = 0; i < 400; ++i) accents += "é";
  const std::string_view cut = text::truncate_chars(accents, 320);
  // Each "é" takes two bytes, so 320 characters make 640 bytes; a limit counted in bytes would
  // give 320.
  EXPECT_EQ(cut.size(), 640u);
  EXPECT_TRUE(text::is_valid_utf8(cut));

  EXPECT_EQ(text::truncate_chars("a€😀b", 3), "a€😀");
  EXPECT_EQ(text::truncate_chars("a€😀b", 2), "a€");
  // A limit beyond the text's length returns the whole text.
  EXPECT_EQ(text::truncate_chars("a€😀b", 10), "a€😀b");
  EXPECT_EQ(text::truncate_chars("abc", 0), "");
  // Each invalid byte counts as one character and is kept unchanged, not replaced.
  EXPECT_EQ(text::truncate_chars("\xFF\xFFz", 2), "\xFF\xFF");
}

TEST(Control, RecognisesC0DeleteAndC1) {
  // The values touch the edges of both control ranges, 0x00 to 0x1F and 0x7F to 0x9F; 0x20, 0x7E
  // and 0xA0 below lie just outside. U+2028 breaks lines but is not a control character.
  for (char32_t c : {0x00, 0x09, 0x1F, 0x7F, 0x80, 0x85, 0x9F})
    EXPECT_TRUE(text::is_control(c)) << std::hex << static_cast<std::uint32_t>(c);
  for (char32_t c : {0x20, 0x7E, 0xA0, 0x2028})
    EXPECT_FALSE(text::is_control(c)) << std::hex << static_cast<std::uint32_t>(c);

  EXPECT_FALSE(text::has_control("plain text é"));
  EXPECT_TRUE(text::has_control("tab\there"));
  // The second argument lists controls to tolerate. U+0085 is not in the list, so the next check
  // still finds it.
  EXPECT_FALSE(text::has_control("tab\there\r\n", U"\t\r\n"));
  EXPECT_TRUE(text::has_control("next line \u0085", U"\t\r\n"));
  // The explicit length keeps the zero byte in the view; built from the bare literal, it would end
  // after "nul".
  EXPECT_TRUE(text::has_control(std::string_view("nul\0", 4)));
  EXPECT_FALSE(text::has_control("\xC2"));  // an invalid byte is not the control character U+0080..
}

TEST(Utf16Length, CountsSurrogatePairsAsTwo) {
  EXPECT_EQ(text::utf16_length(""), 0u);
  EXPECT_EQ(text::utf16_length("abc"), 3u);
  EXPECT_EQ(text::utf16_length("é€"), 2u);
  EXPECT_EQ(text::utf16_length("😀"), 2u);
  // One unit for "a" and a surrogate pair for each of the other two gives 1 + 2 + 2 = 5.
  EXPECT_EQ(text::utf16_length("a😀\U0010FFFF"), 5u);
  // The cut-off sequence counts as a single replacement character, which takes one unit, and not
  // as three bytes.
  EXPECT_EQ(text::utf16_length("\xF0\x9F\x98"), 1u);
}

}  // namespace
