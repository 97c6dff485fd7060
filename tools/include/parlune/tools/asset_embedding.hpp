// The build step that embeds the front end: reads the build output folder, compresses every
// file with brotli and writes a C++ source holding the asset table and its policy hash sources.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace parlune::tools {

inline constexpr int BROTLI_QUALITY = 11;
inline constexpr int BROTLI_WINDOW_BITS = 22;

struct AssetFile {
  std::string key;  // "/" + the path below the folder, with "/" separators
  std::vector<unsigned char> bytes;
};

// Every regular file below `folder`, ordered by key.
std::expected<std::vector<AssetFile>, std::string> read_asset_folder(
    const std::filesystem::path& folder);

std::expected<std::vector<unsigned char>, std::string> brotli_compress(
    std::span<const unsigned char> bytes);

// The policy source admitting a script with these bytes: "'sha256-" + base64 digest + "'".
std::string sha256_hash_source(std::span<const unsigned char> bytes);

// The C++ source defining parlune::context::embedded_assets(): every file compressed, the hash
// source of every ".js" file in the global list, and an empty list for every ".html" page.
std::expected<std::string, std::string> generate_asset_source(const std::vector<AssetFile>& files);

}  // namespace parlune::tools
