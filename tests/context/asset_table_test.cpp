// Lookups in an asset table and the serving rules, over a small table built in the test.
#include <gtest/gtest.h>

#include <random>

#include "parlune/context/asset_serving.hpp"
#include "parlune/context/assets.hpp"
#include "parlune/tools/asset_embedding.hpp"

namespace parlune::context {
namespace {

// Tests two layers over brotli streams compressed in the test itself: the table, which finds an
// asset by its exact key and decompresses it, and the serving rules, which turn a request path
// into a key, a content type and, for pages, a policy with hash sources added. Fixture supplies
// the table most tests share; those that need broken streams or no page build their own from local
// arrays. Near misses such as a missing first slash get nothing from the table, while serving
// resolves them or falls back to /index.html.
std::vector<unsigned char> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<unsigned char> compressed(std::span<const unsigned char> bytes) {
  auto result = tools::brotli_compress(bytes);
  EXPECT_TRUE(result.has_value());
  return *result;
}

constexpr std::string_view POLICY = "default-src 'self'; script-src 'self'; style-src 'self'";
constexpr std::string_view GLOBAL_HASH = "'sha256-global'";
constexpr std::string_view DOCS_HASH = "'sha256-docs'";

// A table shaped like the real one, plus extra pages to reach every fallback.
class Fixture {
 public:
  Fixture() {
    add("/index.html", "<!doctype html><p>page</p>");
    add("/assets/x.js", "console.log('x');");
    add("/assets/x.css", "p{}");
    add("/docs.html", "<p>docs</p>");
    add("/guide/index.html", "<p>guide</p>");
    add("/a b.txt", "spaced");
    // This waits for the last add: growing keys_ moves its strings, and a view taken earlier into
    // a short one would dangle. The table is assigned after that, once assets_ has its final size.
    for (std::size_t i = 0; i < keys_.size(); ++i) assets_.push_back({keys_[i], streams_[i]});
    table_ = AssetTable{assets_, globals_, pages_};
  }

  const AssetTable& table() const { return table_; }

 private:
  void add(std::string key, std::string_view text) {
    keys_.push_back(std::move(key));
    streams_.push_back(compressed(bytes_of(text)));
  }

  std::vector<std::string> keys_;
  std::vector<std::vector<unsigned char>> streams_;
  std::vector<EmbeddedAsset> assets_;
  std::string_view globals_[1] = {GLOBAL_HASH};
  // Must stay above pages_, whose initializer refers to it, because members are initialized in
  // declaration order.
  std::string_view docs_hashes_[1] = {DOCS_HASH};
  PageHashes pages_[2] = {{"/index.html", {}}, {"/docs.html", docs_hashes_}};
  AssetTable table_;
};

// The marker keeps an absent asset apart from one that is present but empty, which gives an empty
// string.
std::string text_of(const std::optional<std::vector<unsigned char>>& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : "<none>";
}

TEST(AssetTable, GetDecompressesKnownKeysOnly) {
  const Fixture fixture;
  EXPECT_EQ(text_of(fixture.table().get("/assets/x.js")), "console.log('x');");
  EXPECT_EQ(text_of(fixture.table().get("/index.html")), "<!doctype html><p>page</p>");
  // The table does no normalizing: a missing first slash, other letter case or an extra last slash
  // is a different key. Forgiving such paths is left to serve_asset.
  for (const auto key : {"/missing", "index.html", "/INDEX.HTML", "/assets/x.js/", ""}) {
    EXPECT_FALSE(fixture.table().get(key).has_value()) << key;
  }
  EXPECT_EQ(fixture.table().keys(),
            (std::vector<std::string_view>{"/index.html", "/assets/x.js", "/assets/x.css",
                                           "/docs.html", "/guide/index.html", "/a b.txt"}));
}

// Larger than many decoder buffers, and not compressible to one block.
TEST(AssetTable, RoundTripsAnAssetSpanningManyBuffers) {
  std::vector<unsigned char> original(300'000);
  std::mt19937 random(7);
  // Values run from 32 to 95, so each byte carries about 6 random bits and 300,000 bytes cannot
  // shrink much below 225,000. The fixed seed gives the same data on every run.
  for (auto& byte : original) byte = static_cast<unsigned char>(random() % 64 + 32);
  const auto stream = compressed(original);
  const EmbeddedAsset assets[] = {{"/big.bin", stream}};
  const AssetTable table{assets, {}, {}};
  EXPECT_EQ(table.get("/big.bin"), original);
}

TEST(AssetTable, StreamThatDoesNotDecompressIsNone) {
  const auto good = compressed(bytes_of(std::string(10'000, 'a') + "tail"));
  // Half a stream ends before its final block is complete, so the decoder runs out of input. The
  // output produced up to there must not be returned as an asset.
  auto truncated = good;
  truncated.resize(good.size() / 2);
  // The opposite case: the stream is complete, but one byte is left over, and that too counts as a
  // failure.
  auto trailing = good;
  trailing.push_back(0);
  const std::vector<unsigned char> garbage = {0xff, 0xff, 0xff, 0xff, 0x00, 0x12};
  const std::vector<unsigned char> empty;
  const EmbeddedAsset assets[] = {{"/good", good},
                                  {"/truncated", truncated},
                                  {"/trailing", trailing},
                                  {"/garbage", garbage},
                                  {"/empty", empty}};
  const AssetTable table{assets, {}, {}};
  // The control case: it shows that the refusals below come from the damaged streams and not from
  // the table's setup.
  EXPECT_TRUE(table.get("/good").has_value());
  for (const auto key : {"/truncated", "/trailing", "/garbage", "/empty"}) {
    EXPECT_FALSE(table.get(key).has_value()) << key;
  }
}

TEST(AssetTable, PolicyHashSourcesAreGlobalThenThePagesOwn) {
  const Fixture fixture;
  const auto& table = fixture.table();
  // This page has an entry with an empty list, while /no-list.html below has no entry at all. Both
  // get just the global hash.
  EXPECT_EQ(table.policy_hash_sources("/index.html"), std::vector<std::string>{"'sha256-global'"});
  EXPECT_EQ(table.policy_hash_sources("/docs.html"),
            (std::vector<std::string>{"'sha256-global'", "'sha256-docs'"}));
  EXPECT_EQ(table.policy_hash_sources("/no-list.html"),
            std::vector<std::string>{"'sha256-global'"});
}

TEST(AssetServing, RequestPathsResolveToKeys) {
  const Fixture fixture;
  struct Case {
    std::string_view request, key;
  };
  // The cases cover percent-decoding (%61 is a, %2E is a dot), a dropped last slash, then the
  // added .html and /index.html: /docs finds /docs.html, and /guide, having no /guide.html, finds
  // /guide/index.html. What still has no match, or has a malformed escape such as %zz, gets the
  // main page, even under /assets/.
  for (const auto& [request, key] : {
           Case{"/", "/index.html"},
           Case{"", "/index.html"},
           Case{"/index.html", "/index.html"},
           Case{"index.html", "/index.html"},
           Case{"/assets/x.js", "/assets/x.js"},
           Case{"/assets/x.js/", "/assets/x.js"},
           Case{"/assets/x.css", "/assets/x.css"},
           Case{"/%61ssets/x%2Ejs", "/assets/x.js"},
           Case{"/a%20b.txt", "/a b.txt"},
           Case{"/docs", "/docs.html"},
           Case{"/guide", "/guide/index.html"},
           Case{"/guide/", "/guide/index.html"},
           Case{"/unknown", "/index.html"},
           Case{"/assets/missing.js", "/index.html"},
           Case{"/settings/audio", "/index.html"},
           Case{"/bad%zzescape", "/index.html"},
           Case{"/%", "/index.html"},
       }) {
    const auto served = serve_asset(fixture.table(), POLICY, request);
    ASSERT_TRUE(served.has_value()) << request;
    EXPECT_EQ(served->key, key) << request;
    EXPECT_EQ(served->bytes, fixture.table().get(key)) << request;
  }
}

TEST(AssetServing, PolicyHeaderOnlyOnPagesWithTheirHashSources) {
  const Fixture fixture;
  const auto page = serve_asset(fixture.table(), POLICY, "/");
  ASSERT_TRUE(page && page->content_security_policy);
  // The hash lands at the end of script-src, before its semicolon, and the directives on both
  // sides stay as they were.
  EXPECT_EQ(*page->content_security_policy,
            "default-src 'self'; script-src 'self' 'sha256-global'; style-src 'self'");
  EXPECT_EQ(page->content_type, "text/html; charset=utf-8");

  const auto docs = serve_asset(fixture.table(), POLICY, "/docs");
  ASSERT_TRUE(docs && docs->content_security_policy);
  EXPECT_EQ(*docs->content_security_policy,
            "default-src 'self'; script-src 'self' 'sha256-global' 'sha256-docs'; "
            "style-src 'self'");

  const auto script = serve_asset(fixture.table(), POLICY, "/assets/x.js");
  ASSERT_TRUE(script);
  EXPECT_FALSE(script->content_security_policy.has_value());
  EXPECT_EQ(script->content_type, "text/javascript; charset=utf-8");
  const auto style = serve_asset(fixture.table(), POLICY, "/assets/x.css");
  ASSERT_TRUE(style);
  EXPECT_FALSE(style->content_security_policy.has_value());
  EXPECT_EQ(style->content_type, "text/css; charset=utf-8");
}

TEST(AssetServing, NothingWhenThePageItselfIsMissing) {
  // Without /index.html the last fallback has nothing to give, so only a path that matches an
  // asset is served.
  const auto stream = compressed(bytes_of("x"));
  const EmbeddedAsset assets[] = {{"/assets/x.js", stream}};
  const AssetTable table{assets, {}, {}};
  EXPECT_TRUE(serve_asset(table, POLICY, "/assets/x.js").has_value());
  EXPECT_FALSE(serve_asset(table, POLICY, "/").has_value());
  EXPECT_FALSE(serve_asset(table, POLICY, "/other").has_value());
}

TEST(AssetServing, ScriptSourcesGoIntoScriptSrcOnly) {
  const std::vector<std::string> sources = {"'sha256-a'", "'sha256-b'"};
  // script-src-elem comes first here on purpose: a search for the bare text script-src would hit
  // it and put the hashes in the wrong directive. The whole name has to match.
  EXPECT_EQ(policy_with_script_sources(
                "script-src-elem 'self'; script-src 'self'; default-src 'none'", sources),
            "script-src-elem 'self'; script-src 'self' 'sha256-a' 'sha256-b'; default-src 'none'");
  EXPECT_EQ(policy_with_script_sources("script-src 'self'", sources),
            "script-src 'self' 'sha256-a' 'sha256-b'");
  // A policy without script-src is returned unchanged; the directive is not created to hold the
  // sources.
  EXPECT_EQ(policy_with_script_sources("default-src 'self'", sources), "default-src 'self'");
  EXPECT_EQ(policy_with_script_sources("script-src 'self'", {}), "script-src 'self'");
}

TEST(AssetServing, ContentTypeByExtension) {
  struct Case {
    std::string_view key, type;
  };
  for (const auto& [key, type] : {
           Case{"/index.html", "text/html; charset=utf-8"},
           Case{"/a.js", "text/javascript; charset=utf-8"},
           Case{"/a.css", "text/css; charset=utf-8"},
           Case{"/a.svg", "image/svg+xml"},
           Case{"/a.png", "image/png"},
           Case{"/a.woff2", "font/woff2"},
           Case{"/a.json", "application/json"},
           Case{"/LICENSE", "application/octet-stream"},
       }) {
    EXPECT_EQ(content_type_for(key), type) << key;
  }
}

}  // namespace
}  // namespace parlune::context
