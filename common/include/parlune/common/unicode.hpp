// UTF-8 helpers for texts that cross a boundary: validation, lossy repair, the Unicode
// White_Space set (trim, collapse), control characters, truncation and UTF-16 length.
// Invalid bytes never stop a helper: each maximal invalid subsequence counts as one character
// that is neither white space nor a control character, and is kept as it is unless repaired.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace parlune::text {

inline constexpr char32_t REPLACEMENT_CHARACTER = U'\uFFFD';

struct DecodedChar {
  char32_t scalar;     // REPLACEMENT_CHARACTER when !valid
  std::size_t length;  // bytes taken, at least 1
  bool valid;
};

// The character starting at byte `offset` (< text.size()).
DecodedChar decode_utf8_at(std::string_view text, std::size_t offset);

bool is_valid_utf8(std::string_view text);

// Every maximal invalid subsequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view text);

// Appends the UTF-8 form of a scalar value.
void append_utf8(std::string& out, char32_t scalar);

// The Unicode White_Space property: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t c);

// U+0000..U+001F and U+007F..U+009F.
bool is_control(char32_t c);

// True when the text holds a control character that is not among `allowed`.
bool has_control(std::string_view text, std::u32string_view allowed = {});

// The text without leading and trailing white space.
std::string_view trim_white_space(std::string_view text);

// The first `max_chars` characters (scalar values, not bytes), cut on a character boundary.
std::string_view truncate_chars(std::string_view text, std::size_t max_chars);

// Every run of white space becomes one blank and white space at both ends disappears;
// a text of white space only becomes empty.
std::string collapse_white_space(std::string_view text);

// Number of UTF-16 code units the text takes (two for a character above U+FFFF).
std::size_t utf16_length(std::string_view text);

}  // namespace parlune::text
