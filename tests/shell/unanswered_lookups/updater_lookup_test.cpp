// An update check against a host whose name the name server never answers ends within its
// limit, and a check against a local address made meanwhile is answered at once.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "common/async_test_run.hpp"
#include "parlune/shell/updater.hpp"
#include "peers/https_server.hpp"
#include "peers/silent_name_server.hpp"
#include "peers/test_ca.hpp"

namespace parlune::shell::updater {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using peers::HttpsAnswer;

// Spawns the check for the unanswered name in the background, waits until the name server has seen
// its query, and then runs the local check to its end. The stuck check is polled right after that
// and awaited last. Both checks share one runtime, so a lookup that blocked it would show up as a
// late local answer or an early end of the race.
constexpr const char* STUCK_HOST = "updates.unanswered.test";
constexpr auto CHECK_LIMIT = 3s;
// This is 0.1.4, below the 0.2.0 that the local manifest offers, so the local check has an update
// to find.
const context::SemanticVersion CURRENT{0, 1, 4, "", ""};

UpdaterSettings settings_for(std::string endpoint) {
  return {.endpoints = {std::move(endpoint)},
          .pubkey = "",
          .install_mode = "passive",
          .trusted_ca_pem = peers::test_pki().ca_pem};
}

TEST(UnansweredLookups, AnUpdateCheckEndsWithinItsLimitAndHoldsUpNoOther) {
  peers::SilentNameServer names;
  peers::HttpsServer local;
  local.route(
      "GET", "/latest.json",
      HttpsAnswer::json(
          200,
          R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://dl.test/p","signature":"c2ln"}}})"));
  async::Runtime runtime;
  const auto stuck_updater = Updater::build(
      settings_for(std::string("https://") + STUCK_HOST + "/latest.json"), CHECK_LIMIT);
  const auto local_updater = Updater::build(settings_for(local.url("/latest.json")), CHECK_LIMIT);
  ASSERT_TRUE(stuck_updater && local_updater);

  const auto started = Clock::now();
  // The future lets this check run on the runtime while the test thread drives the other one.
  auto stuck = boost::asio::co_spawn(boost::asio::make_strand(runtime.executor()),
                                     async::testing::lifted(stuck_updater->check(CURRENT)),
                                     boost::asio::use_future);
  // Without this wait the local check could finish before the stuck lookup had even begun, and the
  // overlap would go untested.
  ASSERT_TRUE(names.wait_for_query(STUCK_HOST));

  const auto asked = Clock::now();
  auto found = async::testing::run_to_end(runtime, local_updater->check(CURRENT));
  const auto answered_after = Clock::now() - asked;
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->version, "0.2.0");
  // Waiting for zero seconds only asks for the state: the stuck check must still be pending.
  EXPECT_EQ(stuck.wait_for(0s), std::future_status::timeout)
      << "the local check waited for the stuck lookup";

  // The 30s bound keeps a hung check from hanging the test; the check's own limit is 3s.
  ASSERT_EQ(stuck.wait_for(30s), std::future_status::ready)
      << "the stuck lookup held the check past its limit";
  const auto ended = Clock::now() - started;
  // value() unwraps the lifted result, and what it holds must be an error, not merely an absent
  // update.
  EXPECT_FALSE(stuck.get().value());
  // Ending before the limit would mean that the check failed for some reason other than running
  // out of time.
  EXPECT_GE(ended, CHECK_LIMIT);
  RecordProperty("stuck_check_ms", static_cast<int>(ended / 1ms));
  RecordProperty("local_check_ms", static_cast<int>(answered_after / 1ms));
}

}  // namespace
}  // namespace parlune::shell::updater
