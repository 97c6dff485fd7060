// Session establishment: the profile rules of both kinds, and what establish_session leaves in
// the state and the credential store for each outcome.
#include "parlune/auth/session.hpp"

#include <gtest/gtest.h>

#include "auth_test_support.hpp"
#include "parlune/common/json_writer.hpp"

namespace parlune::auth {
namespace {

using async::testing::run_task;
using peers::HttpsAnswer;
using peers::HttpsServer;
using testing::local_manager;
using testing::MemoryKeyring;
using Operation = credentials::testing::MemoryStore::Operation;

// Checks how a sign-in's tokens become an established session. Pure tests cover the token rule and
// the profile normalisation for password and OAuth answers. The fixture tests then run
// establish_session against a local HTTPS server and an in-memory credential store. The order they
// pin down is token check, store write, profile request, and the point of failure decides whether
// the saved record and the session in the manager's state survive.
constexpr const char* ME = "/api/v1/auth/me/";
constexpr const char* USERINFO = "/api/v1/auth/oauth2/userinfo/";

// Returns the normalised profile as JSON with sorted keys, or the error code when it is refused.
// One expected string per row can therefore cover both outcomes, whatever order the members had in
// the body.
std::string normalized(SessionKind kind, std::string_view body) {
  auto value = json::parse(body);
  EXPECT_TRUE(value) << body;
  auto profile = normalize_profile(kind, *value);
  return profile ? json::write_sorted(*profile) : profile.error().code;
}

TEST(SessionTokens, BothTokensFollowTheTokenRule) {
  EXPECT_TRUE(session_tokens_from_response("access", "refresh"));
  // The rows break one token at a time, by an empty value or by trailing whitespace, so a check
  // that looked at one of the two tokens alone would let a row through.
  for (auto [access, refresh] : {std::pair{"", "r"}, {"a", ""}, {"a ", "r"}, {"a", "r\t"}}) {
    auto tokens = session_tokens_from_response(access, refresh);
    ASSERT_FALSE(tokens);
    EXPECT_EQ(tokens.error().code, "invalid_error_response");
  }
}

// The id may be a number, 0 and 1.5 included, or a non-empty string, and " " counts as non-empty.
// The username must be a string with something besides spaces, yet is kept untrimmed. Members with
// other names pass through, and of two "id" members the last one wins before the rules apply.
TEST(Profile, PasswordRules) {
  struct Case {
    const char* body;
    const char* result;
  } cases[] = {
      {R"({"username":"ann","id":0,"z":{"b":1,"a":2}})",
       R"({"id":0,"username":"ann","z":{"a":2,"b":1}})"},
      {R"({"id":" ","username":"ann"})", R"({"id":" ","username":"ann"})"},
      {R"({"id":"7","username":" ann "})", R"({"id":"7","username":" ann "})"},
      {R"({"id":1.5,"username":"ann","id":"last"})", R"({"id":"last","username":"ann"})"},
      {R"({"id":"","username":"ann"})", "invalid_error_response"},
      {R"({"id":1,"username":"   "})", "invalid_error_response"},
      {R"({"id":null,"username":"ann"})", "invalid_error_response"},
      {R"({"username":"ann"})", "invalid_error_response"},
      {R"({"id":1,"username":2})", "invalid_error_response"},
      {R"([{"id":1,"username":"ann"}])", "invalid_error_response"},
      {R"("ann")", "invalid_error_response"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(normalized(SessionKind::password, c.body), c.result) << c.body;
}

// The id is taken from "sub" and replaces an id already in the answer, so 99 becomes "s". The
// username comes from preferred_username, then email, then sub, skipping a blank or non-string
// value; a "username" sent by the server is overwritten. Without a non-blank string "sub" the
// profile is refused, even if id and username are present.
TEST(Profile, OAuthRules) {
  struct Case {
    const char* body;
    const char* result;
  } cases[] = {
      {R"({"sub":"s-1"})", R"({"id":"s-1","sub":"s-1","username":"s-1"})"},
      {R"({"sub":" s ","preferred_username":" pu ","email":"e@x"})",
       R"({"email":"e@x","id":" s ","preferred_username":" pu ","sub":" s ","username":" pu "})"},
      {R"({"sub":"s","preferred_username":"  ","email":"e@x"})",
       R"({"email":"e@x","id":"s","preferred_username":"  ","sub":"s","username":"e@x"})"},
      {R"({"sub":"s","preferred_username":5,"email":null})",
       R"({"email":null,"id":"s","preferred_username":5,"sub":"s","username":"s"})"},
      {R"({"sub":"s","id":99,"username":"old","extra":[1]})",
       R"({"extra":[1],"id":"s","sub":"s","username":"s"})"},
      {R"({"sub":"  "})", "invalid_error_response"},
      {R"({"sub":7})", "invalid_error_response"},
      {R"({"id":"1","username":"u"})", "invalid_error_response"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(normalized(SessionKind::o_auth2, c.body), c.result) << c.body;
}

struct Establish : ::testing::Test {
  MemoryKeyring keyring;
  HttpsServer service;
  // Built from the service, so it has to stay declared after it: members are initialised in
  // declaration order.
  std::shared_ptr<AuthManager> manager = local_manager(service);

  std::expected<Profile, CommandError> establish(SessionKind kind,
                                                 std::string refresh = "refresh-2") {
    return run_task(
        establish_session(*manager, SessionTokens{"access-2", std::move(refresh)}, kind));
  }
  // Puts a session straight into the state without writing a record. Its "access-1" differs from
  // the "access-2" used by establish, which shows whose session is left afterwards.
  void sign_in_earlier() {
    set_authenticated(*manager, SessionKind::password, "access-1", {{"id", 1}});
  }
};

TEST_F(Establish, SuccessStoresTheRecordThenFetchesTheProfile) {
  service.route("GET", USERINFO, HttpsAnswer::json(200, R"({"sub":"s","email":"e@x"})"));
  // Seeds a pending authorization and an old error so that the later checks prove both were
  // cleared by the success, not merely absent from the start.
  manager->with_state([](AuthState& state) {
    state.pending = PendingAuthorization{"st", "v", std::chrono::steady_clock::now()};
    state.last_error = "Earlier.";
  });
  auto profile = establish(SessionKind::o_auth2);
  ASSERT_TRUE(profile) << profile.error().code;
  EXPECT_EQ(json::write_sorted(*profile), R"({"email":"e@x","id":"s","sub":"s","username":"e@x"})");
  EXPECT_EQ(keyring.saved(), R"({"version":1,"kind":"o_auth2","refresh_token":"refresh-2"})");
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("authorization"), "Bearer access-2");
  const auto state = manager->state();
  EXPECT_FALSE(state.pending);
  EXPECT_FALSE(state.last_error);
  ASSERT_TRUE(state.session);
  EXPECT_EQ(state.session->access_token, "access-2");
  EXPECT_EQ(state.session->kind, SessionKind::o_auth2);
}

TEST_F(Establish, InvalidRefreshTokenTouchesNothing) {
  sign_in_earlier();
  // The trailing space breaks the token rule before anything is written or sent. The earlier
  // session therefore stays, unlike in the failures further down.
  auto profile = establish(SessionKind::password, "bad token ");
  ASSERT_FALSE(profile);
  EXPECT_EQ(profile.error().status, 502);
  EXPECT_FALSE(keyring.saved());
  EXPECT_EQ(manager->state().session->access_token, "access-1");
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(Establish, RefusedWriteSignsOut) {
  sign_in_earlier();
  // The store refuses the write, which comes before the profile request. The earlier session is
  // dropped and the server sees no request.
  keyring.refuse(Operation::Write);
  auto profile = establish(SessionKind::password);
  ASSERT_FALSE(profile);
  EXPECT_EQ(
      json::write(serialize_command_error(profile.error())),
      R"({"code":"credential_store_unavailable","fields":[],"message":"The renewed session could not be stored securely.","status":500})");
  EXPECT_FALSE(manager->state().session);
  EXPECT_TRUE(service.requests().empty());
}

// A token too long for a credential is refused by the store like any other write.
TEST_F(Establish, TokenBeyondTheCredentialsRoomIsAStoreRefusal) {
  auto profile = establish(SessionKind::password, std::string(2000, 't'));
  ASSERT_FALSE(profile);
  EXPECT_EQ(profile.error().code, "credential_store_unavailable");
}

// By the time the profile is requested the new record is already stored. A well-formed 401 removes
// it and replaces the server's "Expired." with the fixed sign-in message. A 401 whose error code
// contains a space cannot be read as an error answer, so it becomes a 502 and the record stays.
// The in-memory session is gone in each row.
TEST_F(Establish, ProfileFailures) {
  struct Case {
    HttpsAnswer answer;
    int status;
    const char* code;
    bool record_kept;
  } cases[] = {
      {HttpsAnswer::json(401, R"({"error":{"code":"token_expired","message":"Expired."}})"), 401,
       "not_authenticated", false},
      {HttpsAnswer::json(503, R"({"error":{"code":"maintenance","message":"Later."}})"), 503,
       "maintenance", true},
      {HttpsAnswer::json(401, R"({"error":{"code":"bad code","message":"x"}})"), 502,
       "invalid_error_response", true},
      {HttpsAnswer::json(200, R"({"id":1})"), 502, "invalid_error_response", true},
      {HttpsAnswer::json(200, "not json"), 502, "invalid_error_response", true},
  };
  for (const auto& c : cases) {
    service.route("GET", ME, c.answer);
    // Signs in again because the previous row ended without a session; otherwise the final check
    // would hold without establish_session doing anything.
    sign_in_earlier();
    auto profile = establish(SessionKind::password);
    ASSERT_FALSE(profile) << c.answer.body;
    EXPECT_EQ(profile.error().status, c.status) << c.answer.body;
    EXPECT_EQ(profile.error().code, c.code) << c.answer.body;
    if (c.status == 401) {
      EXPECT_EQ(profile.error().message, "Sign in to continue.");
    }
    EXPECT_EQ(keyring.saved().has_value(), c.record_kept) << c.answer.body;
    EXPECT_FALSE(manager->state().session) << c.answer.body;
    // Clears a record that this row was meant to keep, so the next row starts with an empty store.
    static_cast<void>(keyring.store->remove(testing::SESSION_TARGET));
  }
}

}  // namespace
}  // namespace parlune::auth
