// The account commands as the page calls them, against the keyring of the test's session bus:
// the real dispatcher on a headless shell whose setup hook manages the given account manager, a
// credential-store handle and a realtime manager, its event loop on a thread of its own.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "auth_test_support.hpp"
#include "parlune/credentials/credentials.hpp"
#include "parlune/main/dispatch.hpp"
#include "parlune/realtime/realtime_manager.hpp"
#include "parlune/secret_store/secret_store.hpp"
#include "parlune/shell/testing/headless_shell.hpp"

namespace parlune::auth::testing {

class AccountDispatchShell {
 public:
  std::shared_ptr<shell::testing::HeadlessApp> app =
      std::make_shared<shell::testing::HeadlessApp>();
  std::unique_ptr<shell::testing::HeadlessShell> shell;
  std::shared_ptr<credentials::Store> store = credentials::default_store();

  AccountDispatchShell() = default;
  AccountDispatchShell(const AccountDispatchShell&) = delete;
  AccountDispatchShell& operator=(const AccountDispatchShell&) = delete;
  ~AccountDispatchShell() { stop(); }

  // Runs the setup hook, then the loop; the test fails when the hook fails.
  void start(std::shared_ptr<AuthManager> manager,
             std::shared_ptr<realtime::RealtimeManager> realtime) {
    shell::Builder builder;
    builder.setup = [manager,
                     realtime](const shell::AppHandle& handle) -> std::expected<void, std::string> {
      handle->state().manage(manager);
      handle->state().manage(std::make_shared<secret_store::SecretStore>());
      handle->state().manage(realtime);
      return {};
    };
    builder.dispatch = main::dispatch_command;
    shell = std::make_unique<shell::testing::HeadlessShell>(std::move(builder), app);
    ASSERT_TRUE(shell->setup());
    loop_ = std::thread([this] { shell->run_loop(); });
  }

  void stop() {
    if (!loop_.joinable()) return;
    shell->quit();
    loop_.join();
  }

  shell::Answer call(std::string_view name, std::string args = "{}",
                     std::string_view window = "main") {
    auto answer = shell->call(window, name, std::move(args), std::chrono::seconds(60));
    EXPECT_TRUE(answer) << name << " was not answered";
    return answer.value_or(shell::Answer{false, "<no answer>"});
  }

  // The saved session's record as the keyring holds it, none when it cannot be read.
  std::optional<std::string> saved() {
    auto read = store->read(SESSION_TARGET);
    return read ? std::optional<std::string>(*read) : std::nullopt;
  }

  // The payloads of every "auth:changed" sent so far.
  std::vector<std::string> auth_events() const {
    std::vector<std::string> payloads;
    for (const auto& event : app->events()) {
      if (event.event == AUTH_CHANGED_EVENT) payloads.push_back(event.payload);
    }
    return payloads;
  }

 private:
  std::thread loop_;
};

}  // namespace parlune::auth::testing
