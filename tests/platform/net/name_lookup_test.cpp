// Name lookups against a name server that never answers most names: each ends at its own
// deadline, and no number of them holds up another one, a lookup that needs no name server or
// one that the name server answers.
#include "parlune/net/name_lookup.hpp"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "peers/private_network.hpp"
#include "peers/silent_name_server.hpp"
#include "support/coroutine_run.hpp"

namespace parlune::net {
namespace {

using namespace std::chrono_literals;
using Found = std::expected<Addresses, Failure>;

constexpr const char* ANSWERED = "answered.test";

struct Lookups : ::testing::Test {
  async::Runtime runtime;
  peers::SilentNameServer names{peers::AnsweredNames{{ANSWERED, {"127.0.0.7"}}}};

  std::future<std::optional<Found>> start(std::string host, std::chrono::milliseconds limit) {
    return async::testing::start_on(runtime, look_up(std::move(host), 443, Clock::now() + limit));
  }
};

TEST_F(Lookups, AnUnansweredLookupEndsAtItsDeadlineAndHoldsUpNoOther) {
  const auto started = Clock::now();
  auto late = start("late.unanswered.test", 6s);
  ASSERT_TRUE(names.wait_for_query("late.unanswered.test"));
  auto early = start("early.unanswered.test", 2s);
  ASSERT_TRUE(names.wait_for_query("early.unanswered.test"))
      << "the second lookup waited for the first";

  for (const auto* host : {"127.0.0.1", "localhost"}) {
    const auto asked = Clock::now();
    auto found = async::testing::run_to_end(runtime, look_up(host, 443, Clock::now() + 20s));
    ASSERT_TRUE(found) << host << ": " << found.error().description;
    EXPECT_EQ(found->front().port(), 443);
    EXPECT_TRUE(found->front().address().is_loopback()) << host;
    RecordProperty(std::string(host) + "_ms", static_cast<int>((Clock::now() - asked) / 1ms));
  }

  ASSERT_EQ(early.wait_for(30s), std::future_status::ready);
  const auto early_ended = Clock::now() - started;
  EXPECT_EQ(late.wait_for(0s), std::future_status::timeout)
      << "the earlier deadline waited for the later one";
  ASSERT_EQ(late.wait_for(30s), std::future_status::ready);
  const auto late_ended = Clock::now() - started;
  for (auto* outcome : {&early, &late}) {
    const auto found = outcome->get().value();
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().kind, FailureKind::timed_out);
  }
  EXPECT_GE(early_ended, 2s);
  EXPECT_GE(late_ended, 6s);
  RecordProperty("early_ms", static_cast<int>(early_ended / 1ms));
  RecordProperty("late_ms", static_cast<int>(late_ended / 1ms));
}

TEST_F(Lookups, TwoHundredUnansweredLookupsHoldUpNoLaterOne) {
  constexpr int STUCK = 200;
  std::vector<std::future<std::optional<Found>>> stuck;
  for (int i = 0; i < STUCK; ++i)
    stuck.push_back(start("stuck" + std::to_string(i) + ".unanswered.test", 60s));
  // Give every stuck lookup the time to reach the name server (or to find no thread).
  const auto asked_until = Clock::now() + 5s;
  int reached = 0;
  for (int i = 0; i < STUCK; ++i) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(asked_until - Clock::now());
    if (left > 0ms && names.wait_for_query("stuck" + std::to_string(i) + ".unanswered.test", left))
      ++reached;
  }
  RecordProperty("stuck_queries_seen", reached);

  for (const auto* host : {peers::HOSTS_FILE_NAME, ANSWERED}) {
    const auto asked = Clock::now();
    auto found = async::testing::run_to_end(runtime, look_up(host, 443, Clock::now() + 5s));
    const auto took = Clock::now() - asked;
    ASSERT_TRUE(found) << host << ": " << found.error().description;
    EXPECT_TRUE(found->front().address().is_loopback()) << host;
    EXPECT_LT(took, 1s) << host;
    RecordProperty(std::string(host) + "_ms", static_cast<int>(took / 1ms));
  }
  for (auto& lookup : stuck) EXPECT_EQ(lookup.wait_for(0s), std::future_status::timeout);
}

}  // namespace
}  // namespace parlune::net
