// Strict JSON reading: a parse tree that keeps every object member in document order (duplicate
// keys included) and whether a number was an integer, plus decoders whose failure messages are
// the ones the command layer, the credential store and the account client hand on.
#pragma once

#include <array>
#include <boost/json/fwd.hpp>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace parlune::json {

// Nesting deeper than this many arrays and objects is a parse error.
inline constexpr std::size_t DEFAULT_MAX_DEPTH = 128;

template <class T>
using Result = std::expected<T, std::string>;

class Value;
struct Member;
using Array = std::vector<Value>;
// Members in document order; a key given twice appears twice.
using Object = std::vector<Member>;

// The order matches the alternatives of Value::Storage.
enum class Kind {
  null,
  boolean,
  unsigned_integer,
  signed_integer,
  floating,
  string,
  array,
  object
};

// One JSON value. Integers written without fraction or exponent are kept exactly: non-negative
// ones as u64, negative ones as i64; any other number (or an integer beyond 64 bits) is a double.
class Value {
 public:
  using Storage = std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double,
                               std::string, Array, Object>;

  Value() = default;
  Value(Storage storage) : storage_(std::move(storage)) {}

  Kind kind() const noexcept { return static_cast<Kind>(storage_.index()); }
  bool is_null() const noexcept { return kind() == Kind::null; }
  const bool* if_bool() const noexcept { return std::get_if<bool>(&storage_); }
  const std::string* if_string() const noexcept { return std::get_if<std::string>(&storage_); }
  const Array* if_array() const noexcept { return std::get_if<Array>(&storage_); }
  const Object* if_object() const noexcept { return std::get_if<Object>(&storage_); }
  const Storage& storage() const noexcept { return storage_; }

 private:
  Storage storage_;
};

struct Member {
  std::string key;
  Value value;
};

// Parses exactly one JSON value (RFC 8259, UTF-8), optionally surrounded by white space.
Result<Value> parse(std::string_view text, std::size_t max_depth = DEFAULT_MAX_DEPTH);

// The same tree as a Boost.JSON value, e.g. to pass a received object on unchanged. Of duplicate
// keys the last one wins, as in any map.
boost::json::value to_boost_value(const Value& value);

// The value under `key` in a command's argument object, or nullptr when the key is absent or the
// arguments are not an object. Other keys are ignored; of a key given twice the last one counts.
const Value* find_argument(const Value& arguments, std::string_view key);

// ---- Messages. `expected` is an expectation text such as "a string" or "struct LoginRequest".

// What was found: `string "abc"`, "integer `5`", "floating point `1.5`", "boolean `true`",
// "null", "sequence" or "map".
std::string describe_unexpected(const Value& found);
std::string invalid_type(const Value& found,
                         std::string_view expected);  // "invalid type: {}, expected {}"
std::string invalid_value(const Value& found,
                          std::string_view expected);  // "invalid value: {}, expected {}"
std::string invalid_length(std::size_t length,
                           std::string_view expected);  // "invalid length {}, expected {}"
std::string unknown_field(std::string_view name, std::span<const std::string_view> expected);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> expected);
std::string duplicate_field(std::string_view name);
std::string missing_field(std::string_view name);

// Expectation texts of the array form's surplus and of enumeration values of the wrong kind.
inline constexpr std::string_view FEWER_ELEMENTS_IN_ARRAY = "fewer elements in array";
inline constexpr std::string_view STRING_OR_MAP = "string or map";
inline constexpr std::string_view VARIANT_IDENTIFIER = "variant identifier";

// ---- Decoders: each reads one value or fails with a message above.

Result<std::string> decode_string(const Value& value);  // "a string"
Result<bool> decode_bool(const Value& value);           // "a boolean"
// Integers out of range are "invalid value"; floating-point numbers are "invalid type".
Result<std::uint8_t> decode_u8(const Value& value);
Result<std::uint16_t> decode_u16(const Value& value);
Result<std::uint32_t> decode_u32(const Value& value);
Result<std::uint64_t> decode_u64(const Value& value);
Result<std::int32_t> decode_i32(const Value& value);
Result<std::int64_t> decode_i64(const Value& value);
// Integers are accepted and converted; beyond the float range a double becomes an infinity.
Result<float> decode_f32(const Value& value);
Result<double> decode_f64(const Value& value);
// Any value, copied as it is.
Result<Value> decode_any(const Value& value);

// A decoder is any callable `Result<T>(const Value&)`; the factories below make decoders of
// decoders, so field readers stay one line each.
template <class F>
using Decoded = typename std::invoke_result_t<const F&, const Value&>::value_type;

// null gives an empty optional; anything else goes to `decode`.
template <class F>
constexpr auto nullable(F decode);

// A JSON array, every element read by `decode` ("a sequence").
template <class F>
constexpr auto array_of(F decode);

// A JSON object's members in document order (duplicates kept), each value read by `decode`
// ("a map"), as a vector of key and value pairs.
template <class F>
constexpr auto entries_of(F decode);

// The index of the string among `names` (exact match). Other strings are "unknown variant"; an
// object is refused as "invalid type: map, expected variant identifier"; other kinds are
// "invalid type: ..., expected string or map".
Result<std::size_t> decode_variant_index(const Value& value,
                                         std::span<const std::string_view> names);

// An enumeration whose enumerators are 0..N-1 in the order of `names`.
template <class E>
Result<E> decode_enum(const Value& value, std::span<const std::string_view> names);

// ---- Structures: an object read by key, or an array read by position.

enum class UnknownFields { refuse, ignore };

struct StructShape {
  std::string_view expecting;  // "struct RealtimeStartRequest"
  std::string_view
      expecting_array;  // "struct RealtimeStartRequest with 7 elements"; empty: no array form
  std::span<const std::string_view> fields;  // every field name, in declaration order
  UnknownFields unknown = UnknownFields::refuse;
};

// Field readers for decode_struct, one per name of the shape and in the same order.
// required_field: must be present; `decode` reads it into `member`.
// optional_field: `member` is a std::optional; absent or null leaves it empty, else `decode` fills
// it. defaulted_field: absent leaves `member` value-initialized; present (null included) goes to
// `decode`.
template <class S, class M, class F>
constexpr auto required_field(M S::*member, F decode);
template <class S, class M, class F>
constexpr auto optional_field(M S::*member, F decode);
template <class S, class M, class F>
constexpr auto defaulted_field(M S::*member, F decode);

// Reads a structure S (default-constructible) the way every decoder of the application does:
// an object member by member in document order (unknown key "unknown field", repeated key
// "duplicate field", value errors as they come, then the first absent required field in
// declaration order "missing field"); an array positionally with exactly one element per
// field ("invalid length {n}, expected {expecting_array}" when short, "invalid length {n},
// expected fewer elements in array" when long); any other kind "invalid type: ..., expected
// {expecting}".
//
//   constexpr std::array<std::string_view, 3> FIELDS{"version", "kind", "refresh_token"};
//   constexpr json::StructShape SHAPE{"struct StoredSession", "struct StoredSession with 3
//   elements", FIELDS}; return json::decode_struct<StoredSession>(value, SHAPE,
//       json::required_field(&StoredSession::version, json::decode_u8),
//       json::required_field(&StoredSession::kind, decode_session_kind),
//       json::required_field(&StoredSession::refresh_token, json::decode_string));
template <class S, class... Fields>
Result<S> decode_struct(const Value& value, const StructShape& shape, const Fields&... fields);

// Parses `text` and decodes the one value in it with `decode`.
template <class F>
Result<Decoded<F>> parse_and_decode(std::string_view text, const F& decode);

}  // namespace parlune::json

#include <parlune/common/detail/json_reader_impl.hpp>
