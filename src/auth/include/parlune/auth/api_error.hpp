// Turns an answer of the account service outside 200..299 into a CommandError: the service's
// own error envelope is taken only after strict checks, anything else becomes a fixed error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "parlune/auth/command_error.hpp"
#include "parlune/common/json_reader.hpp"

namespace parlune::auth {

inline constexpr std::size_t ERROR_CODE_MAX_BYTES = 128;
inline constexpr std::size_t ERROR_MESSAGE_MAX_BYTES = 2048;
inline constexpr std::size_t MAX_FIELD_ERRORS = 64;
inline constexpr std::size_t MAX_FIELD_PATH_SEGMENTS = 16;
inline constexpr std::size_t MAX_PARAMS = 32;
inline constexpr std::size_t REQUEST_ID_MAX_BYTES = 256;
inline constexpr std::size_t KEY_MAX_BYTES = 128;           // param keys, object keys, path texts
inline constexpr std::size_t STRING_VALUE_MAX_BYTES = 512;  // param and detail strings
inline constexpr std::size_t DETAILS_MAX_DEPTH = 5;         // the top object is depth 0
inline constexpr std::size_t DETAILS_MAX_NODES = 256;
inline constexpr std::size_t DETAILS_MAX_MEMBERS = 32;              // per array or object
inline constexpr std::int64_t MAX_SAFE_INTEGER = 9007199254740991;  // 2^53 - 1

// 1 to 128 bytes, each an ASCII letter or digit, "-", ".", ":" or "_".
bool is_valid_error_code(std::string_view code);

// At most `max_bytes` bytes, not empty after trimming white space, and no control character
// but tab, line feed and carriage return.
bool is_valid_message_text(std::string_view text, std::size_t max_bytes);

// The bounded value rule of an error's "details"; `nodes` counts every value visited across the
// whole walk, which stops at the first failure.
bool is_bounded_json_value(const json::Value& value, std::size_t depth, std::size_t& nodes);

// Never fails: an unreadable body is `status` "http_error", an envelope that fails a check is 502
// "invalid_error_response", a valid one keeps the service's code, message, fields, params and
// request id exactly as received (its details are checked, not passed on).
CommandError api_error_from_response(std::uint16_t status, std::string_view body);

}  // namespace parlune::auth
