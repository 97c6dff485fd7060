// Name lookups against a name server that never answers: each ends at its own deadline, and none
// holds up another one or a lookup that needs no name server.
#include "parlune/net/name_lookup.hpp"

#include <gtest/gtest.h>

#include <future>

#include "peers/silent_name_server.hpp"
#include "support/coroutine_run.hpp"

namespace parlune::net {
namespace {

using namespace std::chrono_literals;
using Found = std::expected<Addresses, Failure>;

struct Lookups : ::testing::Test {
  async::Runtime runtime;
  peers::SilentNameServer names;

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
    EXPECT_EQ(found->begin()->endpoint().port(), 443);
    EXPECT_TRUE(found->begin()->endpoint().address().is_loopback()) << host;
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

}  // namespace
}  // namespace parlune::net
