// Stopping one channel and both: events, state left behind, the controller's answer or its
// absence, and a stop racing a newer start.
#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

#include "parlune/realtime/realtime_commands.hpp"
#include "parlune/realtime/start_checks.hpp"
#include "support/coroutine_run.hpp"
#include "support/fake_session.hpp"

namespace parlune::realtime {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::FakeController;
using testing::OnStop;
using testing::statuses;

using Strings = std::vector<std::string>;

// Runs the stop commands on an io_context owned by the test, with a headless app that records the
// emitted events and a manager that holds a slot per channel plus the route table. A stop raises
// the channel's generation, reports "stopping", empties the slot, asks the controller to stop and
// waits a limited time for its reply, removes the route and reports "idle". The tests install
// sessions with fake controllers, run a stop to its end and then read generations, slots, routes
// and events. Coroutines that are spawned make progress only while the io_context runs.
struct StopTest : ::testing::Test {
  asio::io_context io;
  std::shared_ptr<shell::testing::HeadlessApp> app =
      std::make_shared<shell::testing::HeadlessApp>();
  std::shared_ptr<RealtimeManager> manager = new_realtime_manager();
};

// The other tests pass short limits of their own, so the defaults are pinned here.
TEST(RealtimeLimits, DefaultsAreTheRealValues) {
  EXPECT_EQ(CONTROL_QUEUE_CAPACITY, 4u);
  EXPECT_EQ(STOP_REPLY_TIMEOUT, 5s);
  EXPECT_EQ(PLAYBACK_REPLY_TIMEOUT, 10s);
}

// Generation 0 means that no start or stop has touched the channel yet; later expectations count
// up from it.
TEST_F(StopTest, NewManagerIsEmpty) {
  for (auto channel : ALL_CHANNELS) {
    EXPECT_EQ(manager->slot(channel).generation.load(), 0u);
    EXPECT_FALSE(manager->slot(channel).active);
  }
  EXPECT_TRUE(manager->routes.empty());
}

TEST_F(StopTest, IdleChannelGetsStoppingThenIdleAndNull) {
  auto result =
      async::testing::run_to_end(io, realtime_stop("main", app, manager, RealtimeChannel::system));
  EXPECT_TRUE(result);
  EXPECT_EQ(statuses(*app, RealtimeChannel::system), (Strings{"stopping", "idle"}));
  EXPECT_TRUE(statuses(*app, RealtimeChannel::microphone).empty());
  // Even with nothing running the stop takes a generation, 0 to 1, so a start still under way with
  // an older number can tell that it was superseded.
  EXPECT_EQ(manager->slot(RealtimeChannel::system).generation.load(), 1u);
  for (const auto& event : app->events()) EXPECT_EQ(event.window, "main");
  // The whole payload is compared as text, so key order and the absence of extra fields are fixed
  // too.
  EXPECT_EQ(app->events().front().payload,
            R"({"channel":"system","kind":"status","status":"stopping"})");
}

TEST_F(StopTest, OtherWindowIsRefusedAndNothingChanges) {
  // Installing a session leaves generation 1, an active slot and a route. The receiver is kept in
  // a variable so that the session's control channel stays open during the test.
  auto receiver = testing::install_session(*manager, RealtimeChannel::microphone);
  auto stop = async::testing::run_to_end(
      io, realtime_stop("settings", app, manager, RealtimeChannel::microphone));
  // The capital letter is deliberate: the window name must match "main" exactly.
  auto all = async::testing::run_to_end(io, realtime_stop_all("Main", app, manager));
  for (const auto& result : {stop, all}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "This command is not available to the current window.");
  }
  EXPECT_TRUE(app->events().empty());
  // Still the 1 from installing the session: a refused call must not supersede it.
  EXPECT_EQ(manager->slot(RealtimeChannel::microphone).generation.load(), 1u);
  EXPECT_TRUE(manager->slot(RealtimeChannel::microphone).active);
  EXPECT_EQ(manager->routes.count(RealtimeChannel::microphone), 1u);
}

// How the controller reacts decides only when "idle" comes, never whether it comes.
TEST_F(StopTest, RunningSessionIsSupersededEmptiedAndStoppedWhateverTheController) {
  struct Case {
    OnStop on_stop;
    Strings events;
    // True only for a controller that holds on to the reply without answering. One that drops the
    // reply ends the wait at once, just like an answer.
    bool waits_for_limit;
  } cases[] = {
      {OnStop::answer, {"stopping", "stopping", "idle"}, false},
      {OnStop::drop_reply, {"stopping", "stopping", "idle"}, false},
      {OnStop::never_answer, {"stopping", "stopping", "idle"}, true},
  };
  constexpr auto limit = 300ms;
  for (const auto& c : cases) {
    // These hide the fixture's members, so each case starts with generation 0, no routes and no
    // events from the case before.
    auto manager = new_realtime_manager();
    auto app = std::make_shared<shell::testing::HeadlessApp>();
    FakeController controller{app, RealtimeChannel::microphone, c.on_stop};
    // Installing happens right here, while the arguments are evaluated; the controller itself
    // first runs when the stop below drives the io_context.
    asio::co_spawn(io,
                   controller.run(testing::install_session(*manager, RealtimeChannel::microphone)),
                   asio::detached);
    const auto started = std::chrono::steady_clock::now();
    auto result = async::testing::run_to_end(
        io, realtime_stop("main", app, manager, RealtimeChannel::microphone, limit));
    const auto took = std::chrono::steady_clock::now() - started;

    EXPECT_TRUE(result);
    // The extra "stopping" comes from the fake controller. Channels without one report only
    // "stopping" and "idle".
    EXPECT_EQ(statuses(*app, RealtimeChannel::microphone), c.events);
    // One increment from installing the session and one from the stop.
    EXPECT_EQ(manager->slot(RealtimeChannel::microphone).generation.load(), 2u);
    EXPECT_FALSE(manager->slot(RealtimeChannel::microphone).active);
    EXPECT_TRUE(manager->routes.empty());
    if (c.waits_for_limit) {
      EXPECT_GE(took, limit);
    } else {
      EXPECT_LT(took, limit);
    }
    if (c.on_stop == OnStop::answer) {
      EXPECT_TRUE(controller.answered);
    }
  }
}

TEST_F(StopTest, EndedControllerMeansNoWait) {
  {
    // The receiver is destroyed at the end of this block, which closes the control channel while
    // the slot still looks active.
    auto receiver = testing::install_session(*manager, RealtimeChannel::system);
  }  // controller gone
  const auto started = std::chrono::steady_clock::now();
  // The 5 s limit is far above the 1 s bound checked below, so a stop that waited for a reply from
  // the dead controller would be noticed.
  async::testing::run_to_end(io, stop_channel(manager, app, RealtimeChannel::system, 5s));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_EQ(statuses(*app, RealtimeChannel::system), (Strings{"stopping", "idle"}));
}

// Each controller answers only once both have received Stop: a stop-all that stopped the
// channels one after the other would see its first stop time out instead.
TEST_F(StopTest, StopAllStopsBothChannelsAtOnce) {
  auto both_stopped = std::make_shared<int>(0);
  // Emits no events itself and answers only when the shared count has reached two.
  struct Rendezvous {
    shell::AppHandle app;
    RealtimeChannel channel;
    std::shared_ptr<int> stopped;
    bool answered = false;
    asio::awaitable<void> run(ControlReceiver receiver) {
      auto command = co_await receiver.receive();
      auto& stop = std::get<Stop>(*command);
      ++*stopped;
      asio::steady_timer tick(co_await asio::this_coro::executor);
      // Waiting on a timer gives the io_context back between checks. A plain loop would block it,
      // and the other controller could never raise the count.
      while (*stopped < 2) {
        tick.expires_after(1ms);
        co_await tick.async_wait(asio::use_awaitable);
      }
      // Sending succeeds only while the stop is still waiting for the reply, so this stays false
      // if the stop had already given up.
      answered = std::move(stop.reply).send(std::monostate{}).has_value();
    }
  };
  Rendezvous mic{app, RealtimeChannel::microphone, both_stopped};
  Rendezvous sys{app, RealtimeChannel::system, both_stopped};
  asio::co_spawn(io, mic.run(testing::install_session(*manager, RealtimeChannel::microphone)),
                 asio::detached);
  asio::co_spawn(io, sys.run(testing::install_session(*manager, RealtimeChannel::system)),
                 asio::detached);

  auto result = async::testing::run_to_end(io, realtime_stop_all("main", app, manager, 2s));
  EXPECT_TRUE(result);
  EXPECT_TRUE(mic.answered);
  EXPECT_TRUE(sys.answered);
  for (auto channel : ALL_CHANNELS) {
    EXPECT_EQ(statuses(*app, channel), (Strings{"stopping", "idle"}));
    EXPECT_FALSE(manager->slot(channel).active);
  }
  EXPECT_TRUE(manager->routes.empty());
}

// A start that increments the generation after the stop did, and registers its route before
// the stop reaches the route table, keeps that route: the system channel's loop check must
// still see the microphone's translated output.
TEST_F(StopTest, StopLeavesTheRouteOfANewerStart) {
  auto task = [&]() -> asio::awaitable<void> {
    // Holding the lock on the routes lets the stop run up to the route table and no further, which
    // fixes the order of the race.
    auto routes = co_await manager->routes_lock.acquire();
    asio::co_spawn(co_await asio::this_coro::executor,
                   stop_channel(manager, app, RealtimeChannel::microphone, 100ms), asio::detached);
    // Goes to the back of the queue, so the stop spawned before it runs first, until it has to
    // wait for the lock.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    EXPECT_EQ(manager->slot(RealtimeChannel::microphone).generation.load(),
              1u);  // stop's increment

    // fetch_add returns the old value 1, so the newer start owns generation 2, as it would in a
    // real start.
    const auto newer = manager->slot(RealtimeChannel::microphone).generation.fetch_add(1) + 1;
    manager->routes[RealtimeChannel::microphone] =
        ChannelRoute{std::nullopt, "speakers", newer, true, true};
    // Only now can the stop reach the table, where it finds a route with id 2 while its own
    // generation is 1.
    routes.release();
  };
  async::testing::run_to_end(io, task());

  ASSERT_EQ(manager->routes.count(RealtimeChannel::microphone), 1u);
  EXPECT_EQ(manager->routes.at(RealtimeChannel::microphone).session_id, 2u);
  const ChannelRoute system_capture{"speakers", std::nullopt, 3, false, false};
  // System capture of "speakers" must be refused because of the kept route; had the stop erased
  // it, there would be no error to read.
  EXPECT_EQ(check_audio_routing(RealtimeChannel::system, system_capture, manager->routes).error(),
            "The microphone translation output is routed into active system-audio capture");
  EXPECT_EQ(statuses(*app, RealtimeChannel::microphone), (Strings{"stopping", "idle"}));
}

// The stop raises 7 to 8 and removes the system route because its id 3 is older. The ids need not
// match. The microphone's route, with id 1, is older still but belongs to the other channel and
// stays.
TEST_F(StopTest, StopRemovesAnOlderRouteWhateverItsSessionId) {
  manager->slot(RealtimeChannel::system).generation = 7;
  manager->routes[RealtimeChannel::system] = ChannelRoute{"mon", std::nullopt, 3, false, false};
  manager->routes[RealtimeChannel::microphone] = ChannelRoute{"mic", std::nullopt, 1, false, false};
  async::testing::run_to_end(io, stop_channel(manager, app, RealtimeChannel::system, 100ms));
  EXPECT_EQ(manager->routes.count(RealtimeChannel::system), 0u);
  EXPECT_EQ(manager->routes.count(RealtimeChannel::microphone), 1u);
  EXPECT_EQ(manager->slot(RealtimeChannel::system).generation.load(), 8u);
}

// A late report from session 4 is dropped once the channel is at 5, so a superseded session cannot
// overwrite the status of its successor.
TEST_F(StopTest, StatusIfCurrentEmitsOnlyForTheCurrentSession) {
  manager->slot(RealtimeChannel::microphone).generation = 5;
  emit_status_if_current(*manager, app, RealtimeChannel::microphone, 4, STATUS_LISTENING);
  EXPECT_TRUE(app->events().empty());
  emit_status_if_current(*manager, app, RealtimeChannel::microphone, 5, STATUS_LISTENING);
  EXPECT_EQ(statuses(*app, RealtimeChannel::microphone), (Strings{"listening"}));
}

}  // namespace
}  // namespace parlune::realtime
