// A Realtime connect to a name with an IPv4 address and a black-holed IPv6 one, which the lookup
// puts first, opens over IPv4 at once; one to black-holed addresses alone ends when it is shut.
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "parlune/realtime/realtime_connection.hpp"
#include "parlune/realtime/session_connection.hpp"
#include "peer_fixture.hpp"
#include "peers/private_network.hpp"
#include "peers/silent_name_server.hpp"
#include "support/coroutine_run.hpp"

namespace parlune::realtime {
namespace {

using namespace std::chrono_literals;

constexpr const char* HOST = "realtime.dual.test";
constexpr const char* BLACK_HOLE_HOST = "realtime.black-hole.test";

// The peer's certificate is issued for HOST because the connection is made by name. The 8 s
// connect limit is far above the 1 s bound, so an attempt that sat waiting on the dead IPv6
// address would show up in the elapsed time.
TEST(BrokenIpv6, ARealtimeConnectOpensOverIpv4Within1s) {
  peers::SilentNameServer names({{HOST, {"127.0.0.1", peers::BLACK_HOLE_IPV6}}});
  peers::RealtimePeer peer(peers::issue_server_identity(std::string("DNS:") + HOST));
  async::Runtime runtime;
  // Equal to the generation passed to the connect below, so the set-up does not count as
  // superseded.
  const std::atomic<std::uint64_t> generation{1};
  RealtimeSettings settings = testing::peer_settings(peer);
  settings.endpoint.host = HOST;
  settings.limits.connect = 8s;

  auto open = [&]() -> boost::asio::awaitable<std::expected<void, std::string>> {
    auto connection = co_await open_realtime_connection(settings, RealtimeMode::transcribe,
                                                        "sk-test", generation, 1);
    if (!connection) co_return std::unexpected(std::move(connection.error()));
    co_return std::expected<void, std::string>{};
  };
  const auto started = std::chrono::steady_clock::now();
  auto opened = async::testing::run_to_end(runtime, open());
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_LT(took, 1s);
  RecordProperty("connect_ms", static_cast<int>(took / 1ms));
}

// A stop during the TCP connect (the set-up superseded) shuts the connection: the connect ends
// then, not at its deadline.
TEST(BrokenIpv6, AShutDuringTheTcpConnectEndsItAtOnce) {
  // Both addresses are black holes, so there is no address to fall back on and the connect stays
  // pending until something ends it.
  peers::SilentNameServer names{{
      {BLACK_HOLE_HOST, {peers::BLACK_HOLE_IPV6, "2001:db8:dead::2"}},
  }};
  async::Runtime runtime;
  auto connect = []() -> boost::asio::awaitable<std::expected<void, ConnectFailure>> {
    auto connection = co_await RealtimeConnection::create(ConnectionLimits{1s, 1s});
    // Started before the connect is awaited, so it fires while the connect is pending.
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 300ms);
    // The handler holds its own shut handle, not the connection. An error means that the timer was
    // cancelled, as happens when the coroutine ends first, and then nothing is shut.
    timer.async_wait([shut = connection.shut_handle()](boost::system::error_code error) {
      if (!error) shut.shut();
    });
    RealtimeEndpoint endpoint{BLACK_HOLE_HOST, 443, peers::test_pki().ca_pem};
    std::string target = "/v1/realtime";
    std::string authorization = "Bearer sk-test";
    co_return co_await connection.connect(std::move(endpoint), std::move(target),
                                          std::move(authorization),
                                          std::chrono::steady_clock::now() + 8s);
  };
  const auto started = std::chrono::steady_clock::now();
  auto connected = async::testing::run_to_end(runtime, connect());
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error().description, "The connection was shut");
  // The lower bound shows that the connect was still pending when the shut came, and the upper one
  // that it did not wait for its 8 s deadline.
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 2s);
}

}  // namespace
}  // namespace parlune::realtime
