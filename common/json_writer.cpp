// Compact JSON serialisation of Boost.JSON values with our own number and string forms.
#include <algorithm>
#include <boost/json/value.hpp>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <parlune/common/json_writer.hpp>
#include <vector>

namespace parlune::json {

namespace {

// Appends to `out` in one pass over the bytes. Bytes from 0x80 up are copied unchanged, which
// keeps multi-byte UTF-8 sequences intact.
void write_string(std::string& out, std::string_view s) {
  static constexpr char HEX[] = "0123456789abcdef";
  out += '"';
  for (const char ch : s) {
    // char may be signed, in which case a byte such as 0xC3 would be negative and pass the test
    // for control characters below.
    const auto byte = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += HEX[byte >> 4];
          out += HEX[byte & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

// Appends to one shared string instead of returning pieces, and hands `sorted` down so that nested
// objects follow the same order. It recurses once per level of nesting.
void write_value(std::string& out, const boost::json::value& value, bool sorted) {
  switch (value.kind()) {
    case boost::json::kind::null:
      out += "null";
      break;
    case boost::json::kind::bool_:
      out += value.get_bool() ? "true" : "false";
      break;
    case boost::json::kind::int64:
      out += std::to_string(value.get_int64());
      break;
    case boost::json::kind::uint64:
      out += std::to_string(value.get_uint64());
      break;
    case boost::json::kind::double_:
      out += write_number(value.get_double());
      break;
    case boost::json::kind::string:
      write_string(out, value.get_string());
      break;
    case boost::json::kind::array: {
      out += '[';
      bool first = true;
      for (const boost::json::value& element : value.get_array()) {
        if (!first) out += ',';
        first = false;
        write_value(out, element, sorted);
      }
      out += ']';
      break;
    }
    case boost::json::kind::object: {
      const boost::json::object& object = value.get_object();
      // Pointers are sorted in place of the members, so nothing is copied and the const object
      // keeps its own order.
      std::vector<const boost::json::key_value_pair*> members;
      members.reserve(object.size());
      for (const auto& member : object) members.push_back(&member);
      if (sorted) {
        // string_view ordering compares as unsigned bytes, which is UTF-8 code point order.
        std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) {
          return std::string_view(a->key()) < std::string_view(b->key());
        });
      }
      out += '{';
      bool first = true;
      for (const auto* member : members) {
        if (!first) out += ',';
        first = false;
        write_string(out, member->key());
        out += ':';
        write_value(out, member->value(), sorted);
      }
      out += '}';
      break;
    }
  }
}

}  // namespace

std::string write(const boost::json::value& value) {
  std::string out;
  write_value(out, value, false);
  return out;
}

std::string write_sorted(const boost::json::value& value) {
  std::string out;
  write_value(out, value, true);
  return out;
}

std::string write_number(double number) {
  // JSON has no notation for infinities or NaN.
  if (!std::isfinite(number)) return "null";
  // signbit also recognises minus zero, which becomes "-0.0". The digits below are then taken from
  // the absolute value.
  std::string out = std::signbit(number) ? "-" : "";
  if (number == 0) return out + "0.0";

  // The shortest round-trip digits and the decimal exponent, from "d.ddde±x".
  char buffer[32];
  // Without a precision, to_chars gives the fewest digits that read back as the same double. At
  // most 17 digits, a point and an exponent such as e-308 fit the buffer easily.
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(number),
                                 std::chars_format::scientific)
                       .ptr;
  const std::string_view scientific(buffer, static_cast<std::size_t>(end - buffer));
  const std::size_t e_at = scientific.find('e');
  std::string digits(scientific.substr(0, e_at));
  // Leaves the bare digits: 0.35 arrives as "3.5e-01" and gives "35" with exponent -1.
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  // The buffer is not NUL-terminated: read the exponent from the view, never past its end.
  int exponent = 0;
  const char* exponent_at = scientific.data() + e_at + 1;
  // from_chars does not accept a leading plus sign and would leave the exponent at 0.
  if (*exponent_at == '+') ++exponent_at;
  std::from_chars(exponent_at, end, exponent);

  const int length = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits.digits x 10^point == 0.digits x 10^point
  // Whole numbers, filled up with zeros. 1e15 has one digit and point 16, so 15 zeros follow; 1e16
  // has point 17 and takes the exponent form.
  if (point >= length && point <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(point - length), '0');
    out += ".0";
  } else if (point > 0 && point <= 16) {
    // The point falls between the digits: 12.5 has digits "125" and point 2.
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    // 0.00012 has digits "12" and point -3, so three zeros come first. 1e-5, with point -4, is
    // still written plainly as 0.00001, while 1e-6 takes the exponent form.
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    // One digit before the point and no bare point after a single digit. The exponent carries no
    // plus sign or padding: "1.5e-7", "1e21".
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(exponent);
  }
  return out;
}

double from_f32(float number) {
  char buffer[32];
  // Scientific form: the plain one writes a large whole float's exact digits, not its shortest.
  const auto end =
      std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific).ptr;
  // Starts from the plain conversion, which stays in place if from_chars cannot store a result.
  double widened = number;
  // Reads the float's short decimal text as a double: 0.1f is written as "1e-01", and the double
  // nearest to that is 0.1.
  std::from_chars(buffer, end, widened);
  return widened;
}

}  // namespace parlune::json
