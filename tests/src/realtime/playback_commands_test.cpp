// The playback commands against an installed session whose controller the test plays: checks
// before the controller is asked, the route's flag and its restore, answers and time-outs.
#include <gtest/gtest.h>

#include "parlune/common/async/runtime.hpp"
#include "parlune/realtime/realtime_commands.hpp"
#include "support/coroutine_run.hpp"
#include "support/fake_session.hpp"

namespace parlune::realtime {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Takes playback commands and answers each as told; `hold` keeps the reply unanswered.
struct PlaybackController {
  // `drop` destroys the reply sender without an answer, which the asker notices at once; `hold`
  // keeps it alive in `held`, so the asker has to run into its own time limit.
  enum class Answer { success, message, drop, hold };
  Answer answer = Answer::success;
  std::vector<std::string> taken;
  std::optional<async::ReplySender<PlaybackReply>> held;

  // Serves commands one after another until the queue closes or a command that is not about
  // playback arrives.
  asio::awaitable<void> run(ControlReceiver receiver) {
    for (;;) {
      auto command = co_await receiver.receive();
      if (!command) co_return;
      // Points into `command`, so it is valid for this pass of the loop only; an answer that
      // outlives the pass has to move the sender out.
      async::ReplySender<PlaybackReply>* reply = nullptr;
      if (auto* enable = std::get_if<SetPlaybackEnabled>(&*command)) {
        taken.push_back(enable->enabled ? "enable" : "disable");
        reply = &enable->reply;
      } else if (auto* volume = std::get_if<SetPlaybackVolume>(&*command)) {
        // The cast drops the fraction, so -24.0 is noted as "volume -24". The tests send whole
        // numbers.
        taken.push_back("volume " + std::to_string(static_cast<int>(volume->volume_db)));
        reply = &volume->reply;
      } else {
        co_return;
      }
      // Read anew for each command, so a test can change `answer` between two calls to the same
      // controller.
      switch (answer) {
        case Answer::success:
          (void)std::move(*reply).send(PlaybackReply{});
          break;
        case Answer::message:
          (void)std::move(*reply).send(std::unexpected(std::string("Worker refused")));
          break;
        case Answer::drop: {
          // Moved into a local that dies at the closing brace, which destroys the sender
          // unanswered.
          auto dropped = std::move(*reply);
        } break;
        case Answer::hold:
          held.emplace(std::move(*reply));
          break;
      }
    }
  }
};

// `receiver` keeps an installed session's queue open before run_controller() takes it over.
// Resetting it instead plays a controller that has already ended.
struct PlaybackCommands : ::testing::Test {
  asio::io_context io;
  std::shared_ptr<RealtimeManager> manager = new_realtime_manager();
  PlaybackController controller;
  std::optional<ControlReceiver> receiver;

  // Shortens the wait for an answer that never comes, so the `hold` cases take 300 ms each.
  PlaybackCommands() { manager->settings.limits.playback_reply = 300ms; }

  // A second install replaces the receiver held here, so a test that needs two sessions at once
  // keeps the other one itself.
  void install(RealtimeChannel channel, ChannelRoute route) {
    receiver.emplace(testing::install_session(*manager, channel, route));
  }
  // On the runtime, so that the commands' own runs end while it waits for more.
  void run_controller() { async::spawn(controller.run(std::move(*receiver))); }
  CommandResult enable(RealtimeChannel channel, bool enabled, std::string window = "main") {
    return async::testing::run_to_end(
        io, realtime_set_playback_enabled(window, manager, channel, enabled));
  }
  CommandResult volume(RealtimeChannel channel, float db) {
    return async::testing::run_to_end(io,
                                      realtime_set_playback_volume("main", manager, channel, db));
  }
  // at() throws when the channel has no route, so a route lost by mistake fails the test instead
  // of reading as false.
  bool flag(RealtimeChannel channel) { return manager->routes.at(channel).playback_enabled; }
};

// Folds both outcomes into one string for comparison: "null" for success, the error text
// otherwise.
std::string text(const CommandResult& result) { return result ? "null" : result.error(); }

// Fills the route in field order; the input, the output and the playback flag are what the tests
// vary.
ChannelRoute translation(std::optional<std::string> input, std::optional<std::string> output,
                         bool playback) {
  return ChannelRoute{std::move(input), std::move(output), 0, true, playback};
}

TEST_F(PlaybackCommands, RefusedBeforeTheControllerIsAsked) {
  EXPECT_EQ(text(enable(RealtimeChannel::microphone, true)), "Realtime channel is not active");
  EXPECT_EQ(text(volume(RealtimeChannel::microphone, 0)), "Realtime channel is not active");
  // No session is installed yet, but the range text comes back, so the range is checked before the
  // session. 12.5 and -24.5 lie just outside the limits. NaN needs a case of its own because it
  // compares false with any number, so a test for "below -24 or above 12" would let it pass.
  for (float db : {12.5f, -24.5f, std::numeric_limits<float>::infinity(), std::nanf("")}) {
    EXPECT_EQ(text(volume(RealtimeChannel::microphone, db)),
              "Playback volume must be between -24 and 12 dB");
  }
  EXPECT_EQ(text(enable(RealtimeChannel::microphone, true, "settings")),
            "This command is not available to the current window.");

  install(RealtimeChannel::microphone, ChannelRoute{});  // transcription
  // Switching off is refused as well, even though a transcription has no speech to switch off.
  for (bool enabled : {true, false}) {
    EXPECT_EQ(text(enable(RealtimeChannel::microphone, enabled)),
              "Speech playback is only available for translation");
  }
  manager->routes.erase(RealtimeChannel::microphone);  // a stop that has not yet taken the session
  EXPECT_EQ(text(enable(RealtimeChannel::microphone, true)),
            "Realtime channel route is not active");
  run_controller();
  EXPECT_TRUE(controller.taken.empty());
}

TEST_F(PlaybackCommands, SameValueIsNullWithoutAsking) {
  install(RealtimeChannel::microphone, translation("mic", "out", true));
  run_controller();
  EXPECT_EQ(text(enable(RealtimeChannel::microphone, true)), "null");
  // Changes the route directly, so that `false` now equals the current value and the second call
  // takes the same short way as the first.
  manager->routes.at(RealtimeChannel::microphone).playback_enabled = false;
  EXPECT_EQ(text(enable(RealtimeChannel::microphone, false)), "null");
  // The controller would have answered with success, which also reads "null"; the empty list is
  // what shows that it was not asked.
  EXPECT_TRUE(controller.taken.empty());
}

TEST_F(PlaybackCommands, AudioLoopIsRefusedAndLeavesTheRouteAlone) {
  // The microphone channel would play its translation on the very device that the system channel
  // captures below, so the speech would be picked up again as input.
  install(RealtimeChannel::microphone, translation(std::nullopt, "wasapi:speakers", false));
  // Holds the second session's receiver for the rest of the test, so its queue does not close.
  auto system =
      testing::install_session(*manager, RealtimeChannel::system,
                               ChannelRoute{"wasapi:speakers", std::nullopt, 0, false, false});
  run_controller();
  EXPECT_EQ(text(enable(RealtimeChannel::microphone, true)),
            "The selected translation output is routed into active system-audio capture");
  // The refusal comes without touching the flag, and the controller does not hear of the request.
  EXPECT_FALSE(flag(RealtimeChannel::microphone));
  EXPECT_TRUE(controller.taken.empty());
}

// The flag starts as false in each round, so `flag_after` tells a kept change from a restored one:
// true after success, false after each of the three failures.
TEST_F(PlaybackCommands, ControllersAnswerDecidesAndFailuresRestoreTheFlag) {
  struct Case {
    PlaybackController::Answer answer;
    std::string result;
    bool flag_after;
  } cases[] = {
      {PlaybackController::Answer::success, "null", true},
      {PlaybackController::Answer::message, "Worker refused", false},
      {PlaybackController::Answer::drop, "Realtime channel stopped before playback changed", false},
      {PlaybackController::Answer::hold, "Timed out while changing speech playback", false},
  };
  for (const auto& c : cases) {
    // A new controller clears the list of taken commands and any reply still held from the round
    // before.
    PlaybackController fresh;
    controller = std::move(fresh);
    controller.answer = c.answer;
    install(RealtimeChannel::microphone, translation(std::nullopt, "wasapi:out", false));
    run_controller();
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(text(enable(RealtimeChannel::microphone, true)), c.result);
    EXPECT_EQ(flag(RealtimeChannel::microphone), c.flag_after);
    EXPECT_EQ(controller.taken, std::vector<std::string>{"enable"});
    if (c.answer == PlaybackController::Answer::hold) {
      // Shows that the error came from the limit running out and not from a reply that closed
      // early.
      EXPECT_GE(std::chrono::steady_clock::now() - began, 300ms);
    }
    manager->slot(RealtimeChannel::microphone).active.reset();  // ends the fake controller
  }
}

TEST_F(PlaybackCommands, VolumeGoesToTheControllerInEveryMode) {
  install(RealtimeChannel::system, ChannelRoute{});  // transcription
  run_controller();
  // -24 and 12 are the ends of the range and both are accepted. The route is a transcription, so
  // volume, unlike the playback switch, is not tied to translation.
  for (float db : {-24.0f, 12.0f}) EXPECT_EQ(text(volume(RealtimeChannel::system, db)), "null");
  controller.answer = PlaybackController::Answer::message;
  EXPECT_EQ(text(volume(RealtimeChannel::system, 0)), "Worker refused");
  controller.answer = PlaybackController::Answer::drop;
  EXPECT_EQ(text(volume(RealtimeChannel::system, 0)),
            "Realtime channel stopped before volume changed");
  controller.answer = PlaybackController::Answer::hold;
  EXPECT_EQ(text(volume(RealtimeChannel::system, 0)),
            "Timed out while changing speech playback volume");
  // Each "volume 0" belongs to one of the three failing answers: the command reached the
  // controller each time, and the failure lay in the reply.
  EXPECT_EQ(controller.taken, (std::vector<std::string>{"volume -24", "volume 12", "volume 0",
                                                        "volume 0", "volume 0"}));
}

TEST_F(PlaybackCommands, EndedControllerClosesTheQueue) {
  // Playback starts switched on and the test asks for off, so a flag that is still true afterwards
  // shows the restore in the other direction.
  install(RealtimeChannel::microphone, translation(std::nullopt, "wasapi:out", true));
  receiver.reset();  // the controller has ended
  // A closed queue gives the same text as a dropped reply, so callers see one message whether the
  // controller ended before or after taking the command.
  EXPECT_EQ(text(enable(RealtimeChannel::microphone, false)),
            "Realtime channel stopped before playback changed");
  EXPECT_TRUE(flag(RealtimeChannel::microphone));
  EXPECT_EQ(text(volume(RealtimeChannel::microphone, 0)),
            "Realtime channel stopped before volume changed");
}

}  // namespace
}  // namespace parlune::realtime
