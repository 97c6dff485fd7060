// Bodies of the realtime commands: start, stop, stop all, and the two playback controls of a
// running session. Each first checks that the calling window is "main".
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "parlune/realtime/realtime_manager.hpp"
#include "parlune/realtime/realtime_types.hpp"
#include "parlune/secret_store/secret_store.hpp"
#include "parlune/shell/shell.hpp"

namespace parlune::realtime {

using CommandResult = std::expected<void, std::string>;

// Answers once the set-up has ended: null when listening or superseded, else its message.
boost::asio::awaitable<CommandResult> realtime_start(std::string window, shell::AppHandle app,
                                                     secret_store::SecretStore secrets,
                                                     std::shared_ptr<RealtimeManager> realtime,
                                                     RealtimeStartRequest request);

// Without a reply limit, the manager's.
boost::asio::awaitable<CommandResult> realtime_stop(
    std::string window, shell::AppHandle app, std::shared_ptr<RealtimeManager> realtime,
    RealtimeChannel channel, std::optional<std::chrono::milliseconds> reply_timeout = std::nullopt);

boost::asio::awaitable<CommandResult> realtime_stop_all(
    std::string window, shell::AppHandle app, std::shared_ptr<RealtimeManager> realtime,
    std::optional<std::chrono::milliseconds> reply_timeout = std::nullopt);

// Switches the translated speech of the channel's running translation session. The route
// takes the new flag (after the audio-loop check) before the controller is asked, and gets the
// old one back when the controller does not confirm within the manager's playback limit.
boost::asio::awaitable<CommandResult> realtime_set_playback_enabled(
    std::string window, std::shared_ptr<RealtimeManager> realtime, RealtimeChannel channel,
    bool enabled);

// Passes a checked volume to the channel's running session.
boost::asio::awaitable<CommandResult> realtime_set_playback_volume(
    std::string window, std::shared_ptr<RealtimeManager> realtime, RealtimeChannel channel,
    float volume_db);

// Sets the channel route's playback flag, only while the route belongs to `session_id`.
boost::asio::awaitable<void> set_route_playback_flag(RealtimeManager& manager,
                                                     RealtimeChannel channel,
                                                     std::uint64_t session_id, bool enabled);

}  // namespace parlune::realtime
