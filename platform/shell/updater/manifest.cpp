// Reading the update manifest and choosing this platform's entry.
#include "parlune/shell/updater/manifest.hpp"

#include <array>
#include <cctype>

#include "parlune/common/json_reader.hpp"

namespace parlune::shell::updater {
namespace {

// Turns manifest text into a validated Manifest and picks one platform's entry from it.
// parse_manifest decodes the JSON into RawManifest, where both layouts can be present as
// optionals, then checks the version and the date and settles on one layout. A parsed Manifest
// therefore has at most one of platforms and every_platform filled, and find_platform_entry tests
// the latter first to decide whether names matter.
struct RawManifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<std::vector<std::pair<std::string, PlatformEntry>>> platforms;
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

constexpr std::array<std::string_view, 6> MANIFEST_FIELDS{"version",   "notes", "pub_date",
                                                          "platforms", "url",   "signature"};
constexpr json::StructShape MANIFEST_SHAPE{"struct Manifest", "", MANIFEST_FIELDS,
                                           json::UnknownFields::ignore};
constexpr std::array<std::string_view, 2> ENTRY_FIELDS{"url", "signature"};
constexpr json::StructShape ENTRY_SHAPE{"struct PlatformEntry", "", ENTRY_FIELDS,
                                        json::UnknownFields::ignore};

json::Result<PlatformEntry> decode_entry(const json::Value& value) {
  return json::decode_struct<PlatformEntry>(
      value, ENTRY_SHAPE, json::required_field(&PlatformEntry::url, json::decode_string),
      json::required_field(&PlatformEntry::signature, json::decode_string));
}

json::Result<RawManifest> decode_manifest(const json::Value& value) {
  return json::decode_struct<RawManifest>(
      value, MANIFEST_SHAPE, json::required_field(&RawManifest::version, json::decode_string),
      json::optional_field(&RawManifest::notes, json::decode_string),
      json::optional_field(&RawManifest::pub_date, json::decode_string),
      json::optional_field(&RawManifest::platforms, json::entries_of(decode_entry)),
      json::optional_field(&RawManifest::url, json::decode_string),
      json::optional_field(&RawManifest::signature, json::decode_string));
}

// Exactly `count` digits at `at` as a number, or -1.
int digits_at(std::string_view text, std::size_t at, std::size_t count) {
  // Running past the end counts as a mismatch, so callers may pass offsets beyond a short text.
  // For two digits, "05" gives 5 and "5:" gives -1.
  if (at + count > text.size()) return -1;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// month must already be within 1 to 12, as it indexes the table.
int days_in_month(int year, int month) {
  constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : DAYS[month - 1];
}

// expected must be given in lower case, since only the character from the text is folded.
bool char_at(std::string_view text, std::size_t at, char expected) {
  return at < text.size() && std::tolower(static_cast<unsigned char>(text[at])) == expected;
}

}  // namespace

bool is_rfc3339_date_time(std::string_view text) {
  const int year = digits_at(text, 0, 4), month = digits_at(text, 5, 2),
            day = digits_at(text, 8, 2);
  const int hour = digits_at(text, 11, 2), minute = digits_at(text, 14, 2),
            second = digits_at(text, 17, 2);
  // A field that is missing or not numeric arrives as -1 and fails its range test. The month is
  // tested before days_in_month runs, because the short-circuit keeps a bad month from indexing
  // outside that table. A second of 60 is let through for leap seconds.
  if (year < 0 || !char_at(text, 4, '-') || month < 1 || month > 12 || !char_at(text, 7, '-') ||
      day < 1 || day > days_in_month(year, month) || !char_at(text, 10, 't') || hour < 0 ||
      hour > 23 || !char_at(text, 13, ':') || minute < 0 || minute > 59 ||
      !char_at(text, 16, ':') || second < 0 || second > 60)
    return false;
  std::size_t at = 19;
  if (char_at(text, at, '.')) {
    // Remembering where the digits begin lets a dot with none after it be refused; their number
    // has no upper limit.
    const auto first = ++at;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
    if (at == first) return false;
  }
  if (char_at(text, at, 'z')) return at + 1 == text.size();
  if (!char_at(text, at, '+') && !char_at(text, at, '-')) return false;
  // Without a fraction the sign is at 19, so the hours are read at 20, the colon at 22 and the
  // minutes at 23, and the text must end at 25. The length test refuses trailing characters.
  const int offset_hour = digits_at(text, at + 1, 2), offset_minute = digits_at(text, at + 4, 2);
  return offset_hour >= 0 && offset_hour <= 23 && char_at(text, at + 3, ':') &&
         offset_minute >= 0 && offset_minute <= 59 && at + 6 == text.size();
}

std::expected<Manifest, std::string> parse_manifest(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(value.error());
  auto raw = decode_manifest(*value);
  if (!raw) return std::unexpected(raw.error());
  auto version = context::parse_semantic_version(raw->version);
  if (!version) return std::unexpected(version.error());
  if (raw->pub_date && !is_rfc3339_date_time(*raw->pub_date))
    return std::unexpected("invalid pub_date \"" + *raw->pub_date + "\"");
  Manifest manifest{.version = std::move(*version),
                    .notes = std::move(raw->notes),
                    .pub_date = std::move(raw->pub_date),
                    .platforms = {},
                    .every_platform = {}};
  // "platforms" wins when both layouts are present. Even an empty one hides the top-level pair,
  // and a later lookup then finds nothing. A url without a signature, or the reverse, counts as
  // neither layout.
  if (raw->platforms) {
    manifest.platforms = std::move(*raw->platforms);
  } else if (raw->url && raw->signature) {
    manifest.every_platform = PlatformEntry{std::move(*raw->url), std::move(*raw->signature)};
  } else {
    return std::unexpected(
        std::string("the manifest has neither platforms nor a url and signature"));
  }
  return manifest;
}

std::optional<std::pair<std::string, PlatformEntry>> find_platform_entry(
    const Manifest& manifest, std::string_view os, std::string_view arch,
    std::optional<std::string_view> installer_kind) {
  const std::string base = std::string(os) + "-" + std::string(arch);
  // This layout carries no name, so one is formed from os and arch; the installer kind plays no
  // part in it.
  if (manifest.every_platform) return std::pair{base, *manifest.every_platform};
  std::vector<std::string> names;
  if (installer_kind) names.push_back(base + "-" + std::string(*installer_kind));
  names.push_back(base);
  // Names form the outer loop so that the more specific one wins wherever it stands in the
  // document: with kind "deb", "linux-x86_64-deb" is sought through the whole list before
  // "linux-x86_64". Of duplicate keys the first is taken.
  for (const auto& name : names) {
    for (const auto& [key, entry] : manifest.platforms) {
      if (key == name) return std::pair{key, entry};
    }
  }
  return std::nullopt;
}

}  // namespace parlune::shell::updater
