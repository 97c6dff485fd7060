// An update check against a name with an IPv4 address and a black-holed IPv6 one, which the
// lookup puts first, is answered over IPv4 at once.
#include <gtest/gtest.h>

#include "parlune/shell/updater/updater.hpp"
#include "peers/broken_ipv6_host.hpp"
#include "peers/test_ca.hpp"
#include "support/coroutine_run.hpp"
#include "support/product_versions.hpp"

namespace parlune::shell::updater {
namespace {

using namespace std::chrono_literals;
using peers::HttpsAnswer;

// Serves an update manifest from the peer host and lets an Updater built for that host's URL run
// one check to its end on a runtime. The manifest carries a version newer than the one the check
// passes in, so a successful check must also find an update. Time is measured around the check
// alone, leaving the set-up out.
TEST(BrokenIpv6, AnUpdateCheckIsAnsweredOverIpv4Within1s) {
  peers::BrokenIpv6Host host("updates.dual.test");
  const std::string newer = context::testing::newer_version();
  host.server.route(
      "GET", "/latest.json",
      HttpsAnswer::json(200, R"({"version":")" + newer +
                                 R"(","platforms":{"linux-x86_64":)"
                                 R"({"url":"https://dl.test/p","signature":"c2ln"}}})"));
  async::Runtime runtime;
  // The updater's own limit is 20s, far above the 1s bound below, so a slow check shows up as a
  // slow success and not as a time-out.
  const auto updater = Updater::build({.endpoints = {host.url("/latest.json")},
                                       .pubkey = "",
                                       .install_mode = "passive",
                                       .trusted_ca_pem = peers::test_pki().ca_pem},
                                      20s);
  ASSERT_TRUE(updater);

  const auto started = std::chrono::steady_clock::now();
  auto checked =
      async::testing::run_to_end(runtime, updater->check(context::testing::product_version()));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(checked) << checked.error();
  // The outer test rules out an error; this one requires that an update was found.
  ASSERT_TRUE(*checked);
  EXPECT_EQ((*checked)->version, newer);
  EXPECT_LT(took, 1s);
  RecordProperty("check_ms", static_cast<int>(took / 1ms));
}

}  // namespace
}  // namespace parlune::shell::updater
