// An account request to a host whose name the name server never answers ends within the
// client's limits, and a request to a local address made meanwhile is answered at once.
#include <gtest/gtest.h>

#include "auth_test_support.hpp"
#include "parlune/auth/account_client.hpp"
#include "peers/unanswered_lookup_race.hpp"

namespace parlune::auth {
namespace {

using namespace std::chrono_literals;
using peers::HttpsAnswer;
using testing::local_client;

constexpr const char* PATH = "/api/v1/auth/token/login/";

HttpRequest login_post(const AuthManager& manager) {
  return json_request(api_endpoint_url(manager, LOGIN_PATH),
                      boost::json::object{{"username", "u"}});
}

TEST(UnansweredLookups, AnAccountRequestEndsWithinItsLimitsAndHoldsUpNoOther) {
  struct Case {
    const char* host;
    std::chrono::milliseconds connect;
    std::chrono::milliseconds request;
    std::chrono::milliseconds limit;  // the one that ends it
  } cases[] = {
      {"connect.unanswered.test", 3s, 20s, 3s},
      {"request.unanswered.test", 8s, 3s, 3s},
  };
  peers::SilentNameServer names;
  peers::HttpsServer local;
  local.route("POST", PATH, HttpsAnswer::json(200, R"({"ok":true})"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    async::Runtime runtime;
    const std::string base = std::string("https://") + c.host;
    auto stuck_manager = new_auth_manager({*config::parse_absolute_url(base + "/oauth/authorize"),
                                           *config::parse_absolute_url(base + "/api/v1/")},
                                          local_client(c.connect, c.request));
    auto local_manager = testing::local_manager(local);

    auto race = peers::race_unanswered_lookup(
        runtime, names, c.host, fetch_auth_answer(*stuck_manager, login_post(*stuck_manager)),
        fetch_auth_answer(*local_manager, login_post(*local_manager)));
    ASSERT_TRUE(race.local && *race.local);
    EXPECT_EQ((*race.local)->status, 200u);
    EXPECT_TRUE(race.local_before_stuck) << "the local request waited for the stuck lookup";
    ASSERT_TRUE(race.stuck) << "the stuck lookup held the request past its limit";
    ASSERT_FALSE(*race.stuck);
    EXPECT_EQ(race.stuck->error().status, 0);
    EXPECT_EQ(race.stuck->error().code, "network_error");
    EXPECT_GE(race.stuck_took, c.limit);
    RecordProperty(std::string(c.host) + "_ms", static_cast<int>(race.stuck_took.count()));
    RecordProperty(std::string(c.host) + "_local_ms", static_cast<int>(race.local_took.count()));
  }
}

}  // namespace
}  // namespace parlune::auth
