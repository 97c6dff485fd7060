// The application context's values: identity, window, policies, component settings, package
// information, permissions, icon and the release key.
#include "parlune/context/app_context.hpp"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <regex>

#include "parlune/common/base64.hpp"
#include "parlune/context/product.hpp"

namespace parlune::context {
namespace {

// Builds the context or records the error text, which is streamed only on failure. The result
// points at the given table, so each test keeps its table in a named local that outlives the
// context.
AppContext built(const AssetTable& table) {
  auto context = build_app_context(table);
  EXPECT_TRUE(context.has_value()) << context.error();
  return std::move(*context);
}

TEST(AppContext, HoldsIdentityMainWindowAndPackage) {
  const AssetTable table{};
  const auto context = built(table);
  EXPECT_EQ(context.product_name, "Velmora Parlune");
  EXPECT_EQ(context.version, PRODUCT_VERSION);
  EXPECT_EQ(context.identifier, "com.velmora.parlune");
  // Comparing addresses shows that the context refers to the caller's table and holds no copy of
  // it.
  EXPECT_EQ(context.assets, &table);

  // ASSERT stops the test here because front() on an empty list is undefined.
  ASSERT_EQ(context.windows.size(), 1u);
  const auto& window = context.windows.front();
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.url, "index.html");
  EXPECT_EQ(window.title, "Velmora Parlune");
  EXPECT_EQ(std::pair(window.width, window.height), std::pair(860, 680));
  EXPECT_EQ(std::pair(window.min_width, window.min_height), std::pair(640, 560));
  EXPECT_TRUE(window.center && window.resizable && window.maximizable && window.minimizable &&
              window.closable && window.decorations && window.devtools);
  EXPECT_FALSE(window.zoom_hotkeys || window.incognito);

  EXPECT_EQ(context.package.product_name, "Velmora Parlune");
  // Formatting the parsed package version must give back the constant's exact text, so
  // PRODUCT_VERSION has to be a well-formed semantic version.
  EXPECT_EQ(format_semantic_version(context.package.version), PRODUCT_VERSION);
  EXPECT_TRUE(context.package.authors.empty());
  EXPECT_EQ(context.package.description, "Velmora Parlune desktop client");
  EXPECT_EQ(context.package.package_name, "velmora-parlune");

  EXPECT_EQ(context.build.dev_url, "http://localhost:1420/");
  EXPECT_EQ(context.build.frontend_dist, "../dist");
  EXPECT_EQ(context.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                            "icons/128x128@2x.png",
                                                            "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_TRUE(context.security.rewrite_policy);
  EXPECT_TRUE(context.security.freeze_prototype);
  EXPECT_EQ(context.security.capabilities, std::vector<std::string>{"default"});
}

TEST(AppContext, PoliciesAreTheDirectivesInOrder) {
  const AssetTable table{};
  const auto context = built(table);
  // The whole string is compared, so directive order, the "; " separators and the lack of a
  // trailing one all count.
  EXPECT_EQ(context.security.content_security_policy,
            "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
            "font-src 'self'; connect-src 'self' ipc: ipc://localhost; object-src 'none'; "
            "base-uri 'self'; frame-ancestors 'none'; form-action 'none'");
  // Only two directives differ from the policy above: style-src also allows 'unsafe-inline', and
  // connect-src adds the development server's WebSocket.
  EXPECT_EQ(context.security.development_policy,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data:; font-src 'self'; "
            "connect-src 'self' ipc: ipc://localhost ws://localhost:1420; object-src 'none'; "
            "base-uri 'self'; frame-ancestors 'none'; form-action 'none'");
}

TEST(AppContext, ComponentSettingsAreSortedJson) {
  const AssetTable table{};
  const auto context = built(table);
  std::vector<std::string> names;
  // Names are collected in the container's own order, so the comparison checks their sorting as
  // well as their presence.
  for (const auto& [name, value] : context.component_settings) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"deep-link", "updater"}));

  // Boost.JSON serializes members in insertion order, so this text matches only if the members
  // were inserted in sorted order.
  EXPECT_EQ(boost::json::serialize(context.component_settings.at("deep-link")),
            R"({"desktop":{"schemes":["com.velmora.parlune"]}})");
  EXPECT_EQ(boost::json::serialize(context.component_settings.at("updater")),
            R"({"endpoints":[")" + std::string(UPDATE_MANIFEST_URL) + R"("],"pubkey":")" +
                std::string(UPDATE_PUBLIC_KEY) + R"(","windows":{"installMode":"passive"}})");
  // The same settings also exist as typed fields, and these checks keep them in step with the JSON
  // above.
  EXPECT_EQ(context.deep_link_schemes, std::vector<std::string>{"com.velmora.parlune"});
  EXPECT_EQ(context.updater.endpoints, std::vector<std::string>{std::string(UPDATE_MANIFEST_URL)});
  EXPECT_EQ(context.updater.windows_install_mode, "passive");
}

TEST(AppContext, ManifestUrlIsOneFixedHttpsObject) {
  const std::string url(UPDATE_MANIFEST_URL);
  EXPECT_TRUE(url.starts_with("https://"));
  EXPECT_TRUE(url.ends_with("/velmora-parlune/latest.json"));
  // An endpoint with braces would be a template to fill in; this one has to be usable as written.
  EXPECT_EQ(url.find_first_of("{}"), std::string::npos) << "no placeholders";
}

// The key is the base64 of a real minisign public-key file: the comment names the key id that
// the key line carries (little-endian, after the "Ed" algorithm tag).
TEST(AppContext, UpdateKeyIsAMinisignPublicKeyFile) {
  // The expected file has 40 characters of comment text, 16 of key id, a newline, 56 of key and a
  // newline: 114 bytes, which base64 turns into 114 / 3 * 4 = 152 characters.
  ASSERT_EQ(UPDATE_PUBLIC_KEY.size(), 152u);
  const auto decoded = base64::decode(UPDATE_PUBLIC_KEY);
  ASSERT_TRUE(decoded.has_value());
  // The match results point into this string, so it must stay a named variable for as long as
  // match is used.
  const std::string text(decoded->begin(), decoded->end());
  std::smatch match;
  // regex_match has to cover the whole text, so extra lines or a missing final newline fail.
  ASSERT_TRUE(std::regex_match(
      text, match,
      std::regex(
          "untrusted comment: minisign public key:? ([0-9A-F]{16})\n([A-Za-z0-9+/=]{56})\n")))
      << text;
  const auto key = base64::decode(match[2].str());
  ASSERT_TRUE(key.has_value());
  // The 56 characters decode to 56 / 4 * 3 = 42 bytes: 2 for the algorithm tag, 8 for the key id
  // and 32 for the Ed25519 key.
  ASSERT_EQ(key->size(), 42u);
  EXPECT_EQ((*key)[0], 'E');
  EXPECT_EQ((*key)[1], 'd');
  std::string key_id;
  // The id fills bytes 2 to 9 with the lowest byte first, so walking down from 9 gives the usual
  // reading order. Bytes 01 02 03 04 05 06 07 08 would print as 0807060504030201.
  for (int i = 9; i >= 2; --i) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    // The high half of each byte goes first, and the digits are upper case because the comment
    // line's id is matched as 0-9A-F.
    key_id += HEX[(*key)[i] >> 4];
    key_id += HEX[(*key)[i] & 15];
  }
  EXPECT_EQ(key_id, match[1].str());
}

TEST(AppContext, GrantsOnlyEventListenAndUnlistenToMain) {
  const AssetTable table{};
  const auto context = built(table);
  struct Case {
    std::string_view window, command;
    bool allowed;
  };
  // Both names must match exactly: "Main" and "main2" are refused, so neither case folding nor
  // prefix matching is allowed. Permission is per command too, since emit is refused although it
  // belongs to the same plugin as listen.
  for (const auto& [window, command, allowed] : {
           Case{"main", "plugin:event|listen", true},
           Case{"main", "plugin:event|unlisten", true},
           Case{"main", "plugin:event|emit", false},
           Case{"main", "plugin:opener|open_url", false},
           Case{"main", "plugin:window|close", false},
           Case{"main", "diagnostics_log_path", false},
           Case{"Main", "plugin:event|listen", false},
           Case{"main2", "plugin:event|listen", false},
           Case{"", "plugin:event|listen", false},
       }) {
    EXPECT_EQ(context.permissions.allows(window, command), allowed) << window << " " << command;
  }
}

TEST(AppContext, DefaultWindowIconIs32x32Rgba) {
  const AssetTable table{};
  // The icon is taken by value because the context returned by built is a temporary that ends with
  // this statement.
  const auto icon = built(table).default_window_icon;
  EXPECT_EQ(icon.width, 32);
  EXPECT_EQ(icon.height, 32);
  // 32 * 32 pixels of 4 bytes make 4096. ASSERT is needed here because the lambda below indexes
  // the buffer unchecked.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Rows are stored one after another and alpha is the fourth byte of a pixel, so alpha(16, 16)
  // reads index (16 * 32 + 16) * 4 + 3 = 2115.
  const auto alpha = [&](int x, int y) { return icon.rgba[(y * 32 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 0) << "transparent corner";
  EXPECT_EQ(alpha(16, 16), 255) << "opaque mark";
}

TEST(SemanticVersion, ParsesOnlyWellFormedVersions) {
  EXPECT_EQ(parse_semantic_version("0.1.4"), (SemanticVersion{0, 1, 4, "", ""}));
  // The pre-release runs from the first hyphen to the plus sign; the later hyphen in "build-7"
  // belongs to the build part.
  EXPECT_EQ(parse_semantic_version("10.20.30-beta.1+build-7"),
            (SemanticVersion{10, 20, 30, "beta.1", "build-7"}));
  // Only a pre-release's all-digit identifiers refuse a leading zero; build identifiers keep
  // theirs.
  EXPECT_EQ(parse_semantic_version("1.0.0-0.0a.01-x+007"),
            (SemanticVersion{1, 0, 0, "0.0a.01-x", "007"}));
  // Besides wrong shapes, the list holds empty identifiers, a character outside letters, digits
  // and hyphens, a leading blank, a signed number, and a major number too large for 64 bits, which
  // must be refused and not wrap.
  for (const auto text :
       {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1..3", "a.b.c", "1.2.3-", "1.2.3+",
        "1.2.3-beta..1", "1.2.3-b_1", " 1.2.3", "1.2.-3", "99999999999999999999.0.0", "1.0.0-01",
        "1.0.0-alpha.007", "1.0.0-00", "1.0.0-rc.1.01+b"}) {
    EXPECT_FALSE(parse_semantic_version(text).has_value()) << '"' << text << '"';
  }
}

// The order covers each precedence rule: a longer pre-release follows its own prefix, numeric
// identifiers come before alphabetic ones, numbers compare as numbers so beta.2 precedes beta.11,
// and a release follows its pre-releases. The last entry uses the largest 64-bit major number.
TEST(SemanticVersion, OrdersByPrecedence) {
  // Each version is below the next; the build part never counts.
  const char* ascending[] = {"0.1.4-alpha",
                             "0.1.4-alpha.1",
                             "0.1.4-alpha.beta",
                             "0.1.4-beta",
                             "0.1.4-beta.2",
                             "0.1.4-beta.11",
                             "0.1.4-rc.1",
                             "0.1.4",
                             "0.1.5",
                             "0.2.0",
                             "0.10.0",
                             "1.0.0",
                             "18446744073709551615.0.0"};
  // value() throws when parsing fails, so a mistyped table entry fails the test instead of being
  // compared.
  const auto parsed = [](const char* text) { return parse_semantic_version(text).value(); };
  // Writing the bound as i + 1 stops at the last neighbouring pair. Both directions are checked,
  // since a comparison that returned less for everything would pass the first check alone.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_EQ(compare_precedence(parsed(ascending[i]), parsed(ascending[i + 1])),
              std::weak_ordering::less)
        << ascending[i] << " < " << ascending[i + 1];
    EXPECT_EQ(compare_precedence(parsed(ascending[i + 1]), parsed(ascending[i])),
              std::weak_ordering::greater)
        << ascending[i + 1] << " > " << ascending[i];
  }
  // Versions that differ only in build metadata rank the same without being identical, hence a
  // weak ordering.
  EXPECT_EQ(compare_precedence(parsed("1.2.3+build.1"), parsed("1.2.3+build.2")),
            std::weak_ordering::equivalent);
  for (const auto text : {"0.1.4", "10.20.30-beta.1+build-7"})
    EXPECT_EQ(format_semantic_version(parsed(text)), text);
}

}  // namespace
}  // namespace parlune::context
