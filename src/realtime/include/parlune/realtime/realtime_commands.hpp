// Bodies of the realtime commands that start and stop channels. Each first checks that the
// calling window is "main".
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "parlune/realtime/realtime_manager.hpp"
#include "parlune/realtime/realtime_types.hpp"
#include "parlune/secret_store/secret_store.hpp"
#include "parlune/shell/shell.hpp"

namespace parlune::realtime {

using CommandResult = std::expected<void, std::string>;

// Checks the window and the request; a valid request is answered that sessions are not available
// yet, and nothing is emitted and no channel state changes.
boost::asio::awaitable<CommandResult> realtime_start(std::string window, shell::AppHandle app,
                                                     secret_store::SecretStore secrets,
                                                     std::shared_ptr<RealtimeManager> realtime,
                                                     RealtimeStartRequest request);

boost::asio::awaitable<CommandResult> realtime_stop(
    std::string window, shell::AppHandle app, std::shared_ptr<RealtimeManager> realtime,
    RealtimeChannel channel, std::chrono::milliseconds reply_timeout = STOP_REPLY_TIMEOUT);

boost::asio::awaitable<CommandResult> realtime_stop_all(
    std::string window, shell::AppHandle app, std::shared_ptr<RealtimeManager> realtime,
    std::chrono::milliseconds reply_timeout = STOP_REPLY_TIMEOUT);

}  // namespace parlune::realtime
