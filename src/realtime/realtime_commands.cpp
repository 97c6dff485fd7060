// realtime_start (its checks), realtime_stop and realtime_stop_all.
#include "parlune/realtime/realtime_commands.hpp"

#include "parlune/common/main_window_guard.hpp"
#include "parlune/realtime/start_checks.hpp"

namespace parlune::realtime {
boost::asio::awaitable<CommandResult> realtime_start(std::string window, shell::AppHandle,
                                                     secret_store::SecretStore,
                                                     std::shared_ptr<RealtimeManager>,
                                                     RealtimeStartRequest request) {
  if (!guard::ensure_main_window(window)) co_return std::unexpected(std::string(guard::WINDOW_REFUSED));
  auto checked = validate_start_request(std::move(request));
  if (!checked) co_return std::unexpected(std::move(checked.error()));
  co_return std::unexpected(std::string(guard::NOT_AVAILABLE_YET));
}

boost::asio::awaitable<CommandResult> realtime_stop(std::string window, shell::AppHandle app,
                                                    std::shared_ptr<RealtimeManager> realtime,
                                                    RealtimeChannel channel,
                                                    std::chrono::milliseconds reply_timeout) {
  if (!guard::ensure_main_window(window)) co_return std::unexpected(std::string(guard::WINDOW_REFUSED));
  co_await stop_channel(std::move(realtime), std::move(app), channel, reply_timeout);
  co_return CommandResult{};
}

boost::asio::awaitable<CommandResult> realtime_stop_all(std::string window, shell::AppHandle app,
                                                        std::shared_ptr<RealtimeManager> realtime,
                                                        std::chrono::milliseconds reply_timeout) {
  if (!guard::ensure_main_window(window)) co_return std::unexpected(std::string(guard::WINDOW_REFUSED));
  co_await stop_realtime_sessions(std::move(realtime), std::move(app), reply_timeout);
  co_return CommandResult{};
}

}  // namespace parlune::realtime
