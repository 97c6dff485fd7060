// The account commands' JSON arguments: both forms and the reader's messages.
#include "parlune/auth/requests.hpp"

#include <gtest/gtest.h>

namespace parlune::auth {
namespace {

// Decodes literal JSON with the account commands' decoders and checks the resulting fields or the
// exact error text. A request can be written as an object with named fields or as an array with
// the values in field order, and nested legal acceptances may use either form too. The login tests
// share one helper that parses and decodes in a single step, so a failure of either stage arrives
// as the same kind of error string.
json::Result<LoginRequest> login(std::string_view text) {
  return json::parse_and_decode(text, decode_login_request);
}

TEST(LoginRequest, ObjectAndArrayForms) {
  // The list mixes an object and an array element on purpose, so both forms are read within one
  // list. The username keeps its outer spaces because decoding does not trim.
  auto object = login(
      R"({"username":" u ","password":"p","acceptedLegalDocuments":[{"documentSlug":"terms","version":"2","language":"en"},["privacy","1","de"]]})");
  ASSERT_TRUE(object) << object.error();
  EXPECT_EQ(object->username, " u ");
  ASSERT_EQ(object->accepted_legal_documents.size(), 2u);
  EXPECT_EQ(object->accepted_legal_documents[1].document_slug, "privacy");
  EXPECT_EQ(object->accepted_legal_documents[1].language, "de");

  auto without_list = login(R"({"username":"u","password":"p"})");
  ASSERT_TRUE(without_list) << without_list.error();
  EXPECT_TRUE(without_list->accepted_legal_documents.empty());

  // The third element may be left out, just as the object form may omit acceptedLegalDocuments. A
  // lone "u" is still too short, and that error names 3 elements although two are enough.
  auto two = login(R"(["u","p"])");
  ASSERT_TRUE(two) << two.error();
  EXPECT_EQ(two->password, "p");
  auto three = login(R"(["u","p",[]])");
  ASSERT_TRUE(three) << three.error();
}

// An omitted document list is accepted but an explicit null is not. Unknown fields are refused at
// both levels, and a repeated field is refused even when both values are equal.
TEST(LoginRequest, Refusals) {
  struct Case {
    std::string text, error;
  };
  const Case cases[] = {
      {R"({"username":"u","password":"p","acceptedLegalDocuments":null})",
       "invalid type: null, expected a sequence"},
      {R"({"username":"u","password":"p","extra":1})",
       "unknown field `extra`, expected one of `username`, `password`, `acceptedLegalDocuments`"},
      {R"({"username":"u","username":"u","password":"p"})", "duplicate field `username`"},
      {R"({"password":"p"})", "missing field `username`"},
      {R"(["u"])", "invalid length 1, expected struct LoginRequest with 3 elements"},
      {R"(["u","p",[],1])", "invalid length 4, expected fewer elements in array"},
      {R"("u")", "invalid type: string \"u\", expected struct LoginRequest"},
      {R"({"username":"u","password":"p","acceptedLegalDocuments":[{"documentSlug":"t","version":"1","language":"en","x":0}]})",
       "unknown field `x`, expected one of `documentSlug`, `version`, `language`"},
      {R"({"username":"u","password":"p","acceptedLegalDocuments":[5]})",
       "invalid type: integer `5`, expected struct LegalAcceptance"},
  };
  for (const auto& c : cases) {
    auto decoded = login(c.text);
    ASSERT_FALSE(decoded) << c.text;
    EXPECT_EQ(decoded.error(), c.error) << c.text;
  }
}

TEST(PasswordResetConfirmRequest, BothFormsAndTheExpectation) {
  auto object = json::parse_and_decode(R"({"email":"e","code":"c","password":"p"})",
                                       decode_password_reset_confirm_request);
  ASSERT_TRUE(object);
  EXPECT_EQ(object->code, "c");
  EXPECT_TRUE(json::parse_and_decode(R"(["e","c","p"])", decode_password_reset_confirm_request));
  // No element is optional here, so two values are too few, unlike the login array above.
  auto short_array = json::parse_and_decode(R"(["e","c"])", decode_password_reset_confirm_request);
  ASSERT_FALSE(short_array);
  EXPECT_EQ(short_array.error(),
            "invalid length 2, expected struct PasswordResetConfirmRequest with 3 elements");
}

TEST(OAuthProvider, Variants) {
  auto github = json::parse_and_decode(R"("github")", decode_oauth_provider);
  ASSERT_TRUE(github);
  EXPECT_EQ(*github, OAuthProvider::github);
  // Variant names are matched by case: "Google" is unknown although "google" is listed.
  auto capital = json::parse_and_decode(R"("Google")", decode_oauth_provider);
  ASSERT_FALSE(capital);
  EXPECT_EQ(capital.error(),
            "unknown variant `Google`, expected one of `google`, `github`, `yandex`");
}

}  // namespace
}  // namespace parlune::auth
