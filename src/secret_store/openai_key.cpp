// The OpenAI API key's format check.
#include "parlune/secret_store/openai_key.hpp"

#include "parlune/common/unicode.hpp"

namespace parlune::secret_store {
namespace {

// Trims a key and returns the cleaned copy, or one fixed error whatever rule failed.
constexpr std::string_view INVALID_FORMAT = "OpenAI API key has an invalid format";

}  // namespace

std::expected<std::string, std::string> validate_openai_key(std::string_view key) {
  const auto trimmed = text::trim_white_space(key);
  if (trimmed.empty() || trimmed.size() > OPENAI_KEY_MAX_BYTES) {
    return std::unexpected(std::string(INVALID_FORMAT));
  }
  for (char c : trimmed) {
    // Inner spaces fail too, as do bytes above 0x7F: negative where char is signed, above '\x7E'
    // where it is not.
    if (c < '\x21' || c > '\x7E') return std::unexpected(std::string(INVALID_FORMAT));
  }
  return std::string(trimmed);
}

}  // namespace parlune::secret_store
