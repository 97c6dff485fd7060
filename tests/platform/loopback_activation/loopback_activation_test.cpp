// The loopback activation on scripted loopback clients: the excluding client of a process, the
// pointer checks, and every failure leaving both outputs empty.
#include "parlune/loopback_activation/loopback_activation.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "parlune/process_loopback/testing/scripted_backend.hpp"
#include "support/scripted_loopback.hpp"

namespace parlune::loopback_activation {
namespace {

using namespace std::chrono_literals;
namespace pl = process_loopback;
using pl::testing::InstalledBackend;
using pl::testing::LoopbackScript;

TEST(LoopbackActivation, ActivatesTheExcludingLoopbackClientOfThisProcess) {
  InstalledBackend installed(LoopbackScript{});
  std::shared_ptr<pl::AudioClient> client;
  LoopbackHandle* handle = nullptr;
  EXPECT_EQ(activate_process_loopback_client(4242, 1000, &client, &handle), pl::S_OK);
  EXPECT_TRUE(client);
  ASSERT_NE(handle, nullptr);
  release_process_loopback_handle(handle);
  release_process_loopback_handle(nullptr);
  client.reset();
  installed.backend->join_completions();
  EXPECT_EQ(installed.backend->calls(),
            (std::vector<std::string>{"activate VAD\\Process_Loopback type=1 pid=4242 mode=1",
                                      "release audio client"}));
  EXPECT_EQ(activate_process_loopback_client(1, 1000, nullptr, &handle), pl::E_POINTER);
  EXPECT_EQ(activate_process_loopback_client(1, 1000, &client, nullptr), pl::E_POINTER);
}

TEST(LoopbackActivation, FailuresLeaveBothOutputsEmpty) {
  struct Case {
    const char* name;
    LoopbackScript script;
    pl::Status expected;
    std::uint32_t timeout_ms;  // short only where the wait must give up
  };
  LoopbackScript never;
  never.completes = false;
  LoopbackScript late;
  late.completion_delay = 300ms;
  LoopbackScript refused;
  refused.activate_async = 0x80070005;
  LoopbackScript result_call;
  result_call.get_activate_result = pl::E_UNEXPECTED;
  LoopbackScript activation;
  activation.activation_result = pl::AUDCLNT_E_DEVICE_INVALIDATED;
  LoopbackScript other;
  other.activated = LoopbackScript::Activated::other_interface;
  const Case cases[] = {
      {"never completes", never, pl::E_TIMEOUT, 100},
      {"completes after the wait", late, pl::E_TIMEOUT, 100},
      {"activation call refused", refused, 0x80070005, 10000},
      {"result call fails", result_call, pl::E_UNEXPECTED, 10000},
      {"activation failed", activation, pl::AUDCLNT_E_DEVICE_INVALIDATED, 10000},
      {"not an audio client", other, pl::E_NOINTERFACE, 10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstalledBackend installed(c.script);
    std::shared_ptr<pl::AudioClient> client;
    LoopbackHandle* handle = nullptr;
    EXPECT_EQ(activate_process_loopback_client(7, c.timeout_ms, &client, &handle), c.expected);
    EXPECT_FALSE(client);
    EXPECT_EQ(handle, nullptr);
  }
}

}  // namespace
}  // namespace parlune::loopback_activation
