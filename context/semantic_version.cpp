// Parsing of "major.minor.patch[-pre][+build]" version texts.
#include <algorithm>
#include <charconv>
#include <optional>

#include "parlune/context/app_context.hpp"

namespace parlune::context {
namespace {

bool is_identifier_text(std::string_view text) {
  if (text.empty()) return false;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = std::min(text.find('.', start), text.size());
    if (end == start) return false;
    for (char c : text.substr(start, end - start)) {
      const bool allowed = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                           (c >= 'a' && c <= 'z') || c == '-';
      if (!allowed) return false;
    }
    start = end + 1;
  }
  return true;
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
  const auto fail = [&] {
    return std::unexpected("invalid semantic version \"" + std::string(text) + "\"");
  };
  SemanticVersion version;
  std::string_view core = text;
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    version.build = core.substr(plus + 1);
    if (!is_identifier_text(version.build)) return fail();
    core = core.substr(0, plus);
  }
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    version.pre_release = core.substr(dash + 1);
    if (!is_identifier_text(version.pre_release)) return fail();
    core = core.substr(0, dash);
  }
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t index = 0; index < 3; ++index) {
    const auto dot = core.find('.');
    const bool last = index == 2;
    if (last != (dot == std::string_view::npos)) return fail();
    const auto number = parse_number(core.substr(0, dot));
    if (!number) return fail();
    *parts[index] = *number;
    core = last ? std::string_view{} : core.substr(dot + 1);
  }
  return version;
}

}  // namespace parlune::context
