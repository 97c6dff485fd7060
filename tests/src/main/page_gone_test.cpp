// A page gone, on the headless shell after a whole start: its web process's end or its
// replacement logged, and for the main window both realtime channels stopped ("stopping", then
// "idle", for each); a page of another window stops nothing.
#include "parlune/main/page_gone.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "support/app_run.hpp"

namespace parlune::main {
namespace {

using namespace std::chrono_literals;
using testing::AppRun;
using testing::DataFolder;

// The "realtime:event" payloads recorded once `count` of them came (5 s at most), and after a
// moment more to catch any extra one.
std::vector<std::string> realtime_events(const shell::testing::HeadlessApp& app,
                                         std::size_t count) {
  const auto payloads = [&] {
    std::vector<std::string> found;
    for (const auto& event : app.events())
      if (event.event == "realtime:event") found.push_back(event.payload);
    return found;
  };
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (payloads().size() < count && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(100ms);
  return payloads();
}

std::size_t stops_of(const std::vector<std::string>& events, std::string_view channel) {
  const std::string prefix = R"({"channel":")" + std::string(channel) + R"(","kind":"status",)";
  const auto status = [&](std::string_view status) {
    return std::ranges::count(events, prefix + R"("status":")" + std::string(status) + R"("})");
  };
  return std::min(status("stopping"), status("idle"));
}

TEST(PageGone, IsLoggedAndEndsTheMainWindowsSessions) {
  struct Case {
    const char* what;
    shell::PageGone gone;
    std::string line;
    std::size_t stops;
  };
  const Case cases[] = {
      {"the main window's web process crashed",
       {.window = "main", .web_process_end = "it crashed"},
       R"(ERROR The web process of the window "main" ended: it crashed. Its page is loaded again.)",
       1},
      {"the main window's page reloaded",
       {.window = "main", .web_process_end = std::nullopt},
       R"(INFO A new page replaced the page of the window "main".)",
       1},
      {"another window's page reloaded",
       {.window = "other", .web_process_end = std::nullopt},
       R"(INFO A new page replaced the page of the window "other".)",
       0},
  };
  for (const Case& c : cases) {
    DataFolder data;
    AppRun run;
    ASSERT_NE(run.shell(), nullptr);
    on_page_gone(run.app(), c.gone);
    const auto events = realtime_events(*run.app(), 4 * c.stops);
    EXPECT_EQ(stops_of(events, "microphone"), c.stops) << c.what;
    EXPECT_EQ(stops_of(events, "system"), c.stops) << c.what;
    EXPECT_EQ(events.size(), 4 * c.stops) << c.what;
    EXPECT_EQ(data.log_lines().back(), c.line) << c.what;
    EXPECT_TRUE(run.finish());
  }
}

}  // namespace
}  // namespace parlune::main
