// An option is a word that starts with its name, as the C library matches them; words it does not
// know are skipped. A number is read as the C library's atoi reads it, from just after the colon
// over the rest of the text (so "timeout: 3" is 3), and kept as its resolver keeps it.
#include "resolver_options.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

namespace parlune::net::detail {
namespace {

constexpr int MAX_TIMEOUT_SECONDS = 30;
constexpr int MAX_ATTEMPTS = 5;
constexpr int MAX_NDOTS = 15;
constexpr unsigned NDOTS_BITS = 0xF;  // the C library keeps ndots in four bits

constexpr std::string_view BLANKS = " \t";

// The number at the start of `text` as the C library's atoi reads it: white space skipped, a sign,
// decimal digits (none: 0), a number beyond a long taken as the long nearest to it, and the long
// cut to an int's 32 bits.
int leading_number(std::string_view text) {
  return static_cast<int>(std::strtol(std::string(text).c_str(), nullptr, 10));
}

void read_options(std::string_view text, ResolverOptions& options) {
  while (!text.empty()) {
    const auto start = text.find_first_not_of(BLANKS);
    if (start == std::string_view::npos) break;
    text.remove_prefix(start);
    const auto word = text.substr(0, text.find_first_of(BLANKS));
    // A number above its cap is the cap, as the C library keeps it; below, it is kept as the
    // value the C library's resolver acts on.
    const auto number_after = [&](std::string_view name, int cap) -> std::optional<int> {
      if (!word.starts_with(name)) return std::nullopt;
      return std::min(leading_number(text.substr(name.size())), cap);
    };
    if (const auto ndots = number_after("ndots:", MAX_NDOTS)) {
      options.ndots = static_cast<int>(static_cast<unsigned>(*ndots) & NDOTS_BITS);
    } else if (const auto seconds = number_after("timeout:", MAX_TIMEOUT_SECONDS)) {
      options.timeout_seconds = std::max(*seconds, 1);  // its sender waits a second at least
    } else if (const auto attempts = number_after("attempts:", MAX_ATTEMPTS)) {
      options.attempts = std::max(*attempts, 0);  // below one, its loop over them never runs
    } else {
      if (word.starts_with("rotate")) options.rotate = true;
      if (word.starts_with("use-vc")) options.use_vc = true;
      if (word.starts_with("edns0")) options.edns0 = true;
    }
    text.remove_prefix(word.size());
  }
}

}  // namespace

ResolverOptions resolver_options(std::string_view configuration, const char* environment) {
  ResolverOptions options;
  constexpr std::string_view KEYWORD = "options";
  while (!configuration.empty()) {
    const auto end = configuration.find('\n');
    // The C library reads a line as a C string: a NUL ends it.
    const auto line = configuration.substr(0, std::min(end, configuration.find('\0')));
    configuration.remove_prefix(end == std::string_view::npos ? configuration.size() : end + 1);
    if (line.starts_with(KEYWORD) && line.size() > KEYWORD.size() &&
        BLANKS.contains(line[KEYWORD.size()]))
      read_options(line.substr(KEYWORD.size()), options);
  }
  if (environment != nullptr) read_options(environment, options);
  return options;
}

}  // namespace parlune::net::detail
