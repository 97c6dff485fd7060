// The error object of every account command: an HTTP-like status, a code, a sentence, the
// service's field errors and params, and its request id; written with members in key order.
#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace parlune::auth {

using ErrorParamValue = std::variant<std::nullptr_t, bool, std::int64_t, double, std::string>;
// Keys in byte order, as they are written.
using ErrorParams = std::map<std::string, ErrorParamValue>;
// A member name or an index.
using FieldPathSegment = std::variant<std::string, std::int64_t>;

struct FieldError {
  std::vector<FieldPathSegment> path;
  std::string code;
  std::optional<std::string> message;
  std::optional<ErrorParams> params;
};

struct CommandError {
  std::uint16_t status = 0;
  std::string code;
  std::string message;
  std::vector<FieldError> fields;
  std::optional<ErrorParams> params;
  std::optional<std::string> request_id;
};

// An error of the native side: no field errors, no params, no request id.
CommandError new_command_error(std::uint16_t status, std::string_view code,
                               std::string_view message);

// The errors the native side makes in several places, each with its fixed status, code and
// sentence.
CommandError account_window_refused();  // 400 "invalid_native_request": not the main window
CommandError invalid_request(std::string_view message);  // 400 "invalid_native_request"
CommandError network_error();            // 0 "network_error": no answer, or the body broke off
CommandError invalid_response_error();   // 502 "invalid_error_response": an answer not to trust
CommandError not_authenticated_error();  // 401 "not_authenticated" "Sign in to continue."

// The JSON form, members in ascending key order at every level: "code", "fields", "message",
// "params" and "requestId" when present, "status"; a field error: "code", "message" and
// "params" when present, "path".
boost::json::value serialize_command_error(const CommandError& error);
boost::json::value serialize_field_error(const FieldError& error);

}  // namespace parlune::auth
