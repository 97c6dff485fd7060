// An update check against a host whose name the name server never answers ends within its
// limit, and a check against a local address made meanwhile is answered at once.
#include <gtest/gtest.h>

#include "parlune/shell/updater/updater.hpp"
#include "peers/https_server.hpp"
#include "peers/test_ca.hpp"
#include "peers/unanswered_lookup_race.hpp"
#include "support/product_versions.hpp"

namespace parlune::shell::updater {
namespace {

using namespace std::chrono_literals;
using peers::HttpsAnswer;

// Starts two update checks through one runtime: one for a name that gets no answer, one for a
// local HTTPS server. race_unanswered_lookup runs the pair and reports each outcome, how long each
// took and which ended first. Both updaters get the same limit, so the local check's success
// cannot come from a more generous one.
constexpr const char* STUCK_HOST = "updates.unanswered.test";
constexpr auto CHECK_LIMIT = 3s;
const context::SemanticVersion CURRENT = context::testing::product_version();
const std::string NEWER = context::testing::newer_version();

// Both updaters share these settings and differ only in the endpoint, which is moved into the
// list.
UpdaterSettings settings_for(std::string endpoint) {
  return {.endpoints = {std::move(endpoint)},
          .pubkey = "",
          .install_mode = "passive",
          .trusted_ca_pem = peers::test_pki().ca_pem};
}

TEST(UnansweredLookups, AnUpdateCheckEndsWithinItsLimitAndHoldsUpNoOther) {
  peers::SilentNameServer names;
  peers::HttpsServer local;
  local.route("GET", "/latest.json",
              HttpsAnswer::json(200, R"({"version":")" + NEWER +
                                         R"(","platforms":{"linux-x86_64":)"
                                         R"({"url":"https://dl.test/p","signature":"c2ln"}}})"));
  async::Runtime runtime;
  const auto stuck_updater = Updater::build(
      settings_for(std::string("https://") + STUCK_HOST + "/latest.json"), CHECK_LIMIT);
  const auto local_updater = Updater::build(settings_for(local.url("/latest.json")), CHECK_LIMIT);
  ASSERT_TRUE(stuck_updater && local_updater);

  auto race = peers::race_unanswered_lookup(
      runtime, names, STUCK_HOST, stuck_updater->check(CURRENT), local_updater->check(CURRENT));
  // Three layers are unwrapped in turn: the check ended, it ended without an error, and it found
  // an update. Each must hold before the next is dereferenced.
  ASSERT_TRUE(race.local);
  ASSERT_TRUE(*race.local) << race.local->error();
  ASSERT_TRUE(**race.local);
  EXPECT_EQ((**race.local)->version, NEWER);
  EXPECT_TRUE(race.local_before_stuck) << "the local check waited for the stuck lookup";
  ASSERT_TRUE(race.stuck) << "the stuck lookup held the check past its limit";
  EXPECT_FALSE(*race.stuck);
  // The lower bound shows that the check really waited for its limit; a lookup refused at once
  // would also give an error, but too early.
  EXPECT_GE(race.stuck_took, CHECK_LIMIT);
  RecordProperty("stuck_check_ms", static_cast<int>(race.stuck_took.count()));
  RecordProperty("local_check_ms", static_cast<int>(race.local_took.count()));
}

}  // namespace
}  // namespace parlune::shell::updater
