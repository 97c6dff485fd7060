// A Realtime connect to a name with an IPv4 address and a black-holed IPv6 one, which the lookup
// puts first, opens over IPv4 at once.
#include <gtest/gtest.h>

#include "parlune/realtime/session_connection.hpp"
#include "peer_fixture.hpp"
#include "peers/private_network.hpp"
#include "peers/silent_name_server.hpp"
#include "support/coroutine_run.hpp"

namespace parlune::realtime {
namespace {

using namespace std::chrono_literals;

constexpr const char* HOST = "realtime.dual.test";

TEST(BrokenIpv6, ARealtimeConnectOpensOverIpv4Within1s) {
  peers::SilentNameServer names({{HOST, {"127.0.0.1", peers::BLACK_HOLE_IPV6}}});
  peers::RealtimePeer peer(peers::issue_server_identity(std::string("DNS:") + HOST));
  async::Runtime runtime;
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

}  // namespace
}  // namespace parlune::realtime
