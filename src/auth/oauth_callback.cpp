// Completion of a browser sign-in from its deep-link callback.
#include <array>
#include <string_view>

#include "parlune/auth/auth_manager.hpp"
#include "parlune/common/main_window_guard.hpp"

namespace parlune::auth {

boost::asio::awaitable<void> complete_oauth_callback(shell::AppHandle app,
                                                     std::shared_ptr<AuthManager> manager,
                                                     std::string url) {
  {
    auto permit = co_await manager->operation_lock.acquire();
    // Browser sign-in cannot be started yet, so no attempt is ever pending: every callback,
    // valid or not, matches nothing, changes no state and emits nothing.
    static_cast<void>(url);
  }
  // Brought forward after every callback, whatever its outcome; a missing window is ignored.
  static_cast<void>(app->show_window(guard::MAIN_WINDOW));
  static_cast<void>(app->unminimize_window(guard::MAIN_WINDOW));
  static_cast<void>(app->focus_window(guard::MAIN_WINDOW));
}

}  // namespace parlune::auth
