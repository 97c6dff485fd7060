// The asset table built from the front end: its page, script bundle and stylesheet, and the
// policy hash that must match the script bytes the shell serves.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <regex>

#include "parlune/common/base64.hpp"
#include "parlune/context/app_context.hpp"
#include "parlune/context/asset_serving.hpp"

namespace parlune::context {
namespace {

// Holds the real embedded table to what the page needs: one script, one stylesheet, and a policy
// hash equal to the digest of the script bytes as served. The bundle's names change with its
// content, so find_key looks them up by prefix and suffix, and the tests build their expected keys
// and tags from the result. It records a failure unless exactly one key matches, and gives an
// empty string for none so that the calling test can go on. Requests pass through serve_asset with
// the production policy.
std::string find_key(std::string_view suffix) {
  std::vector<std::string> found;
  for (const auto key : embedded_assets().keys()) {
    if (key.starts_with("/assets/index-") && key.ends_with(suffix)) found.emplace_back(key);
  }
  EXPECT_EQ(found.size(), 1u) << "one " << suffix << " asset";
  return found.empty() ? std::string() : found.front();
}

// A fatal assertion cannot be used in a function that returns a value, so a missing asset is
// recorded here and the caller goes on with empty text.
std::string served_text(std::string_view path) {
  const auto served = serve_asset(embedded_assets(), production_policy(), path);
  EXPECT_TRUE(served.has_value()) << path;
  return served ? std::string(served->bytes.begin(), served->bytes.end()) : std::string();
}

TEST(EmbeddedAssets, HoldsThePageOneScriptAndOneStylesheet) {
  auto keys = embedded_assets().keys();
  std::ranges::sort(keys);
  // The bundle's file names carry content hashes, so either may sort first.
  const std::string css = find_key(".css"), js = find_key(".js");
  // The views point into css and js, which have to outlive the comparison.
  std::vector<std::string_view> expected{css, js, "/index.html"};
  std::ranges::sort(expected);
  EXPECT_EQ(keys, expected);
}

TEST(EmbeddedAssets, GlobalHashIsTheSha256OfTheServedScript) {
  const auto script = serve_asset(embedded_assets(), production_policy(), find_key(".js"));
  ASSERT_TRUE(script.has_value());
  // The buffer has room for the largest digest OpenSSL makes; SHA-256 fills 32 bytes, and length
  // limits the encoding to those.
  std::uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  ASSERT_EQ(EVP_Digest(script->bytes.data(), script->bytes.size(), digest, &length, EVP_sha256(),
                       nullptr),
            1);
  const std::string expected =
      "'sha256-" + base64::encode(std::span<const std::uint8_t>(digest, length)) + "'";
  // 8 characters for the opening quote and sha256-, 44 for the base64 of 32 bytes with padding,
  // and 1 for the closing quote.
  EXPECT_EQ(expected.size(), 53u);
  ASSERT_EQ(embedded_assets().global_hashes.size(), 1u);
  EXPECT_EQ(embedded_assets().global_hashes.front(), expected);
  EXPECT_EQ(embedded_assets().policy_hash_sources("/index.html"),
            std::vector<std::string>{expected});
}

TEST(EmbeddedAssets, PageNamesItsAssetsAndHasNoInlineCode) {
  const auto page = served_text("/");
  EXPECT_NE(page.find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(page.find("<title>Velmora Parlune</title>"), std::string::npos);
  EXPECT_NE(page.find("<meta name=\"color-scheme\" content=\"dark\""), std::string::npos);
  EXPECT_NE(page.find("<meta name=\"theme-color\" content=\"#000000\""), std::string::npos);
  EXPECT_NE(page.find("<script type=\"module\" crossorigin src=\"" + find_key(".js") + "\">"),
            std::string::npos);
  EXPECT_NE(page.find("<link rel=\"stylesheet\" crossorigin href=\"" + find_key(".css") + "\">"),
            std::string::npos);
  EXPECT_NE(page.find("<div id=\"root\"></div>"), std::string::npos);
  // Matches opening tags only, since a closing tag has a slash after the bracket. The count of one
  // rules out a second script, inline or not, beside the bundle.
  const std::regex script_tag("<script[^>]*>");
  EXPECT_EQ(std::distance(std::sregex_iterator(page.begin(), page.end(), script_tag),
                          std::sregex_iterator()),
            1);
  EXPECT_EQ(page.find("<style"), std::string::npos);
  EXPECT_EQ(page.find(" style="), std::string::npos);
}

TEST(EmbeddedAssets, ServedPageCarriesTheScriptHashInItsPolicy) {
  const auto page = serve_asset(embedded_assets(), production_policy(), "/");
  ASSERT_TRUE(page && page->content_security_policy);
  // The closing semicolon makes the match strict: the hash must be the last source of script-src,
  // with nothing added after it.
  const std::string script_src =
      "script-src 'self' " + std::string(embedded_assets().global_hashes.front()) + ";";
  EXPECT_NE(page->content_security_policy->find(script_src), std::string::npos)
      << *page->content_security_policy;
  EXPECT_TRUE(page->content_security_policy->starts_with("default-src 'self'; "));

  for (const auto& key : {find_key(".js"), find_key(".css")}) {
    const auto asset = serve_asset(embedded_assets(), production_policy(), key);
    ASSERT_TRUE(asset.has_value()) << key;
    EXPECT_FALSE(asset->content_security_policy.has_value()) << key;
  }
}

}  // namespace
}  // namespace parlune::context
