// Password sign-in in the real window against the local account service: a person types a
// wrong password and reads the refusal, then the right one, reaches the signed-in workspace,
// finds the account in the settings and signs out; each screen is shot. What the service saw
// and what the keyring holds are checked at every step.
#include <gtest/gtest.h>

#include <cstdlib>

#include "account_service.hpp"
#include "desktop.hpp"

namespace parlune::desktop {
namespace {

using namespace std::chrono_literals;
using peers::HttpsAnswer;

const std::string SIGN_IN_HEADING =
    element_with_text(".auth-card h1, .auth-card h2", "Sign in to Parlune");
const std::string USERNAME = element(".auth-card input[autocomplete=\"username\"]");
const std::string PASSWORD = element(".auth-card input[autocomplete=\"current-password\"]");
const std::string WORKSPACE = element("[data-testid=\"workspace\"]");

// The shot is an image of the window's size with more than the background in it.
void expect_painted(const Desktop& desktop, const std::filesystem::path& shot, int width,
                    int height) {
  const auto facts = image_facts(desktop, shot);
  ASSERT_TRUE(facts) << shot;
  EXPECT_EQ(facts->width, width) << shot;
  EXPECT_EQ(facts->height, height) << shot;
  EXPECT_GT(facts->colours, 16) << shot;
}

TEST(PasswordSignIn, FromTheCardToTheWorkspaceAndOut) {
  ASSERT_NE(std::getenv("PARLUNE_TEST_SERVICES"), nullptr)
      << "needs the session bus and unlocked keyring of scripts/with-test-services.sh";
  Desktop desktop;
  ASSERT_TRUE(desktop.failure().empty()) << desktop.failure();
  AccountService account;
  account.server.route(
      "POST", LOGIN_PATH,
      std::vector<HttpsAnswer>{
          HttpsAnswer::json(400, R"({"error":{"code":"invalid_credentials","message":"No."}})"),
          HttpsAnswer::json(200, R"({"access_token":"access-1","refresh_token":"refresh-1"})")});

  AppWindow app(desktop);
  const auto failed = app.start();
  ASSERT_FALSE(failed) << *failed;

  // Signed out: the card, with the providers the service allows.
  ASSERT_TRUE(app.wait_for(SIGN_IN_HEADING + " && " + USERNAME)) << app.diagnostics();
  ASSERT_TRUE(app.wait_for(element("[data-testid=\"auth-oauth-github\"]"))) << app.diagnostics();
  EXPECT_EQ(account.server.requests_to(METHODS_PATH).size(), 1u);
  expect_painted(desktop, app.shoot("sign-in-card.png"), 860, 680);

  // A wrong password: the service refuses, the card says why, nothing is saved.
  ASSERT_TRUE(app.type_into(USERNAME, "ada")) << app.diagnostics();
  ASSERT_TRUE(app.type_into(PASSWORD, "wrong horse")) << app.diagnostics();
  ASSERT_TRUE(desktop.key("Return"));
  ASSERT_TRUE(
      app.wait_for(element_with_text(".auth-card [role=\"alert\"] *, .auth-card [role=\"alert\"]",
                                     "Invalid email, username or password.")))
      << app.diagnostics();
  ASSERT_EQ(account.server.requests_to(LOGIN_PATH).size(), 1u);
  EXPECT_EQ(account.server.requests_to(LOGIN_PATH)[0].body,
            R"({"accepted_legal_documents":[],"password":"wrong horse","username":"ada"})");
  EXPECT_EQ(saved_session(), std::nullopt);
  expect_painted(desktop, app.shoot("sign-in-refused.png"), 860, 680);

  // The right one, submitted with the button this time.
  ASSERT_TRUE(app.type_into(PASSWORD, "correct horse")) << app.diagnostics();
  ASSERT_TRUE(app.click(element(".auth-card form button[type=\"submit\"]"))) << app.diagnostics();
  ASSERT_TRUE(app.wait_for(WORKSPACE, 30s)) << app.diagnostics();
  const auto logins = account.server.requests_to(LOGIN_PATH);
  ASSERT_EQ(logins.size(), 2u);
  EXPECT_EQ(logins[1].body,
            R"({"accepted_legal_documents":[],"password":"correct horse","username":"ada"})");
  EXPECT_EQ(account.server.requests_to(ME_PATH).at(0).header("Authorization"), "Bearer access-1");
  EXPECT_EQ(saved_session(), R"({"version":1,"kind":"password","refresh_token":"refresh-1"})");
  expect_painted(desktop, app.shoot("signed-in-workspace.png"), 860, 680);

  // The account in the settings, and out again.
  ASSERT_TRUE(app.click(element_with_text("[role=\"tab\"]", "Settings"))) << app.diagnostics();
  ASSERT_TRUE(app.wait_for(element(".account-section") + "?.textContent.includes(\"" +
                           PROFILE_NAME + "\")"))
      << app.diagnostics();
  expect_painted(desktop, app.shoot("signed-in-settings.png"), 860, 680);
  ASSERT_TRUE(app.click(element_with_text("[data-testid=\"workspace\"] button", "Sign out")))
      << app.diagnostics();
  ASSERT_TRUE(app.wait_for(SIGN_IN_HEADING, 30s)) << app.diagnostics();
  const auto logouts = account.server.requests_to(LOGOUT_PATH);
  ASSERT_EQ(logouts.size(), 1u);
  EXPECT_EQ(logouts[0].body, R"({"refresh_token":"refresh-1"})");
  EXPECT_EQ(logouts[0].header("Authorization"), "Bearer access-1");
  EXPECT_EQ(saved_session(), std::nullopt);
  expect_painted(desktop, app.shoot("signed-out.png"), 860, 680);

  // Nothing on the way was an error of the page's or the native side's.
  EXPECT_EQ(read_file(desktop.log_path()).find("ERROR"), std::string::npos) << app.diagnostics();
  app.process().terminate();
  EXPECT_TRUE(app.process().wait(10s).has_value());
}

}  // namespace
}  // namespace parlune::desktop
