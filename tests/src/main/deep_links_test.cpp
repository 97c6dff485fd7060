// Deep-link intake with the headless shell: which URLs reach the account subsystem on each path,
// the queue of early callbacks, and bringing the main window forward. A URL that reaches the
// account subsystem shows up as its completion task's three window requests.
#include "parlune/main/deep_links.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "parlune/shell/testing/headless_shell.hpp"

namespace parlune::main {
namespace {

using namespace std::chrono_literals;

const std::string PREFIX(OAUTH_CALLBACK_PREFIX);
const std::vector<std::string> FOCUS = {"show main", "unminimize main", "focus main"};

std::string callback(std::string_view query) { return PREFIX + std::string(query); }

// A URL of exactly `bytes` bytes that begins with the prefix.
std::string callback_of_size(std::size_t bytes) {
  std::string url = callback("?code=");
  url.resize(bytes, 'x');
  return url;
}

class DeepLinksTest : public ::testing::Test {
 protected:
  void SetUp() override { PENDING_DEEP_LINKS.take(); }
  void TearDown() override { PENDING_DEEP_LINKS.take(); }

  void register_manager() { app_->state().manage(manager_); }

  // The completion tasks run on the runtime: waits until `dispatched` of them brought the
  // window forward, then a moment longer to catch any extra one.
  std::size_t settle_dispatched(std::size_t dispatched) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (app_->window_requests().size() < dispatched * FOCUS.size() &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    std::this_thread::sleep_for(100ms);
    return app_->window_requests().size() / FOCUS.size();
  }

  std::shared_ptr<shell::testing::HeadlessApp> app_ =
      std::make_shared<shell::testing::HeadlessApp>();
  shell::AppHandle handle_ = app_;
  std::shared_ptr<auth::AuthManager> manager_ = std::make_shared<auth::AuthManager>();
};

TEST_F(DeepLinksTest, SecondLaunchHandsOnOnlyCallbackUrlsWithinTheLimit) {
  register_manager();
  struct Case {
    std::string url;
    bool handed_on;
  };
  const Case cases[] = {
      {PREFIX, true},  // the prefix alone is a callback URL
      {callback("?code=abc&state=xyz"), true},
      {callback_of_size(MAX_DEEP_LINK_BYTES), true},
      {callback_of_size(MAX_DEEP_LINK_BYTES + 1), false},
      {"COM.VELMORA.PARLUNE://oauth/callback?code=abc", false},  // raw bytes, case-sensitive
      {"com.velmora.parlune://oauth/callbac", false},
      {"com.velmora.parlune://other?code=abc", false},
      {"https://velmora.example/oauth/callback", false},
      {"", false},
  };
  std::size_t expected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url.substr(0, 60));
    const std::size_t before = app_->window_requests().size() / FOCUS.size();
    accept_deep_link(handle_, c.url);
    expected += c.handed_on ? 1 : 0;
    EXPECT_EQ(settle_dispatched(expected) - before, c.handed_on ? 1u : 0u);
  }
}

TEST_F(DeepLinksTest, DispatchDropsOverlongUrlsOnEveryPath) {
  dispatch_oauth_callback(handle_, manager_, callback_of_size(MAX_DEEP_LINK_BYTES + 1));
  on_open_url(
      handle_, manager_,
      "[\"" + callback_of_size(MAX_DEEP_LINK_BYTES + 1) + "\", \"" + callback("?a=1") + "\"]");
  EXPECT_EQ(settle_dispatched(1), 1u);
}

TEST_F(DeepLinksTest, EarlyCallbacksWaitForTheManagerAndTheOldestIsDropped) {
  for (int i = 1; i <= 5; ++i)
    on_second_instance(handle_, {callback("?n=" + std::to_string(i))}, "/");
  // Nothing reaches the account subsystem, and a callback URL does not bring the window forward.
  EXPECT_EQ(settle_dispatched(0), 0u);

  register_manager();
  drain_pending_deep_links(handle_, manager_);
  EXPECT_EQ(settle_dispatched(4), 4u);
  drain_pending_deep_links(handle_, manager_);  // the queue was emptied
  EXPECT_EQ(settle_dispatched(4), 4u);
}

TEST(PendingDeepLinkQueue, KeepsTheNewestFourInArrivalOrder) {
  PendingDeepLinks queue;
  for (const char* url : {"a", "b", "c", "d", "e"}) queue.push(url);
  EXPECT_EQ(queue.take(), (std::vector<std::string>{"b", "c", "d", "e"}));
  EXPECT_TRUE(queue.take().empty());
}

TEST_F(DeepLinksTest, SecondLaunchWithoutCallbackBringsTheWindowForward) {
  on_second_instance(handle_, {}, "/");
  EXPECT_EQ(app_->window_requests(), FOCUS);
  on_second_instance(
      handle_, {"--flag", "https://velmora.example/", "COM.VELMORA.PARLUNE://oauth/callback"}, "/");
  EXPECT_EQ(app_->window_requests().size(), 2 * FOCUS.size());
}

TEST_F(DeepLinksTest, SecondLaunchHandsOnTheFirstCallbackOnly) {
  on_second_instance(handle_, {"--flag", callback("?n=1"), callback("?n=2")}, "/");
  EXPECT_TRUE(app_->window_requests().empty());
  EXPECT_EQ(PENDING_DEEP_LINKS.take(), (std::vector<std::string>{callback("?n=1")}));
}

TEST(FocusMainWindow, DoesNothingWithoutAMainWindow) {
  auto app = std::make_shared<shell::testing::HeadlessApp>(std::vector<std::string>{"other"});
  focus_main_window(app);
  EXPECT_TRUE(app->window_requests().empty());
}

TEST_F(DeepLinksTest, StartupUrlsAndOpenedUrlsReachTheAccountSubsystem) {
  app_->set_startup_urls(
      std::vector<std::string>{callback("?n=1"), "https://velmora.example/", callback("?n=2")});
  dispatch_startup_deep_links(handle_, manager_);
  EXPECT_EQ(settle_dispatched(2), 2u);

  app_->deliver(DEEP_LINK_EVENT, "[\"" + callback("?n=3") + "\", \"https://velmora.example/\"]");
  EXPECT_EQ(settle_dispatched(3), 3u);
  // A payload that is not a JSON array of URLs is ignored entirely.
  for (std::string payload :
       {std::string("not json"), "\"" + callback("") + "\"", "[\"" + callback("?n=4") + "\", 5]",
        "[\"" + callback("?n=4") + "\", \"not a url\"]",
        "{\"url\": \"" + callback("?n=4") + "\"}"}) {
    app_->deliver(DEEP_LINK_EVENT, payload);
  }
  EXPECT_EQ(settle_dispatched(3), 3u);
}

TEST_F(DeepLinksTest, FailedStartupQueryStillSubscribes) {
  app_->set_startup_urls(std::unexpected(std::string("no arguments")));
  dispatch_startup_deep_links(handle_, manager_);
  app_->deliver(DEEP_LINK_EVENT, "[\"" + callback("?n=1") + "\"]");
  EXPECT_EQ(settle_dispatched(1), 1u);
}

// Start-up URLs are compared as the URL parser writes them, not as they were typed.
TEST(StartupDeepLinks, AreReadAsTheUrlParserWritesThem) {
  struct Case {
    std::string url;
    std::optional<std::string> written;  // none: not a callback URL
  };
  const Case cases[] = {
      {PREFIX, PREFIX},
      {callback("?code=abc&state=xyz"), callback("?code=abc&state=xyz")},
      {"COM.Velmora.Parlune://oauth/callback?code=abc", callback("?code=abc")},
      {callback("?code=abc#done"), callback("?code=abc#done")},
      {callback("?code=a b&state=x"), callback("?code=a%20b&state=x")},
      {"com.velmora.parlune://oauth/./callback?code=abc", callback("?code=abc")},
      {"com.velmora.parlune://oauth/x/../callback", PREFIX},
      {"  " + callback("?code=abc") + "\n", callback("?code=abc")},
      {"com.velmora.parlune://OAUTH/callback", std::nullopt},  // an opaque host keeps its case
      {"com.velmora.parlune://oauth/callbac", std::nullopt},
      {"com.velmora.parlune:oauth/callback", std::nullopt},
      {"https://velmora.example/oauth/callback", std::nullopt},
      {"not a url", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(startup_callback_url(c.url), c.written);
  }
  // Characters a strict grammar refuses are kept (escaped or not, as the parser writes them).
  for (std::string query : {"?state=a|b", "?state={x}"}) {
    auto written = startup_callback_url(callback(query));
    ASSERT_TRUE(written) << query;
    EXPECT_TRUE(written->starts_with(callback("?state="))) << *written;
  }
}

TEST_F(DeepLinksTest, StartupUrlsAreDispatchedAsWritten) {
  app_->set_startup_urls(std::vector<std::string>{
      "COM.VELMORA.PARLUNE://oauth/callback?code=1", "com.velmora.parlune://oauth/./callback#x",
      "com.velmora.parlune://oauth/callback?state=a b|{", "com.velmora.parlune://other"});
  dispatch_startup_deep_links(handle_, manager_);
  EXPECT_EQ(settle_dispatched(3), 3u);
}

}  // namespace
}  // namespace parlune::main
