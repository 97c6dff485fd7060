// What a desktop test of a live session stands on: the test services' session bus, keyring and
// sound server, a private display, the local account service and the local Realtime peer; and the
// steps of a person who signs in, saves an OpenAI key and starts the microphone channel.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "account_service.hpp"
#include "desktop.hpp"
#include "peers/realtime_peer.hpp"
#include "service_hosts.hpp"

namespace parlune::desktop {

// The OpenAI key the person saves.
inline const std::string LIVE_KEY = "sk-desktop-test-0123456789abcdef";
inline const std::string SESSION_TOGGLE = element("[data-testid=\"session-toggle\"]");
inline const std::string MICROPHONE_PANEL = "[data-testid=\"channel-microphone\"]";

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

  // Signs in with the password and saves LIVE_KEY in the settings, then shows the Live tab with
  // its "Start session".
  testing::AssertionResult sign_in_with_key(AppWindow& app);
  // Presses "Start session" and waits until the peer's session `connection` has its set-up and
  // the microphone channel shows "Live".
  testing::AssertionResult start_microphone(AppWindow& app, std::size_t connection = 0);

  Desktop desktop_;
  peers::RealtimePeer realtime_ = realtime_service();

 private:
  std::optional<AccountService> account_;
};

}  // namespace parlune::desktop
