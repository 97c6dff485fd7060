// The strict JSON parser (Boost.JSON's SAX parser feeding a tree that keeps duplicate keys), the
// decoders of primitive values, and the structure walk behind decode_struct.
#include <algorithm>
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value.hpp>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <parlune/common/json_reader.hpp>
#include <parlune/common/json_writer.hpp>
#include <parlune/common/unicode.hpp>

namespace parlune::json {

namespace {

// Receives the parser's events and assembles the tree; containers under construction sit on
// a stack, each with the key of the member it is waiting for.
class TreeBuilder {
 public:
  // basic_parser takes these four limits from its handler. Set to the largest size_t, they leave
  // the length of the input as the practical bound.
  static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();

  using error_code = boost::system::error_code;
  using string_view = boost::json::string_view;

  // Set only by on_double. parse looks at it before the error code, so that an oversized number
  // gets its own message instead of Boost's text for exponent_overflow.
  bool number_out_of_range = false;

  // Moves the tree out, so call it once, after a parse that succeeded.
  Value take_root() { return std::move(root_); }

  // A handler's true tells the parser to go on. To stop it, a handler sets the error code and
  // returns false, as on_double does.
  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }

  // The new container is not linked to its parent yet. It fills up in its own frame and is handed
  // over when its end event arrives.
  bool on_array_begin(error_code&) {
    stack_.push_back(Frame{Array{}, {}});
    return true;
  }
  bool on_array_end(std::size_t, error_code&) { return finish_container(); }
  bool on_object_begin(error_code&) {
    stack_.push_back(Frame{Object{}, {}});
    return true;
  }
  bool on_object_end(std::size_t, error_code&) { return finish_container(); }

  // The parser may deliver one string in several pieces. They gather in text_ until on_string
  // brings the last one.
  bool on_string_part(string_view s, std::size_t, error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_string(string_view s, std::size_t, error_code&) {
    text_.append(s.data(), s.size());
    // The exchange leaves text_ empty, so the next string does not start with the bytes of this
    // one.
    add(Value{std::exchange(text_, {})});
    return true;
  }
  bool on_key_part(string_view s, std::size_t, error_code&) {
    // A key can only occur inside an object, so the stack is not empty here and its top is that
    // object's frame. The key waits there while the member's value, possibly a whole nested
    // container with its own frame, is built.
    stack_.back().key.append(s.data(), s.size());
    return true;
  }
  bool on_key(string_view s, std::size_t, error_code&) {
    stack_.back().key.append(s.data(), s.size());
    return true;
  }

  // Keeps the leading digits of a number delivered in pieces, because on_double needs the complete
  // text to convert it again.
  bool on_number_part(string_view s, error_code&) {
    number_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t i, string_view, error_code&) {
    // An integer arrives fully converted, so the collected text is dropped. Left in place, it
    // would be put in front of the digits of the next double.
    number_.clear();
    // Boost reports small non-negative integers as int64. Storing them as uint64 gives a number
    // such as 5 a single representation and leaves the int64 alternative to negative ones, which
    // decode_integer relies on.
    if (i >= 0) {
      add(Value{static_cast<std::uint64_t>(i)});
    } else {
      add(Value{i});
    }
    return true;
  }
  bool on_uint64(std::uint64_t u, string_view, error_code&) {
    number_.clear();
    add(Value{u});
    return true;
  }
  bool on_double(double d, string_view s, error_code& ec) {
    // s holds only the last piece; with the earlier ones in front of it, number_ is the literal as
    // written.
    number_.append(s.data(), s.size());
    const std::string text = std::exchange(number_, {});
    // A number whose double would be infinite is refused instead of stored. The parser needs the
    // error code set along with the false, while the flag selects the message.
    if (!std::isfinite(d)) {
      number_out_of_range = true;
      ec = boost::json::error::exponent_overflow;
      return false;
    }
    // Boost's own conversion may be one unit in the last place off; from_chars is exact.
    // It reports underflow to zero as out of range, where Boost's value is kept.
    double exact = d;
    std::from_chars(text.data(), text.data() + text.size(), exact);
    add(Value{exact});
    return true;
  }
  bool on_bool(bool b, error_code&) {
    add(Value{b});
    return true;
  }
  bool on_null(error_code&) {
    add(Value{nullptr});
    return true;
  }
  // parse leaves the comment option of the parser at its default, off, so a comment in the text is
  // a syntax error. These two members exist because the parser requires them of a handler.
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

 private:
  // One open array or object. The key is used by objects only and is empty between members.
  struct Frame {
    std::variant<Array, Object> container;
    std::string key;
  };

  // Places a finished value: as the root when no container is open, else at the end of the
  // innermost open one. Scalars and completed containers both come through here.
  void add(Value value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return;
    }
    Frame& top = stack_.back();
    if (auto* array = std::get_if<Array>(&top.container)) {
      array->push_back(std::move(value));
    } else {
      // Members are appended without looking for an equal key, which is how duplicates survive for
      // walk_struct to report. Taking the key out by exchange clears it for the next member.
      std::get<Object>(top.container)
          .push_back(Member{std::exchange(top.key, {}), std::move(value)});
    }
  }

  // The frame has to leave the stack before add runs, so that the container goes to its parent and
  // not into itself. For {"a":[1]} the end of the array pops its frame, and add then finds the
  // object on top with "a" still waiting.
  bool finish_container() {
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    std::visit([this](auto& container) { add(Value{std::move(container)}); }, frame.container);
    return true;
  }

  // Innermost container last. The parser's max_depth limits how far it grows.
  std::vector<Frame> stack_;
  std::string text_;
  std::string number_;
  Value root_;
};

std::string position_of(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  const std::string_view before = text.substr(0, offset);
  const std::size_t line =
      1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t line_start = before.rfind('\n');
  // On the first line the offset needs one added. On later lines the distance from the preceding
  // newline already counts from 1.
  const std::size_t column =
      line_start == std::string_view::npos ? offset + 1 : offset - line_start;
  return "line " + std::to_string(line) + " column " + std::to_string(column);
}

// The quoted form of a string in messages: backslash escapes for quote, backslash, NUL, tab,
// CR and LF, \u{hex} for other control characters, everything else as it is.
std::string debug_quote(std::string_view s) {
  std::string out = "\"";
  for (std::size_t offset = 0; offset < s.size();) {
    // The loop condition keeps the offset inside the text, as the decoder demands, and a length of
    // at least 1 guarantees progress even on broken bytes.
    const text::DecodedChar c = text::decode_utf8_at(s, offset);
    const std::string_view bytes = s.substr(offset, c.length);
    offset += c.length;
    // An invalid sequence decodes to U+FFFD, which matches no case, so it reaches the default
    // branch and its original bytes are copied.
    switch (c.scalar) {
      case U'\0':
        out += "\\0";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      default:
        if (c.valid && text::is_control(c.scalar)) {
          char hex[8];
          const auto end =
              std::to_chars(hex, hex + sizeof hex, static_cast<std::uint32_t>(c.scalar), 16).ptr;
          out += "\\u{";
          out.append(hex, end);
          out += '}';
        } else {
          out += bytes;
        }
    }
  }
  out += '"';
  return out;
}

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names) {
  // Both callers deal with an empty list themselves, since none of the forms below suits one.
  const auto quoted = [](std::string_view name) { return "`" + std::string(name) + "`"; };
  if (names.size() == 1) return quoted(names[0]);
  if (names.size() == 2) return quoted(names[0]) + " or " + quoted(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += quoted(names[i]);
  }
  return out;
}

// Shared by the integer decoders. The range is checked before the cast, so a value is either kept
// exactly or refused; nothing wraps around.
template <class T>
Result<T> decode_integer(const Value& value, std::string_view expected) {
  if (const auto* u = std::get_if<std::uint64_t>(&value.storage())) {
    // The comparison is made in uint64, where the maximum of each supported T fits. For u8, 300
    // exceeds 255 and yields "invalid value: integer `300`, expected u8".
    if (*u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      return std::unexpected(invalid_value(value, expected));
    return static_cast<T>(*u);
  }
  if (const auto* i = std::get_if<std::int64_t>(&value.storage())) {
    if constexpr (std::is_unsigned_v<T>) {
      // The int64 alternative stands for negative integers, so an unsigned target has no room for
      // it.
      return std::unexpected(invalid_value(value, expected));
    } else {
      // Only the lower bound matters for a negative number. For i32, -2147483648 passes and
      // -2147483649 is refused.
      if (*i < static_cast<std::int64_t>(std::numeric_limits<T>::min()))
        return std::unexpected(invalid_value(value, expected));
      return static_cast<T>(*i);
    }
  }
  // Floating-point numbers end here too, even whole ones: 5.0 is not accepted as an integer.
  return std::unexpected(invalid_type(value, expected));
}

// Integers beyond 2^53 may be rounded, as a double cannot hold each of them exactly. Values that
// are not numbers give nullopt, which the callers turn into "invalid type".
std::optional<double> number_of(const Value& value) {
  switch (value.kind()) {
    case Kind::unsigned_integer:
      return static_cast<double>(std::get<std::uint64_t>(value.storage()));
    case Kind::signed_integer:
      return static_cast<double>(std::get<std::int64_t>(value.storage()));
    case Kind::floating:
      return std::get<double>(value.storage());
    default:
      return std::nullopt;
  }
}

// Rounds to the nearest float like an IEEE conversion: beyond the largest float by half a unit
// in the last place or more gives an infinity (a plain cast would be undefined there).
float to_f32(double number) {
  // Halfway between the largest float, 0x1.fffffep127, and 2^128. A tie goes to the even
  // neighbour, which is 2^128, so the limit itself already counts as infinity.
  constexpr double ROUNDS_TO_INFINITY = 0x1.ffffffp127;
  if (std::fabs(number) >= ROUNDS_TO_INFINITY)
    return std::copysign(std::numeric_limits<float>::infinity(), number);
  // Between the largest float and that midpoint the nearest float is the largest one. So
  // 3.4028235e38 gives the largest float, while 3.4028236e38 gives infinity.
  if (std::fabs(number) > std::numeric_limits<float>::max())
    return std::copysign(std::numeric_limits<float>::max(), number);
  return static_cast<float>(number);
}

}  // namespace

Result<Value> parse(std::string_view text, std::size_t max_depth) {
  boost::json::parse_options options;
  options.max_depth = max_depth;
  boost::json::basic_parser<TreeBuilder> parser(options);
  boost::system::error_code ec;
  // The false says that no more input follows, so text that ends in the middle of a value is an
  // error instead of a request for more. On failure the returned count shows how far the parser
  // got and serves as the error position.
  const std::size_t consumed = parser.write_some(false, text.data(), text.size(), ec);
  // Comes before the check of ec, which is set in this case as well and would win with Boost's
  // wording.
  if (parser.handler().number_out_of_range)
    return std::unexpected("number out of range at " + position_of(text, consumed));
  if (ec) return std::unexpected(ec.message() + " at " + position_of(text, consumed));
  // The parser stops after the first complete value; anything but white space after it is an error.
  if (consumed < text.size())
    return std::unexpected("trailing characters at " + position_of(text, consumed));
  return parser.handler().take_root();
}

// Builds a deep copy by recursion, one level per nested array or object.
boost::json::value to_boost_value(const Value& value) {
  return std::visit(
      [](const auto& v) -> boost::json::value {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          return nullptr;
        } else if constexpr (std::is_same_v<T, std::string>) {
          return boost::json::string(v);
        } else if constexpr (std::is_same_v<T, Array>) {
          boost::json::array out;
          out.reserve(v.size());
          for (const Value& element : v) out.push_back(to_boost_value(element));
          return out;
        } else if constexpr (std::is_same_v<T, Object>) {
          boost::json::object out;
          // A repeated key overwrites the value but keeps the place of its first occurrence:
          // {"a":1,"b":2,"a":3} becomes {"a":3,"b":2}.
          for (const Member& member : v)
            out.insert_or_assign(member.key, to_boost_value(member.value));
          return out;
        } else {
          // Booleans and the three number types are passed on unchanged, so a uint64 stays
          // unsigned and a double stays a double.
          return v;
        }
      },
      value.storage());
}

// The pointer refers into `arguments` and is valid only as long as that value lives unchanged. A
// key given with null yields a pointer to a null value, so callers can tell it from an absent key.
const Value* find_argument(const Value& arguments, std::string_view key) {
  const Object* object = arguments.if_object();
  if (object == nullptr) return nullptr;
  // Searching from the back makes the last duplicate the first hit, in line with to_boost_value.
  const auto found =
      std::find_if(object->rbegin(), object->rend(), [&](const Member& m) { return m.key == key; });
  return found == object->rend() ? nullptr : &found->value;
}

std::string describe_unexpected(const Value& found) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          return "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? "boolean `true`" : "boolean `false`";
        } else if constexpr (std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::int64_t>) {
          return "integer `" + std::to_string(v) + "`";
        } else if constexpr (std::is_same_v<T, double>) {
          // write_number keeps a ".0" on whole numbers, so a message shows `5.0` where an integer
          // would show `5`.
          return "floating point `" + write_number(v) + "`";
        } else if constexpr (std::is_same_v<T, std::string>) {
          return "string " + debug_quote(v);
        } else if constexpr (std::is_same_v<T, Array>) {
          return "sequence";
        } else {
          return "map";
        }
      },
      found.storage());
}

std::string invalid_type(const Value& found, std::string_view expected) {
  return "invalid type: " + describe_unexpected(found) + ", expected " + std::string(expected);
}

std::string invalid_value(const Value& found, std::string_view expected) {
  return "invalid value: " + describe_unexpected(found) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string unknown_field(std::string_view name, std::span<const std::string_view> expected) {
  // Handled here because one_of would produce a dangling "one of " for an empty list.
  if (expected.empty()) return "unknown field `" + std::string(name) + "`, there are no fields";
  return "unknown field `" + std::string(name) + "`, expected " + one_of(expected);
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
  if (expected.empty()) return "unknown variant `" + std::string(name) + "`, there are no variants";
  return "unknown variant `" + std::string(name) + "`, expected " + one_of(expected);
}

std::string duplicate_field(std::string_view name) {
  return "duplicate field `" + std::string(name) + "`";
}

std::string missing_field(std::string_view name) {
  return "missing field `" + std::string(name) + "`";
}

Result<std::string> decode_string(const Value& value) {
  // Numbers and booleans are not converted to text; only a JSON string is accepted.
  if (const std::string* s = value.if_string()) return *s;
  return std::unexpected(invalid_type(value, "a string"));
}

Result<bool> decode_bool(const Value& value) {
  if (const bool* b = value.if_bool()) return *b;
  return std::unexpected(invalid_type(value, "a boolean"));
}

// The second argument is the word the messages end with. In each of these wrappers it names the
// same width and sign as the template argument.
Result<std::uint8_t> decode_u8(const Value& value) {
  return decode_integer<std::uint8_t>(value, "u8");
}
Result<std::uint16_t> decode_u16(const Value& value) {
  return decode_integer<std::uint16_t>(value, "u16");
}
Result<std::uint32_t> decode_u32(const Value& value) {
  return decode_integer<std::uint32_t>(value, "u32");
}
Result<std::uint64_t> decode_u64(const Value& value) {
  return decode_integer<std::uint64_t>(value, "u64");
}
Result<std::int32_t> decode_i32(const Value& value) {
  return decode_integer<std::int32_t>(value, "i32");
}
Result<std::int64_t> decode_i64(const Value& value) {
  return decode_integer<std::int64_t>(value, "i64");
}

Result<float> decode_f32(const Value& value) {
  // An integer goes through double first and is then rounded to float.
  if (const auto number = number_of(value)) return to_f32(*number);
  return std::unexpected(invalid_type(value, "f32"));
}

Result<double> decode_f64(const Value& value) {
  if (const auto number = number_of(value)) return *number;
  return std::unexpected(invalid_type(value, "f64"));
}

Result<Value> decode_any(const Value& value) { return value; }

Result<std::size_t> decode_variant_index(const Value& value,
                                         std::span<const std::string_view> names) {
  if (const std::string* s = value.if_string()) {
    // The position in `names` is the result, so the order of that list is part of the contract
    // with whoever turns the index into an enumerator.
    const auto found = std::find(names.begin(), names.end(), *s);
    if (found == names.end()) return std::unexpected(unknown_variant(*s, names));
    return static_cast<std::size_t>(found - names.begin());
  }
  // Unit variants have no object form.
  if (value.kind() == Kind::object) return std::unexpected(invalid_type(value, VARIANT_IDENTIFIER));
  return std::unexpected(invalid_type(value, STRING_OR_MAP));
}

namespace detail {

// Reports failure as a message and success as nullopt. The typed work lies behind `sink`, which
// gets a field's index and the value to read. `required` is indexed like shape.fields and must
// cover each of them.
std::optional<std::string> walk_struct(const Value& value, const StructShape& shape,
                                       std::span<const bool> required, FieldSink sink) {
  const std::size_t count = shape.fields.size();
  // For a shape without an array form, an array falls through to the object branch and is refused
  // there as an invalid type.
  if (const Array* array = value.if_array(); array != nullptr && !shape.expecting_array.empty()) {
    for (std::size_t i = 0; i < count; ++i) {
      // Here i equals the number of elements present. With three fields and two elements, both are
      // read first and then length 2 is reported, so a bad element takes precedence over the
      // missing one.
      if (i >= array->size()) return invalid_length(i, shape.expecting_array);
      if (auto error = sink.read(sink.context, i, (*array)[i])) return error;
    }
    // Surplus elements are counted but not decoded.
    if (array->size() > count) return invalid_length(array->size(), FEWER_ELEMENTS_IN_ARRAY);
    return std::nullopt;
  }
  const Object* object = value.if_object();
  if (object == nullptr) return invalid_type(value, shape.expecting);
  // Marks by field index what has been met, for both the duplicate check and the search for
  // missing fields.
  std::vector<bool> seen(count, false);
  for (const Member& member : *object) {
    const auto found = std::find(shape.fields.begin(), shape.fields.end(), member.key);
    if (found == shape.fields.end()) {
      // With UnknownFields::ignore the value is skipped unread, and repeating an unknown key is no
      // error either.
      if (shape.unknown == UnknownFields::refuse) return unknown_field(member.key, shape.fields);
      continue;
    }
    const auto index = static_cast<std::size_t>(found - shape.fields.begin());
    // Checked before reading, so a second value is not decoded and cannot overwrite the first.
    if (seen[index]) return duplicate_field(*found);
    seen[index] = true;
    if (auto error = sink.read(sink.context, index, member.value)) return error;
  }
  // Runs after the whole object has been walked, since a required member may come last. Fields
  // that are absent but not required are not passed to the sink at all.
  for (std::size_t i = 0; i < count; ++i) {
    if (!seen[i] && required[i]) return missing_field(shape.fields[i]);
  }
  return std::nullopt;
}

}  // namespace detail

}  // namespace parlune::json
