// The browser sign-in's secrets and URLs: token shapes, the S256 challenge, the state rule, and
// the sign-in page URL read back pair by pair, with each consistency check made to fail.
#include "parlune/auth/browser_sign_in.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "parlune/common/base64.hpp"
#include "parlune/config/url.hpp"

namespace parlune::auth {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// An owned std::string rather than the constant itself, because the tests below join it to
// literals with +.
const std::string HOST(config::ACCOUNT_HOST);
// Forty-three characters satisfy both the state rule (16 to 512) and the exact length of a
// challenge. The different letters S and C make a swap of the two values visible in the decoded
// query.
const std::string STATE(43, 'S');
const std::string CHALLENGE(43, 'C');

// The slash added to the API base matters for URL resolution: a relative path joined to a base
// without a final slash replaces the base's last segment instead of following it.
config::AuthEndpoints builtin_endpoints() {
  return {*config::parse_absolute_url(config::builtin_authorize_url()),
          *config::parse_absolute_url(config::builtin_api_base_url() + "/")};
}

// The padding sign "=" is outside this alphabet, so padded base64 fails. Empty text passes, which
// is why the callers check the length as well.
bool is_urlsafe(std::string_view text) {
  return text.find_first_not_of(
             "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") == text.npos;
}

// The lengths follow from unpadded base64, which carries 6 bits a character: 43 characters hold 32
// bytes (256 / 6, rounded up) and 64 characters hold 48 bytes (384 / 6). A change to either byte
// constant has to change these numbers too.
TEST(BrowserSignInTokens, LengthsAlphabetAndChallenge) {
  auto state = random_urlsafe_token(OAUTH_STATE_BYTES);
  auto verifier = random_urlsafe_token(PKCE_VERIFIER_BYTES);
  // Stops the test before the dereferences below if either token could not be made.
  ASSERT_TRUE(state && verifier);
  EXPECT_EQ(state->size(), 43u);
  EXPECT_EQ(verifier->size(), 64u);
  EXPECT_TRUE(is_urlsafe(*state) && is_urlsafe(*verifier));
  // Two draws of 32 random bytes practically cannot coincide, so equality here would mean a
  // generator that returns a constant.
  EXPECT_NE(*state, *random_urlsafe_token(OAUTH_STATE_BYTES));

  // SHA-256 of "abc" is ba7816bf...f20015ad (FIPS 180-4 example).
  EXPECT_EQ(pkce_code_challenge("abc"), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
  // A SHA-256 digest is 32 bytes whatever it was computed from, so the 64-character verifier gives
  // a 43-character challenge, just as "abc" does.
  std::string challenge = pkce_code_challenge(*verifier);
  EXPECT_EQ(challenge.size(), 43u);
  EXPECT_TRUE(is_urlsafe(challenge));
}

// Both length limits are inclusive: 16 and 512 pass, 15 and 513 fail. The punctuation rows have 16
// bytes and the last row 17, so their length is in range and only the alphabet can refuse them.
// "." and "~" are allowed here, although a challenge may not contain them.
TEST(BrowserSignInState, Rule) {
  const std::pair<std::string, bool> cases[] = {
      {std::string(15, 'a'), false}, {std::string(16, 'a'), true},
      {std::string(512, 'a'), true}, {std::string(513, 'a'), false},
      {"abcdefghijklmno.", true},    {"abcdefghijklmno~", true},
      {"abcdefghijklmn-_", true},    {"abcdefghijklmno+", false},
      {"abcdefghijklmno/", false},   {"abcdefghijklmno=", false},
      {"abcdefghijklmno ", false},   {"abcdefghijklmno\xC3\xA9", false},
  };
  for (const auto& [state, valid] : cases) {
    auto checked = validate_oauth_state(state);
    EXPECT_EQ(checked.has_value(), valid) << state;
    // Too short, too long and wrong character give one and the same error, so the answer does not
    // tell which part of the rule failed.
    if (!checked) {
      EXPECT_EQ(checked.error().status, 400);
      EXPECT_EQ(checked.error().code, "invalid_native_request");
      EXPECT_EQ(checked.error().message, "OAuth state is invalid.");
    }
  }
}

// A default-constructed state has no attempt and lets a new one begin. Once one is recorded, the
// check refuses with 409 and the caller has to cancel or retry it first.
TEST(BrowserSignInState, PendingAttemptRefusesAnother) {
  AuthState state;
  EXPECT_TRUE(ensure_no_pending_authorization(state));
  state.pending = PendingAuthorization{STATE, std::string(64, 'v'), {}};
  auto refused = ensure_no_pending_authorization(state);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 409);
  EXPECT_EQ(refused.error().code, "oauth_authorization_in_progress");
  EXPECT_EQ(refused.error().message, "Cancel or retry the current authorization attempt first.");
}

// The URL has two layers: the login page's query holds "next" and "provider", and "next" is itself
// a path with a query and a fragment. The test therefore decodes twice, and runs for each provider
// since its name appears in both layers.
TEST(BrowserSignInUrl, ReadsBackPairByPair) {
  for (auto [provider, text] : {std::pair{OAuthProvider::google, "google"},
                                {OAuthProvider::github, "github"},
                                {OAuthProvider::yandex, "yandex"}}) {
    auto url = build_browser_authorization_url(builtin_endpoints(), provider, STATE, CHALLENGE);
    ASSERT_TRUE(url) << url.error().message;
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_EQ(url->encoded_host(), HOST);
    EXPECT_FALSE(url->has_port());
    EXPECT_EQ(url->encoded_path(), "/login");
    EXPECT_FALSE(url->has_fragment());
    // This removes the outer escaping only. The inner "%3A" travels as "%253A" and comes back as
    // "%3A", so the searches in "next" below still see the inner layer's own escapes.
    auto outer = config::form_decode(url->encoded_query());
    ASSERT_EQ(outer.size(), 2u);
    EXPECT_EQ(outer[0].first, "next");
    EXPECT_EQ(outer[1], (std::pair<std::string, std::string>{"provider", text}));

    const std::string& next = outer[0].second;
    const std::string prefix = "/oauth/authorize?";
    // The fragment belongs to "next", where its "#" is escaped as part of a parameter value. That
    // is why the login URL itself has no fragment.
    const std::string fragment = std::string("#provider=") + text;
    ASSERT_TRUE(next.starts_with(prefix) && next.ends_with(fragment)) << next;
    // The redirect URI's colon and slashes are escaped and the scope's blanks are "+".
    EXPECT_NE(next.find("redirect_uri=com.velmora.parlune%3A%2F%2Foauth%2Fcallback&"), next.npos);
    EXPECT_NE(next.find("scope=openid+profile+email+offline_access&"), next.npos);
    // Cuts out just the inner query. The prefix holds no "#", so prefix and fragment cannot
    // overlap, and the assertion above ensures that the subtraction does not wrap.
    auto inner = config::form_decode(
        next.substr(prefix.size(), next.size() - prefix.size() - fragment.size()));
    // Comparing whole vectors fixes the order of the pairs too, and makes an extra or repeated
    // parameter fail.
    EXPECT_EQ(inner, (Pairs{{"response_type", "code"},
                            {"client_id", "velmora-parlune"},
                            {"redirect_uri", "com.velmora.parlune://oauth/callback"},
                            {"scope", "openid profile email offline_access"},
                            {"state", STATE},
                            {"code_challenge", CHALLENGE},
                            {"code_challenge_method", "S256"}}));
  }
}

TEST(BrowserSignInUrl, RefusesBadInputs) {
  struct Case {
    // An empty message marks a row that must be accepted, such as the state of 512 characters at
    // the upper limit.
    std::string state, challenge, message;
  };
  // A challenge needs exactly 43 characters, so 42 and 44 both fail. The rows ending in "." and
  // "~" have the right length and show that its alphabet is narrower than the state's.
  const Case cases[] = {
      {"short", CHALLENGE, "OAuth state is invalid."},
      {STATE, std::string(42, 'C'), "OAuth code challenge is invalid."},
      {STATE, std::string(44, 'C'), "OAuth code challenge is invalid."},
      {STATE, std::string(42, 'C') + ".", "OAuth code challenge is invalid."},
      {STATE, std::string(42, 'C') + "~", "OAuth code challenge is invalid."},
      {std::string(512, 's'), CHALLENGE, ""},
  };
  for (const auto& c : cases) {
    auto url = build_browser_authorization_url(builtin_endpoints(), OAuthProvider::google, c.state,
                                               c.challenge);
    if (c.message.empty()) {
      EXPECT_TRUE(url);
      continue;
    }
    ASSERT_FALSE(url) << c.message;
    EXPECT_EQ(url.error().status, 400);
    EXPECT_EQ(url.error().message, c.message);
  }

  // Only the authorization endpoint is replaced, while state and challenge stay valid, so the
  // refusal can come from the endpoint alone. It is a 500 and not a 400 because the configuration
  // is at fault, not the caller's input.
  config::AuthEndpoints elsewhere = builtin_endpoints();
  elsewhere.authorize = *config::parse_absolute_url("https://127.0.0.1:4443/oauth/authorize");
  auto url = build_browser_authorization_url(elsewhere, OAuthProvider::google, STATE, CHALLENGE);
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error().status, 500);
  EXPECT_EQ(url.error().code, "invalid_auth_configuration");
  EXPECT_EQ(url.error().message, "The Velmora browser authorization endpoint is invalid.");
}

TEST(BrowserSignInUrl, ConsistencyChecks) {
  const std::string origin = "https://" + HOST;
  const std::string next = "/oauth/authorize?state=" + STATE + "#provider=github";
  // Encoding "next" keeps its "?", "=" and "#" as data of one parameter; left bare, the "#" would
  // end the login URL's query.
  const std::string good_login =
      origin + "/login?next=" + config::form_encode(next) + "&provider=github";
  const std::string good_authorization = origin + next;
  const std::string structure = "The Velmora browser authorization URL could not be built safely.";
  const std::string parameters = "The Velmora browser login parameters are invalid.";
  struct Case {
    std::string login, authorization, next, message;
  };
  // Structure is judged before parameters. The "http:" row, for instance, also lacks both
  // parameters, yet expects the structure message. A row for the parameter check must therefore
  // have a correct scheme, host, port, path, fragment and length.
  const Case cases[] = {
      {good_login, good_authorization, next, ""},
      {"http://" + HOST + "/login", good_authorization, next, structure},
      {"https://other.example/login", good_authorization, next, structure},
      {"https://" + HOST + ":8443/login", good_authorization, next, structure},
      {origin + "/login/", good_authorization, next, structure},
      {good_login + "#x", good_authorization, next, structure},
      {good_login, origin + "/oauth/authorize?state=" + STATE + "#provider=google", next,
       structure},
      {good_login, origin + "/oauth/authorize?state=" + STATE, next, structure},
      {good_login, good_authorization, "/oauth/authorize#provider=github", structure},
      {good_login, good_authorization, "/oauth/authorize?x#provider=google", structure},
      {origin + "/login?" + std::string(8200, 'a'), good_authorization, next, structure},
      {origin + "/login", good_authorization, next, parameters},
      {origin + "/login?provider=github&next=" + config::form_encode(next), good_authorization,
       next, parameters},
      {good_login + "&x=1", good_authorization, next, parameters},
      {good_login, good_authorization, next + "x", structure},
  };
  for (const auto& c : cases) {
    // The provider is github for every row, so the rows naming google contradict this argument.
    auto checked = build_login_page_url(*config::parse_absolute_url(c.login),
                                        *config::parse_absolute_url(c.authorization), c.next,
                                        OAuthProvider::github);
    if (c.message.empty()) {
      EXPECT_TRUE(checked) << checked.error().message;
      continue;
    }
    ASSERT_FALSE(checked) << c.login << " " << c.next;
    EXPECT_EQ(checked.error().status, 500) << c.login;
    EXPECT_EQ(checked.error().code, "invalid_auth_configuration");
    EXPECT_EQ(checked.error().message, c.message) << c.login << " " << c.next;
  }

  // A "next" that resolves to another request than the authorization URL.
  const std::string moved = "/oauth/authorize?state=" + STATE + "&x=/../#provider=github";
  // The login URL carries the same text as the "next" argument, and path and fragment are right,
  // so the checks above pass. What remains is the extra x parameter, which the authorization URL
  // lacks.
  auto changed = build_login_page_url(
      *config::parse_absolute_url(origin + "/login?next=" + config::form_encode(moved) +
                                  "&provider=github"),
      *config::parse_absolute_url(good_authorization), moved, OAuthProvider::github);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().message, "The Velmora authorization return path changed origin.");
}

}  // namespace
}  // namespace parlune::auth
