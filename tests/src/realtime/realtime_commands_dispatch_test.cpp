// The realtime start and stop commands through the dispatcher of a running application.
#include <gtest/gtest.h>

#include "parlune/realtime/realtime_manager.hpp"
#include "support/app_run.hpp"
#include "support/fake_session.hpp"

namespace parlune::realtime {
namespace {

using main::testing::AppRun;
using main::testing::DataFolder;
using testing::statuses;
using Strings = std::vector<std::string>;

// Runs a whole application for each test, sends it the realtime start and stop commands by name,
// and checks the JSON answer, the recorded status events and the generation counters in the
// application's RealtimeManager. No session is opened: one test stops idle channels, the other
// sends requests that are refused. The application's event list keeps growing during a test, so
// later checks see earlier events too.
struct RealtimeDispatch : ::testing::Test {
  // Declared before run, so it is built first and destroyed last.
  DataFolder data;
  AppRun run;
  // The pointer from try_get is used unchecked, so the running application must already hold a
  // manager.
  RealtimeManager& manager() { return *run.app()->state().try_get<RealtimeManager>(); }
};

TEST_F(RealtimeDispatch, StopAndStopAllAnswerNullAfterTheirEvents) {
  auto stop = run.call("main", "realtime_stop", R"({"channel":"microphone"})");
  EXPECT_TRUE(stop.ok);
  EXPECT_EQ(stop.json, "null");
  EXPECT_EQ(statuses(*run.app(), RealtimeChannel::microphone), (Strings{"stopping", "idle"}));

  auto all = run.call("main", "realtime_stop_all");
  EXPECT_EQ(all.json, "null");
  // The list covers the whole test: the first pair comes from the single stop, the second from
  // stop-all.
  EXPECT_EQ(statuses(*run.app(), RealtimeChannel::microphone),
            (Strings{"stopping", "idle", "stopping", "idle"}));
  EXPECT_EQ(statuses(*run.app(), RealtimeChannel::system), (Strings{"stopping", "idle"}));
  // Each stop steps the counter even when the channel is idle: 0 to 1 by realtime_stop, then 1 to
  // 2 by realtime_stop_all.
  EXPECT_EQ(manager().slot(RealtimeChannel::microphone).generation.load(), 2u);
  for (const auto& event : run.app()->events()) {
    if (event.event == REALTIME_EVENT) {
      EXPECT_EQ(event.window, "main");
    }
  }
}

// A request that fails its checks is answered with the check's message before the channel is
// claimed: no event, no generation step.
TEST_F(RealtimeDispatch, StartChecksTheRequestAndChangesNothing) {
  // Each request decodes and then breaks one check. The array form leaves its language null
  // although the mode is translate, and a volume of 13 is one above the upper bound of 12.
  struct Case {
    std::string request;
    std::string answer;
  } cases[] = {
      {R"({"channel":"system","mode":"translate","playbackEnabled":true,"playbackVolumeDb":0,"targetLanguage":"e"})",
       R"("Unsupported realtime translation language")"},
      {R"(["microphone","translate",true,-6.5,null,null,null])",
       R"("Translation target language is required")"},
      {R"({"channel":"system","mode":"transcribe","playbackEnabled":false,"playbackVolumeDb":13})",
       R"("Playback volume must be between -24 and 12 dB")"},
      {R"({"channel":"system","mode":"transcribe","playbackEnabled":false,"playbackVolumeDb":0,"inputDeviceId":"a\tb"})",
       R"("Audio device identifier is invalid")"},
  };
  for (const auto& c : cases) {
    auto answer = run.call("main", "realtime_start", R"({"request":)" + c.request + "}");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, c.answer) << c.request;
  }
  EXPECT_TRUE(statuses(*run.app(), RealtimeChannel::microphone).empty());
  EXPECT_TRUE(statuses(*run.app(), RealtimeChannel::system).empty());
  for (auto channel : ALL_CHANNELS) EXPECT_EQ(manager().slot(channel).generation.load(), 0u);
}

}  // namespace
}  // namespace parlune::realtime
