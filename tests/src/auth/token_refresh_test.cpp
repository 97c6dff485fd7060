// Token refresh: the OAuth token answer's checks, the mapping of OAuth error answers, and which
// refresh failures end the saved session.
#include "parlune/auth/token_refresh.hpp"

#include <gtest/gtest.h>

#include <future>

#include "auth_test_support.hpp"
#include "parlune/common/json_writer.hpp"

namespace parlune::auth {
namespace {

using async::testing::run_task;
using peers::HttpsAnswer;
using peers::HttpsServer;
using testing::local_manager;
using testing::MemoryKeyring;

// Covers renewing a session from the refresh token in the credential store. Two table tests look
// at the answers alone: which OAuth token answers are usable, and how OAuth errors map to command
// errors. The fixture tests go the whole way, reading the record, posting to the endpoint of its
// kind, storing the new token and fetching the profile. Their main concern is which failures
// delete the record and sign out and which leave both as they were for a later attempt.
constexpr const char* OAUTH_TOKEN = "/api/v1/auth/oauth2/token/";
constexpr const char* PASSWORD_REFRESH = "/api/v1/auth/token/refresh/";
// The saved records differ in "kind", which selects the endpoint and the body format of the
// renewal. Both hold "saved-1", so a changed token in the store can only come from an answer.
constexpr const char* PASSWORD_RECORD =
    R"({"version":1,"kind":"password","refresh_token":"saved-1"})";
constexpr const char* OAUTH_RECORD = R"({"version":1,"kind":"o_auth2","refresh_token":"saved-1"})";

// Keeps the two stages apart: "undecodable" means the JSON does not fit the answer's shape, an
// error code means it was decoded but failed the checks. Accepted tokens are joined as
// access/refresh, so swapped tokens would show.
std::string oauth_checked(std::string_view body) {
  auto answer = json::parse_and_decode(body, decode_oauth_token_response);
  if (!answer) return "undecodable";
  auto tokens = session_from_oauth_tokens(std::move(*answer));
  return tokens ? tokens->access_token + "/" + tokens->refresh_token : tokens.error().code;
}

// The token type is compared without regard to case but not trimmed, so "bearer " fails. A missing
// or null scope is accepted; a given one must hold exactly the four requested names in some order,
// with single spaces between them. A missing or null refresh token still decodes and is refused by
// the checks, whereas one of the wrong type, a repeated field or the array form does not decode at
// all.
TEST(OAuthTokenAnswer, Checks) {
  struct Case {
    const char* body;
    const char* result;
  } cases[] = {
      {R"({"access_token":"a","token_type":"bearer","refresh_token":"r","scope":"openid profile email offline_access"})",
       "a/r"},
      {R"({"access_token":"a","token_type":"Bearer","refresh_token":"r","scope":"offline_access email openid profile"})",
       "a/r"},
      {R"({"access_token":"a","token_type":"BeArEr","refresh_token":"r","expires_in":3600,"id_token":"x"})",
       "a/r"},
      {R"({"access_token":"a","token_type":"bearer","refresh_token":"r","scope":null})", "a/r"},
      {R"({"access_token":"a","token_type":"bearer","scope":"openid profile email offline_access"})",
       "invalid_error_response"},
      {R"({"access_token":"a","token_type":"bearer","refresh_token":null})",
       "invalid_error_response"},
      {R"({"access_token":"a","token_type":"mac","refresh_token":"r"})", "invalid_error_response"},
      {R"({"access_token":"a","token_type":"bearer ","refresh_token":"r"})",
       "invalid_error_response"},
      {R"({"access_token":"a","token_type":"bearer","refresh_token":"r","scope":"openid profile email"})",
       "invalid_error_response"},
      {R"({"access_token":"a","token_type":"bearer","refresh_token":"r","scope":"openid profile email offline_access extra"})",
       "invalid_error_response"},
      {R"({"access_token":"a","token_type":"bearer","refresh_token":"r","scope":"openid profile email email"})",
       "invalid_error_response"},
      {R"({"access_token":"a","token_type":"bearer","refresh_token":"r","scope":"openid  profile email offline_access"})",
       "invalid_error_response"},
      {R"({"access_token":"a","token_type":"bearer","refresh_token":"r","scope":" openid profile email offline_access"})",
       "invalid_error_response"},
      {R"({"access_token":"a","token_type":"bearer","refresh_token":"r","scope":""})",
       "invalid_error_response"},
      {R"({"access_token":"a","token_type":"bearer","refresh_token":" r"})",
       "invalid_error_response"},
      {R"({"access_token":"a","token_type":"bearer","token_type":"bearer","refresh_token":"r"})",
       "undecodable"},
      {R"({"token_type":"bearer","refresh_token":"r"})", "undecodable"},
      {R"({"access_token":"a","token_type":"bearer","refresh_token":5})", "undecodable"},
      {R"(["a","bearer","r",null])", "undecodable"},
  };
  for (const auto& c : cases) EXPECT_EQ(oauth_checked(c.body), c.result) << c.body;
}

// A usable OAuth error keeps its code and status, with the description as the message, untrimmed,
// or a fixed text when it is missing or null. An error_uri member, a code with a space or a blank
// description sends the body to the general reader, which finds no error object and reports
// "http_error". The 409 row does carry such an object, so its own code and message come through.
TEST(OAuthTokenError, Mapping) {
  // At 129 characters the code is refused as an OAuth code, although its letters are harmless.
  const std::string long_code(129, 'e');
  struct Case {
    std::uint16_t status;
    std::string body;
    std::string result;
  } cases[] = {
      {400, R"({"error":"invalid_grant"})",
       R"({"code":"invalid_grant","fields":[],"message":"OAuth authorization was rejected.","status":400})"},
      {503, R"({"error":"temporarily_unavailable","error_description":" Try later. "})",
       R"({"code":"temporarily_unavailable","fields":[],"message":" Try later. ","status":503})"},
      {400, R"({"error":"invalid_grant","error_description":null})",
       R"({"code":"invalid_grant","fields":[],"message":"OAuth authorization was rejected.","status":400})"},
      // Not usable as an OAuth error: read as a general error answer.
      {400, R"({"error":"invalid_grant","error_uri":"https://x"})",
       R"({"code":"http_error","fields":[],"message":"Velmora rejected the authentication request.","status":400})"},
      {400, R"({"error":"bad grant"})",
       R"({"code":"http_error","fields":[],"message":"Velmora rejected the authentication request.","status":400})"},
      {400, R"({"error":")" + long_code + R"("})",
       R"({"code":"http_error","fields":[],"message":"Velmora rejected the authentication request.","status":400})"},
      {400, R"({"error":"invalid_grant","error_description":"   "})",
       R"({"code":"http_error","fields":[],"message":"Velmora rejected the authentication request.","status":400})"},
      {409, R"({"error":{"code":"conflict","message":"Busy."}})",
       R"({"code":"conflict","fields":[],"message":"Busy.","status":409})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(json::write(serialize_command_error(map_oauth_token_error(c.status, c.body))),
              c.result)
        << c.body;
}

struct Refresh : ::testing::Test {
  MemoryKeyring keyring;
  HttpsServer service;
  std::shared_ptr<AuthManager> manager = local_manager(service);

  // Changes the in-memory state alone. The tests save the record separately, so the two can be
  // checked independently of each other.
  void sign_in_earlier() {
    set_authenticated(*manager, SessionKind::password, "access-1", {{"id", 1}});
  }
};

// For a password record the 401 ends the session even though its body is HTML, and so do the
// reused and expired token codes at 400 and 403. For OAuth, invalid_grant and invalid_token end
// it. Server errors do not, and neither does a 200 answer that cannot be used, such as a password
// answer with an extra token_type or an OAuth answer without a refresh token.
TEST_F(Refresh, SessionEndingAnswersForgetTheSavedSession) {
  struct Case {
    const char* record;
    const char* path;
    HttpsAnswer answer;
    bool ends;
  } cases[] = {
      {PASSWORD_RECORD, PASSWORD_REFRESH,
       HttpsAnswer::json(400, R"({"error":{"code":"refresh_token_reused","message":"Reused."}})"),
       true},
      {PASSWORD_RECORD, PASSWORD_REFRESH, HttpsAnswer::json(401, "<html>"), true},
      {PASSWORD_RECORD, PASSWORD_REFRESH,
       HttpsAnswer::json(403, R"({"error":{"code":"refresh_token_expired","message":"Old."}})"),
       true},
      {PASSWORD_RECORD, PASSWORD_REFRESH,
       HttpsAnswer::json(500, R"({"error":{"code":"boom","message":"No."}})"), false},
      {PASSWORD_RECORD, PASSWORD_REFRESH,
       HttpsAnswer::json(200, R"({"access_token":"a","refresh_token":"r","token_type":"bearer"})"),
       false},
      {OAUTH_RECORD, OAUTH_TOKEN, HttpsAnswer::json(400, R"({"error":"invalid_grant"})"), true},
      {OAUTH_RECORD, OAUTH_TOKEN,
       HttpsAnswer::json(400, R"({"error":"invalid_token","error_description":"x"})"), true},
      {OAUTH_RECORD, OAUTH_TOKEN, HttpsAnswer::json(503, R"({"error":"temporarily_unavailable"})"),
       false},
      {OAUTH_RECORD, OAUTH_TOKEN,
       HttpsAnswer::json(200, R"({"access_token":"a","token_type":"bearer"})"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.body);
    // Record and session are set up anew for each row, because a row that ends the session has
    // removed both.
    keyring.save(c.record);
    sign_in_earlier();
    service.route("POST", c.path, c.answer);
    auto outcome = run_task(refresh_saved_session(*manager));
    ASSERT_FALSE(outcome);
    if (c.ends) {
      // Whatever code the server sent, an ended session is reported with the same
      // "not_authenticated" error, so callers have one case to handle.
      EXPECT_EQ(
          json::write(serialize_command_error(outcome.error())),
          R"({"code":"not_authenticated","fields":[],"message":"Sign in to continue.","status":401})");
      EXPECT_FALSE(keyring.saved());
      EXPECT_FALSE(manager->state().session);
    } else {
      // The old refresh token must still be in the store, or a renewal after a passing server
      // fault would have nothing to send.
      EXPECT_EQ(keyring.saved(), c.record);
      EXPECT_EQ(manager->state().session->access_token, "access-1");
    }
  }
  // The OAuth code "temporarily_unavailable" keeps its status and the fixed message.
  keyring.save(OAUTH_RECORD);
  // Replaces the route left by the table's last row, which answered this path with 200.
  service.route("POST", OAUTH_TOKEN,
                HttpsAnswer::json(503, R"({"error":"temporarily_unavailable"})"));
  auto kept = run_task(refresh_saved_session(*manager));
  EXPECT_EQ(
      json::write(serialize_command_error(kept.error())),
      R"({"code":"temporarily_unavailable","fields":[],"message":"OAuth authorization was rejected.","status":503})");
}

// Runs one renewal of each kind, the first through refresh_saved_session and the second through
// resume_saved_session, then inspects the four requests together. Both runs must replace "saved-1"
// in the store with the token from the answer.
TEST_F(Refresh, RequestsOfBothKinds) {
  service.route("POST", PASSWORD_REFRESH,
                HttpsAnswer::json(200, R"({"access_token":"a-2","refresh_token":"r-2"})"));
  service.route("GET", "/api/v1/auth/me/", HttpsAnswer::json(200, R"({"id":1,"username":"ann"})"));
  keyring.save(PASSWORD_RECORD);
  ASSERT_TRUE(run_task(refresh_saved_session(*manager)));
  EXPECT_EQ(keyring.saved(), R"({"version":1,"kind":"password","refresh_token":"r-2"})");

  service.route("POST", OAUTH_TOKEN,
                HttpsAnswer::json(
                    200, R"({"access_token":"a-3","token_type":"Bearer","refresh_token":"r-3"})"));
  service.route("GET", "/api/v1/auth/oauth2/userinfo/", HttpsAnswer::json(200, R"({"sub":"s"})"));
  // Overwrites the password record with an OAuth one while the password session from the first
  // half is still in the state. The final kind check shows that the record decides, not the
  // session held before.
  keyring.save(OAUTH_RECORD);
  ASSERT_TRUE(run_task(resume_saved_session(*manager)));
  EXPECT_EQ(keyring.saved(), R"({"version":1,"kind":"o_auth2","refresh_token":"r-3"})");
  EXPECT_EQ(manager->state().session->kind, SessionKind::o_auth2);

  // The requests alternate: 0 and 2 are the token posts, 1 and 3 the profile reads that follow
  // them.
  auto sent = service.requests();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].body, R"({"refresh_token":"saved-1"})");
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
  // The token posts carry no bearer header, since the refresh token in the body is the proof. The
  // profile read after it uses the access token just received, "a-2".
  EXPECT_FALSE(sent[0].header("authorization"));
  EXPECT_EQ(sent[1].header("authorization"), "Bearer a-2");
  // OAuth renewal sends a form instead of JSON, and form encoding writes the spaces in the scope
  // as "+".
  EXPECT_EQ(sent[2].body,
            "grant_type=refresh_token&client_id=velmora-parlune&refresh_token=saved-1&scope=openid+"
            "profile+email+offline_access");
  EXPECT_EQ(sent[2].header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_FALSE(sent[2].header("authorization"));
  EXPECT_EQ(sent[3].path(), "/api/v1/auth/oauth2/userinfo/");
}

// With nothing saved the answer is 401, as for an ended session. A record that is not JSON, or has
// version 2, gives 500. No renewal request can be built in these cases, so the server must stay
// unused to the end.
TEST_F(Refresh, SavedSessionThatCannotBeRead) {
  struct Case {
    std::optional<std::string> record;
    int status;
  } cases[] = {{std::nullopt, 401},
               {"not json", 500},
               {R"({"version":2,"kind":"password","refresh_token":"t"})", 500}};
  for (const auto& c : cases) {
    // Drops the previous row's record, since an unreadable one is left in the store. The result is
    // ignored because the first row has nothing to remove.
    static_cast<void>(keyring.store->remove(testing::SESSION_TARGET));
    if (c.record) keyring.save(*c.record);
    for (bool restore : {false, true}) {
      // Signing in belongs inside the inner loop: the first pass may have ended the session, and
      // the second has to start with one to show that it is dropped.
      sign_in_earlier();
      auto outcome =
          run_task(restore ? resume_saved_session(*manager) : refresh_saved_session(*manager));
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().status, c.status);
      if (c.status == 500) {
        EXPECT_EQ(outcome.error().message,
                  "The saved session could not be read from the OS credential store.");
      }
      // The renewal keeps a held session over an unreadable record; the restore and "nothing
      // saved" sign out.
      EXPECT_EQ(manager->state().session.has_value(), !restore && c.status == 500);
      // Neither path deletes or rewrites a record it cannot read.
      EXPECT_EQ(keyring.saved(), c.record);
    }
  }
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(Refresh, CredentialReadThatNeverAnswersIsBounded) {
  // A second manager with a limit of 200 milliseconds keeps the test short; the fixture's own
  // manager is not used here.
  auto slow =
      local_manager(service, testing::local_client(), AuthLimits{std::chrono::milliseconds(200)});
  std::promise<void> release;
  // A shared future can be copied into the hook and waited on by more than one store call, which a
  // plain std::future does not allow.
  auto released = release.get_future().share();
  keyring.store->set_hook(
      [released](credentials::testing::MemoryStore::Operation, std::string_view) {
        // Blocks the store call until the test releases it. The empty optional returned afterwards
        // means that the store goes on without an injected error.
        released.wait();
        return std::optional<credentials::Error>{};
      });
  // The release happens on this thread after run_task returns. Without the time limit the two
  // would wait for each other forever, so getting past this line is itself part of the check.
  auto outcome = run_task(resume_saved_session(*slow));
  // Lets the blocked store call finish once the timed-out result is in hand.
  release.set_value();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().code, "credential_store_unavailable");
}

}  // namespace
}  // namespace parlune::auth
