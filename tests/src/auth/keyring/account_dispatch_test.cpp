// The account commands end to end: the dispatcher of a headless shell, the local account
// service over HTTPS and the real keyring of scripts/with-test-services.sh.
#include "account_dispatch.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "parlune/context/product.hpp"

namespace parlune::auth {
namespace {

using peers::Gate;
using peers::HttpsAnswer;
using peers::HttpsServer;
using testing::SESSION_TARGET;
using namespace std::chrono_literals;

// Each kind of session has its own endpoints. A password session uses token/refresh, me and
// token/logout; an OAuth session uses oauth2/token, userinfo and revoke. The tests tell which kind
// was at work by the path that was requested.
constexpr const char* LOGIN = "/api/v1/auth/token/login/";
constexpr const char* PASSWORD_REFRESH = "/api/v1/auth/token/refresh/";
constexpr const char* OAUTH_TOKEN = "/api/v1/auth/oauth2/token/";
constexpr const char* ME = "/api/v1/auth/me/";
constexpr const char* USERINFO = "/api/v1/auth/oauth2/userinfo/";
constexpr const char* LOGOUT = "/api/v1/auth/token/logout/";
constexpr const char* REVOKE = "/api/v1/auth/oauth2/revoke/";
constexpr const char* METHODS = "/api/v1/auth/methods/";
// Compared as whole text with command answers and with event payloads, since both use the same
// form and key order.
constexpr const char* SIGNED_OUT = R"({"phase":"signedOut","profile":null,"message":null})";

// The tokens are pasted into the JSON without escaping, so they must not contain quotes or
// backslashes.
HttpsAnswer tokens(std::string_view access, std::string_view refresh) {
  return HttpsAnswer::json(200, R"({"access_token":")" + std::string(access) +
                                    R"(","refresh_token":")" + std::string(refresh) + R"("})");
}

// The connection drops before the announced body: no answer to read.
HttpsAnswer broken() {
  // The status is 200 but the body never arrives. The commands report this as a service that could
  // not be reached, not as an answer from it.
  HttpsAnswer answer = HttpsAnswer::filler(200, 10);
  answer.close_after_body_bytes = 0;
  return answer;
}

// Code, message and status of such an answer reach the caller unchanged for "maintenance", while
// "refresh_token_reused" and "token_expired" can end as "not_authenticated".
HttpsAnswer service_error(unsigned status, std::string_view code) {
  return HttpsAnswer::json(status,
                           R"({"error":{"code":")" + std::string(code) + R"(","message":"No."}})");
}

// Every test gets its own service, manager and realtime manager, but the keyring entry is shared
// by all of them, hence the removal before and after. The service must stay declared above the
// manager, whose initializer uses it.
struct AccountDispatch : ::testing::Test, testing::AccountDispatchShell {
  HttpsServer service;
  std::shared_ptr<AuthManager> manager =
      testing::local_manager(service, testing::local_client(5s, 10s), AuthLimits{5s});
  std::shared_ptr<realtime::RealtimeManager> realtime = realtime::new_realtime_manager();

  void SetUp() override {
    // A fatal failure here skips the test body but not TearDown, so stop() must cope with a shell
    // that was not started.
    ASSERT_NE(std::getenv("PARLUNE_TEST_SERVICES"), nullptr)
        << "needs the private session bus and unlocked keyring of scripts/with-test-services.sh";
    // A record left by an earlier run would otherwise count as a saved session. The result is
    // dropped because there may be nothing to remove.
    static_cast<void>(store->remove(SESSION_TARGET));
    start(manager, realtime);
  }
  void TearDown() override {
    // The shell that could write the record is stopped before the record is removed.
    stop();
    static_cast<void>(store->remove(SESSION_TARGET));
  }

  // Writes the record's raw text, so that a test can begin with a saved session of either kind and
  // no sign-in. A failed assertion leaves only this helper, not the test that called it.
  void save(std::string_view record) { ASSERT_TRUE(store->write(SESSION_TARGET, record)); }
  // The placeholder makes a comparison fail with readable text when there are no events, where
  // back() on an empty vector would be undefined.
  std::string last_event() const {
    auto events = auth_events();
    return events.empty() ? "<none>" : events.back();
  }
  // Sets the login and profile routes anew, replacing whatever a test had put there. A test that
  // wants another profile answer has to set its route after this call.
  void sign_in() {
    service.route("POST", LOGIN, tokens("access-1", "refresh-1"));
    service.route("GET", ME, HttpsAnswer::json(200, R"({"username":"ann","id":7})"));
    ASSERT_TRUE(call("auth_login", R"({"request":{"username":"ann","password":"pw"}})").ok);
  }
};

TEST_F(AccountDispatch, PasswordSignInSendsExactlyTheseBytesAndStoresTheRecord) {
  service.route("POST", LOGIN, tokens("access-1", "refresh-1"));
  // The service sends its keys out of order, at the top level and inside "roles", so that the
  // sorted answer and event show the reordering.
  service.route(
      "GET", ME,
      HttpsAnswer::json(200, R"({"username":"ann","id":7,"roles":{"z":true,"a":false}})"));
  // The user name keeps its outer blanks on the way to the service. The two legal documents arrive
  // in different shapes, one as an array of slug, version and language, the other as an object,
  // and leave in the same form.
  auto answer =
      call("auth_login", R"({"request":{"username":" ann@x.org ","password":"p\"ss word",)"
                         R"("acceptedLegalDocuments":[["terms","2024-05","en"],)"
                         R"({"language":"ru","version":"3","documentSlug":"privacy"}]}})");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, R"({"id":7,"roles":{"a":false,"z":true},"username":"ann"})");

  const auto sent = service.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].target, LOGIN);
  EXPECT_EQ(
      sent[0].body,
      R"({"accepted_legal_documents":[{"document_slug":"terms","language":"en","version":"2024-05"},)"
      R"({"document_slug":"privacy","language":"ru","version":"3"}],"password":"p\"ss word","username":" ann@x.org "})");
  // The whole header list is compared, so a header added by the HTTP layer fails the test. The
  // content length is taken from the body that arrived.
  const peers::HeaderList login_headers{{"Host", "127.0.0.1:" + std::to_string(service.port())},
                                        {"User-Agent", std::string(context::ACCOUNT_USER_AGENT)},
                                        {"Content-Type", "application/json"},
                                        {"Accept", "application/json"},
                                        {"Content-Length", std::to_string(sent[0].body.size())}};
  EXPECT_EQ(sent[0].headers, login_headers);
  EXPECT_EQ(sent[1].method, "GET");
  EXPECT_EQ(sent[1].target, ME);
  EXPECT_EQ(sent[1].header("authorization"), "Bearer access-1");
  // The record holds the refresh token only; the access token is not written to the keyring.
  EXPECT_EQ(saved(), R"({"version":1,"kind":"password","refresh_token":"refresh-1"})");
  EXPECT_EQ(
      auth_events(),
      (std::vector<std::string>{
          R"({"phase":"authenticated","profile":{"id":7,"roles":{"a":false,"z":true},"username":"ann"},"message":null})"}));
  EXPECT_EQ(call("auth_status").json, auth_events().back());
}

TEST_F(AccountDispatch, ArgumentAndWindowRefusals) {
  auto undecodable = call(
      "auth_login", R"({"request":{"username":"a","password":"p","acceptedLegalDocuments":null}})");
  EXPECT_FALSE(undecodable.ok);
  // Searching backwards from position 0 can match only at the start, so this tests a prefix and
  // leaves the decoder's own wording open. The refusal is a plain JSON string here, not an object
  // with a code.
  EXPECT_EQ(undecodable.json.rfind("\"invalid args `request` for command `auth_login`: ", 0), 0u)
      << undecodable.json;
  // The window's label carries a trailing blank, which shows that it is compared exactly and not
  // trimmed.
  for (const char* name : {"auth_bootstrap", "auth_me", "auth_refresh", "auth_logout",
                           "auth_methods", "auth_status"}) {
    auto refused = call(name, "{}", "main ");
    EXPECT_EQ(
        refused.json,
        R"({"code":"invalid_native_request","fields":[],"message":"This command is not available to the current window.","status":400})")
        << name;
  }
  // The refusals come before any work: no event was sent and the service saw no request.
  EXPECT_TRUE(app->events().empty());
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(AccountDispatch, RestoresBothSessionKinds) {
  // No login route is needed: with only a saved record, auth_me first trades refresh-1 for new
  // tokens and then asks for the profile. The replaced refresh token must be saved, as the record
  // below shows.
  service.route("POST", PASSWORD_REFRESH, tokens("access-2", "refresh-2"));
  service.route("GET", ME, HttpsAnswer::json(200, R"({"username":"ann","id":"u-1"})"));
  save(R"({"version":1,"kind":"password","refresh_token":"refresh-1"})");
  auto restored = call("auth_me");
  ASSERT_TRUE(restored.ok) << restored.json;
  EXPECT_EQ(restored.json, R"({"id":"u-1","username":"ann"})");
  EXPECT_EQ(saved(), R"({"version":1,"kind":"password","refresh_token":"refresh-2"})");

  // The scopes come back in another order than they were requested, which must not count as a
  // difference.
  service.route(
      "POST", OAUTH_TOKEN,
      HttpsAnswer::json(
          200, R"({"access_token":"access-3","token_type":"bearer","refresh_token":"refresh-3",)"
               R"("scope":"email openid offline_access profile"})"));
  // This profile has neither "id" nor "username"; the expected answer fills them from "sub" and
  // "preferred_username" and keeps the originals.
  service.route("GET", USERINFO,
                HttpsAnswer::json(200, R"({"sub":"s-9","preferred_username":"anna"})"));
  // The record changes beneath a password session that is still signed in. The bootstrap must go
  // by the keyring, so refresh-x and not refresh-2 is what reaches the service.
  save(R"({"version":1,"kind":"o_auth2","refresh_token":"refresh-x"})");
  auto booted = call("auth_bootstrap");
  ASSERT_TRUE(booted.ok);
  EXPECT_EQ(
      booted.json,
      R"({"phase":"authenticated","profile":{"id":"s-9","preferred_username":"anna","sub":"s-9","username":"anna"},"message":null})");
  EXPECT_EQ(last_event(), booted.json);
  EXPECT_EQ(saved(), R"({"version":1,"kind":"o_auth2","refresh_token":"refresh-3"})");
  EXPECT_EQ(service.requests_to(OAUTH_TOKEN).at(0).body,
            "grant_type=refresh_token&client_id=velmora-parlune&refresh_token=refresh-x&scope="
            "openid+profile+email+offline_access");

  // Nothing saved: signed out; unreachable: the error phase, the record kept.
  static_cast<void>(store->remove(SESSION_TARGET));
  // With the record gone, the bootstrap answers signed out even though the call before it had
  // authenticated.
  EXPECT_EQ(call("auth_bootstrap").json, SIGNED_OUT);
  save(R"({"version":1,"kind":"password","refresh_token":"refresh-1"})");
  service.route("POST", PASSWORD_REFRESH, broken());
  EXPECT_EQ(
      call("auth_bootstrap").json,
      R"({"phase":"error","profile":null,"message":"Could not reach Velmora. Check your connection and try again."})");
  // A dropped connection says nothing about whether the token is still good, so the record stays
  // for the next attempt.
  EXPECT_EQ(saved(), R"({"version":1,"kind":"password","refresh_token":"refresh-1"})");
}

TEST_F(AccountDispatch, RefreshReusedForgetsTheSessionWhileUnavailableKeepsIt) {
  sign_in();
  // A 503 does not judge the token either: the error is passed on, while the record and the
  // authenticated phase remain.
  service.route("POST", PASSWORD_REFRESH, service_error(503, "maintenance"));
  auto kept = call("auth_refresh");
  EXPECT_EQ(kept.json, R"({"code":"maintenance","fields":[],"message":"No.","status":503})");
  EXPECT_EQ(saved(), R"({"version":1,"kind":"password","refresh_token":"refresh-1"})");
  EXPECT_NE(last_event().find(R"("phase":"authenticated")"), std::string::npos);

  // This code does end the session: the caller gets a 401 "not_authenticated" in place of the
  // service's 400, the record goes and the signed-out event follows.
  service.route("POST", PASSWORD_REFRESH, service_error(400, "refresh_token_reused"));
  auto ended = call("auth_refresh");
  EXPECT_EQ(
      ended.json,
      R"({"code":"not_authenticated","fields":[],"message":"Sign in to continue.","status":401})");
  EXPECT_FALSE(saved());
  EXPECT_EQ(last_event(), SIGNED_OUT);
  EXPECT_EQ(service.requests_to(PASSWORD_REFRESH).at(0).body, R"({"refresh_token":"refresh-1"})");
}

TEST_F(AccountDispatch, ExpiredAccessTokenIsRenewedExactlyOnce) {
  sign_in();
  // The answers are served in turn: the first request is refused, the one after the renewal
  // succeeds. The route is set after sign_in(), which would replace it.
  service.route("GET", ME,
                std::vector<HttpsAnswer>{service_error(401, "token_expired"),
                                         HttpsAnswer::json(200, R"({"username":"ann","id":8})")});
  service.route("POST", PASSWORD_REFRESH, tokens("access-2", "refresh-2"));
  auto renewed = call("auth_me");
  EXPECT_EQ(renewed.json, R"({"id":8,"username":"ann"})");
  ASSERT_EQ(service.requests_to(ME).size(), 3u);  // sign-in, the refused one, the renewal's
  EXPECT_EQ(service.requests_to(ME)[1].header("authorization"), "Bearer access-1");
  EXPECT_EQ(service.requests_to(ME)[2].header("authorization"), "Bearer access-2");
  EXPECT_EQ(service.requests_to(PASSWORD_REFRESH).size(), 1u);
  EXPECT_EQ(saved(), R"({"version":1,"kind":"password","refresh_token":"refresh-2"})");

  // A renewal whose profile is refused again is not renewed a second time.
  service.route("GET", ME, service_error(401, "token_expired"));
  // The session now holds access-2. Its profile request is refused, the renewal brings access-3,
  // and that is refused as well, so the session ends.
  service.route("POST", PASSWORD_REFRESH, tokens("access-3", "refresh-3"));
  EXPECT_EQ(
      call("auth_me").json,
      R"({"code":"not_authenticated","fields":[],"message":"Sign in to continue.","status":401})");
  // The counts run over the whole test: one renewal before and one now make 2, and three profile
  // requests before and two now make 5.
  EXPECT_EQ(service.requests_to(PASSWORD_REFRESH).size(), 2u);
  EXPECT_EQ(service.requests_to(ME).size(), 5u);
  EXPECT_FALSE(saved());

  // A profile request answered 503 keeps the session.
  sign_in();
  service.route("GET", ME, service_error(503, "maintenance"));
  EXPECT_EQ(call("auth_me").json,
            R"({"code":"maintenance","fields":[],"message":"No.","status":503})");
  EXPECT_NE(last_event().find(R"("phase":"authenticated")"), std::string::npos);
  // Still 2, because only the refused access token led to a renewal; a 503 did not.
  EXPECT_EQ(service.requests_to(PASSWORD_REFRESH).size(), 2u);
}

TEST_F(AccountDispatch, SignOutRevokesBestEffortAndStopsBothChannels) {
  // Whatever the service makes of the revocation, the user is signed out here: the three rows
  // expect the same answer, event and empty keyring.
  struct Case {
    const char* name;
    HttpsAnswer answer;
  } cases[] = {
      {"accepted",
       [] {
         HttpsAnswer a;
         a.status = 204;
         return a;
       }()},
      {"refused", service_error(500, "boom")},
      {"unreachable", broken()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round needs a new session, since the round before has ended its own.
    sign_in();
    service.route("POST", LOGOUT, c.answer);
    auto out = call("auth_logout");
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(out.json, "null");
    EXPECT_FALSE(saved());
    EXPECT_EQ(last_event(), SIGNED_OUT);
    auto revoked = service.requests_to(LOGOUT);
    ASSERT_FALSE(revoked.empty());
    // Requests of earlier rounds stay recorded, so the last one belongs to this round.
    EXPECT_EQ(revoked.back().body, R"({"refresh_token":"refresh-1"})");
    EXPECT_EQ(revoked.back().header("authorization"), "Bearer access-1");
  }
  // Counted before the further sign-outs below, so that only the three rounds are in the total.
  std::vector<std::string> statuses;
  for (const auto& event : app->events()) {
    if (event.event == realtime::REALTIME_EVENT) statuses.push_back(event.payload);
  }
  EXPECT_EQ(statuses.size(), 3u * 4u);  // "stopping" and "idle" on both channels, each time

  // The service gone altogether: still signed out.
  sign_in();
  // The handshakes stall only after the sign-in, which still needs the service.
  service.stall_handshakes(true);
  EXPECT_EQ(call("auth_logout").json, "null");
  EXPECT_FALSE(saved());

  // An OAuth session's revocation is a form without Authorization; nothing saved sends nothing.
  service.stall_handshakes(false);
  // The sign-out before has left no session in memory, so the token comes from the keyring alone.
  // There is no access token to send, hence no Authorization header.
  save(R"({"version":1,"kind":"o_auth2","refresh_token":"refresh-o"})");
  EXPECT_EQ(call("auth_logout").json, "null");
  ASSERT_EQ(service.requests_to(REVOKE).size(), 1u);
  EXPECT_EQ(service.requests_to(REVOKE)[0].body,
            "client_id=velmora-parlune&token=refresh-o&token_type_hint=refresh_token");
  EXPECT_FALSE(service.requests_to(REVOKE)[0].header("authorization"));
  const auto before = service.requests().size();
  EXPECT_EQ(call("auth_logout").json, "null");
  EXPECT_EQ(service.requests().size(), before);
}

// While a sign-in holds the operation lock, the session commands queue in arrival order and
// auth_status and auth_methods answer at once.
TEST_F(AccountDispatch, LockServesWaitersInArrivalOrderWhileStatusAndMethodsRunPast) {
  auto gate = std::make_shared<Gate>();
  HttpsAnswer held = tokens("access-1", "refresh-1");
  held.hold = gate;
  service.route("POST", LOGIN, held);
  service.route("GET", ME, HttpsAnswer::json(200, R"({"username":"ann","id":7})"));
  service.route("POST", PASSWORD_REFRESH, tokens("access-2", "refresh-2"));
  service.route("POST", LOGOUT, HttpsAnswer::json(200, "{}"));
  service.route("GET", METHODS,
                HttpsAnswer::json(
                    200, R"({"email_password_allowed":true,"allowed_oauth_providers":["github"],)"
                         R"("country_known":true,"country_code":"DE"})"));

  auto login = shell->call_async("main", "auth_login", R"({"request":["ann","pw"]})");
  // Once the login request has reached the service and is held there, the sign-in is known to own
  // the lock.
  ASSERT_TRUE(gate->wait_for_arrivals(1));
  auto refresh = shell->call_async("main", "auth_refresh", "{}");
  // The refresh must be seen waiting before the sign-out starts, or the two could queue in either
  // order. The loop gives it up to 2000 * 5 ms = 10 s.
  for (int i = 0; i < 2000 && manager->operation_lock.waiting() < 1; ++i)
    std::this_thread::sleep_for(5ms);
  auto logout = shell->call_async("main", "auth_logout", "{}");
  for (int i = 0; i < 2000 && manager->operation_lock.waiting() < 2; ++i)
    std::this_thread::sleep_for(5ms);
  ASSERT_EQ(manager->operation_lock.waiting(), 2u);

  // The held sign-in has changed nothing yet, so the status is still signed out.
  EXPECT_EQ(call("auth_status").json, SIGNED_OUT);
  // The country code is dropped, and the two members the service left out appear as empty values.
  EXPECT_EQ(
      call("auth_methods").json,
      R"({"email_password_allowed":true,"allowed_oauth_providers":["github"],"oauth_client_ids":{},)"
      R"("country_known":true,"allowed_email_domains":[]})");
  gate->open();
  // A bounded wait makes a lock that is not handed on fail here instead of blocking in get().
  ASSERT_EQ(login.wait_for(60s), std::future_status::ready);
  ASSERT_EQ(refresh.wait_for(60s), std::future_status::ready);
  ASSERT_EQ(logout.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(login.get().ok);
  EXPECT_EQ(refresh.get().json, R"({"id":7,"username":"ann"})");
  EXPECT_EQ(logout.get().json, "null");

  std::vector<std::string> order;
  for (const auto& request : service.requests()) order.push_back(request.path());
  // METHODS stands between LOGIN and ME because it was answered while the login was held;
  // auth_status sent no request. The refresh then adds its own pair, and the sign-out comes last.
  EXPECT_EQ(order, (std::vector<std::string>{LOGIN, METHODS, ME, PASSWORD_REFRESH, ME, LOGOUT}));
  // The token from the refresh shows that the sign-out ran after it and used the renewed session.
  EXPECT_EQ(service.requests_to(LOGOUT)[0].header("authorization"), "Bearer access-2");
  EXPECT_EQ(last_event(), SIGNED_OUT);
}

// The password, both tokens and the error page contain the same marker, so one search covers them.
// Whether the calls succeed is not checked, only that their text gives nothing away.
TEST_F(AccountDispatch, NoSecretInAnyAnswerOrEvent) {
  service.route(
      "POST", LOGIN,
      HttpsAnswer::json(200, R"({"access_token":"SECRET-A","refresh_token":"SECRET R "})"));
  std::vector<shell::Answer> answers{call("auth_login", R"({"request":["ann","SECRET-PW"]})")};
  service.route("POST", LOGIN, tokens("SECRET-A2", "SECRET-R2"));
  // A 401 whose body is not JSON must not be quoted in the error.
  service.route("GET", ME, HttpsAnswer::json(401, "<html>SECRET-PAGE</html>"));
  answers.push_back(call("auth_login", R"({"request":["ann","SECRET-PW"]})"));
  // An empty user name takes the refusal path, whose message must not repeat the password either.
  answers.push_back(call("auth_login", R"({"request":["","SECRET-PW"]})"));
  for (const auto& answer : answers)
    EXPECT_EQ(answer.json.find("SECRET"), std::string::npos) << answer.json;
  for (const auto& payload : auth_events())
    EXPECT_EQ(payload.find("SECRET"), std::string::npos) << payload;
}

}  // namespace
}  // namespace parlune::auth
