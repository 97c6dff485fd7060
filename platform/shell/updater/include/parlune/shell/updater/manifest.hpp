// The update manifest: a JSON object with "version", optional "notes" and "pub_date", and either
// "platforms" (platform name to "url" and "signature") or one top-level "url" and "signature"
// for every platform. Other keys are ignored.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parlune/context/app_context.hpp"

namespace parlune::shell::updater {

struct PlatformEntry {
  std::string url;
  std::string signature;  // standard base64 of a minisign signature file
};

struct Manifest {
  context::SemanticVersion version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // RFC 3339 date-time
  // The "platforms" form, in document order; empty in the top-level form.
  std::vector<std::pair<std::string, PlatformEntry>> platforms;
  std::optional<PlatformEntry> every_platform;  // the top-level form
};

std::expected<Manifest, std::string> parse_manifest(std::string_view text);

// The entry under "{os}-{arch}-{kind}" (skipped without a kind), else under "{os}-{arch}"; in
// the top-level form the one entry. The name it was found under comes with it.
std::optional<std::pair<std::string, PlatformEntry>> find_platform_entry(
    const Manifest& manifest, std::string_view os, std::string_view arch,
    std::optional<std::string_view> installer_kind);

// "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)", "T" and "Z" in either case.
bool is_rfc3339_date_time(std::string_view text);

}  // namespace parlune::shell::updater
