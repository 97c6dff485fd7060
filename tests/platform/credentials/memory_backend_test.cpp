// The in-memory store and the rules every backend shares: target names and the size limit.
#include "parlune/credentials/testing/memory_backend.hpp"

#include <gtest/gtest.h>

#include <string>

namespace parlune::credentials::testing {
namespace {

// The service is the first argument but the account comes first in the result. Both parts hold
// dots, so a target cannot be split back into its parts by its dots alone; the full strings are
// spelled out here so that a change of format shows.
TEST(TargetName, IsAccountDotServiceEvenWhenBothContainTheDivider) {
  EXPECT_EQ(target_name("com.velmora.parlune", "auth.refresh-session"),
            "auth.refresh-session.com.velmora.parlune");
  EXPECT_EQ(target_name("com.velmora.parlune", "provider.openai.api-key"),
            "provider.openai.api-key.com.velmora.parlune");
}

TEST(MemoryStore, ReadsWritesAndRemovesWithDistinctNoEntry) {
  credentials::testing::MemoryStore store;
  EXPECT_EQ(store.read("a.b").error().kind, ErrorKind::NoEntry);
  EXPECT_EQ(store.remove("a.b").error().kind, ErrorKind::NoEntry);
  ASSERT_TRUE(store.write("a.b", "one"));
  // A write to a target that already has an entry succeeds and replaces its secret.
  ASSERT_TRUE(store.write("a.b", "two"));
  EXPECT_EQ(store.read("a.b").value(), "two");
  ASSERT_TRUE(store.remove("a.b"));
  EXPECT_FALSE(store.peek("a.b"));
}

TEST(MemoryStore, RefusesSecretsOverTheUtf16Limit) {
  credentials::testing::MemoryStore store;
  EXPECT_TRUE(store.write("t", std::string(MAX_SECRET_UTF16_UNITS, 'k')));
  // One unit over the limit, on a target that already holds a secret: the size check on "t"
  // further down shows that the refused write left the earlier one in place.
  const auto too_long = store.write("t", std::string(MAX_SECRET_UTF16_UNITS + 1, 'k'));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().kind, ErrorKind::Failed);
  EXPECT_NE(too_long.error().message.find("too long"), std::string::npos);
  // 640 emoji are 1280 units; one more letter passes the limit though the bytes are far fewer.
  std::string emoji;
  // Each emoji is one code point, four UTF-8 bytes and two UTF-16 units. A limit that counted code
  // points would let the extra letter through (641), and one that counted bytes would refuse even
  // the emoji alone (2560).
  for (int i = 0; i < 640; ++i) emoji += "\xF0\x9F\x98\x80";
  EXPECT_TRUE(store.write("e", emoji));
  EXPECT_FALSE(store.write("e", emoji + "x"));
  EXPECT_EQ(store.peek("t").value().size(), MAX_SECRET_UTF16_UNITS);
  EXPECT_FALSE(store.write("bad", "\xC3"));  // not UTF-8 text
}

TEST(MemoryStore, HookFailsTheCallAndLeavesTheEntry) {
  credentials::testing::MemoryStore store;
  store.put("t", "kept");
  // The hook decides per operation: nullopt lets the call go on, an Error becomes its result.
  // Reads pass so that the last check can see the entry through the store itself.
  store.set_hook([](MemoryStore::Operation op, std::string_view) -> std::optional<Error> {
    if (op == MemoryStore::Operation::Read) return std::nullopt;
    return Error{ErrorKind::Failed, "denied"};
  });
  EXPECT_EQ(store.write("t", "new").error().message, "denied");
  EXPECT_EQ(store.remove("t").error().message, "denied");
  EXPECT_EQ(store.read("t").value(), "kept");
}

}  // namespace
}  // namespace parlune::credentials::testing
