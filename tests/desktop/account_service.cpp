// Routes of the local account service: both sign-in kinds and the screen's own questions.
#include "account_service.hpp"

#include "parlune/secret_store/secret_store.hpp"
#include "peers/test_ca.hpp"
#include "service_hosts.hpp"

namespace parlune::desktop {

using peers::HttpsAnswer;

// Stands in for the account host with fixed answers, so a test can follow a sign-in from its
// requests to the saved session. The password route gives access-1 and refresh-1, the OAuth token
// route access-2 and refresh-2, so the tokens show which sign-in ran. Both profile routes carry
// PROFILE_NAME. The keyring is emptied here and again in the destructor, so the tests declare the
// service before the window and it is destroyed after it.
AccountService::AccountService()
    : server(peers::issue_server_identity("DNS:" + account_host()), {ACCOUNT_ADDRESS, HTTPS_PORT}) {
  clear_keyring();
  server.route("GET", METHODS_PATH,
               HttpsAnswer::json(
                   200, R"({"email_password_allowed":true,)"
                        R"("allowed_oauth_providers":["google","github"],)"
                        R"("oauth_client_ids":{"google":"google-client","github":"gh-client"},)"
                        R"("country_known":false,"country_code":""})"));
  server.route("GET", LEGAL_PATH, HttpsAnswer::json(200, "[]"));
  const std::string profile =
      std::string(R"({"id":7,"username":"ada","email":"ada@example.com","name":")") + PROFILE_NAME +
      R"("})";
  server.route("GET", ME_PATH, HttpsAnswer::json(200, profile));
  server.route(
      "POST", LOGIN_PATH,
      HttpsAnswer::json(200, R"({"access_token":"access-1","refresh_token":"refresh-1"})"));
  HttpsAnswer revoked;
  revoked.status = 204;
  server.route("POST", LOGOUT_PATH, revoked);
  server.route(
      "POST", OAUTH_TOKEN_PATH,
      HttpsAnswer::json(
          200, R"({"access_token":"access-2","token_type":"Bearer",)"
               R"("refresh_token":"refresh-2","scope":"openid profile email offline_access"})"));
  server.route(
      "GET", USERINFO_PATH,
      HttpsAnswer::json(200, std::string(R"({"sub":"7","email":"ada@example.com","name":")") +
                                 PROFILE_NAME + R"("})"));
}

AccountService::~AccountService() { clear_keyring(); }

// The password is typed last, so the focus is in its field when Return is pressed. The first step
// that fails ends the sequence.
testing::AssertionResult sign_in_with_password(const Desktop& desktop, AppWindow& app) {
  if (auto typed = app.type_into(element(".auth-card input[autocomplete=\"username\"]"), "ada");
      !typed)
    return typed;
  if (auto typed = app.type_into(element(".auth-card input[autocomplete=\"current-password\"]"),
                                 "correct horse");
      !typed)
    return typed;
  if (!desktop.key("Return")) return testing::AssertionFailure() << "Return was not pressed";
  return testing::AssertionSuccess();
}

// A failed read and an absent entry both come back as nullopt, so an empty result alone does not
// prove that nothing was saved.
std::optional<std::string> saved_session() {
  auto read = secret_store::read_credential(secret_store::SESSION_ACCOUNT);
  return read ? *read : std::nullopt;
}

void clear_keyring() {
  // The results are dropped on purpose: clearing is best effort and reports no failure.
  static_cast<void>(secret_store::clear_credential(secret_store::SESSION_ACCOUNT));
  static_cast<void>(secret_store::clear_credential(secret_store::OPENAI_KEY_ACCOUNT));
}

}  // namespace parlune::desktop
