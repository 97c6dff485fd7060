// The headless shell: the setup hook before the loop, calls answered through the loop after
// the events emitted before them, unknown names rejected, window requests by label.
#include "parlune/shell/testing/headless_shell.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace parlune::shell::testing {
namespace {

// The label and the scheme are what the tests below rely on: calls are addressed to "main", and
// startup URLs are matched against "com.example.app".
context::AppContext one_window_context() {
  context::AppContext context;
  context::WindowConfig main;
  main.label = "main";
  context.windows.push_back(main);
  context.deep_link_schemes.push_back("com.example.app");
  return context;
}

// Runs shell::run on its own thread and ends it when the test is over.
class RunningShell {
 public:
  explicit RunningShell(Builder builder, std::vector<std::string> args = {}) {
    // The thread starts in the constructor body, when result_ already exists, because it writes
    // there. The lambda is mutable so that the builder and the arguments can be moved on into run.
    thread_ = std::thread([this, builder = std::move(builder), args = std::move(args)]() mutable {
      result_ = run(std::move(builder), one_window_context(), std::move(args));
    });
  }
  ~RunningShell() {
    // If no shell is returned, quit is not sent and the join below waits for run to end by itself.
    // A test therefore waits for the running shell or joins first.
    if (auto shell = HeadlessShell::wait_running(std::chrono::milliseconds(0))) shell->quit();
    thread_.join();
  }
  std::expected<void, std::string> join() {
    thread_.join();
    // An empty thread takes the place of the finished one, so that the destructor still has
    // something to join; joining twice would throw. result_ is read only after the first join,
    // when its writer has ended.
    thread_ = std::thread([] {});
    return result_;
  }

 private:
  std::thread thread_;
  std::expected<void, std::string> result_;
};

TEST(HeadlessShell, AnswersAfterEarlierEventsAndRejectsUnknownNames) {
  Builder builder;
  builder.dispatch = [](const AppHandle& app, CommandCall call) {
    if (call.name != "echo") return false;
    // Emitted before the answering thread starts, so the event precedes the reply. It also reads
    // call.window before call is moved away.
    app->emit_to(call.window, "before", "1");
    std::thread([call = std::move(call)] { call.respond({true, call.args}); }).detach();
    return true;
  };
  RunningShell running(std::move(builder));
  auto shell = HeadlessShell::wait_running();
  ASSERT_NE(shell, nullptr);

  auto answer = shell->call("main", "echo", R"({"a":1})");
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok);
  EXPECT_EQ(answer->json, R"({"a":1})");
  auto events = shell->app()->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].window, "main");
  EXPECT_EQ(events[0].event, "before");

  // Names are case-sensitive: "Echo" makes dispatch return false, and the shell answers with an
  // error that is itself a quoted JSON string.
  auto unknown = shell->call("main", "Echo", "{}");
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->ok);
  EXPECT_EQ(unknown->json, R"("Command Echo not found")");
}

TEST(HeadlessShell, SetupErrorEndsTheRunBeforeTheLoop) {
  Builder builder;
  builder.setup = [](const AppHandle&) -> std::expected<void, std::string> {
    return std::unexpected("no log");
  };
  RunningShell running(std::move(builder));
  // Joined instead of waiting for a running shell, since the failed setup means the loop is not
  // reached.
  auto result = running.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "no log");
}

TEST(HeadlessShell, StartupUrlsAreTheArgumentsInTheContextsSchemes) {
  // Declared before the shell, so it outlives the thread whose setup hook writes to it.
  std::vector<std::string> seen;
  Builder builder;
  builder.setup = [&seen](const AppHandle& app) -> std::expected<void, std::string> {
    seen = app->startup_urls().value();
    return {};
  };
  RunningShell running(std::move(builder), {"--flag", "com.example.app://x?y=1", "https://other"});
  ASSERT_NE(HeadlessShell::wait_running(), nullptr);
  // Setup has finished once the shell runs, so seen can be read. Of the three arguments, the flag
  // and the https URL are dropped.
  EXPECT_EQ(seen, std::vector<std::string>{"com.example.app://x?y=1"});
}

TEST(HeadlessApp, WindowRequestsNeedAKnownLabel) {
  shell::testing::HeadlessApp app({"main"});
  EXPECT_TRUE(app.show_window("main"));
  EXPECT_TRUE(app.focus_window("main"));
  EXPECT_FALSE(app.focus_window("Main"));
  // The refused "Main" leaves no entry, and accepted requests are kept in call order.
  EXPECT_EQ(app.window_requests(), (std::vector<std::string>{"show main", "focus main"}));
  EXPECT_FALSE(app.open_url("file:///etc/passwd"));
  EXPECT_TRUE(app.open_url("https://example.com/"));
}

TEST(HeadlessApp, DeliversToListenersOfTheEvent) {
  shell::testing::HeadlessApp app;
  std::vector<std::string> got;
  app.listen("deep-link://new-url", [&](std::string_view payload) { got.emplace_back(payload); });
  app.listen("other", [&](std::string_view) { got.emplace_back("wrong"); });
  app.deliver("deep-link://new-url", R"(["a"])");
  // A single entry shows that the listener of "other" was not called and that the payload arrived
  // unchanged.
  EXPECT_EQ(got, std::vector<std::string>{R"(["a"])"});
}

}  // namespace
}  // namespace parlune::shell::testing
