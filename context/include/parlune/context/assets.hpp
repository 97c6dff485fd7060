// The embedded web assets: brotli-compressed records keyed by request path, and the policy hash
// sources that every served HTML page adds to "script-src".
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace parlune::context {

// Decompression reads and writes through buffers of this size.
inline constexpr std::size_t BROTLI_BUFFER_BYTES = 4096;

struct EmbeddedAsset {
  std::string_view key;                   // absolute path, e.g. "/index.html"
  std::span<const unsigned char> brotli;  // one brotli stream
};

struct PageHashes {
  std::string_view page;                     // page key, e.g. "/index.html"
  std::span<const std::string_view> hashes;  // page-specific hash sources
};

struct AssetTable {
  std::span<const EmbeddedAsset> assets;
  std::span<const std::string_view> global_hashes;  // sources added to every HTML page
  std::span<const PageHashes> page_hashes;

  // The decompressed bytes of the asset, or none when the key is unknown or does not decompress.
  // Nothing is cached: every call decompresses again.
  std::optional<std::vector<unsigned char>> get(std::string_view key) const;
  std::vector<std::string_view> keys() const;
  // Global sources followed by the page's own.
  std::vector<std::string> policy_hash_sources(std::string_view page) const;
};

// The table generated from the front end's build and linked into the executable
// (library parlune_embedded_assets).
const AssetTable& embedded_assets();

}  // namespace parlune::context
