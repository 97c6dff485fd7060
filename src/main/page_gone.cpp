// A page gone: logged, and the sessions of the main window's page stopped.
#include "parlune/main/page_gone.hpp"

#include "parlune/common/async/runtime.hpp"
#include "parlune/guard/main_window_guard.hpp"
#include "parlune/main/log_file.hpp"
#include "parlune/realtime/realtime_manager.hpp"

namespace parlune::main {

void on_page_gone(const shell::AppHandle& app, shell::PageGone gone) {
  // A missing log skips only the line; the sessions are still stopped below.
  if (auto log = app->state().try_get<LogState>()) {
    const std::string window = "the window \"" + gone.window + "\"";
    if (gone.web_process_end) {
      write_log_line(*log, LogLevel::error,
                     "The web process of " + window + " ended: " + *gone.web_process_end +
                         ". Its page is loaded again.");
    } else {
      write_log_line(*log, LogLevel::info, "A new page replaced the page of " + window + ".");
    }
  }
  // Pages of other windows are logged and nothing more.
  if (!guard::ensure_main_window(gone.window)) return;
  auto realtime = app->state().try_get<realtime::RealtimeManager>();
  if (!realtime) return;
  // Read before the call because the pointer is moved into it: arguments are evaluated in no fixed
  // order, so reading the limit there could go through an emptied pointer.
  const auto limit = realtime->settings.limits.stop_reply;
  async::spawn(realtime::stop_realtime_sessions(std::move(realtime), app, limit));
}

}  // namespace parlune::main
