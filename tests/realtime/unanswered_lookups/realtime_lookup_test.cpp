// A Realtime connect to a host whose name the name server never answers ends at the connect
// limit with the time-out's text, and a connect to a local peer made meanwhile succeeds at once.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "common/async_test_run.hpp"
#include "parlune/realtime/session_connection.hpp"
#include "peer_fixture.hpp"
#include "peers/silent_name_server.hpp"

namespace parlune::realtime {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Runs two connects on one runtime: a stuck one spawned in the background and a local one that the
// test thread waits for. The local connect starts once the name server has seen the stuck query,
// so the two really overlap. The stuck future is then polled, awaited and checked for its error
// text and its duration.
constexpr const char* STUCK_HOST = "realtime.unanswered.test";

// Opens the connection and reports only whether it opened.
boost::asio::awaitable<std::expected<void, std::string>> opened(
    RealtimeSettings settings, const std::atomic<std::uint64_t>& generation) {
  // The settings are a by-value parameter and live in the coroutine's frame, but generation is a
  // reference, so the caller's atomic must outlive the coroutine. The final 1 equals the value
  // which the test stores in that atomic.
  auto connection = co_await open_realtime_connection(settings, RealtimeMode::transcribe, "sk-test",
                                                      generation, 1);
  if (!connection) co_return std::unexpected(std::move(connection.error()));
  co_return std::expected<void, std::string>{};
}

TEST(UnansweredLookups, ARealtimeConnectEndsAtItsLimitAndHoldsUpNoOther) {
  peers::SilentNameServer names;
  peers::RealtimePeer peer;
  async::Runtime runtime;
  const std::atomic<std::uint64_t> generation{1};
  RealtimeSettings stuck_settings = testing::peer_settings(peer);
  stuck_settings.endpoint.host = STUCK_HOST;
  stuck_settings.limits.connect = 3s;

  const auto started = Clock::now();
  // With use_future the connect runs on the runtime while this thread goes on; the future later
  // delivers its outcome.
  auto stuck = boost::asio::co_spawn(boost::asio::make_strand(runtime.executor()),
                                     async::testing::lifted(opened(stuck_settings, generation)),
                                     boost::asio::use_future);
  ASSERT_TRUE(names.wait_for_query(STUCK_HOST));

  const auto asked = Clock::now();
  auto local =
      async::testing::run_to_end(runtime, opened(testing::peer_settings(peer), generation));
  const auto connected_after = Clock::now() - asked;
  EXPECT_TRUE(local) << local.error();
  // A zero wait only polls: a time-out here means that the stuck connect is still pending after
  // the local one ended.
  EXPECT_EQ(stuck.wait_for(0s), std::future_status::timeout)
      << "the local connect waited for the stuck lookup";

  // The 30s are the test's own guard against hanging, well above the 3s connect limit.
  ASSERT_EQ(stuck.wait_for(30s), std::future_status::ready)
      << "the stuck lookup held the connect past its limit";
  const auto ended = Clock::now() - started;
  // get() yields the lifted result, and value() unwraps it to the expected that opened() returned.
  const auto outcome = stuck.get().value();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "OpenAI Realtime connection timed out");
  // The clock started before the spawn, so a connect that used its full 3s cannot measure less.
  EXPECT_GE(ended, 3s);
  RecordProperty("stuck_connect_ms", static_cast<int>(ended / 1ms));
  RecordProperty("local_connect_ms", static_cast<int>(connected_after / 1ms));
}

}  // namespace
}  // namespace parlune::realtime
