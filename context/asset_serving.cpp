// Request path to embedded asset, with the page as the fallback, the content type by extension
// and the policy header with the page's hash sources.
#include "parlune/context/asset_serving.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace parlune::context {
namespace {

// Maps a request path to an embedded asset and prepares what is sent with it. serve_asset
// normalizes the path, tries a fixed sequence of keys and takes the first that yields bytes. The
// key that answered, not the requested path, then decides the content type and, for HTML, the hash
// sources merged into the policy.
constexpr std::string_view PAGE_KEY = "/index.html";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes every "%XX" escape; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so a trailing "%" or "%4" is copied literally.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        // "%41" gives 4 * 16 + 1 = 65, "A". The output is not scanned again, so "%2541" becomes
        // "%41" and no more.
        decoded.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    decoded.push_back(text[i]);
  }
  return decoded;
}

bool ends_with_html(std::string_view key) { return key.ends_with(".html"); }

}  // namespace

std::string_view content_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> TYPES{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  // The match is case-sensitive. No extension listed is a suffix of another, so the order of the
  // table does not affect the result.
  for (const auto& [extension, type] : TYPES) {
    if (key.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

std::string policy_with_script_sources(std::string_view policy,
                                       std::span<const std::string> sources) {
  constexpr std::string_view NAME = "script-src";
  std::string result;
  std::size_t start = 0;
  while (start <= policy.size()) {
    auto end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view directive = policy.substr(start, end - start);
    result += directive;
    // For an empty or all-blank directive the search gives npos; the min turns that into the size,
    // since substr throws when its start is past the end.
    const auto trimmed =
        directive.substr(std::min(directive.find_first_not_of(' '), directive.size()));
    // The name must be followed by a blank or the end, otherwise "script-src-elem" would match
    // too.
    const bool is_script_src =
        trimmed.starts_with(NAME) && (trimmed.size() == NAME.size() || trimmed[NAME.size()] == ' ');
    if (is_script_src) {
      for (const auto& source : sources) result += " " + source;
    }
    if (end == policy.size()) break;
    result += ';';
    start = end + 1;
  }
  return result;
}

std::optional<ServedAsset> serve_asset(const AssetTable& assets, std::string_view policy,
                                       std::string_view request_path) {
  // Drops one slash, before decoding, so a final "%2F" is not removed here.
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  std::string path = percent_decode(request_path);
  if (path.starts_with('/')) path.erase(0, 1);
  if (path.empty()) path = "index.html";
  const std::string key = "/" + path;

  // For "/about/" the keys are "/about", "/about.html", "/about/index.html" and "/index.html". A
  // record that exists but does not decompress is passed over like a missing one.
  for (const std::string& candidate :
       {key, key + ".html", key + "/index.html", std::string(PAGE_KEY)}) {
    auto bytes = assets.get(candidate);
    if (!bytes) continue;
    ServedAsset served{candidate, std::move(*bytes), std::string(content_type_for(candidate)),
                       std::nullopt};
    if (ends_with_html(candidate)) {
      // Looking up by candidate gives a fallback answer the hashes of the page really sent.
      served.content_security_policy =
          policy_with_script_sources(policy, assets.policy_hash_sources(candidate));
    }
    return served;
  }
  return std::nullopt;
}

}  // namespace parlune::context
