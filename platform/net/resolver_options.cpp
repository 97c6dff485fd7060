// An option is a word that starts with its name, as the C library matches them; words it does not
// know are skipped.
#include "resolver_options.hpp"

#include <algorithm>
#include <charconv>

namespace parlune::net::detail {
namespace {

constexpr int MAX_TIMEOUT_SECONDS = 30;
constexpr int MAX_ATTEMPTS = 5;
constexpr int MAX_NDOTS = 15;

constexpr std::string_view BLANKS = " \t";

// The leading digits of `text` as a number (none: 0), as atoi reads them.
int leading_number(std::string_view text) {
  int value = 0;
  (void)std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

void read_options(std::string_view text, ResolverOptions& options) {
  while (!text.empty()) {
    const auto start = text.find_first_not_of(BLANKS);
    if (start == std::string_view::npos) break;
    text.remove_prefix(start);
    const auto word = text.substr(0, text.find_first_of(BLANKS));
    text.remove_prefix(word.size());
    // A time-out of 0 is a second, and the C library makes at least one attempt.
    const auto number = [&](std::string_view name, int low, int high, int& into) {
      if (!word.starts_with(name)) return false;
      into = std::clamp(leading_number(word.substr(name.size())), low, high);
      return true;
    };
    if (number("ndots:", 0, MAX_NDOTS, options.ndots) ||
        number("timeout:", 1, MAX_TIMEOUT_SECONDS, options.timeout_seconds) ||
        number("attempts:", 1, MAX_ATTEMPTS, options.attempts))
      continue;
    if (word.starts_with("rotate")) options.rotate = true;
    if (word.starts_with("use-vc")) options.use_vc = true;
    if (word.starts_with("edns0")) options.edns0 = true;
  }
}

}  // namespace

ResolverOptions resolver_options(std::string_view configuration, const char* environment) {
  ResolverOptions options;
  constexpr std::string_view KEYWORD = "options";
  while (!configuration.empty()) {
    const auto end = configuration.find('\n');
    const auto line = configuration.substr(0, end);
    configuration.remove_prefix(end == std::string_view::npos ? configuration.size() : end + 1);
    if (line.starts_with(KEYWORD) && line.size() > KEYWORD.size() &&
        BLANKS.contains(line[KEYWORD.size()]))
      read_options(line.substr(KEYWORD.size()), options);
  }
  if (environment != nullptr) read_options(environment, options);
  return options;
}

}  // namespace parlune::net::detail
