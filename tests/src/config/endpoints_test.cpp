// The sign-in endpoints: every variable value the check must refuse or accept, with the exact
// reasons, and the URLs built from the checked endpoints.
#include "parlune/config/endpoints.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "parlune/config/url.hpp"

namespace parlune::config {
namespace {

// Checks how the sign-in endpoints are read from the environment, validated and turned into
// request URLs, and how the URL parser beneath them normalises text. A value is trimmed, parsed
// and then checked for extras such as a query, for its host and for its exact path; the first rule
// broken gives the message. The environment is shared by the whole process, so the tests set
// variables through a scoped helper. The parser tests at the end matter to the same checks,
// because these compare the normalised URL and not the text typed in.
const std::string HOST(ACCOUNT_HOST);
// Starts with a space because the tests put the variable's name in front of it.
const std::string MUST_USE = " must use https://" + HOST +
                             "; a local debugging host requires an explicit environment override";

// Sets a variable for the length of a scope, or removes it when the value is null. The destructor
// unsets the variable and does not bring back an earlier value, so two objects for one name must
// not be nested.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    // setenv copies the value, so the caller's string may be a temporary that ends with the
    // statement.
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~EnvVar() { unsetenv(name_); }

 private:
  // Holds the pointer and not a copy, so the name must outlive the object; the tests pass string
  // literals.
  const char* name_;
};

// One row of the authorize table. The error leaves out the variable's name, which the test adds
// before comparing.
struct AuthorizeCase {
  std::string value;
  std::string error;  // empty: accepted
  // The case's name in the test list where the value's letters and digits alone do not tell it
  // from another case's.
  std::string name = {};
};

// The value with each run of characters other than ASCII letters and digits written as one "_".
std::string value_words(std::string_view value) {
  std::string words;
  for (const char c : value) {
    // The ranges are spelled out because GoogleTest accepts just ASCII letters, digits and
    // underscores in parameter names, while isalnum depends on the locale.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (plain)
      words += c;
    else if (!words.empty() && words.back() != '_')
      words += '_';
  }
  // Runs are already collapsed, so there is at most one underscore to take off the end.
  if (!words.empty() && words.back() == '_') words.pop_back();
  return words;
}

// A case's name in the test list: its place in the table, whether the value is accepted, and its
// own name or else the value's words.
std::string case_name(const testing::TestParamInfo<AuthorizeCase>& info) {
  const std::string words =
      info.param.name.empty() ? value_words(info.param.value) : info.param.name;
  // The index keeps names unique even when two values give the same words, as GoogleTest requires.
  // The ninth row, index 8 with an empty value, becomes "8_refused_empty"; "blank" stands in when
  // neither a name nor words exist.
  return std::to_string(info.index) + (info.param.error.empty() ? "_accepted_" : "_refused_") +
         (words.empty() ? "blank" : words);
}

class AuthorizeEndpoint : public testing::TestWithParam<AuthorizeCase> {};

// Accepted rows must all come out as the same URL, however they were written, so the check covers
// the normalisation as well as the acceptance.
TEST_P(AuthorizeEndpoint, ChecksTheValue) {
  const auto& c = GetParam();
  EnvVar var("VELMORA_AUTHORIZE_URL", c.value.c_str());
  auto url = endpoint_from_env(AUTHORIZE_URL_ENV, builtin_authorize_url(), EndpointKind::authorize);
  if (c.error.empty()) {
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(url->buffer(), "https://" + HOST + "/oauth/authorize");
  } else {
    // The streamed text is evaluated only when the assertion fails, which is when the URL exists
    // and can be printed.
    ASSERT_FALSE(url) << url->buffer();
    EXPECT_EQ(url.error(), "VELMORA_AUTHORIZE_URL" + c.error);
  }
}

const std::string CREDENTIALS = " must not contain credentials, a query, or a fragment";

// Rows run from accepted values to ever later checks. Port 443 is the https default and
// disappears, so it passes, while 8443 remains and is refused. Trimming covers Unicode spaces such
// as U+3000. Scheme and host ignore case, but the path does not, and "/oauth/authorize/" with its
// extra slash is a different path.
INSTANTIATE_TEST_SUITE_P(
    Values, AuthorizeEndpoint,
    testing::Values(
        AuthorizeCase{"https://" + HOST + "/oauth/authorize", ""},
        AuthorizeCase{" \t https://" + HOST + "/oauth/authorize \n", "",
                      "surrounding_ascii_spaces"},
        AuthorizeCase{"\u00a0https://" + HOST + "/oauth/authorize\u3000", "",
                      "surrounding_unicode_spaces"},
        AuthorizeCase{"HTTPS://ACCOUNT.VELMORA.COM/oauth/authorize", ""},
        AuthorizeCase{"https://" + HOST + ":443/oauth/authorize", ""},
        AuthorizeCase{"https://" + HOST + "/oauth/x/../authorize", "", "dot_dot_segment"},
        AuthorizeCase{"https://" + HOST + "/oauth/./authorize", "", "dot_segment"},
        AuthorizeCase{"https://@" + HOST + "/oauth/authorize", "", "empty_user_info"},
        AuthorizeCase{"", " is not a valid absolute URL", "empty"},
        AuthorizeCase{"   ", " is not a valid absolute URL", "spaces"},
        AuthorizeCase{"/oauth/authorize", " is not a valid absolute URL", "absolute_path"},
        AuthorizeCase{"oauth/authorize", " is not a valid absolute URL", "relative_path"},
        AuthorizeCase{"https://", " is not a valid absolute URL"},
        AuthorizeCase{"https://" + HOST + ":abc/oauth/authorize", " is not a valid absolute URL"},
        AuthorizeCase{"https://" + HOST + ":99999/oauth/authorize", " is not a valid absolute URL"},
        AuthorizeCase{"https://ho st/oauth/authorize", " is not a valid absolute URL"},
        AuthorizeCase{"x://@/oauth/authorize", " is not a valid absolute URL"},
        AuthorizeCase{"x://user@/oauth/authorize", " is not a valid absolute URL"},
        AuthorizeCase{"https://" + HOST + "/oauth/authorize?x=1", CREDENTIALS},
        AuthorizeCase{"https://" + HOST + "/oauth/authorize?", CREDENTIALS, "empty_query"},
        AuthorizeCase{"https://" + HOST + "/oauth/authorize#", CREDENTIALS, "empty_fragment"},
        AuthorizeCase{"https://" + HOST + "/oauth/authorize#top", CREDENTIALS},
        AuthorizeCase{"https://user@" + HOST + "/oauth/authorize", CREDENTIALS},
        AuthorizeCase{"https://:secret@" + HOST + "/oauth/authorize", CREDENTIALS},
        AuthorizeCase{"https://a@b@" + HOST + "/oauth/authorize", CREDENTIALS},
        AuthorizeCase{"mailto:someone@example.com", " must contain a host"},
        AuthorizeCase{"http://" + HOST + "/oauth/authorize", MUST_USE},
        AuthorizeCase{"https://example.com/oauth/authorize", MUST_USE},
        AuthorizeCase{"https://sub." + HOST + "/oauth/authorize", MUST_USE},
        AuthorizeCase{"https://" + HOST + ":8443/oauth/authorize", MUST_USE},
        AuthorizeCase{"https://localhost/oauth/authorize", MUST_USE},
        AuthorizeCase{"https://" + HOST + "/oauth/authorize/",
                      " must use the exact /oauth/authorize path", "trailing_slash"},
        AuthorizeCase{"https://" + HOST + "/OAuth/authorize",
                      " must use the exact /oauth/authorize path"},
        AuthorizeCase{"https://" + HOST, " must use the exact /oauth/authorize path"}),
    case_name);

TEST(AuthEndpoints, BuiltInValuesPassAndTheApiBaseGainsItsSlash) {
  // A null value unsets the variable, so the built-in URL is used whatever the surrounding shell
  // had defined.
  EnvVar authorize("VELMORA_AUTHORIZE_URL", nullptr);
  EnvVar api("VELMORA_API_BASE_URL", nullptr);
  auto endpoints = read_auth_endpoints();
  ASSERT_TRUE(endpoints) << endpoints.error();
  EXPECT_EQ(endpoints->authorize.buffer(), "https://" + HOST + "/oauth/authorize");
  EXPECT_EQ(endpoints->api_base.buffer(), "https://" + HOST + "/api/v1/");

  auto methods = auth_methods_url(*endpoints);
  ASSERT_TRUE(methods);
  EXPECT_EQ(methods->encoded_path(), "/api/v1/auth/methods/");
  EXPECT_EQ(methods->encoded_query(), "origin=https%3A%2F%2F" + HOST);

  auto documents = registration_documents_url(*endpoints, "en");
  ASSERT_TRUE(documents);
  EXPECT_EQ(documents->buffer(),
            "https://" + HOST + "/api/v1/legal/registration-documents/?language=en");

  // Keeps the scheme and host of the authorize URL and swaps the path for "/login".
  auto login = login_url(endpoints->authorize);
  ASSERT_TRUE(login);
  EXPECT_EQ(login->buffer(), "https://" + HOST + "/login");
}

// One trailing slash is optional here, unlike in the authorize path, and the result has it in both
// cases. Two slashes are refused and not collapsed into one.
TEST(AuthEndpoints, ApiBasePaths) {
  struct Case {
    std::string path;
    std::string result;  // the API base's path, or the error
  };
  const Case cases[] = {
      {"/api/v1/", "/api/v1/"},
      {"/api/v1", "/api/v1/"},
      {"/api/v1//", "VELMORA_API_BASE_URL must use the exact /api/v1 path"},
      {"/api/v2", "VELMORA_API_BASE_URL must use the exact /api/v1 path"},
      {"/api/v1/x", "VELMORA_API_BASE_URL must use the exact /api/v1 path"},
  };
  // The authorize value is checked first, so it is unset here to keep a failure there from hiding
  // the API base's result.
  EnvVar authorize("VELMORA_AUTHORIZE_URL", nullptr);
  for (const auto& c : cases) {
    EnvVar api("VELMORA_API_BASE_URL", ("https://" + HOST + c.path).c_str());
    auto endpoints = read_auth_endpoints();
    // Folds the path or the error into one string, so accepted and refused rows share the same
    // comparison.
    EXPECT_EQ(endpoints ? std::string(endpoints->api_base.encoded_path()) : endpoints.error(),
              c.result)
        << c.path;
  }
}

// Both values are invalid, so the variable named in the error shows which check came first.
TEST(AuthEndpoints, AuthorizeIsCheckedFirstAndTheApiBaseNotReadAfterItFails) {
  EnvVar authorize("VELMORA_AUTHORIZE_URL", "relative");
  EnvVar api("VELMORA_API_BASE_URL", "also relative");
  auto endpoints = read_auth_endpoints();
  ASSERT_FALSE(endpoints);
  EXPECT_EQ(endpoints.error(), "VELMORA_AUTHORIZE_URL is not a valid absolute URL");
}

TEST(AuthEndpoints, InvalidUtf8ValueFallsBackToTheBuiltIn) {
  // The bytes FF and FE cannot occur in UTF-8. Such a value is treated as if the variable were
  // unset, whereas an empty but readable value is refused, as the table above shows.
  EnvVar authorize("VELMORA_AUTHORIZE_URL", "\xff\xfe");
  auto url = endpoint_from_env(AUTHORIZE_URL_ENV, builtin_authorize_url(), EndpointKind::authorize);
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(url->buffer(), builtin_authorize_url());
}

// The URL parses but has the wrong host, so login_url must apply the host rule itself and not rely
// on its caller having done so.
TEST(AuthEndpoints, LoginUrlRefusesAnUncheckedAuthorizeUrl) {
  auto other = parse_absolute_url("https://example.com/oauth/authorize");
  ASSERT_TRUE(other);
  auto login = login_url(*other);
  ASSERT_FALSE(login);
  // No variable name precedes this message, so the leading space of the shared text is cut off.
  EXPECT_EQ(login.error(), MUST_USE.substr(1));
}

// In "/a/./b/../c" the "." vanishes and ".." takes "b" with it, leaving "/a/c"; "%2e%2E" counts as
// ".." too. An escaped slash stays escaped, since decoding it would add a path separator. In an
// https host, "%41" is decoded to "A" and then lowered, so "ex%41mple" gives "example".
// Backslashes act as slashes for https.
TEST(Url, NormalisesLikeTheUrlStandard) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"HTTPS://Example.COM:443/a/./b/../c", "https://example.com/a/c"},
      {"https://example.com", "https://example.com/"},
      {"https:example.com/x", "https://example.com/x"},
      {"https:\\\\example.com\\x", "https://example.com/x"},
      {"http://example.com:80/", "http://example.com/"},
      {"https://example.com:8443/", "https://example.com:8443/"},
      {"https://example.com/a/%2e%2E/b", "https://example.com/b"},
      {"https://example.com/a b", "https://example.com/a%20b"},
      {"https://example.com/%2F", "https://example.com/%2F"},
      {"https://ex%41mple.com/", "https://example.com/"},
      {"com.velmora.parlune://oauth/callback?state=a",
       "com.velmora.parlune://oauth/callback?state=a"},
  };
  for (const auto& c : cases) {
    auto url = parse_absolute_url(c.in);
    ASSERT_TRUE(url) << c.in;
    EXPECT_EQ(url->buffer(), c.out) << c.in;
  }
}

// In "x:/..//h/p" the ".." has nothing to remove, which leaves the path "//h/p". Written directly
// after "x:" it would read as host "h", so "/." is put in front. A file URL has an empty authority
// instead, and its two slashes followed by the path's two give four.
TEST(Url, KeepsAPathThatStartsWithTwoSlashesOutOfTheAuthority) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"x:/..//h/p", "x:/.//h/p"},
      {"i:/.//./", "i:/.//"},
      {"x:/.//h/p", "x:/.//h/p"},
      {"file:/..//evil.example/x", "file:////evil.example/x"},
      {"com.velmora.parlune:/..//oauth/callback", "com.velmora.parlune:/.//oauth/callback"},
  };
  for (const auto& c : cases) {
    auto url = parse_absolute_url(c.in);
    ASSERT_TRUE(url) << c.in;
    EXPECT_EQ(url->buffer(), c.out) << c.in;
    // An authority may be present, as for file URLs, but it must be empty: text from the path must
    // not turn into a host.
    EXPECT_FALSE(url->has_authority() && !url->host().empty()) << c.in;
  }
}

// A URL that is written out and read again must not change its meaning. The inputs gather the
// forms where normalising could leave text that parses differently, such as dot segments before
// double slashes, missing slashes after the scheme and default ports.
TEST(Url, ParsingItsOwnOutputGivesTheSameUrl) {
  const char* inputs[] = {
      "x:/..//h/p",
      "i:/.//./",
      "file:/..//evil.example/x",
      "file:///a/../b",
      "file://host/./c",
      "HTTPS://Example.COM:443/a/./b/../c",
      "https:example.com/x",
      "https://h/a//../b",
      "http://h/%2e%2E/x?q#f",
      "x:a/../b",
      "x://h/../p",
      "x:/a/./b/../../..//c",
      "ws://h:80/./a",
      "com.velmora.parlune://oauth/./callback?a=b c",
      "mailto:someone@example.com",
      "x:/..//h:99999/p",
  };
  for (const char* input : inputs) {
    auto first = parse_absolute_url(input);
    ASSERT_TRUE(first) << input;
    auto second = parse_absolute_url(first->buffer());
    // Parsing the output must succeed as well; the message shows both texts because the second one
    // is the culprit.
    ASSERT_TRUE(second) << input << " -> " << first->buffer();
    EXPECT_EQ(second->buffer(), first->buffer()) << input;
  }
}

TEST(Url, UserInformationAndAPortNeedAHost) {
  for (const char* input :
       {"x://@/p", "x://u@/p", "x://u:pw@/p", "x://u@", "x://:8080/p", "x://:/p", "x://u@:8080/p",
        "com.velmora.parlune://@/callback", "file://@/p", "file://:8080/p", "https://u@/p"}) {
    auto url = parse_absolute_url(input);
    EXPECT_FALSE(url) << input << " -> " << url->buffer();
  }
  struct Case {
    std::string in, out;
  };
  // An authority that is entirely empty is allowed for such schemes. Once a host is there, an
  // empty user part or an empty port is dropped without an error. The colons inside "[::1]" belong
  // to the address and do not start a port.
  const Case kept[] = {
      {"x://", "x://"},        {"x:///p", "x:///p"},
      {"x://@h/p", "x://h/p"}, {"x://u@h:8080/p", "x://u@h:8080/p"},
      {"x://h:/p", "x://h/p"}, {"x://[::1]:8080/p", "x://[::1]:8080/p"},
  };
  for (const auto& c : kept) {
    auto url = parse_absolute_url(c.in);
    ASSERT_TRUE(url) << c.in;
    EXPECT_EQ(url->buffer(), c.out) << c.in;
  }
}

// A space becomes "+", so a real plus sign has to become "%2B" to stay distinct. The characters *
// - . _ are left alone but "~" is escaped, unlike in ordinary percent-encoding. Non-ASCII text is
// escaped byte by byte, so "é" gives the two UTF-8 bytes C3 and A9.
TEST(Url, FormEncoding) {
  EXPECT_EQ(form_encode("a b*-._~:/?&=+%é"), "a+b*-._%7E%3A%2F%3F%26%3D%2B%25%C3%A9");
}

}  // namespace
}  // namespace parlune::config
