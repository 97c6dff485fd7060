// An account request to a name with an IPv4 address and a black-holed IPv6 one, which the lookup
// puts first, is answered over IPv4 at once.
#include <gtest/gtest.h>

#include "auth_test_support.hpp"
#include "parlune/auth/account_client.hpp"
#include "peers/broken_ipv6_host.hpp"

namespace parlune::auth {
namespace {

using namespace std::chrono_literals;
using peers::HttpsAnswer;

TEST(BrokenIpv6, AnAccountRequestIsAnsweredOverIpv4Within1s) {
  peers::BrokenIpv6Host host("account.dual.test");
  host.server.route("POST", "/api/v1/auth/token/login/", HttpsAnswer::json(200, R"({"ok":true})"));
  async::Runtime runtime;
  auto manager = new_auth_manager({*config::parse_absolute_url(host.url("/oauth/authorize")),
                                   *config::parse_absolute_url(host.url("/api/v1/"))},
                                  testing::local_client());

  const auto started = std::chrono::steady_clock::now();
  auto answer = async::testing::run_to_end(
      runtime, fetch_auth_answer(*manager, json_request(api_endpoint_url(*manager, LOGIN_PATH),
                                                        boost::json::object{{"username", "u"}})));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->status, 200u);
  EXPECT_LT(took, 1s);
  RecordProperty("request_ms", static_cast<int>(took / 1ms));
}

}  // namespace
}  // namespace parlune::auth
