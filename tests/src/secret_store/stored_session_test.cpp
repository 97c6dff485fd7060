// The saved session record's written form, reading it back, and the refresh-token rule.
#include "parlune/secret_store/stored_session.hpp"

#include <gtest/gtest.h>

namespace parlune::secret_store {
namespace {

// The second record puts its keys in another order and has whitespace on both sides, so a reader
// that relied on key position or an exact match of the written form would fail here.
TEST(StoredSession, ReadsBothKinds) {
  auto password =
      deserialize_stored_session(R"({"version":1,"kind":"password","refresh_token":"abc"})");
  ASSERT_TRUE(password) << password.error();
  EXPECT_EQ(password->version, 1);
  EXPECT_EQ(password->kind, SessionKind::password);
  EXPECT_EQ(password->refresh_token, "abc");

  auto browser = deserialize_stored_session(
      " \n{\"refresh_token\":\"t\",\"kind\":\"o_auth2\",\"version\":2}\t");
  ASSERT_TRUE(browser) << browser.error();
  EXPECT_EQ(browser->kind, SessionKind::o_auth2);
  EXPECT_EQ(browser->version, 2);  // the version is checked by the credential store
  EXPECT_EQ(session_kind_text(browser->kind), "o_auth2");
}

TEST(StoredSessionRecord, WrittenFormKeepsItsKeyOrder) {
  // Quotes inside the token must come out escaped, or the written record could not be read back as
  // JSON.
  EXPECT_EQ(serialize_stored_session({1, SessionKind::password, "rt-\"1\""}),
            R"({"version":1,"kind":"password","refresh_token":"rt-\"1\""})");
  EXPECT_EQ(serialize_stored_session({1, SessionKind::o_auth2, "rt"}),
            R"({"version":1,"kind":"o_auth2","refresh_token":"rt"})");
}

TEST(StoredSession, RefusesMalformedRecords) {
  // The records cover unknown, missing and repeated keys, kinds not spelled exactly, wrong value
  // types, text after the object and empty input. Among the versions, 256 and -1 are out of range,
  // while 1.0 is refused although its value is whole.
  const char* records[] = {
      R"({"version":1,"kind":"password","refresh_token":"t","extra":1})",
      R"({"version":1,"kind":"oauth2","refresh_token":"t"})",
      R"({"version":1,"kind":"Password","refresh_token":"t"})",
      R"({"kind":"password","refresh_token":"t"})",
      R"({"version":1,"kind":"password"})",
      R"({"version":1,"version":1,"kind":"password","refresh_token":"t"})",
      R"({"version":256,"kind":"password","refresh_token":"t"})",
      R"({"version":-1,"kind":"password","refresh_token":"t"})",
      R"({"version":1.0,"kind":"password","refresh_token":"t"})",
      R"({"version":"1","kind":"password","refresh_token":"t"})",
      R"({"version":1,"kind":"password","refresh_token":null})",
      R"({"version":1,"kind":"password","refresh_token":5})",
      R"([1,"password","t"])",
      R"({"version":1,"kind":"password","refresh_token":"t"} {})",
      R"("text")",
      "",
  };
  for (const char* record : records) EXPECT_FALSE(deserialize_stored_session(record)) << record;
}

TEST(StoredSession, ReasonIsTheJsonReadersMessage) {
  // This record also lacks `version` and `refresh_token`, yet the repeated key is what gets
  // reported: it is met while reading, before absent fields are looked for.
  auto duplicate = deserialize_stored_session(R"({"kind":"password","kind":"password"})");
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error(), "duplicate field `kind`");
  auto missing = deserialize_stored_session(R"({"kind":"password","refresh_token":"t"})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing field `version`");
}

TEST(RefreshToken, Rule) {
  struct Case {
    std::string token;
    bool valid;
  };
  // Spaces, including U+00A0, are refused at either end but allowed inside, while control
  // characters (tab, 0x7f, U+0085) are refused inside too. MAX_TOKEN_BYTES itself still passes.
  // The 0x7f literal is split because the following `b` would otherwise be read as another hex
  // digit.
  const Case cases[] = {
      {"abc", true},
      {std::string(MAX_TOKEN_BYTES, 'a'), true},
      {std::string(MAX_TOKEN_BYTES + 1, 'a'), false},
      {"", false},
      {" abc", false},
      {"abc ", false},
      {"abc\u00a0", false},
      {"a\u00a0b", true},
      {"a b", true},
      {"a\tb", false},
      {"a\u0085b", false},
      {"a\x7f"
       "b",
       false},
      {"a\u00a1b", true},
      {"\u00e9t\u00e9", true},
  };
  for (const auto& c : cases) {
    auto checked = validate_stored_refresh_token(c.token);
    EXPECT_EQ(checked.has_value(), c.valid) << c.token.substr(0, 20);
    if (!checked) {
      EXPECT_EQ(checked.error(), "Stored refresh token is invalid");
    }
  }
}

}  // namespace
}  // namespace parlune::secret_store
