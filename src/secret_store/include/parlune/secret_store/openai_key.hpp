// The format an OpenAI API key must have to be saved or used.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace parlune::secret_store {

inline constexpr std::size_t OPENAI_KEY_MAX_BYTES = 8192;

// The key without surrounding Unicode white space, 1 to OPENAI_KEY_MAX_BYTES characters of
// U+0021..U+007E; else "OpenAI API key has an invalid format".
std::expected<std::string, std::string> validate_openai_key(std::string_view key);

}  // namespace parlune::secret_store
