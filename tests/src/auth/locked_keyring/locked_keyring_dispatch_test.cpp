// The saved session's restore at start and the key's status, as the page calls them through the
// dispatcher of a headless shell, against a locked keyring: a private keyring daemon locked
// through the Secret Service, its unlock prompt answered, dismissed or left open by the test's
// system prompter, and the local account service over HTTPS.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "account_dispatch.hpp"
#include "peers/system_prompter.hpp"
#include "support/program_keyring.hpp"
#include "support/store_targets.hpp"

namespace parlune::auth {
namespace {

using namespace std::chrono_literals;
using peers::HttpsAnswer;
using peers::HttpsServer;
using secret_store::testing::KEY_TARGET;
using support::PrivateKeyring;
using testing::SESSION_TARGET;

constexpr const char* PASSWORD_REFRESH = "/api/v1/auth/token/refresh/";
constexpr const char* ME = "/api/v1/auth/me/";
constexpr const char* RECORD = R"({"version":1,"kind":"password","refresh_token":"refresh-1"})";
constexpr const char* SIGNED_IN =
    R"({"phase":"authenticated","profile":{"id":7,"username":"ann"},"message":null})";
constexpr const char* UNREADABLE =
    R"({"phase":"error","profile":null,"message":"The saved session could not be read from the OS credential store."})";
constexpr auto SESSION_READ_LIMIT = 1s;

struct LockedKeyringDispatch : ::testing::Test, testing::AccountDispatchShell {
  HttpsServer service;
  std::shared_ptr<AuthManager> manager = testing::local_manager(
      service, testing::local_client(5s, 10s), AuthLimits{SESSION_READ_LIMIT});
  PrivateKeyring* keyring = support::program_keyring();
  std::optional<peers::SystemPrompter> prompter;
  std::size_t baseline = 0;

  // The saved session and a key in the keyring, then locked. An earlier test may have left the
  // keyring locked: the set-up's writes may be asked for it.
  void SetUp() override {
    ASSERT_NE(keyring, nullptr);
    prompter.emplace(keyring->bus_address());
    prompter->answer_with(PrivateKeyring::PASSWORD);
    ASSERT_TRUE(store->write(SESSION_TARGET, RECORD));
    ASSERT_TRUE(store->write(KEY_TARGET, "sk-locked-away"));
    ASSERT_TRUE(keyring->lock());
    baseline = prompter->prompts();
    service.route(
        "POST", PASSWORD_REFRESH,
        HttpsAnswer::json(200, R"({"access_token":"access-2","refresh_token":"refresh-2"})"));
    service.route("GET", ME, HttpsAnswer::json(200, R"({"username":"ann","id":7})"));
    start(manager, realtime::new_realtime_manager());
  }
  void TearDown() override { stop(); }

  // Prompts shown since the set-up.
  std::size_t prompts() const { return prompter->prompts() - baseline; }
  // True once `count` "auth:changed" events have been sent, false after `limit`.
  bool wait_for_auth_events(std::size_t count, std::chrono::milliseconds limit = 20s) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (auth_events().size() < count) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
};

// The person answers the prompt while the command waits: signed in as with an open keyring, and
// the key's status is read without a second prompt.
TEST_F(LockedKeyringDispatch, PromptAnsweredInTimeSignsInAndOpensTheKeyring) {
  auto booted = call("auth_bootstrap");
  ASSERT_TRUE(booted.ok) << booted.json;
  EXPECT_EQ(booted.json, SIGNED_IN);
  EXPECT_EQ(auth_events(), std::vector<std::string>{SIGNED_IN});
  EXPECT_EQ(prompts(), 1u);
  EXPECT_FALSE(keyring->locked());
  EXPECT_EQ(saved(), R"({"version":1,"kind":"password","refresh_token":"refresh-2"})");
  EXPECT_EQ(call("openai_key_status").json, R"({"configured":true})");
  EXPECT_EQ(prompts(), 1u);

  // Locked again while the workspace is open: the key's status asks for it anew.
  ASSERT_TRUE(keyring->lock());
  EXPECT_EQ(call("openai_key_status").json, R"({"configured":true})");
  EXPECT_EQ(prompts(), 2u);
}

// Dismissed: the restore fails as it does today, the record stays and nobody is signed in; the
// next read asks again.
TEST_F(LockedKeyringDispatch, DismissedPromptLeavesTheCardWithItsError) {
  prompter->dismiss();
  EXPECT_EQ(call("auth_bootstrap").json, UNREADABLE);
  EXPECT_EQ(prompts(), 1u);
  EXPECT_TRUE(service.requests().empty());
  EXPECT_EQ(
      call("openai_key_status").json,
      R"("Could not read the stored credential: The keyring that holds the credential is locked")");
  EXPECT_EQ(prompts(), 2u);
  std::this_thread::sleep_for(SESSION_READ_LIMIT * 2);
  EXPECT_EQ(auth_events(), std::vector<std::string>{UNREADABLE});
  EXPECT_TRUE(keyring->locked());
  prompter->answer_with(PrivateKeyring::PASSWORD);
  EXPECT_EQ(saved(), RECORD);
}

// Nobody answers: each read gives up at its limit with its own message while the one prompt stays
// open; answered later, the keyring opens, the session is restored after all and the page hears
// of it, and the key's status is read at once.
TEST_F(LockedKeyringDispatch, PromptAnsweredAfterTheLimitSignsInWhenAnswered) {
  prompter->hold();
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(call("openai_key_status").json,
            R"("Timed out while reading the OS credential store.")");
  EXPECT_GE(std::chrono::steady_clock::now() - asked, secret_store::CREDENTIAL_READ_TIMEOUT);
  ASSERT_EQ(prompts(), 1u);

  for (const char* command : {"auth_bootstrap", "auth_me"}) {
    SCOPED_TRACE(command);
    const auto started = std::chrono::steady_clock::now();
    const auto answer = call(command);
    EXPECT_GE(std::chrono::steady_clock::now() - started, SESSION_READ_LIMIT);
    if (std::string_view(command) == "auth_bootstrap") {
      EXPECT_EQ(answer.json, UNREADABLE);
    } else {
      EXPECT_EQ(
          answer.json,
          R"({"code":"credential_store_unavailable","fields":[],"message":"The saved session could not be read from the OS credential store.","status":500})");
    }
  }
  EXPECT_EQ(prompts(), 1u);
  EXPECT_TRUE(service.requests().empty());
  const auto events_before = auth_events().size();

  prompter->answer_with(PrivateKeyring::PASSWORD);
  ASSERT_TRUE(wait_for_auth_events(events_before + 1));
  EXPECT_EQ(auth_events().back(), SIGNED_IN);
  EXPECT_EQ(call("auth_status").json, SIGNED_IN);
  EXPECT_EQ(service.requests_to(PASSWORD_REFRESH).size(), 1u);
  EXPECT_EQ(saved(), R"({"version":1,"kind":"password","refresh_token":"refresh-2"})");
  EXPECT_EQ(call("openai_key_status").json, R"({"configured":true})");
  EXPECT_EQ(prompts(), 1u);
  std::this_thread::sleep_for(SESSION_READ_LIMIT);
  EXPECT_EQ(auth_events().size(), events_before + 1);
}

}  // namespace
}  // namespace parlune::auth
