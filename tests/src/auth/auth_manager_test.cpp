// The account manager's construction, its snapshot rule and its JSON form, and the callback
// completion's least behaviour.
#include "parlune/auth/auth_manager.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "parlune/context/product.hpp"
#include "parlune/shell/testing/headless_shell.hpp"

namespace parlune::auth {
namespace {

// Uses the endpoints the configuration gives, not a local server. Each call makes a new manager,
// so state set in one test cannot reach another.
std::shared_ptr<AuthManager> make_manager() {
  auto endpoints = config::read_auth_endpoints();
  EXPECT_TRUE(endpoints);
  return new_auth_manager(std::move(*endpoints));
}

TEST(AuthManager, Defaults) {
  auto manager = make_manager();
  const auto& settings = manager->client->settings;
  EXPECT_EQ(settings.user_agent, context::ACCOUNT_USER_AGENT);
  EXPECT_EQ(settings.connect_timeout, std::chrono::seconds(8));
  EXPECT_EQ(settings.request_timeout, std::chrono::seconds(20));
  // No trust setting means no CA of the caller's own; the tests against a local server fill this
  // field with the test CA.
  EXPECT_FALSE(settings.trust);
  EXPECT_EQ(manager->limits.credential_read_timeout, std::chrono::seconds(8));
  EXPECT_EQ(manager->endpoints.api_base.encoded_path(), "/api/v1/");
  EXPECT_EQ(manager->operation_lock.waiting(), 0u);
}

// Each step adds one piece of state and leaves the earlier ones in place, so each phase has to
// outrank those before it. From strongest to weakest the order is bootstrapping, authenticated,
// authorizing, error, signed out.
TEST(AuthManager, SnapshotPhasesFirstMatchWins) {
  auto manager = make_manager();
  EXPECT_EQ(serialize_auth_snapshot(auth_snapshot(*manager)),
            R"({"phase":"signedOut","profile":null,"message":null})");

  manager->with_state([](AuthState& state) { state.last_error = "Failed."; });
  // Kept until the end of the test, after three more state changes, to show that a snapshot does
  // not follow the manager.
  auto before = auth_snapshot(*manager);
  EXPECT_EQ(serialize_auth_snapshot(before),
            R"({"phase":"error","profile":null,"message":"Failed."})");

  manager->with_state([](AuthState& state) {
    state.pending = PendingAuthorization{"s", "v", std::chrono::steady_clock::now()};
  });
  EXPECT_EQ(auth_snapshot(*manager).phase, AuthPhase::authorizing);

  // Keys are out of order on both levels; the expected text has them sorted in the nested object
  // too.
  boost::json::object profile{{"username", "u"}, {"id", 7}, {"b", {{"z", 1}, {"a", 2}}}};
  manager->with_state([&](AuthState& state) {
    state.session = AuthSession{"access", profile, SessionKind::password};
  });
  EXPECT_EQ(
      serialize_auth_snapshot(auth_snapshot(*manager)),
      R"({"phase":"authenticated","profile":{"b":{"a":2,"z":1},"id":7,"username":"u"},"message":null})");

  // The session is still set, yet the snapshot shows no profile while bootstrapping is on.
  manager->with_state([](AuthState& state) { state.bootstrapping = true; });
  EXPECT_EQ(serialize_auth_snapshot(auth_snapshot(*manager)),
            R"({"phase":"bootstrapping","profile":null,"message":null})");

  // A snapshot holds copies.
  EXPECT_EQ(before.message, "Failed.");
  EXPECT_EQ(before.phase, AuthPhase::error);
}

// The URL is well formed but no attempt is waiting for it, so there is no event and no change of
// phase. The window is still brought forward, in the order show, unminimize, focus.
TEST(AuthManager, CallbackWithoutPendingAttemptChangesNothingAndFocusesMain) {
  auto manager = make_manager();
  auto app = std::make_shared<shell::testing::HeadlessApp>();
  boost::asio::io_context io;
  boost::asio::co_spawn(
      io,
      complete_oauth_callback(app, manager, "com.velmora.parlune://oauth/callback?code=c&state=s"),
      boost::asio::detached);
  // Returns once the spawned coroutine has no work left, so the checks below see its final
  // effects.
  io.run();
  EXPECT_TRUE(app->events().empty());
  EXPECT_EQ(auth_snapshot(*manager).phase, AuthPhase::signed_out);
  EXPECT_EQ(app->window_requests(),
            (std::vector<std::string>{"show main", "unminimize main", "focus main"}));
}

}  // namespace
}  // namespace parlune::auth
