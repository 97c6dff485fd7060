// realtime_start, realtime_stop and realtime_stop_all.
#include "parlune/realtime/realtime_commands.hpp"

#include "parlune/guard/main_window_guard.hpp"
#include "parlune/realtime/session_setup.hpp"

namespace parlune::realtime {

// Lets the page start and stop sessions only from the window the guard accepts; a refused call
// returns before it reaches the manager. Starting passes on the set-up's own result, while both
// stops report success once the awaited stop has returned.
boost::asio::awaitable<CommandResult> realtime_start(std::string window, shell::AppHandle app,
                                                     secret_store::SecretStore secrets,
                                                     std::shared_ptr<RealtimeManager> realtime,
                                                     RealtimeStartRequest request) {
  if (!guard::ensure_main_window(window))
    co_return std::unexpected(std::string(guard::WINDOW_REFUSED));
  co_return co_await start_realtime_session(std::move(app), secrets, std::move(realtime),
                                            std::move(request));
}

boost::asio::awaitable<CommandResult> realtime_stop(
    std::string window, shell::AppHandle app, std::shared_ptr<RealtimeManager> realtime,
    RealtimeChannel channel, std::optional<std::chrono::milliseconds> reply_timeout) {
  if (!guard::ensure_main_window(window))
    co_return std::unexpected(std::string(guard::WINDOW_REFUSED));
  // Must be read before the next statement moves `realtime` away. Without a caller's value the
  // manager's limit applies, 5 s by default; a given zero counts as a value and is not replaced.
  const auto limit = reply_timeout.value_or(realtime->settings.limits.stop_reply);
  co_await stop_channel(std::move(realtime), std::move(app), channel, limit);
  co_return CommandResult{};
}

boost::asio::awaitable<CommandResult> realtime_stop_all(
    std::string window, shell::AppHandle app, std::shared_ptr<RealtimeManager> realtime,
    std::optional<std::chrono::milliseconds> reply_timeout) {
  if (!guard::ensure_main_window(window))
    co_return std::unexpected(std::string(guard::WINDOW_REFUSED));
  // The limit is a local copy, so it stays valid after `realtime` has been handed over to the
  // stop.
  const auto limit = reply_timeout.value_or(realtime->settings.limits.stop_reply);
  co_await stop_realtime_sessions(std::move(realtime), std::move(app), limit);
  co_return CommandResult{};
}

}  // namespace parlune::realtime
