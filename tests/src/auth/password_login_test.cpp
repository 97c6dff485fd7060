// Password sign-in: the request's limits, the login body, and the command's outcomes short of
// the full sign-in (which the dispatch tests drive end to end).
#include "parlune/auth/password_login.hpp"

#include <gtest/gtest.h>

#include "auth_test_support.hpp"
#include "parlune/common/json_writer.hpp"
#include "parlune/shell/testing/headless_shell.hpp"

namespace parlune::auth {
namespace {

using async::testing::run_task;
using peers::HttpsAnswer;
using peers::HttpsServer;
using testing::local_manager;
using testing::MemoryKeyring;

// Follows a password sign-in from the request's rules to its effects on session, keyring and page.
// The first tests call the pure pieces directly: the request check, the JSON of the accepted
// documents and the decoder of the token answer. The Login fixture then runs the whole command
// against a local HTTPS server and a headless app. There the order matters: a request refused by
// its rules or its window sends nothing, and a failed answer must leave an earlier session as it
// was. The last test counts connections over two full sign-ins.
constexpr const char* LOGIN = "/api/v1/auth/token/login/";
constexpr const char* PASSWORD_PROFILE = "/api/v1/auth/me/";

// Valid in each field, so that lists of any length can be built from it and only their number can
// be at fault.
LegalAcceptance terms() { return {"terms-of-use", "2024-05", "en"}; }

// Turns the outcome into one string, so a table can hold "ok" and messages side by side. The
// status and code, the same for each refusal, are checked here on the way.
std::string refusal(const LoginRequest& request) {
  auto checked = validate_login_request(request);
  if (checked) return "ok";
  EXPECT_EQ(checked.error().status, 400);
  EXPECT_EQ(checked.error().code, "invalid_native_request");
  return checked.error().message;
}

TEST(LoginRequestRules, Limits) {
  const std::string user = "Email or username is invalid.";
  const std::string password = "Password is invalid.";
  const std::string consent = "Legal consent payload is invalid.";
  // The name and password are valid, so only the document can cause a refusal.
  auto with_doc = [](LegalAcceptance doc) { return LoginRequest{"ann", "pw", {std::move(doc)}}; };
  // The name takes 1 to 255 bytes and may not be blank, U+3000 included. Control characters inside
  // it, such as a tab or U+0085, are refused, while the no-break space U+00A0 and outer spaces
  // pass. The password is held to its length only, 1 to 1024, so blanks and control characters
  // pass. Up to 16 documents are accepted, even 16 equal ones.
  struct Case {
    LoginRequest request;
    std::string result;
  } cases[] = {
      {{std::string(255, 'u'), "pw", {}}, "ok"},
      {{std::string(256, 'u'), "pw", {}}, user},
      {{"   ", "pw", {}}, user},
      {{"\u3000", "pw", {}}, user},
      {{"  ann  ", "pw", {}}, "ok"},
      {{"a\tnn", "pw", {}}, user},
      {{"a\u0085nn", "pw", {}}, user},
      {{"a\u00a0nn", "pw", {}}, "ok"},
      {{"ann", "", {}}, password},
      {{"ann", std::string(1024, 'p'), {}}, "ok"},
      {{"ann", std::string(1025, 'p'), {}}, password},
      {{"ann", "   ", {}}, "ok"},
      {{"ann", "p\x01w", {}}, "ok"},
      {{"ann", "pw", std::vector<LegalAcceptance>(16, terms())}, "ok"},
      {{"ann", "pw", std::vector<LegalAcceptance>(17, terms())}, consent},
      {with_doc({"Terms", "1", "en"}), consent},
      {with_doc({"terms_of_use", "1", "en"}), consent},
      {with_doc({"terms.1", "1", "en"}), consent},
      {with_doc({"", "1", "en"}), consent},
      {with_doc({std::string(128, 'a'), "1", "ru"}), "ok"},
      {with_doc({std::string(129, 'a'), "1", "ru"}), consent},
      {with_doc({"privacy-2", "1", "EN"}), consent},
      {with_doc({"privacy-2", "1", "de"}), consent},
      {with_doc({"privacy-2", "  ", "en"}), consent},
      {with_doc({"privacy-2", std::string(64, 'v'), "en"}), "ok"},
      {with_doc({"privacy-2", std::string(65, 'v'), "en"}), consent},
  };
  for (const auto& c : cases)
    EXPECT_EQ(refusal(c.request), c.result) << c.request.username.substr(0, 20);
}

TEST(LoginRequestRules, UserNameCountsBytes) {
  // Each é takes two bytes in UTF-8, so 128 of them make 256 bytes and exceed the limit of 255
  // although they are far fewer characters. Cutting to 254 bytes leaves 127 whole characters; 255
  // would split the last one.
  std::string two_byte;
  for (int i = 0; i < 128; ++i) two_byte += "\u00e9";
  EXPECT_EQ(refusal({two_byte, "pw", {}}), "Email or username is invalid.");
  two_byte.resize(254);
  EXPECT_EQ(refusal({two_byte, "pw", {}}), "ok");
}

TEST(LoginBody, AcceptancesInOrderWithSortedKeys) {
  // The first document is repeated and one version has outer spaces: neither is tidied up, so the
  // body states just what was accepted, in the order given.
  auto documents = legal_acceptances_json({terms(), {"privacy", " v2 ", "ru"}, terms()});
  EXPECT_EQ(json::write(documents),
            R"([{"document_slug":"terms-of-use","language":"en","version":"2024-05"},)"
            R"({"document_slug":"privacy","language":"ru","version":" v2 "},)"
            R"({"document_slug":"terms-of-use","language":"en","version":"2024-05"}])");
  EXPECT_EQ(json::write(legal_acceptances_json({})), "[]");
}

TEST(NativeTokenAnswer, ExactlyTheTwoTokens) {
  EXPECT_TRUE(json::parse_and_decode(R"({"refresh_token":"r","access_token":"a"})",
                                     decode_native_token_response));
  // One body for each way to miss the exact shape: an extra key, a missing one, a null, an array
  // and a repeated key. The document list ignores unknown keys, but this decoder refuses them.
  for (const char* body :
       {R"({"access_token":"a","refresh_token":"r","token_type":"bearer"})",
        R"({"access_token":"a"})", R"({"access_token":"a","refresh_token":null})", R"(["a","r"])",
        R"({"access_token":"a","access_token":"a","refresh_token":"r"})"})
    EXPECT_FALSE(json::parse_and_decode(body, decode_native_token_response)) << body;
}

// The manager is built from the service, so the service must be declared first; members are
// initialised in order of declaration and destroyed in reverse.
struct Login : ::testing::Test {
  MemoryKeyring keyring;
  HttpsServer service;
  std::shared_ptr<AuthManager> manager = local_manager(service);
  std::shared_ptr<shell::testing::HeadlessApp> app =
      std::make_shared<shell::testing::HeadlessApp>();

  // Runs the command to its end before returning, so events and requests can be checked straight
  // after. The window defaults to the one that is allowed to sign in.
  std::expected<Profile, CommandError> login(LoginRequest request, std::string window = "main") {
    return run_task(auth_login(std::move(window), app, manager, std::move(request)));
  }
};

TEST_F(Login, RefusalsBeforeTheLockSendNothing) {
  auto refused = login({"", "pw", {}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Email or username is invalid.");
  // Even a request refused by its rules sends the page one event, with the unchanged signed-out
  // state.
  ASSERT_EQ(app->events().size(), 1u);
  EXPECT_EQ(app->events()[0].event, "auth:changed");
  EXPECT_EQ(app->events()[0].payload, R"({"phase":"signedOut","profile":null,"message":null})");

  // The window's name is compared with its case, so "Main" is not "main". This refusal sends no
  // event: the count stays at one.
  auto other_window = login({"ann", "pw", {}}, "Main");
  ASSERT_FALSE(other_window);
  EXPECT_EQ(other_window.error().message, "This command is not available to the current window.");
  EXPECT_EQ(app->events().size(), 1u);
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(Login, FailuresLeaveAnEarlierSessionInPlace) {
  // The session is set directly, without a sign-in, so the keyring starts empty and must still be
  // empty after each failure.
  set_authenticated(*manager, SessionKind::password, "access-1", {{"id", 1}, {"username", "ann"}});
  struct Case {
    HttpsAnswer answer;
    int status;
    std::string code;
  } cases[] = {
      {HttpsAnswer::json(400,
                         R"({"error":{"code":"invalid_credentials","message":"Wrong password."}})"),
       400, "invalid_credentials"},
      {HttpsAnswer::json(200, R"({"access_token":"a","refresh_token":"r","expires_in":300})"), 502,
       "invalid_error_response"},
      {HttpsAnswer::json(200, R"({"access_token":"a\t","refresh_token":"r"})"), 502,
       "invalid_error_response"},
  };
  for (const auto& c : cases) {
    service.route("POST", LOGIN, c.answer);
    auto outcome = login({"ann", "wrong", {}});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().status, c.status);
    EXPECT_EQ(outcome.error().code, c.code);
    EXPECT_EQ(manager->state().session->access_token, "access-1");
    EXPECT_FALSE(keyring.saved());
    // The last event still says "authenticated", so the page goes back to the earlier session and
    // does not show a signed-out state.
    EXPECT_NE(app->events().back().payload.find(R"("phase":"authenticated")"), std::string::npos);
  }
}

// The sign-in and the profile share one connection; when the server closes it while it waits,
// the next sign-in's POST goes out on a new one, unharmed.
TEST_F(Login, ASignInTakesOneConnectionAndOneClosedWhileIdleIsReplaced) {
  service.route("POST", LOGIN,
                HttpsAnswer::json(200, R"({"access_token":"a","refresh_token":"r"})"));
  HttpsAnswer profile = HttpsAnswer::json(200, R"({"id":1,"username":"ann"})");
  // Only the profile's answer closes the connection. The sign-in's POST comes before it, so the
  // pair can still share one connection.
  profile.close_after_answer = true;
  service.route("GET", PASSWORD_PROFILE, profile);
  // The lambda captures by reference and is a coroutine, so the closure must outlive the run;
  // holding it in a named variable ensures that.
  auto two_sign_ins = [&]() -> boost::asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> seen;
    for (int i = 0; i < 2; ++i) {
      LoginRequest request{"ann", "pw", {}};
      std::string window = "main";
      auto outcome = co_await auth_login(std::move(window), app, manager, std::move(request));
      seen.push_back(outcome ? "signed in" : outcome.error().code);
      seen.push_back(std::to_string(service.connections()) + " connections");
      // Waits until the server has closed the connection, once after the first turn and twice
      // after the second. Without it the next POST could go out before the close and the test
      // would no longer cover a connection closed while idle.
      EXPECT_TRUE(service.wait_for_closes_after_answer(i + 1));
    }
    co_return seen;
  };
  // The connection count is a running total: 1 after the first sign-in shows the sharing, 2 after
  // the second shows a single replacement.
  EXPECT_EQ(run_task(two_sign_ins()),
            (std::vector<std::string>{"signed in", "1 connections", "signed in", "2 connections"}));
  // Two sign-ins of one POST and one GET each make 4 requests; a fifth would mean that something
  // was sent twice.
  EXPECT_EQ(service.requests().size(), 4u);
}

}  // namespace
}  // namespace parlune::auth
