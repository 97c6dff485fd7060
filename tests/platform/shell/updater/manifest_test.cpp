// The update manifest's two forms, its refusals, and the lookup of this platform's entry.
#include "parlune/shell/updater/manifest.hpp"

#include <gtest/gtest.h>

namespace parlune::shell::updater {
namespace {

// One form lists an entry per platform, the other has a single url and signature at the top level.
// Both end in the same lookup, so callers need not know which one the host sent.
TEST(UpdateManifest, ReadsBothFormsAndIgnoresOtherKeys) {
  auto platforms =
      parse_manifest(R"({"version":"0.2.0-rc.1","notes":"Fixes","pub_date":"2026-12-01T10:00:00Z",
      "extra":[1],"platforms":{"windows-x86_64":{"url":"https://h/w.exe","signature":"c2ln"},
      "linux-x86_64":{"url":"https://h/l","signature":"bGlu","size":5}}})");
  ASSERT_TRUE(platforms) << platforms.error();
  // The text after the hyphen becomes the fourth field, and the last one, for build metadata,
  // stays empty.
  EXPECT_EQ(platforms->version, (context::SemanticVersion{0, 2, 0, "rc.1", ""}));
  EXPECT_EQ(platforms->notes, "Fixes");
  EXPECT_EQ(platforms->pub_date, "2026-12-01T10:00:00Z");
  auto entry = find_platform_entry(*platforms, "linux", "x86_64", std::nullopt);
  ASSERT_TRUE(entry);
  // The lookup returns the key it matched along with the entry, so the caller can tell which
  // target was chosen.
  EXPECT_EQ(entry->first, "linux-x86_64");
  EXPECT_EQ(entry->second.url, "https://h/l");
  EXPECT_EQ(entry->second.signature, "bGlu");

  auto top_level = parse_manifest(
      R"({"version":"1.0.0","notes":null,"url":"https://h/any","signature":"YW55"})");
  ASSERT_TRUE(top_level) << top_level.error();
  // A null for notes reads the same as a missing key, while a value of another type is refused
  // further below.
  EXPECT_FALSE(top_level->notes);
  EXPECT_FALSE(top_level->pub_date);
  // The top-level form names no platform, so its url answers the lookup for the one asked about.
  entry = find_platform_entry(*top_level, "linux", "x86_64", std::nullopt);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->second.url, "https://h/any");
}

// With a kind, "linux-x86_64-deb" is tried before "linux-x86_64". A kind without an entry of its
// own, such as "rpm" here, falls back to the plain key.
TEST(UpdateManifest, LooksUpTheKindFirstThenSystemAndArchitecture) {
  auto manifest =
      parse_manifest(R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://h/plain",
      "signature":"s"},"linux-x86_64-deb":{"url":"https://h/deb","signature":"s"},
      "linux-aarch64":{"url":"https://h/arm","signature":"s"}}})");
  ASSERT_TRUE(manifest);
  EXPECT_EQ(find_platform_entry(*manifest, "linux", "x86_64", "deb")->second.url, "https://h/deb");
  EXPECT_EQ(find_platform_entry(*manifest, "linux", "x86_64", "rpm")->second.url,
            "https://h/plain");
  EXPECT_EQ(find_platform_entry(*manifest, "linux", "x86_64", std::nullopt)->second.url,
            "https://h/plain");
  EXPECT_FALSE(find_platform_entry(*manifest, "windows", "x86_64", std::nullopt));
  auto only_kind = parse_manifest(
      R"({"version":"1.0.0","platforms":{"linux-x86_64-deb":{"url":"u","signature":"s"}}})");
  // There is no fallback the other way: a caller without a kind must not be handed a package meant
  // for one.
  EXPECT_FALSE(find_platform_entry(*only_kind, "linux", "x86_64", std::nullopt));
}

// Each text must fail while parsing, not later at the lookup. Versions need three numbers and no
// leading "v", a url needs a signature beside it, optional keys must have the right type, and a
// key given twice is refused instead of one value silently winning.
TEST(UpdateManifest, RefusesWhatCannotBeRead) {
  const char* broken[] = {
      "",
      "not json",
      "[]",
      R"({"version":"0.2.0"})",
      R"({"version":"0.2.0","url":"https://h/x"})",
      R"({"version":"v0.2.0","url":"u","signature":"s"})",
      R"({"version":"0.2","url":"u","signature":"s"})",
      R"({"version":2,"url":"u","signature":"s"})",
      R"({"url":"u","signature":"s"})",
      R"({"version":"0.2.0","notes":5,"url":"u","signature":"s"})",
      R"({"version":"0.2.0","pub_date":"yesterday","url":"u","signature":"s"})",
      R"({"version":"0.2.0","platforms":[]})",
      R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"u"}}})",
      R"({"version":"0.2.0","platforms":{"linux-x86_64":"https://h/x"}})",
      R"({"version":"0.2.0","version":"0.3.0","url":"u","signature":"s"})",
  };
  for (const auto text : broken) EXPECT_FALSE(parse_manifest(text)) << text;
}

// Lower-case "t" and "z", fractions of a second and numeric offsets are all allowed. 2024 is a
// leap year, so its 29 February is accepted, while the same day in 2025 is refused below.
TEST(UpdateManifest, PublicationDatesAreRfc3339) {
  for (const auto text : {"2026-12-01T10:00:00Z", "2026-12-01t10:00:00z",
                          "2024-02-29T23:59:60.123+05:30", "2026-01-31T00:00:00-00:00"})
    EXPECT_TRUE(is_rfc3339_date_time(text)) << text;
  // These sit just past a limit or lack one part: month 13, 31 April, hour 24, minute 60, a dot
  // without digits, an offset without its colon, a missing zone and a trailing space.
  for (const auto text :
       {"", "2026-12-01", "2026-12-01 10:00:00Z", "2026-12-01T10:00:00", "2025-02-29T00:00:00Z",
        "2026-13-01T00:00:00Z", "2026-04-31T00:00:00Z", "2026-12-01T24:00:00Z",
        "2026-12-01T10:00:00.Z", "2026-12-01T10:00:00+0530", "2026-12-01T10:00:00Z ",
        "2026-12-01T10:60:00Z"})
    EXPECT_FALSE(is_rfc3339_date_time(text)) << text;
}

}  // namespace
}  // namespace parlune::shell::updater
