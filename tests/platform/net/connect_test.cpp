// TLS connects to names with addresses of both families, where an IPv6 route loses every packet:
// the attempts race, so an address that never answers costs a short delay, not the deadline.
#include "parlune/net/connect.hpp"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "parlune/common/tls.hpp"
#include "peers/https_server.hpp"
#include "peers/private_network.hpp"
#include "peers/silent_name_server.hpp"
#include "peers/test_ca.hpp"
#include "support/coroutine_run.hpp"

namespace parlune::net {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

constexpr const char* DUAL_STACK = "dual.test";
constexpr const char* ONLY_BLACK_HOLE = "black-hole.test";
constexpr const char* NOWHERE = "nowhere.test";

// An awaitable starts only when it is awaited, so `limit` is counted from the connect itself,
// after the TLS context is built. The host is taken by value because the coroutine frame must own
// it across suspensions. The context is declared before the stream that uses it and so is
// destroyed after it.
asio::awaitable<std::expected<void, Failure>> connect_to(std::string host, std::uint16_t port,
                                                         Clock::duration limit) {
  auto tls = tls::make_client_context(peers::test_pki().ca_pem).value();
  TlsStream stream(co_await asio::this_coro::executor, *tls);
  co_return co_await connect_tls(stream, std::move(host), port, Clock::now() + limit);
}

// The name server decides which addresses each test name gets, so the tests choose between a
// mixed, a wholly silent and a refusing host. The server's certificate covers only DUAL_STACK, the
// one name whose connect is meant to succeed.
struct BrokenIpv6 : ::testing::Test {
  async::Runtime runtime;
  peers::SilentNameServer names{{
      {DUAL_STACK, {"127.0.0.1", peers::BLACK_HOLE_IPV6}},
      {ONLY_BLACK_HOLE, {peers::BLACK_HOLE_IPV6, "2001:db8:dead::2"}},
      {NOWHERE, {"127.0.0.1", "::1"}},
  }};
  peers::HttpsServer server{peers::issue_server_identity(std::string("DNS:") + DUAL_STACK)};
};

TEST_F(BrokenIpv6, ABlackHoledAddressFirstCostsOnlyTheAttemptDelay) {
  // A lookup of its own, ahead of the timed part: the timing below proves something only if the
  // silent address heads the list.
  auto found = async::testing::run_to_end(runtime, look_up(DUAL_STACK, 443, Clock::now() + 5s));
  ASSERT_TRUE(found) << found.error().description;
  ASSERT_TRUE(found->front().address().is_v6())
      << "the lookup put IPv4 first, so the black hole is not tried";

  const auto started = Clock::now();
  auto connected = async::testing::run_to_end(runtime, connect_to(DUAL_STACK, server.port(), 8s));
  const auto took = Clock::now() - started;
  ASSERT_TRUE(connected) << connected.error().description;
  EXPECT_LT(took, 1s);
  // The race opened a single connection to the server, with no spare one left from another
  // attempt.
  EXPECT_EQ(server.connections(), 1u);
  // Dividing one duration by another gives a plain count, here whole milliseconds.
  RecordProperty("connect_ms", static_cast<int>(took / 1ms));
}

TEST_F(BrokenIpv6, AttemptsThatNeverAnswerEndAtTheDeadline) {
  const auto started = Clock::now();
  // Both addresses of this name are silent, so no attempt can win or fail early and only the
  // deadline can end the race.
  auto connected = async::testing::run_to_end(runtime, connect_to(ONLY_BLACK_HOLE, 443, 2s));
  const auto took = Clock::now() - started;
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error().kind, FailureKind::timed_out);
  // The lower bound shows that the connect used its whole limit; the upper one leaves 3 s of slack
  // for a slow machine.
  EXPECT_GE(took, 2s);
  EXPECT_LT(took, 5s);
}

TEST_F(BrokenIpv6, RefusedAttemptsFailWithTheirErrorBeforeTheDeadline) {
  // Nothing listens on this port, at either address.
  const std::uint16_t closed = 1;
  const auto started = Clock::now();
  auto connected = async::testing::run_to_end(runtime, connect_to(NOWHERE, closed, 8s));
  ASSERT_FALSE(connected);
  // The kind tells a refusal from a timeout: with every attempt refused, the connect must not sit
  // out the rest of its 8 s.
  EXPECT_EQ(connected.error().kind, FailureKind::transport);
  EXPECT_LT(Clock::now() - started, 8s);
}

// A stop during attempts that never answer ends the connect at once, not at the deadline.
TEST_F(BrokenIpv6, AStopEndsTheAttemptsAtOnce) {
  auto stopped_after = [](Clock::duration wait) -> asio::awaitable<std::expected<void, Failure>> {
    const auto executor = co_await asio::this_coro::executor;
    asio::cancellation_signal stop;
    asio::steady_timer timer(executor, wait);
    // The handler refers to `stop` in the coroutine frame. If the connect ends first, destroying
    // the timer cancels the wait and the handler gets an error, so it must not touch the signal,
    // which is gone by then.
    timer.async_wait([&stop](boost::system::error_code error) {
      if (!error) stop.emit(asio::cancellation_type::terminal);
    });
    auto tls = tls::make_client_context(peers::test_pki().ca_pem).value();
    TlsStream stream(executor, *tls);
    // The 8 s deadline is far beyond the 300 ms stop, so an early end can only come from the slot.
    co_return co_await connect_tls(stream, ONLY_BLACK_HOLE, 443, Clock::now() + 8s, stop.slot());
  };
  const auto started = Clock::now();
  auto connected = async::testing::run_to_end(runtime, stopped_after(300ms));
  const auto took = Clock::now() - started;
  ASSERT_FALSE(connected);
  // A stop is reported as a transport failure, which sets it apart from the timed_out of a passed
  // deadline.
  EXPECT_EQ(connected.error().kind, FailureKind::transport);
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 2s);
}

}  // namespace
}  // namespace parlune::net
