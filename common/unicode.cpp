// UTF-8 decoding after the well-formed byte sequences of the Unicode standard (table 3-7), with
// maximal-subpart replacement, and the white-space and control-character helpers built on it.
#include <parlune/common/unicode.hpp>

namespace parlune::text {

namespace {

// Decodes text one character at a time and builds checks, trimming and counting on that walk.
// decode_utf8_at reports a length of at least 1 even for ill-formed bytes, so for_each_char always
// moves forward and ends. Ill-formed input is marked by the valid flag, not by the scalar, which
// keeps it apart from a replacement character really present in the text. truncate_chars has its
// own loop because it must stop early.
bool in(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

// Calls `visit(offset, decoded)` for every character of `text`, in order.
template <class Visit>
void for_each_char(std::string_view text, Visit visit) {
  for (std::size_t offset = 0; offset < text.size();) {
    const DecodedChar c = decode_utf8_at(text, offset);
    visit(offset, c);
    offset += c.length;
  }
}

bool is_white(const DecodedChar& c) { return c.valid && is_white_space(c.scalar); }

}  // namespace

// The offset must be below text.size(), as the lead byte is read unchecked. The lead fixes the
// length and the first payload bits, and each continuation byte adds six more: C3 A9 gives 0x03,
// then 0x03 << 6 | 0x29 = U+00E9.
DecodedChar decode_utf8_at(std::string_view text, std::size_t offset) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[offset + i]); };
  const unsigned char lead = at(0);
  if (lead < 0x80) return {lead, 1, true};

  std::size_t length = 0;
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  char32_t scalar = 0;
  if (in(lead, 0xC2, 0xDF)) {
    length = 2;
    scalar = lead & 0x1F;
  } else if (in(lead, 0xE0, 0xEF)) {
    length = 3;
    scalar = lead & 0x0F;
    // A smaller second byte after E0 would spell a scalar below U+0800, which has a shorter form;
    // the F0 bound does the same for scalars below U+10000.
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;  // no surrogates
  } else if (in(lead, 0xF0, 0xF4)) {
    length = 4;
    scalar = lead & 0x07;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;  // nothing above U+10FFFF
  } else {
    // Stray continuation bytes, C0, C1 and F5 to FF cannot start a character, so each is consumed
    // alone.
    return {REPLACEMENT_CHARACTER, 1, false};
  }

  for (std::size_t i = 1; i < length; ++i) {
    const bool fits = offset + i < text.size() &&
                      (i == 1 ? in(at(i), second_low, second_high) : in(at(i), 0x80, 0xBF));
    // The length i covers only the bytes that fitted, so the offending byte is decoded next as a
    // lead: E2 82 41 gives one invalid character of length 2, then "A".
    if (!fits) return {REPLACEMENT_CHARACTER, i, false};
    scalar = (scalar << 6) | (at(i) & 0x3F);
  }
  return {scalar, length, true};
}

bool is_valid_utf8(std::string_view text) {
  bool valid = true;
  for_each_char(text, [&](std::size_t, const DecodedChar& c) { valid = valid && c.valid; });
  return valid;
}

std::string to_utf8_lossy(std::string_view text) {
  std::string out;
  // Only a first guess: a replacement can take more bytes than the ill-formed ones it stands for.
  out.reserve(text.size());
  for_each_char(text, [&](std::size_t offset, const DecodedChar& c) {
    if (c.valid) {
      out.append(text.substr(offset, c.length));
    } else {
      append_utf8(out, REPLACEMENT_CHARACTER);
    }
  });
  return out;
}

// Does no range check, so the caller must pass a valid scalar. U+20AC takes the three-byte branch
// and gives E2 82 AC.
void append_utf8(std::string& out, char32_t scalar) {
  if (scalar < 0x80) {
    out += static_cast<char>(scalar);
  } else if (scalar < 0x800) {
    out += static_cast<char>(0xC0 | (scalar >> 6));
    out += static_cast<char>(0x80 | (scalar & 0x3F));
  } else if (scalar < 0x10000) {
    out += static_cast<char>(0xE0 | (scalar >> 12));
    out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (scalar & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (scalar >> 18));
    out += static_cast<char>(0x80 | ((scalar >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (scalar & 0x3F));
  }
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Ill-formed bytes are not counted as controls; is_valid_utf8 is the check that finds them.
bool has_control(std::string_view text, std::u32string_view allowed) {
  bool found = false;
  for_each_char(text, [&](std::size_t, const DecodedChar& c) {
    found = found || (c.valid && is_control(c.scalar) &&
                      allowed.find(c.scalar) == std::u32string_view::npos);
  });
  return found;
}

std::string_view trim_white_space(std::string_view text) {
  // These start values mean that nothing has been kept yet. If the text is empty or all white,
  // begin never falls below end and the result is empty.
  std::size_t begin = text.size();
  std::size_t end = 0;
  for_each_char(text, [&](std::size_t offset, const DecodedChar& c) {
    if (is_white(c)) return;
    if (begin == text.size()) begin = offset;
    end = offset + c.length;
  });
  return begin < end ? text.substr(begin, end - begin) : std::string_view{};
}

// Cuts only between characters, counting an ill-formed sequence as one. The result is a view into
// the caller's text.
std::string_view truncate_chars(std::string_view text, std::size_t max_chars) {
  std::size_t offset = 0;
  for (std::size_t count = 0; count < max_chars && offset < text.size(); ++count) {
    offset += decode_utf8_at(text, offset).length;
  }
  return text.substr(0, offset);
}

std::string collapse_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_blank = false;
  for_each_char(text, [&](std::size_t offset, const DecodedChar& c) {
    if (is_white(c)) {
      // A blank is written only once a later character follows, and none is noted while the output
      // is empty, so both ends come out trimmed: "  a \t b " becomes "a b".
      pending_blank = !out.empty();
      return;
    }
    if (pending_blank) out += ' ';
    pending_blank = false;
    out.append(text.substr(offset, c.length));
  });
  return out;
}

std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for_each_char(text, [&](std::size_t, const DecodedChar& c) {
    // Scalars above U+FFFF need a surrogate pair; an ill-formed sequence counts as one unit.
    units += c.valid && c.scalar > 0xFFFF ? 2 : 1;
  });
  return units;
}

}  // namespace parlune::text
