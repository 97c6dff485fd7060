// Writes CommandError and FieldError as the JSON objects the page reads.
#include "parlune/auth/command_error.hpp"

#include <boost/json.hpp>

#include "parlune/guard/main_window_guard.hpp"

namespace parlune::auth {
namespace {

// Builds the command errors used across the account code and writes them as JSON. The named
// constructors go through new_command_error, which fixes status, code and message and leaves the
// optional parts empty. serialize_command_error writes the whole error and calls
// serialize_field_error for each field entry; both use params_object for parameters.
boost::json::value param_value(const ErrorParamValue& value) {
  return std::visit([](const auto& v) { return boost::json::value(v); }, value);
}

boost::json::object params_object(const ErrorParams& params) {
  boost::json::object object;
  for (const auto& [key, value] : params) object.emplace(key, param_value(value));
  return object;
}

}  // namespace

// Copies both texts, so the caller's views need not outlive the call.
CommandError new_command_error(std::uint16_t status, std::string_view code,
                               std::string_view message) {
  return CommandError{status, std::string(code), std::string(message),
                      {},     std::nullopt,      std::nullopt};
}

CommandError account_window_refused() { return invalid_request(guard::WINDOW_REFUSED); }

CommandError invalid_request(std::string_view message) {
  return new_command_error(400, "invalid_native_request", message);
}

// Status 0 stands for an exchange that brought no complete answer, so there is no HTTP status to
// report.
CommandError network_error() {
  return new_command_error(0, "network_error",
                           "Could not reach Velmora. Check your connection and try again.");
}

CommandError invalid_response_error() {
  return new_command_error(502, "invalid_error_response",
                           "Velmora returned an invalid authentication response.");
}

CommandError not_authenticated_error() {
  return new_command_error(401, "not_authenticated", "Sign in to continue.");
}

// Keys are added in alphabetical order, and Boost.JSON keeps insertion order, so a new key belongs
// in its sorted place. An absent message or params leaves its key out instead of writing null,
// while "path" is written even when empty.
boost::json::value serialize_field_error(const FieldError& error) {
  boost::json::object object;
  object.emplace("code", error.code);
  if (error.message) object.emplace("message", *error.message);
  if (error.params) object.emplace("params", params_object(*error.params));
  boost::json::array path;
  // Each segment is added with the type it holds, so a number stays a number and is not turned
  // into text.
  for (const auto& segment : error.path)
    std::visit([&](const auto& s) { path.emplace_back(s); }, segment);
  object.emplace("path", std::move(path));
  return object;
}

// A reader can count on "code", "fields", "message" and "status" being there, with "fields" as []
// when there are none; "params" and "requestId" appear just when set.
boost::json::value serialize_command_error(const CommandError& error) {
  boost::json::object object;
  object.emplace("code", error.code);
  boost::json::array fields;
  for (const auto& field : error.fields) fields.push_back(serialize_field_error(field));
  object.emplace("fields", std::move(fields));
  object.emplace("message", error.message);
  if (error.params) object.emplace("params", params_object(*error.params));
  if (error.request_id) object.emplace("requestId", *error.request_id);
  object.emplace("status", error.status);
  return object;
}

}  // namespace parlune::auth
