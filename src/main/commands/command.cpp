// The dispatcher's shared texts: the argument error and the error encodings.
#include "commands/command.hpp"

#include <boost/json.hpp>

#include "parlune/common/json_writer.hpp"

namespace parlune::main::commands {
namespace {
// Builds the JSON and the sentences that a rejected or failed call is answered with. The templates
// in command.hpp pick an encode_error overload from the error's type, and an unexpected_failure
// specialisation from the body's error type, so both forms carry the same sentence when a body
// throws or leaves its call unanswered.
constexpr std::string_view UNEXPECTED_FAILURE = "The command failed unexpectedly.";
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += reason;
  return text;
}

// Argument rejections arrive here as plain text even when the body's own error type is
// auth::CommandError, so a caller of such a command can receive either JSON form.
std::string encode_error(const std::string& message) {
  return json::write(boost::json::string(message));
}

std::string encode_error(const auth::CommandError& error) {
  return json::write(auth::serialize_command_error(error));
}

template <>
std::string unexpected_failure<std::string>() {
  return std::string(UNEXPECTED_FAILURE);
}

template <>
auth::CommandError unexpected_failure<auth::CommandError>() {
  return auth::new_command_error(500, "internal_error", UNEXPECTED_FAILURE);
}

}  // namespace parlune::main::commands
