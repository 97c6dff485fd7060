// Kept connections against a service that ends the ones that waited 1 s for their next request,
// through a path with a round trip, so that the service's close and a request sent near that
// second cross on the way: no sign-in, refresh or method query fails, nothing the service may act
// on reaches it twice, and a sign-in still takes one connection.
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <set>

#include "auth_test_support.hpp"
#include "parlune/auth/auth_methods.hpp"
#include "parlune/auth/password_login.hpp"
#include "parlune/auth/session_commands.hpp"
#include "parlune/shell/testing/headless_shell.hpp"
#include "peers/delaying_proxy.hpp"

// A namespace of its own: the test files of the module are compiled together.
namespace parlune::auth::idle_closes {
namespace {

using namespace std::chrono_literals;
using async::testing::run_task;
using peers::HttpsAnswer;
using peers::RecordedRequest;
using testing::MemoryKeyring;

constexpr const char* LOGIN = "/api/v1/auth/token/login/";
constexpr const char* REFRESH = "/api/v1/auth/token/refresh/";
constexpr const char* PROFILE = "/api/v1/auth/me/";
constexpr const char* METHODS = "/api/v1/auth/methods/";

constexpr auto IDLE_LIMIT = 1s;
constexpr auto ONE_WAY = 25ms;
// Requests sent from before to just after the service's close reaches the client: a request
// sent less than IDLE_LIMIT after an answer but more than a round trip short of it meets the
// close on the way.
constexpr auto EARLIEST_WAIT = IDLE_LIMIT - 3 * ONE_WAY;
constexpr auto LATEST_WAIT = IDLE_LIMIT + 10ms;
constexpr int ROUNDS = 18;

// The manager's endpoints at `port` on 127.0.0.1 (the path's own end).
std::shared_ptr<AuthManager> manager_through(std::uint16_t port) {
  const std::string origin = "https://127.0.0.1:" + std::to_string(port);
  return new_auth_manager(
      config::AuthEndpoints{*config::parse_absolute_url(origin + "/oauth/authorize"),
                            *config::parse_absolute_url(origin + "/api/v1/")},
      testing::local_client(), {});
}

// Each token answer is one of its own, so that a request sent twice shows in the bodies.
HttpsAnswer tokens(std::size_t number) {
  const auto n = std::to_string(number);
  return HttpsAnswer::json(
      200, R"({"access_token":"access-)" + n + R"(","refresh_token":"refresh-)" + n + R"("})");
}

std::multiset<std::string> bodies(const std::vector<RecordedRequest>& requests) {
  std::multiset<std::string> seen;
  for (const auto& request : requests) seen.insert(request.body);
  return seen;
}

TEST(IdleCloses, CostNoRequestAndNothingTheServiceMayActOnGoesTwice) {
  MemoryKeyring keyring;
  peers::HttpsServer service;
  service.close_idle_after(IDLE_LIMIT);
  peers::DelayingProxy path(service.port(), ONE_WAY);
  std::atomic<std::size_t> issued{0};
  service.route("POST", LOGIN, [&](const RecordedRequest&) { return tokens(++issued); });
  service.route("POST", REFRESH, [&](const RecordedRequest&) { return tokens(++issued); });
  service.route("GET", PROFILE, HttpsAnswer::json(200, R"({"id":1,"username":"ann"})"));
  service.route(
      "GET", METHODS,
      HttpsAnswer::json(
          200,
          R"({"email_password_allowed":true,"allowed_oauth_providers":[],"country_known":true,"country_code":"DE"})"));
  auto manager = manager_through(path.port());
  auto app = std::make_shared<shell::testing::HeadlessApp>();

  // In turn a sign-in, a refresh and a method query, each after a wait from the last answer that
  // steps across the second in which the service closes.
  auto rounds = [&]() -> boost::asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> failed;
    boost::asio::steady_timer wait(co_await boost::asio::this_coro::executor);
    for (int round = 0; round < ROUNDS; ++round) {
      wait.expires_after(EARLIEST_WAIT + (LATEST_WAIT - EARLIEST_WAIT) * round / (ROUNDS - 1));
      co_await wait.async_wait(boost::asio::use_awaitable);
      std::optional<CommandError> error;
      if (round % 3 == 0) {
        LoginRequest request{"ann-" + std::to_string(round), "pw", {}};
        auto outcome = co_await auth_login("main", app, manager, std::move(request));
        if (!outcome) error = outcome.error();
      } else if (round % 3 == 1) {
        auto outcome = co_await auth_refresh("main", app, manager);
        if (!outcome) error = outcome.error();
      } else {
        auto outcome = co_await auth_methods("main", manager);
        if (!outcome) error = outcome.error();
      }
      if (error) failed.push_back(std::to_string(round) + ": " + error->code);
    }
    co_return failed;
  };
  EXPECT_EQ(run_task(rounds()), std::vector<std::string>{});

  const auto logins = service.requests_to(LOGIN);
  const auto refreshes = service.requests_to(REFRESH);
  EXPECT_EQ(logins.size(), ROUNDS / 3);
  EXPECT_EQ(refreshes.size(), ROUNDS / 3);
  const auto login_bodies = bodies(logins);
  const auto refresh_bodies = bodies(refreshes);
  EXPECT_EQ(std::set(login_bodies.begin(), login_bodies.end()).size(), login_bodies.size());
  EXPECT_EQ(std::set(refresh_bodies.begin(), refresh_bodies.end()).size(), refresh_bodies.size());
  // Each profile request follows its sign-in or refresh on that one's connection.
  const auto requests = service.requests();
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (requests[i].path() != PROFILE) continue;
    ASSERT_GT(i, 0u);
    EXPECT_NE(requests[i - 1].path(), METHODS) << i;
    EXPECT_EQ(requests[i].connection, requests[i - 1].connection) << i;
  }
}

}  // namespace
}  // namespace parlune::auth::idle_closes
