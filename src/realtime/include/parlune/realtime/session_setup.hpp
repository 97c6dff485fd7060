// The set-up behind realtime_start: checks, claim of the channel, route, key, connection,
// workers, controller and "listening", each stage abandoned silently once superseded.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>

#include "parlune/realtime/realtime_manager.hpp"
#include "parlune/realtime/realtime_types.hpp"
#include "parlune/secret_store/secret_store.hpp"
#include "parlune/shell/shell.hpp"

namespace parlune::realtime {

// Captured chunks waiting for the controller (about 2.6 s of audio).
inline constexpr std::size_t AUDIO_CHUNK_QUEUE_CAPACITY = 64;

// Success when the session listens, and also when a newer start or a stop of the channel
// superseded the set-up (which then reported nothing); otherwise the failure's message, which
// has also been emitted as the channel's error event while the set-up was current.
boost::asio::awaitable<std::expected<void, std::string>> start_realtime_session(
    shell::AppHandle app, secret_store::SecretStore secrets,
    std::shared_ptr<RealtimeManager> manager, RealtimeStartRequest request);

}  // namespace parlune::realtime
