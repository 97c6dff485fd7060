// The account service's error envelope: strict reading, the checks on every part of it, and the
// mapping into a CommandError.
#include "parlune/auth/api_error.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <set>
#include <vector>

#include "parlune/common/unicode.hpp"

namespace parlune::auth {
namespace {

// Turns the body of a failed account request into a CommandError. It works in two stages: the
// decode functions read JSON into the Wire structs and check its shape and types, then the map
// functions check lengths, characters, counts and number ranges while building the error. The two
// stages fail differently: a body that does not decode becomes a generic http_error with the HTTP
// status, while one that decodes but breaks a rule becomes the invalid response error. There is no
// partial result, since the first broken rule drops the whole envelope.
struct FieldErrorWire {
  std::vector<json::Value> path;
  std::string code;
  std::optional<std::string> message;
  std::optional<json::Object> params;
};

struct PayloadWire {
  std::string code;
  std::string message;
  std::optional<json::Object> params;
  std::vector<FieldErrorWire> fields;
  std::optional<json::Value> details;
  std::optional<std::string> request_id;
};

struct EnvelopeWire {
  PayloadWire error;
};

// The field entries in the decoders below carry no key names, so the order of each key list has to
// match the order of the entries in its decode function. A new field needs a change in both
// places.
constexpr std::array<std::string_view, 4> FIELD_ERROR_KEYS{"path", "code", "message", "params"};
constexpr json::StructShape FIELD_ERROR_SHAPE{"struct ApiFieldErrorWire", "", FIELD_ERROR_KEYS};
constexpr std::array<std::string_view, 6> PAYLOAD_KEYS{"code",   "message", "params",
                                                       "fields", "details", "request_id"};
constexpr json::StructShape PAYLOAD_SHAPE{"struct ApiErrorPayload", "", PAYLOAD_KEYS};
constexpr std::array<std::string_view, 1> ENVELOPE_KEYS{"error"};
constexpr json::StructShape ENVELOPE_SHAPE{"struct ApiErrorEnvelope", "", ENVELOPE_KEYS};

// Returns a copy of the object, so the Wire structs do not depend on the parsed value staying
// alive.
json::Result<json::Object> decode_object(const json::Value& value) {
  if (const json::Object* object = value.if_object()) return *object;
  return std::unexpected(json::invalid_type(value, "a map"));
}

json::Result<FieldErrorWire> decode_field_error(const json::Value& value) {
  return json::decode_struct<FieldErrorWire>(
      value, FIELD_ERROR_SHAPE,
      json::defaulted_field(&FieldErrorWire::path, json::array_of(json::decode_any)),
      json::required_field(&FieldErrorWire::code, json::decode_string),
      json::optional_field(&FieldErrorWire::message, json::decode_string),
      json::optional_field(&FieldErrorWire::params, decode_object));
}

json::Result<PayloadWire> decode_payload(const json::Value& value) {
  return json::decode_struct<PayloadWire>(
      value, PAYLOAD_SHAPE, json::required_field(&PayloadWire::code, json::decode_string),
      json::required_field(&PayloadWire::message, json::decode_string),
      json::optional_field(&PayloadWire::params, decode_object),
      json::defaulted_field(&PayloadWire::fields, json::array_of(decode_field_error)),
      json::optional_field(&PayloadWire::details, json::decode_any),
      json::optional_field(&PayloadWire::request_id, json::decode_string));
}

json::Result<EnvelopeWire> decode_envelope(const json::Value& value) {
  return json::decode_struct<EnvelopeWire>(
      value, ENVELOPE_SHAPE, json::required_field(&EnvelopeWire::error, decode_payload));
}

// Both bounds are inclusive and count bytes, not characters, so text outside ASCII reaches the
// limit sooner.
bool is_plain_text(std::string_view text, std::size_t min_bytes, std::size_t max_bytes) {
  return text.size() >= min_bytes && text.size() <= max_bytes && !text::has_control(text);
}

bool is_valid_key(std::string_view key) { return is_plain_text(key, 1, KEY_MAX_BYTES); }

// An integer as written, within 2^53 - 1 either way.
std::optional<std::int64_t> safe_integer(const json::Value& value) {
  if (const auto* u = std::get_if<std::uint64_t>(&value.storage())) {
    // Compared while still unsigned, so the cast cannot overflow: 9007199254740991 passes and
    // 9007199254740992 gives none.
    if (*u <= static_cast<std::uint64_t>(MAX_SAFE_INTEGER)) return static_cast<std::int64_t>(*u);
  } else if (const auto* i = std::get_if<std::int64_t>(&value.storage())) {
    if (*i >= -MAX_SAFE_INTEGER) return *i;
  }
  return std::nullopt;
}

// A number written with a fraction or an exponent, finite and within 2^53 - 1 either way.
std::optional<double> safe_floating(const json::Value& value) {
  if (const auto* d = std::get_if<double>(&value.storage())) {
    // The isfinite test also rules out NaN.
    if (std::isfinite(*d) && std::fabs(*d) <= static_cast<double>(MAX_SAFE_INTEGER)) return *d;
  }
  return std::nullopt;
}

// Parameters are flat: null, a boolean, a number in range or a short plain string. An array or
// object gives none, which makes map_error_params refuse the whole set.
std::optional<ErrorParamValue> convert_error_param(const json::Value& value) {
  switch (value.kind()) {
    case json::Kind::null:
      return ErrorParamValue(nullptr);
    case json::Kind::boolean:
      return ErrorParamValue(*value.if_bool());
    case json::Kind::unsigned_integer:
    case json::Kind::signed_integer:
      if (auto integer = safe_integer(value)) return ErrorParamValue(*integer);
      return std::nullopt;
    case json::Kind::floating:
      if (auto floating = safe_floating(value)) return ErrorParamValue(*floating);
      return std::nullopt;
    case json::Kind::string:
      // The minimum is 0, so an empty string is a valid value, although an empty key is not valid.
      if (is_plain_text(*value.if_string(), 0, STRING_VALUE_MAX_BYTES))
        return ErrorParamValue(*value.if_string());
      return std::nullopt;
    case json::Kind::array:
    case json::Kind::object:
      break;
  }
  return std::nullopt;
}

// At most 32 entries, keys valid and given once, every value passing the param rule.
std::optional<ErrorParams> map_error_params(const json::Object& params) {
  if (params.size() > MAX_PARAMS) return std::nullopt;
  ErrorParams converted;
  for (const json::Member& member : params) {
    if (!is_valid_key(member.key)) return std::nullopt;
    auto value = convert_error_param(member.value);
    if (!value) return std::nullopt;
    // emplace reports false when the key is already there. A repeated key therefore refuses the
    // set instead of letting the first or last value win.
    if (!converted.emplace(member.key, std::move(*value)).second) return std::nullopt;
  }
  return converted;
}

// An empty path is valid and gives no segments, which is also what a field error without "path"
// can decode to.
std::optional<std::vector<FieldPathSegment>> map_field_error_path(
    const std::vector<json::Value>& path) {
  if (path.size() > MAX_FIELD_PATH_SEGMENTS) return std::nullopt;
  std::vector<FieldPathSegment> segments;
  for (const json::Value& segment : path) {
    // A segment is either a key or a whole number. 2 is accepted, but 2.0 is held as a double, so
    // safe_integer gives none and the path is refused.
    if (const std::string* text = segment.if_string()) {
      if (!is_valid_key(*text)) return std::nullopt;
      segments.emplace_back(*text);
    } else if (auto index = safe_integer(segment)) {
      segments.emplace_back(*index);
    } else {
      return std::nullopt;
    }
  }
  return segments;
}

std::optional<FieldError> map_field_error(const FieldErrorWire& wire) {
  auto path = map_field_error_path(wire.path);
  if (!path || !is_valid_error_code(wire.code)) return std::nullopt;
  if (wire.message && !is_valid_message_text(*wire.message, ERROR_MESSAGE_MAX_BYTES))
    return std::nullopt;
  std::optional<ErrorParams> params;
  // Absent params and refused params would both be an empty optional, so presence is tested first.
  // An empty object passes and stays present as an empty set.
  if (wire.params) {
    params = map_error_params(*wire.params);
    if (!params) return std::nullopt;
  }
  return FieldError{std::move(*path), wire.code, wire.message, std::move(params)};
}

// The checks of the payload in their order; none at the first failure.
std::optional<CommandError> map_payload(std::uint16_t status, const PayloadWire& payload) {
  if (!is_valid_error_code(payload.code)) return std::nullopt;
  if (!is_valid_message_text(payload.message, ERROR_MESSAGE_MAX_BYTES)) return std::nullopt;
  // Counted before any field is mapped, so an overlong list costs no conversion work.
  if (payload.fields.size() > MAX_FIELD_ERRORS) return std::nullopt;
  if (payload.request_id && !is_plain_text(*payload.request_id, 1, REQUEST_ID_MAX_BYTES))
    return std::nullopt;
  // details has to be an object within the bounds, but it is only checked: it is not copied into
  // the CommandError. A bad one still refuses the whole payload.
  if (payload.details) {
    std::size_t nodes = 0;
    if (payload.details->if_object() == nullptr ||
        !is_bounded_json_value(*payload.details, 0, nodes)) {
      return std::nullopt;
    }
  }
  // The field list starts empty and params absent; both are filled in below once their parts have
  // passed.
  CommandError error{status, payload.code, payload.message, {}, std::nullopt, payload.request_id};
  if (payload.params) {
    error.params = map_error_params(*payload.params);
    if (!error.params) return std::nullopt;
  }
  for (const FieldErrorWire& wire : payload.fields) {
    auto field = map_field_error(wire);
    if (!field) return std::nullopt;
    error.fields.push_back(std::move(*field));
  }
  return error;
}

}  // namespace

bool is_valid_error_code(std::string_view code) {
  if (code.empty() || code.size() > ERROR_CODE_MAX_BYTES) return false;
  // Explicit ASCII ranges keep the result independent of the locale, unlike std::isalnum.
  // "auth.code_expired" passes, while a space or an accented letter fails.
  return std::all_of(code.begin(), code.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == ':' || c == '_';
  });
}

bool is_valid_message_text(std::string_view text, std::size_t max_bytes) {
  // The size limit applies to the text as received, before trimming. Trimming serves only to
  // refuse a message that is empty or all white space.
  return text.size() <= max_bytes && !text::trim_white_space(text).empty() &&
         !text::has_control(text, U"\t\n\r");
}

// Walks the tree depth first and stops at the first refusal. The caller starts with depth 0 and
// nodes 0; nodes is one counter shared by the whole walk, while depth belongs to the branch. For
// {"a":[1,2]} the object, the array and both numbers make 4 nodes, and the numbers sit at depth 2,
// so DETAILS_MAX_DEPTH must be at least 3. Keys are not counted.
bool is_bounded_json_value(const json::Value& value, std::size_t depth, std::size_t& nodes) {
  // Depth is tested before descending, which also bounds the recursion of this function.
  if (++nodes > DETAILS_MAX_NODES || depth >= DETAILS_MAX_DEPTH) return false;
  switch (value.kind()) {
    case json::Kind::null:
    case json::Kind::boolean:
      return true;
    case json::Kind::unsigned_integer:
    case json::Kind::signed_integer:
      return safe_integer(value).has_value();
    case json::Kind::floating:
      return safe_floating(value).has_value();
    case json::Kind::string:
      return is_plain_text(*value.if_string(), 0, STRING_VALUE_MAX_BYTES);
    case json::Kind::array: {
      const json::Array& array = *value.if_array();
      // Limits one container's width; the shared node count limits the total over all containers.
      if (array.size() > DETAILS_MAX_MEMBERS) return false;
      return std::all_of(array.begin(), array.end(), [&](const json::Value& element) {
        return is_bounded_json_value(element, depth + 1, nodes);
      });
    }
    case json::Kind::object: {
      const json::Object& object = *value.if_object();
      if (object.size() > DETAILS_MAX_MEMBERS) return false;
      // Holds views rather than copies of the keys, which is sound because the object outlives the
      // set. A failed insert means a repeated key.
      std::set<std::string_view> keys;
      return std::all_of(object.begin(), object.end(), [&](const json::Member& member) {
        return is_valid_key(member.key) && keys.insert(member.key).second &&
               is_bounded_json_value(member.value, depth + 1, nodes);
      });
    }
  }
  return false;
}

CommandError api_error_from_response(std::uint16_t status, std::string_view body) {
  auto envelope = json::parse_and_decode(body, decode_envelope);
  // The decoder's own error is dropped in favour of a fixed text, so a body such as an HTML page
  // from a proxy still gives a usable error with its status.
  if (!envelope)
    return new_command_error(status, "http_error", "Velmora rejected the authentication request.");
  if (auto mapped = map_payload(status, envelope->error)) return std::move(*mapped);
  return invalid_response_error();
}

}  // namespace parlune::auth
