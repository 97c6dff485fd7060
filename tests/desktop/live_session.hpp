// What a desktop test of a live session stands on: the test services' session bus, keyring and
// sound server, a private display, the local account service and the local Realtime peer.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "account_service.hpp"
#include "desktop.hpp"
#include "peers/realtime_peer.hpp"
#include "service_hosts.hpp"

namespace parlune::desktop {

class LiveSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("PARLUNE_TEST_SERVICES"), nullptr)
        << "needs the session bus, keyring and sound server of scripts/with-test-services.sh";
    ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr);
    ASSERT_TRUE(desktop_.failure().empty()) << desktop_.failure();
    // Only once the keyring is known to be there: the account service empties its entries.
    account_.emplace();
  }

  Desktop desktop_;
  peers::RealtimePeer realtime_ = realtime_service();

 private:
  std::optional<AccountService> account_;
};

}  // namespace parlune::desktop
