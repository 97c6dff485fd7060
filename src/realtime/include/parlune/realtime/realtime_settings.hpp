// Every time limit of the realtime sessions, in one place, and where the sessions connect.
// The defaults are the real values; tests give a manager shorter limits and a local peer.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "parlune/common/tls.hpp"
#include "parlune/secret_store/secret_store.hpp"

namespace parlune::realtime {

using std::chrono::milliseconds;

inline constexpr milliseconds STOP_REPLY_TIMEOUT = std::chrono::seconds(5);
inline constexpr milliseconds PLAYBACK_REPLY_TIMEOUT = std::chrono::seconds(10);
// The whole connect: name resolution, TCP, TLS and the opening handshake.
inline constexpr milliseconds CONNECT_TIMEOUT = std::chrono::seconds(15);
// Each of the set-up's two confirmation waits.
inline constexpr milliseconds SETUP_CONFIRM_TIMEOUT = std::chrono::seconds(10);
inline constexpr milliseconds SUPERSEDE_POLL_INTERVAL{25};
inline constexpr milliseconds WORKER_START_TIMEOUT = std::chrono::seconds(5);
inline constexpr milliseconds STOP_DRAIN_TIMEOUT = std::chrono::seconds(3);
inline constexpr milliseconds INPUT_LEVEL_INTERVAL{50};
// A send that a server no longer reading would hold up for ever, and the closing handshake
// with a server that never answers it, end the connection after these.
inline constexpr milliseconds SEND_TIMEOUT = std::chrono::seconds(10);
inline constexpr milliseconds CLOSE_TIMEOUT = std::chrono::seconds(3);

struct RealtimeLimits {
  milliseconds credential_read = secret_store::CREDENTIAL_READ_TIMEOUT;
  milliseconds stop_reply = STOP_REPLY_TIMEOUT;
  milliseconds playback_reply = PLAYBACK_REPLY_TIMEOUT;
  milliseconds connect = CONNECT_TIMEOUT;
  milliseconds setup_confirm = SETUP_CONFIRM_TIMEOUT;
  milliseconds supersede_poll = SUPERSEDE_POLL_INTERVAL;
  milliseconds worker_start = WORKER_START_TIMEOUT;
  milliseconds stop_drain = STOP_DRAIN_TIMEOUT;
  milliseconds input_level_interval = INPUT_LEVEL_INTERVAL;
  milliseconds send = SEND_TIMEOUT;
  milliseconds close = CLOSE_TIMEOUT;
};

// The Realtime API's host over wss on the default port, trusted through the system's store.
struct RealtimeEndpoint {
  std::string host = "api.openai.com";
  std::uint16_t port = 443;
  tls::TrustAnchor trust;  // none: the system's trust store
};

struct RealtimeSettings {
  RealtimeEndpoint endpoint;
  RealtimeLimits limits;
};

}  // namespace parlune::realtime
