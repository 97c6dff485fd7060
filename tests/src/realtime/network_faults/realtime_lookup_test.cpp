// A Realtime connect to a host whose name the name server never answers ends at the connect
// limit with the time-out's text, and a connect to a local peer made meanwhile succeeds at once.
#include <gtest/gtest.h>

#include "parlune/realtime/session_connection.hpp"
#include "peer_fixture.hpp"
#include "peers/unanswered_lookup_race.hpp"

namespace parlune::realtime {
namespace {

using namespace std::chrono_literals;

constexpr const char* STUCK_HOST = "realtime.unanswered.test";

// Opens the connection and reports only whether it opened.
boost::asio::awaitable<std::expected<void, std::string>> opened(
    RealtimeSettings settings, const std::atomic<std::uint64_t>& generation) {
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

  auto race =
      peers::race_unanswered_lookup(runtime, names, STUCK_HOST, opened(stuck_settings, generation),
                                    opened(testing::peer_settings(peer), generation));
  ASSERT_TRUE(race.local);
  EXPECT_TRUE(*race.local) << race.local->error();
  EXPECT_TRUE(race.local_before_stuck) << "the local connect waited for the stuck lookup";
  ASSERT_TRUE(race.stuck) << "the stuck lookup held the connect past its limit";
  ASSERT_FALSE(*race.stuck);
  EXPECT_EQ(race.stuck->error(), "OpenAI Realtime connection timed out");
  EXPECT_GE(race.stuck_took, 3s);
  RecordProperty("stuck_connect_ms", static_cast<int>(race.stuck_took.count()));
  RecordProperty("local_connect_ms", static_cast<int>(race.local_took.count()));
}

}  // namespace
}  // namespace parlune::realtime
