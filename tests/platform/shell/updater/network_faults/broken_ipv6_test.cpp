// An update check against a name with an IPv4 address and a black-holed IPv6 one, which the
// lookup puts first, is answered over IPv4 at once.
#include <gtest/gtest.h>

#include "parlune/shell/updater.hpp"
#include "peers/https_server.hpp"
#include "peers/private_network.hpp"
#include "peers/silent_name_server.hpp"
#include "peers/test_ca.hpp"
#include "support/coroutine_run.hpp"

namespace parlune::shell::updater {
namespace {

using namespace std::chrono_literals;
using peers::HttpsAnswer;

constexpr const char* HOST = "updates.dual.test";

TEST(BrokenIpv6, AnUpdateCheckIsAnsweredOverIpv4Within1s) {
  peers::SilentNameServer names({{HOST, {"127.0.0.1", peers::BLACK_HOLE_IPV6}}});
  peers::HttpsServer server(peers::issue_server_identity(std::string("DNS:") + HOST));
  server.route("GET", "/latest.json",
               HttpsAnswer::json(200, R"({"version":"0.2.0","platforms":{"linux-x86_64":)"
                                      R"({"url":"https://dl.test/p","signature":"c2ln"}}})"));
  async::Runtime runtime;
  const auto updater =
      Updater::build({.endpoints = {std::string("https://") + HOST + ":" +
                                    std::to_string(server.port()) + "/latest.json"},
                      .pubkey = "",
                      .install_mode = "passive",
                      .trusted_ca_pem = peers::test_pki().ca_pem},
                     20s);
  ASSERT_TRUE(updater);

  const auto started = std::chrono::steady_clock::now();
  auto checked = async::testing::run_to_end(runtime, updater->check({0, 1, 4, "", ""}));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(checked) << checked.error();
  ASSERT_TRUE(*checked);
  EXPECT_EQ((*checked)->version, "0.2.0");
  EXPECT_LT(took, 1s);
  RecordProperty("check_ms", static_cast<int>(took / 1ms));
}

}  // namespace
}  // namespace parlune::shell::updater
