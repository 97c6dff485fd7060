// Parsing, formatting and precedence of "major.minor.patch[-pre][+build]" version texts.
#include <algorithm>
#include <charconv>
#include <compare>
#include <optional>

#include "parlune/context/app_context.hpp"

namespace parlune::context {
namespace {

bool is_digits(std::string_view text) {
  // The empty check matters because all_of holds for an empty range, which would make "" a number.
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// Dot-separated identifiers of [0-9A-Za-z-]; a pre-release's numeric identifiers also carry no
// leading zero, while build identifiers may.
bool is_identifier_text(std::string_view text, bool numbers_without_leading_zero) {
  if (text.empty()) return false;
  std::size_t start = 0;
  // The bound is inclusive so that a trailing dot is caught: for "a." start becomes 2, the text's
  // size, the identifier there is empty and the text is refused. After a proper last identifier
  // start is size + 1 and the loop ends.
  while (start <= text.size()) {
    const auto end = std::min(text.find('.', start), text.size());
    if (end == start) return false;
    for (char c : text.substr(start, end - start)) {
      const bool allowed =
          (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
      if (!allowed) return false;
    }
    const auto identifier = text.substr(start, end - start);
    if (numbers_without_leading_zero && identifier.size() > 1 && identifier.front() == '0' &&
        is_digits(identifier))
      return false;
    start = end + 1;
  }
  return true;
}

// "0" passes but "01" does not, so formatting a parsed number gives back the same text.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A value beyond 64 bits sets the error, and trailing characters as in "12a" leave end short of
  // the text's end; both are refused.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Numbers compare by length first: numeric identifiers carry no leading zeros.
std::weak_ordering compare_identifiers(std::string_view a, std::string_view b) {
  const bool a_number = is_digits(a), b_number = is_digits(b);
  if (a_number && b_number) {
    // "9" sorts before "10" on length alone. Nothing is converted, so numbers too long for 64 bits
    // still compare correctly.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  // A numeric identifier ranks below one with a letter or hyphen: "1" comes before "alpha".
  if (a_number != b_number)
    return a_number ? std::weak_ordering::less : std::weak_ordering::greater;
  return a.compare(b) <=> 0;
}

std::weak_ordering compare_pre_releases(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return a.empty() <=> b.empty();  // a release after its pre-releases
  while (true) {
    const auto a_end = std::min(a.find('.'), a.size()), b_end = std::min(b.find('.'), b.size());
    if (const auto order = compare_identifiers(a.substr(0, a_end), b.substr(0, b_end)); order != 0)
      return order;
    const bool a_more = a_end < a.size(), b_more = b_end < b.size();
    // All shared identifiers were equal, so the longer list wins: "alpha" comes before "alpha.1".
    if (!a_more || !b_more) return a_more <=> b_more;
    a.remove_prefix(a_end + 1);
    b.remove_prefix(b_end + 1);
  }
}

}  // namespace

std::string format_semantic_version(const SemanticVersion& version) {
  auto text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
              std::to_string(version.patch);
  if (!version.pre_release.empty()) text += "-" + version.pre_release;
  if (!version.build.empty()) text += "+" + version.build;
  return text;
}

// Build texts are not compared, so "1.0.0+a" and "1.0.0+b" come out equivalent, though their
// fields differ.
std::weak_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b) {
  for (const auto& [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}}) {
    if (x != y) return x <=> y;
  }
  return compare_pre_releases(a.pre_release, b.pre_release);
}

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
  const auto fail = [&] {
    return std::unexpected("invalid semantic version \"" + std::string(text) + "\"");
  };
  SemanticVersion version;
  std::string_view core = text;
  // The build part is cut off first because it may contain hyphens: in "1.2.3+a-b" the hyphen must
  // not start a pre-release.
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    version.build = core.substr(plus + 1);
    if (!is_identifier_text(version.build, false)) return fail();
    core = core.substr(0, plus);
  }
  // Only the first hyphen splits, so "1.0.0-a-b" has the pre-release "a-b".
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    version.pre_release = core.substr(dash + 1);
    if (!is_identifier_text(version.pre_release, true)) return fail();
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
