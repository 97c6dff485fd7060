// The page of a running session lost in the real window: its web process killed, or the page
// loaded anew (as the context menu's Reload or the inspector does). The crash is logged and the
// page comes back; whichever way, the new page shows what runs: the session the earlier page
// started has ended with the peer and no longer sends audio, and the workspace offers "Start
// session" with the microphone channel idle.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>
#include <string>
#include <vector>

#include "desktop.hpp"
#include "live_session.hpp"

namespace parlune::desktop {
namespace {

using namespace std::chrono_literals;

constexpr auto INSPECTOR_REATTACH_LIMIT = 90s;

class LivePageLoss : public LiveSessionTest {
 protected:
  // The window with its microphone session running: signed in, key saved, started, live.
  void start_session(AppWindow& app) {
    const auto failed = app.start();
    ASSERT_FALSE(failed) << *failed;
    ASSERT_TRUE(sign_in_with_key(app));
    ASSERT_TRUE(start_microphone(app));
    ASSERT_TRUE(app.wait_for(SESSION_TOGGLE + "?.textContent === \"Stop session\""))
        << app.diagnostics();
  }

  // The earlier page's session ends with the peer (its capture stops before the close message
  // goes out), and the new page shows the workspace with nothing running.
  void expect_page_and_session_agree(AppWindow& app) {
    ASSERT_TRUE(realtime_.wait_for_type(0, "session.close", 30s))
        << "the session the earlier page started still runs" << app.diagnostics();
    realtime_.send(0, peers::event("session.closed"));
    EXPECT_TRUE(realtime_.wait_ended(0, 30s));
    EXPECT_TRUE(app.wait_for(SESSION_TOGGLE + "?.textContent === \"Start session\"", 60s))
        << app.diagnostics();
    EXPECT_TRUE(app.wait_for("!" + element(MICROPHONE_PANEL + " .channel-status"), 5s))
        << "the microphone channel shows a status" << app.diagnostics();
    EXPECT_EQ(realtime_.connection_count(), 1u) << "a session was started again";
  }
};

TEST_F(LivePageLoss, KilledWebProcessIsLoggedAndItsPageComesBackWithTheSessionEnded) {
  AppWindow app(desktop_);
  ASSERT_NO_FATAL_FAILURE(start_session(app));

  const auto web_processes = descendants_named(app.process().pid(), WEB_PROCESS_NAME);
  ASSERT_EQ(web_processes.size(), 1u) << "the window's web process was not found";
  ASSERT_EQ(::kill(web_processes.front(), SIGKILL), 0);

  const auto logged = [&](const std::string& pattern) {
    return eventually(30s, [&] {
      return std::regex_search(read_file(desktop_.log_path()), std::regex(pattern));
    });
  };
  EXPECT_TRUE(logged(R"(\] ERROR The web process of the window "main" ended: it crashed\.)"))
      << "the crash is not logged" << app.diagnostics();
  // The page starts again in a new web process, a new target of the inspector: the test attaches
  // again until that target answers.
  ASSERT_TRUE(logged(R"(Renderer bootstrap began[\s\S]*Renderer bootstrap began)"))
      << "the page did not come back" << app.diagnostics();
  ASSERT_TRUE(eventually(INSPECTOR_REATTACH_LIMIT, [&] {
    return app.page().attach_to_page(5s) && app.page().evaluate("true", 5s).has_value();
  })) << app.diagnostics();
  ASSERT_NO_FATAL_FAILURE(expect_page_and_session_agree(app));
  EXPECT_EQ(descendants_named(app.process().pid(), WEB_PROCESS_NAME).size(), 1u);
}

TEST_F(LivePageLoss, ReloadedPageEndsTheSessionTheEarlierPageStarted) {
  AppWindow app(desktop_);
  ASSERT_NO_FATAL_FAILURE(start_session(app));

  // The page reloads under the evaluation, which then has no answer.
  app.evaluate("location.reload(), true");
  ASSERT_NO_FATAL_FAILURE(expect_page_and_session_agree(app));
}

}  // namespace
}  // namespace parlune::desktop
