// Test support: realtime settings that point at a local Realtime peer with the test CA, and
// short time limits so that the time-out paths run fast.
#pragma once

#include <chrono>

#include "parlune/realtime/realtime_settings.hpp"
#include "peers/realtime_peer.hpp"

namespace parlune::realtime::testing {

using namespace std::chrono_literals;

// Short limits; the waits a test does not aim at stay long enough for a loaded machine.
inline RealtimeLimits short_limits() {
  RealtimeLimits limits;
  limits.credential_read = 2s;
  limits.stop_reply = 3s;
  limits.playback_reply = 3s;
  limits.connect = 5s;
  limits.setup_confirm = 5s;
  limits.stop_drain = 1500ms;
  limits.send = 3s;
  limits.close = 1s;
  return limits;
}

inline RealtimeSettings peer_settings(const peers::RealtimePeer& peer,
                                      RealtimeLimits limits = short_limits()) {
  RealtimeSettings settings;
  settings.endpoint.host = "127.0.0.1";
  settings.endpoint.port = peer.port();
  settings.endpoint.trust = peers::test_pki().ca_pem;
  settings.limits = limits;
  return settings;
}

}  // namespace parlune::realtime::testing
