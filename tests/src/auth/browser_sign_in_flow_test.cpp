// Browser sign-in from start to end against the local account service: the URL the opener got,
// the callback with the code exchange, the session saved and announced, the window brought
// forward; and the callbacks that must change nothing, the expiry, the error form, the refusal
// of a second attempt, cancelling and a browser that cannot be opened.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>

#include "auth_test_support.hpp"
#include "parlune/auth/browser_sign_in.hpp"
#include "parlune/auth/oauth_callback.hpp"
#include "parlune/common/base64.hpp"
#include "parlune/config/url.hpp"
#include "parlune/shell/testing/headless_shell.hpp"

namespace parlune::auth {
namespace {

using namespace std::chrono_literals;
using Pairs = std::vector<std::pair<std::string, std::string>>;
using async::testing::run_task;

// The same text has to appear as redirect_uri in the code exchange, which the first test checks.
const std::string CALLBACK = "com.velmora.parlune://oauth/callback";
const std::string TOKEN_PATH = "/api/v1/auth/oauth2/token/";
const std::string USERINFO_PATH = "/api/v1/auth/oauth2/userinfo/";

// Gives the first match, and an empty string when the key is absent, so a missing key and an empty
// value look the same to the caller.
std::string find(const Pairs& pairs, std::string_view key) {
  for (const auto& [k, v] : pairs)
    if (k == key) return v;
  return {};
}

// The sign-in page the opener received, read back to the authorization request's pairs.
struct OpenedPage {
  // The query of the opened page itself, with "next" and "provider".
  Pairs outer;
  // The authorization request's own parameters, which travel inside the value of "next".
  Pairs request;
};

// Decodes twice, because the authorization request is nested as one encoded value in the page's
// query. From a decoded "next" of the form path?state=s#provider=github it takes what lies between
// '?' and '#', here state=s, and decodes that again.
OpenedPage read_opened(const std::string& opened) {
  auto url = config::parse_absolute_url(opened);
  EXPECT_TRUE(url);
  OpenedPage page{config::form_decode(url->encoded_query()), {}};
  std::string next = find(page.outer, "next");
  auto query = next.substr(next.find('?') + 1);
  page.request = config::form_decode(query.substr(0, query.find('#')));
  return page;
}

// An account manager whose authorize endpoint is the built-in one (the browser side is never
// contacted) and whose API base is the local service; the clock is the test's.
struct Fixture {
  // The order of the members matters: they are initialized from top to bottom, and the manager's
  // initializer at the end reads the server's address and copies the offset pointer.
  peers::HttpsServer server;
  testing::MemoryKeyring keyring;
  std::shared_ptr<shell::testing::HeadlessApp> app =
      std::make_shared<shell::testing::HeadlessApp>();
  // How far the test has moved the clock. The manager's clock holds its own shared pointer to this
  // value, so it stays valid as long as the manager does.
  std::shared_ptr<std::atomic<std::chrono::steady_clock::duration>> offset =
      std::make_shared<std::atomic<std::chrono::steady_clock::duration>>(
          std::chrono::steady_clock::duration{});
  std::shared_ptr<AuthManager> manager = [this] {
    config::AuthEndpoints endpoints{*config::parse_absolute_url(config::builtin_authorize_url()),
                                    *config::parse_absolute_url(server.url("/api/v1/"))};
    auto made = new_auth_manager(std::move(endpoints), testing::local_client());
    // A clock that stands still until the test moves it.
    made->clock = [offset = offset, start = std::chrono::steady_clock::now()] {
      // `start` is taken once, when the manager is made, so time passes only through the offset
      // and ages are exact however slowly the test runs.
      return start + offset->load();
    };
    return made;
  }();

  // Routes for a sign-in that succeeds; a test that needs a refusal routes the same path again.
  Fixture() {
    server.route(
        "POST", TOKEN_PATH,
        peers::HttpsAnswer::json(
            200, R"({"access_token":"access-1","token_type":"Bearer",)"
                 R"("refresh_token":"refresh-1","scope":"openid profile email offline_access"})"));
    server.route("GET", USERINFO_PATH,
                 peers::HttpsAnswer::json(200, R"({"sub":"42","email":"u@example.com"})"));
  }

  std::expected<AuthSnapshot, CommandError> begin(OAuthProvider provider = OAuthProvider::google,
                                                  std::string window = "main") {
    return run_task(auth_begin_oauth(window, app, manager, provider));
  }
  // A callback returns nothing to its sender, so tests judge it by the events, the requests and
  // the state it leaves.
  void callback(std::string url) {
    run_task(complete_oauth_callback(app, manager, std::move(url)));
  }
  // Takes the state from the last opened page, as the browser side would. At least one page must
  // have been opened before.
  std::string state() const {
    return find(read_opened(app->opened_urls().back()).request, "state");
  }
  std::string phase_event(std::size_t index) const { return app->events().at(index).payload; }
  // The comparison adds 1 for each match. Each callback asks for focus once, so this also counts
  // the callbacks handled.
  std::size_t focus_requests() const {
    std::size_t count = 0;
    for (const auto& request : app->window_requests()) count += request == "focus main";
    return count;
  }
};

// Follows one attempt through all its stages and ties them together: the state and the challenge
// read from the opened page must fit the callback and the later code exchange.
TEST(BrowserSignInFlow, FromTheOpenedPageToTheSavedSession) {
  Fixture f;
  auto begun = f.begin(OAuthProvider::github);
  ASSERT_TRUE(begun) << begun.error().message;
  EXPECT_EQ(begun->phase, AuthPhase::authorizing);
  ASSERT_EQ(f.app->events().size(), 1u);
  EXPECT_EQ(f.app->events()[0].event, "auth:changed");
  EXPECT_EQ(f.phase_event(0), R"({"phase":"authorizing","profile":null,"message":null})");

  ASSERT_EQ(f.app->opened_urls().size(), 1u);
  const std::string opened = f.app->opened_urls()[0];
  EXPECT_TRUE(opened.starts_with("https://" + std::string(config::ACCOUNT_HOST) + "/login?next="))
      << opened;
  OpenedPage page = read_opened(opened);
  ASSERT_EQ(page.outer.size(), 2u);
  EXPECT_EQ(page.outer[1], (std::pair<std::string, std::string>{"provider", "github"}));
  EXPECT_TRUE(find(page.outer, "next").ends_with("#provider=github"));
  const std::string state = find(page.request, "state");
  const std::string challenge = find(page.request, "code_challenge");
  EXPECT_EQ(state.size(), 43u);
  EXPECT_EQ(find(page.request, "code_challenge_method"), "S256");

  f.callback(CALLBACK + "?state=" + state + "&code=the-code");

  auto exchanges = f.server.requests_to(TOKEN_PATH);
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(exchanges[0].header("Content-Type"), "application/x-www-form-urlencoded");
  // The application identifies itself by client_id in the body and proves the attempt with the
  // PKCE verifier, so no client credentials are sent in a header.
  EXPECT_EQ(exchanges[0].header("Authorization"), std::nullopt);
  Pairs body = config::form_decode(exchanges[0].body);
  ASSERT_EQ(body.size(), 5u);
  // The verifier cannot be known in advance, so it is read from the request. The comparison below
  // therefore checks the names, the order and the other values; the verifier itself is checked
  // against the challenge.
  const std::string verifier = body[4].second;
  EXPECT_EQ(body, (Pairs{{"grant_type", "authorization_code"},
                         {"client_id", "velmora-parlune"},
                         {"code", "the-code"},
                         {"redirect_uri", CALLBACK},
                         {"code_verifier", verifier}}));
  EXPECT_EQ(verifier.size(), 64u);
  // With S256 the challenge is the base64url form of the verifier's SHA-256 hash. Equality shows
  // that the exchange belongs to the page that was opened.
  EXPECT_EQ(pkce_code_challenge(verifier), challenge);
  EXPECT_EQ(f.server.requests_to(USERINFO_PATH).at(0).header("Authorization"), "Bearer access-1");

  ASSERT_EQ(f.app->events().size(), 2u);
  // The service sent only "sub" and "email"; the profile gains "id" from the first and "username"
  // from the second.
  EXPECT_EQ(
      f.phase_event(1),
      R"({"phase":"authenticated","profile":{"email":"u@example.com","id":"42","sub":"42","username":"u@example.com"},"message":null})");
  // Just the refresh token is stored, under its session kind; the access token stays out of the
  // credential store.
  EXPECT_EQ(f.keyring.saved(), R"({"version":1,"kind":"o_auth2","refresh_token":"refresh-1"})");
  EXPECT_EQ(f.app->window_requests(),
            (std::vector<std::string>{"show main", "unminimize main", "focus main"}));

  // The same callback again finds no attempt: no request, no event, the window still forward.
  f.callback(CALLBACK + "?state=" + state + "&code=the-code");
  EXPECT_EQ(f.server.requests_to(TOKEN_PATH).size(), 1u);
  EXPECT_EQ(f.app->events().size(), 2u);
  EXPECT_EQ(f.focus_requests(), 2u);

  // Cancelling while signed in keeps the session.
  auto cancelled = run_task(auth_cancel_oauth("main", f.app, f.manager));
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->phase, AuthPhase::authenticated);
}

// A callback that is unreadable, or meant for another attempt or address, must not use up the
// waiting attempt, or a stray link could end a sign-in in progress.
TEST(BrowserSignInFlow, CallbacksThatChangeNothing) {
  Fixture f;
  ASSERT_TRUE(f.begin());
  std::string other = f.state();
  // Replaces the last character with one that surely differs: 'A' becomes 'B', anything else
  // becomes 'A'. The length stays the same, so only the value can cause the mismatch.
  other.back() = other.back() == 'A' ? 'B' : 'A';
  const std::string cases[] = {
      CALLBACK + "?state=" + other + "&code=c",              // another attempt's state
      CALLBACK + "?state=" + f.state() + "&code=c#",         // unreadable
      CALLBACK + "?state=" + f.state() + "&code=c&error=e",  // unreadable
      "com.velmora.parlune://oauth/elsewhere?state=" + f.state() + "&code=c",
  };
  for (const auto& url : cases) f.callback(url);
  EXPECT_TRUE(f.server.requests().empty());
  // The single event is the one from starting the attempt.
  EXPECT_EQ(f.app->events().size(), 1u);
  // Even a callback that is ignored brings the window forward.
  EXPECT_EQ(f.focus_requests(), std::size(cases));
  EXPECT_EQ(auth_snapshot(*f.manager).phase, AuthPhase::authorizing);
}

TEST(BrowserSignInFlow, AttemptValidForExactlyTenMinutes) {
  // Each age gets its own fixture, because a callback with the right state ends the attempt either
  // way. 600 seconds is still accepted and 601 is not.
  for (auto [age, expired] : {std::pair{600s, false}, std::pair{601s, true}}) {
    Fixture f;
    ASSERT_TRUE(f.begin());
    // The attempt began at offset zero and the clock stands still, so the stored value is exactly
    // its age.
    f.offset->store(age);
    f.callback(CALLBACK + "?state=" + f.state() + "&code=c");
    if (expired) {
      // An expired attempt ends before the code is sent anywhere.
      EXPECT_TRUE(f.server.requests().empty());
      EXPECT_EQ(
          f.phase_event(1),
          R"({"phase":"error","profile":null,"message":"Authorization session expired. Try again."})");
    } else {
      EXPECT_EQ(f.server.requests_to(TOKEN_PATH).size(), 1u);
      EXPECT_EQ(auth_snapshot(*f.manager).phase, AuthPhase::authenticated);
    }
  }
}

TEST(BrowserSignInFlow, ErrorFormAndRefusedExchange) {
  Fixture f;
  ASSERT_TRUE(f.begin());
  // The service's description "Nope" does not appear in the message; the user sees a fixed text.
  f.callback(CALLBACK + "?state=" + f.state() + "&error=access_denied&error_description=Nope");
  EXPECT_TRUE(f.server.requests().empty());
  EXPECT_EQ(
      f.phase_event(1),
      R"({"phase":"error","profile":null,"message":"Authorization was cancelled or denied."})");

  // A new attempt is accepted at once; the token endpoint refuses the code.
  f.server.route("POST", TOKEN_PATH, peers::HttpsAnswer::json(400, R"({"error":"invalid_grant"})"));
  // No cancel is needed in between: the error callback has already cleared the first attempt.
  ASSERT_TRUE(f.begin());
  f.callback(CALLBACK + "?state=" + f.state() + "&code=c");
  EXPECT_EQ(f.app->events().back().payload,
            R"({"phase":"error","profile":null,"message":"OAuth authorization was rejected."})");
  // The exchange failed, so there was no refresh token to save.
  EXPECT_EQ(f.keyring.saved(), std::nullopt);
  EXPECT_EQ(f.focus_requests(), 2u);
}

// A second attempt must not replace the first, whose page is already open in the browser and whose
// callback is still expected.
TEST(BrowserSignInFlow, SecondBeginRefusedAndCancel) {
  Fixture f;
  ASSERT_TRUE(f.begin());
  const std::string state = f.state();
  auto second = f.begin(OAuthProvider::yandex);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().status, 409);
  EXPECT_EQ(second.error().code, "oauth_authorization_in_progress");
  EXPECT_EQ(f.app->opened_urls().size(), 1u);
  // The waiting attempt still has its first state, so its own callback would still match.
  EXPECT_EQ(f.manager->state().pending->state, state);
  // The refused call announces the unchanged phase again, which is why there are two events.
  ASSERT_EQ(f.app->events().size(), 2u);
  EXPECT_EQ(f.phase_event(1), R"({"phase":"authorizing","profile":null,"message":null})");

  auto cancelled = run_task(auth_cancel_oauth("main", f.app, f.manager));
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->phase, AuthPhase::signed_out);
  EXPECT_EQ(f.phase_event(2), R"({"phase":"signedOut","profile":null,"message":null})");
  // The state was read before the cancel, so this is the genuine callback arriving too late; it
  // finds no attempt and sends no request.
  f.callback(CALLBACK + "?state=" + state + "&code=c");
  EXPECT_TRUE(f.server.requests().empty());

  // Another window is refused before anything happens.
  auto foreign = f.begin(OAuthProvider::google, "other");
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().status, 400);
  // Window names are compared with their case, so "Main" is refused like any foreign window.
  EXPECT_FALSE(run_task(auth_cancel_oauth("Main", f.app, f.manager)));
  // Neither refusal sent an event; the count is the same as after the cancel.
  EXPECT_EQ(f.app->events().size(), 3u);
}

TEST(BrowserSignInFlow, BrowserThatCannotBeOpened) {
  Fixture f;
  f.app->set_open_url_error("no browser");
  auto begun = f.begin();
  ASSERT_FALSE(begun);
  EXPECT_EQ(begun.error().status, 500);
  EXPECT_EQ(begun.error().code, "browser_open_failed");
  EXPECT_EQ(begun.error().message, "Could not open the secure Velmora sign-in page.");
  // The error is the very first event, so "authorizing" is not announced until the browser has
  // been opened.
  EXPECT_EQ(
      f.phase_event(0),
      R"({"phase":"error","profile":null,"message":"Could not open the secure Velmora sign-in page."})");
  // With the attempt cleared, the user can try again without meeting the refusal for an attempt in
  // progress.
  EXPECT_FALSE(f.manager->state().pending);
}

}  // namespace
}  // namespace parlune::auth
