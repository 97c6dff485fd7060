// The secret-size rule every backend applies before it writes.
#pragma once

#include <optional>
#include <string>

#include "parlune/common/unicode.hpp"
#include "parlune/credentials/credentials.hpp"

namespace parlune::credentials {

// Returns the reason a secret must be refused, or nothing when it may be written; text that is not
// valid UTF-8 is refused before its length is looked at.
inline std::optional<Error> check_secret_length(std::string_view secret) {
  if (!text::is_valid_utf8(secret))
    return Error{ErrorKind::Failed, "The secret is not valid UTF-8 text"};
  const std::size_t units = text::utf16_length(secret);
  // A secret of exactly the maximum passes; a character beyond U+FFFF counts as two units.
  if (units > MAX_SECRET_UTF16_UNITS) {
    return Error{ErrorKind::Failed, "The secret is too long for the credential store (" +
                                        std::to_string(units) + " UTF-16 code units, at most " +
                                        std::to_string(MAX_SECRET_UTF16_UNITS) + ")"};
  }
  return std::nullopt;
}

}  // namespace parlune::credentials
