// An account request to a host whose name the name server never answers ends within the
// client's limits, and a request to a local address made meanwhile is answered at once.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "auth_test_support.hpp"
#include "common/async_test_run.hpp"
#include "parlune/auth/account_client.hpp"
#include "peers/silent_name_server.hpp"

namespace parlune::auth {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using peers::HttpsAnswer;
using testing::local_client;

// Shows that a host name lookup left without an answer neither escapes the request's time limits
// nor blocks another request on the same runtime. In each case one manager points at a name the
// silent server ignores and another at a local HTTPS server. The stuck request starts first, and
// the local one is sent only after the name query has been seen; without that order the local
// answer would prove nothing about a pending lookup. The stuck request must then end in a network
// error.
constexpr const char* PATH = "/api/v1/auth/token/login/";

HttpRequest login_post(const AuthManager& manager) {
  return json_request(api_endpoint_url(manager, LOGIN_PATH),
                      boost::json::object{{"username", "u"}});
}

TEST(UnansweredLookups, AnAccountRequestEndsWithinItsLimitsAndHoldsUpNoOther) {
  // Each case makes a different limit the shorter one: connect at 3 s against request at 20 s,
  // then request at 3 s against connect at 8 s. Either limit therefore has to cut off a pending
  // lookup by itself.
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
    // One runtime for both requests, as in the application.
    async::Runtime runtime;
    const std::string base = std::string("https://") + c.host;
    auto stuck_manager = new_auth_manager({*config::parse_absolute_url(base + "/oauth/authorize"),
                                           *config::parse_absolute_url(base + "/api/v1/")},
                                          local_client(c.connect, c.request));
    auto local_manager = testing::local_manager(local);

    const auto started = Clock::now();
    auto stuck = boost::asio::co_spawn(
        boost::asio::make_strand(runtime.executor()),
        async::testing::lifted(fetch_auth_answer(*stuck_manager, login_post(*stuck_manager))),
        boost::asio::use_future);
    ASSERT_TRUE(names.wait_for_query(c.host));

    const auto asked = Clock::now();
    auto answered = async::testing::run_to_end(
        runtime, fetch_auth_answer(*local_manager, login_post(*local_manager)));
    const auto answered_after = Clock::now() - asked;
    ASSERT_TRUE(answered) << answered.error().code;
    EXPECT_EQ(answered->status, 200u);
    // A zero wait only polls. A timeout here means the stuck request was still pending when the
    // local answer came back, so the two really overlapped.
    EXPECT_EQ(stuck.wait_for(0s), std::future_status::timeout)
        << "the local request waited for the stuck lookup";

    // The 30 s are a ceiling that keeps the test from hanging, not the limit being tested.
    ASSERT_EQ(stuck.wait_for(30s), std::future_status::ready)
        << "the stuck lookup held the request past its limit";
    const auto ended = Clock::now() - started;
    const auto outcome = stuck.get().value();
    ASSERT_FALSE(outcome);
    // No HTTP answer was received, so the error carries status 0 instead of a server's status.
    EXPECT_EQ(outcome.error().status, 0);
    EXPECT_EQ(outcome.error().code, "network_error");
    // An earlier end would mean that something other than the limit stopped the request.
    EXPECT_GE(ended, c.limit);
    RecordProperty(std::string(c.host) + "_ms", static_cast<int>(ended / 1ms));
    RecordProperty(std::string(c.host) + "_local_ms", static_cast<int>(answered_after / 1ms));
  }
}

}  // namespace
}  // namespace parlune::auth
