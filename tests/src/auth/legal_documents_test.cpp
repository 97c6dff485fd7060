// The registration documents: entries read and checked, and which pages may be opened.
#include "parlune/auth/legal_documents.hpp"

#include <gtest/gtest.h>

#include "parlune/config/endpoints.hpp"
#include "parlune/shell/testing/headless_shell.hpp"

namespace parlune::auth {
namespace {

// Checks the two things done with the registration documents: taking in the service's list and
// opening one document's page. The list goes through three steps in order: a strict JSON decode, a
// check of the entries' contents, and a rewrite into the JSON with camelCase keys. The tests keep
// these steps apart, so a body of the wrong shape fails in the decode while a bad slug or language
// fails in the mapping. Opening is driven through a headless app that records the URLs it was told
// to open, which shows both the normalised form and that a refused URL never gets that far.
const std::string HOST(config::ACCOUNT_HOST);

// Runs the decode step alone: a success here says that the body has the right shape, not that its
// slugs, titles or languages are acceptable. Those rules belong to map_legal_documents.
json::Result<std::vector<LegalDocumentResponse>> read(std::string_view body) {
  return json::parse_and_decode(body, json::array_of(decode_legal_document_response));
}

// The defaults form an entry that passes each rule, so a case that changes one argument can only
// fail for that argument.
LegalDocumentResponse entry(std::string slug = "terms", std::string title = "Terms",
                            std::string version = "1", std::string language = "en") {
  return {std::move(slug), std::move(title), std::move(version), std::move(language), true};
}

TEST(LegalDocumentList, ReadsBothFormsAndIgnoresOtherKeys) {
  // The first entry is an object with an unknown key, the second a bare array whose values are
  // taken by position: slug, title, version, language, required flag. Both forms may stand in one
  // list.
  auto entries =
      read(R"([{"document_slug":"terms","title":"T","version":"2","language":"ru",)"
           R"("required_for_registration":false,"extra":1},["privacy","P","1","en",true]])");
  ASSERT_TRUE(entries) << entries.error();
  auto documents = map_legal_documents(std::move(*entries));
  ASSERT_TRUE(documents);
  // The whole text is compared, so key order and the change from document_slug to documentSlug are
  // fixed along with the values.
  EXPECT_EQ(
      serialize_legal_documents(*documents),
      R"([{"documentSlug":"terms","title":"T","version":"2","language":"ru","requiredForRegistration":false},)"
      R"({"documentSlug":"privacy","title":"P","version":"1","language":"en","requiredForRegistration":true}])");

  // A missing required flag fails the decode; it is not read as false.
  EXPECT_FALSE(read(R"([{"document_slug":"t","title":"T","version":"1","language":"en"}])"));
  EXPECT_FALSE(read(
      R"([{"document_slug":"t","title":"T","version":"1","language":"en","required_for_registration":"yes"}])"));
  // A repeated key is refused even when both values are the same.
  EXPECT_FALSE(read(
      R"([{"document_slug":"t","document_slug":"t","title":"T","version":"1","language":"en","required_for_registration":true}])"));
  EXPECT_FALSE(read(R"({"document_slug":"t"})"));
  // An empty body is a failure, unlike an empty list, which is written as "[]" below.
  EXPECT_FALSE(read(""));
  EXPECT_EQ(serialize_legal_documents({}), "[]");
}

TEST(LegalDocumentList, EntryRules) {
  // The upper limits are inclusive: 128 characters pass for a slug and 129 fail, with 512 and 64
  // the last lengths accepted for title and version. The bytes E3 80 80 are U+3000, the
  // ideographic space, so a title counts as blank by Unicode white space and not just by ASCII.
  const std::pair<LegalDocumentResponse, bool> cases[] = {
      {entry(std::string(128, 'a')), true},
      {entry(std::string(129, 'a')), false},
      {entry(""), false},
      {entry("Terms"), false},
      {entry("terms_v2"), false},
      {entry("terms-2"), true},
      {entry("terms", std::string(512, 't')), true},
      {entry("terms", std::string(513, 't')), false},
      {entry("terms", " \t\xE3\x80\x80"), false},
      {entry("terms", " Terms "), true},
      {entry("terms", "T", std::string(64, '1')), true},
      {entry("terms", "T", std::string(65, '1')), false},
      {entry("terms", "T", "  "), false},
      {entry("terms", "T", "1", "de"), false},
      {entry("terms", "T", "1", "EN"), false},
      {entry("terms", "T", "1", "ru"), true},
  };
  for (const auto& [document, valid] : cases) {
    // A valid entry stands in front of the tested one, so these cases also show that a single bad
    // entry fails the whole list and is not dropped from it.
    auto mapped = map_legal_documents({entry(), document});
    EXPECT_EQ(mapped.has_value(), valid)
        << document.document_slug << "|" << document.title << "|" << document.version;
    if (!mapped) {
      // The status is 502 because the fault lies in the service's answer; a refused URL in the
      // open test gives 400 instead.
      EXPECT_EQ(mapped.error().status, 502);
      EXPECT_EQ(mapped.error().code, "invalid_error_response");
      EXPECT_EQ(mapped.error().message, "Velmora returned an invalid authentication response.");
    }
  }
  // Kept as received, not trimmed.
  EXPECT_EQ(map_legal_documents({entry("terms", " Terms ")})->at(0).title, " Terms ");
}

TEST(LegalDocumentOpen, OnlyLegalPagesOfTheMakersHost) {
  const std::string base = "https://" + HOST;
  const std::string not_allowed = "Legal document URL is not allowed.";
  const std::string path = "Legal document path is not allowed.";
  const std::string slug = "Legal document slug is invalid.";
  // An empty message marks a URL that must open, and `opened` is then the exact form the app
  // should receive.
  struct Case {
    std::string url, message, opened;
  };
  // The over-long URL is base + 7 characters of "/legal/" + (2048 - base - 7 + 1) letters = 2049,
  // one past the limit. Its slug is too long as well, so its message shows that length is checked
  // first. A bare "?" or "#" is refused like a full query or fragment. Upper case in the host and
  // port 443 are normalised away, but "ter%6Ds" is not decoded to "terms" before the slug check.
  const Case cases[] = {
      {base + "/legal/terms", "", base + "/legal/terms"},
      {base + "/ru/legal/privacy-policy", "", base + "/ru/legal/privacy-policy"},
      {"https://" + std::string("ACCOUNT.") + HOST.substr(HOST.find('.') + 1) + ":443/legal/terms",
       "", base + "/legal/terms"},
      {"  " + base + "/legal/terms \n", "", base + "/legal/terms"},
      {base + "/legal/" + std::string(2048 - base.size() - 7 + 1, 'a'),
       "Legal document URL is too long.", ""},
      {"", "Legal document URL is invalid.", ""},
      {"legal/terms", "Legal document URL is invalid.", ""},
      {"x://u@/legal/terms", "Legal document URL is invalid.", ""},
      {"x://:8080/legal/terms", "Legal document URL is invalid.", ""},
      {"http://" + HOST + "/legal/terms", not_allowed, ""},
      {base + ":8443/legal/terms", not_allowed, ""},
      {base + "/legal/terms?", not_allowed, ""},
      {base + "/legal/terms?a=1", not_allowed, ""},
      {base + "/legal/terms#", not_allowed, ""},
      {"https://user:pw@" + HOST + "/legal/terms", not_allowed, ""},
      {"https://www." + HOST + "/legal/terms", not_allowed, ""},
      {"https://example.com/legal/terms", not_allowed, ""},
      {base + "/de/legal/terms", path, ""},
      {base + "/legal/terms/", path, ""},
      {base + "/legal", path, ""},
      {base + "/ru/legal", path, ""},
      {base + "/legal/a/b", path, ""},
      {base + "/legal/Terms", slug, ""},
      {base + "/legal/ter%6Ds", slug, ""},
      {base + "/legal/" + std::string(129, 'a'), slug, ""},
  };
  for (const auto& c : cases) {
    // A new app for each case keeps the recorded URLs of one case out of the next.
    shell::testing::HeadlessApp app;
    auto opened = open_legal_document(app, c.url);
    if (c.message.empty()) {
      ASSERT_TRUE(opened) << c.url << ": " << opened.error().message;
      // Comparing the full list proves that the page was opened once, and in its normalised form.
      EXPECT_EQ(app.opened_urls(), std::vector<std::string>{c.opened});
      continue;
    }
    ASSERT_FALSE(opened) << c.url;
    EXPECT_EQ(opened.error().status, 400);
    EXPECT_EQ(opened.error().code, "invalid_native_request");
    EXPECT_EQ(opened.error().message, c.message) << c.url;
    EXPECT_TRUE(app.opened_urls().empty());
  }
}

}  // namespace
}  // namespace parlune::auth
