// How the shell answers a request for the application origin: request path to asset (with the
// page as the answer for paths that name nothing), content type, and the policy header of pages.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parlune/context/assets.hpp"

namespace parlune::context {

struct ServedAsset {
  std::string key;  // the table key that answered
  std::vector<unsigned char> bytes;
  std::string content_type;
  std::optional<std::string> content_security_policy;  // only for ".html" keys
};

// Answers `request_path` (the URI's path, still percent-encoded) from the table: a final "/" is
// dropped, escapes decoded, the empty path means the page; a missing key falls back to the key
// with ".html", then with "/index.html", then to "/index.html". HTML answers carry `policy`
// with the page's hash sources added to "script-src". None when not even the page exists.
std::optional<ServedAsset> serve_asset(const AssetTable& assets, std::string_view policy,
                                       std::string_view request_path);

// The content type sent for a key, chosen by its extension.
std::string_view content_type_for(std::string_view key);

// `policy` with `sources` appended to its "script-src" directive; unchanged when it has none.
std::string policy_with_script_sources(std::string_view policy,
                                       std::span<const std::string> sources);

}  // namespace parlune::context
