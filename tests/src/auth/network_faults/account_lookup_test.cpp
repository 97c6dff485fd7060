// An account request to a host whose name the name server never answers ends within the
// client's limits, and a request to a local address made meanwhile is answered at once; after
// 200 of them, requests to a name in the hosts file and to a name the name server answers are
// answered at once.
#include <gtest/gtest.h>

#include "auth_test_support.hpp"
#include "parlune/auth/account_client.hpp"
#include "peers/private_network.hpp"
#include "peers/unanswered_lookup_race.hpp"

namespace parlune::auth {
namespace {

using namespace std::chrono_literals;
using peers::HttpsAnswer;
using testing::local_client;

// Measures what a name lookup that never finishes does to account requests, using a name server
// that stays silent and local HTTPS servers that answer. The first test races one stuck request
// against one local request, once for each of the client's two time limits. The second starts 200
// stuck requests on one runtime and then times two requests whose names can be resolved. Both
// depend on the stuck requests still being pending when the others are answered, and each test
// checks that as well as the speed.
constexpr const char* PATH = "/api/v1/auth/token/login/";

// The URL comes from the manager's API base, so the same call gives the stuck or the local request
// depending on the manager passed in.
HttpRequest login_post(const AuthManager& manager) {
  return json_request(api_endpoint_url(manager, LOGIN_PATH),
                      boost::json::object{{"username", "u"}});
}

TEST(UnansweredLookups, AnAccountRequestEndsWithinItsLimitsAndHoldsUpNoOther) {
  // Each case makes a different limit the shorter one: 3 s to connect against 20 s for the
  // request, then 8 s against 3 s. Both must end at 3 s, so neither limit can stand in for the
  // other.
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
    // Both URLs of this manager lie on the unanswered host, so its request cannot get past the
    // lookup.
    auto stuck_manager = new_auth_manager({*config::parse_absolute_url(base + "/oauth/authorize"),
                                           *config::parse_absolute_url(base + "/api/v1/")},
                                          local_client(c.connect, c.request));
    auto local_manager = testing::local_manager(local);

    auto race = peers::race_unanswered_lookup(
        runtime, names, c.host, fetch_auth_answer(*stuck_manager, login_post(*stuck_manager)),
        fetch_auth_answer(*local_manager, login_post(*local_manager)));
    // The outer optional says whether the request finished, the inner value whether it succeeded;
    // both must hold before the status is read.
    ASSERT_TRUE(race.local && *race.local);
    EXPECT_EQ((*race.local)->status, 200u);
    EXPECT_TRUE(race.local_before_stuck) << "the local request waited for the stuck lookup";
    // An empty optional means that the request was still running when the race gave up on it. Once
    // it is known to have finished, the next check wants an error and not an answer.
    ASSERT_TRUE(race.stuck) << "the stuck lookup held the request past its limit";
    ASSERT_FALSE(*race.stuck);
    // Status 0 goes with a failure that had no HTTP response behind it.
    EXPECT_EQ(race.stuck->error().status, 0);
    EXPECT_EQ(race.stuck->error().code, "network_error");
    // The lower bound rules out an early failure, such as a lookup refused at once, which would
    // give the same error code without testing the limit.
    EXPECT_GE(race.stuck_took, c.limit);
    RecordProperty(std::string(c.host) + "_ms", static_cast<int>(race.stuck_took.count()));
    RecordProperty(std::string(c.host) + "_local_ms", static_cast<int>(race.local_took.count()));
  }
}

TEST(UnansweredLookups, TwoHundredStuckRequestsHoldUpNoLaterOne) {
  constexpr int STUCK = 200;
  constexpr const char* ANSWERED = "account.answered.test";
  // Only this one name gets an answer; the "stuck" names below are left waiting.
  peers::SilentNameServer names(peers::AnsweredNames{{ANSWERED, {"127.0.0.1"}}});
  // Each server's certificate carries the name it is requested by, since the requests go to a host
  // name and not to an address.
  peers::HttpsServer listed(
      peers::issue_server_identity(std::string("DNS:") + peers::HOSTS_FILE_NAME),
      {.address = "127.0.0.5"});
  peers::HttpsServer answered(peers::issue_server_identity(std::string("DNS:") + ANSWERED));
  for (auto* server : {&listed, &answered})
    server->route("POST", PATH, HttpsAnswer::json(200, R"({"ok":true})"));
  async::Runtime runtime;
  // With 60 s for both limits no stuck request should time out during the test, which the last
  // check needs. All requests, stuck or not, go through this one manager.
  auto manager = testing::local_manager(answered, local_client(60s, 60s));
  auto post_to = [&](const std::string& host, std::uint16_t port) {
    return fetch_auth_answer(*manager,
                             json_request(*config::parse_absolute_url("https://" + host + ":" +
                                                                      std::to_string(port) + PATH),
                                          boost::json::object{{"username", "u"}}));
  };

  // The futures are kept so that the end of the test can ask whether each request is still
  // waiting.
  std::vector<std::future<std::optional<std::expected<AuthAnswer, CommandError>>>> stuck;
  for (int i = 0; i < STUCK; ++i)
    stuck.push_back(async::testing::start_on(
        runtime, post_to("stuck" + std::to_string(i) + ".unanswered.test", 443)));
  ASSERT_TRUE(names.wait_for_query("stuck0.unanswered.test"));
  // The other 199 queries share one budget of 5 s, so `left` shrinks with each turn. Running out
  // of it is no failure: the loop stops and the test goes on with the queries seen so far, while
  // all 200 requests have been started.
  const auto asked_until = std::chrono::steady_clock::now() + 5s;
  for (int i = 1; i < STUCK; ++i) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        asked_until - std::chrono::steady_clock::now());
    if (left <= 0ms ||
        !names.wait_for_query("stuck" + std::to_string(i) + ".unanswered.test", left))
      break;
  }

  // The two names are resolved in different ways, one through the hosts file and one by the name
  // server, so a hold-up in either would show.
  for (auto [host, port] :
       {std::pair<std::string, std::uint16_t>{peers::HOSTS_FILE_NAME, listed.port()},
        {ANSWERED, answered.port()}}) {
    const auto asked = std::chrono::steady_clock::now();
    auto answer = async::testing::run_to_end(runtime, post_to(host, port));
    const auto took = std::chrono::steady_clock::now() - asked;
    ASSERT_TRUE(answer) << host << ": " << answer.error().message;
    EXPECT_EQ(answer->status, 200u) << host;
    // One second is far below the 60 s limits, so a request that had to wait for a stuck one to
    // time out would fail here.
    EXPECT_LT(took, 1s) << host;
    RecordProperty(host + "_ms", static_cast<int>(took / 1ms));
  }
  // A wait of zero only asks for the state: "timeout" means still pending. Without this, the quick
  // answers above could have come after the stuck requests had already ended.
  for (auto& request : stuck) EXPECT_EQ(request.wait_for(0s), std::future_status::timeout);
}

}  // namespace
}  // namespace parlune::auth
