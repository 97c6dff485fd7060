// The log's words for a web process's end, and the pause between two loads after ends.
#include "web_process_end.hpp"

namespace parlune::shell::gtk {

std::string web_process_end_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "it went over its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "the application ended it";
    case WEBKIT_WEB_PROCESS_CRASHED:
      break;
  }
  return "it crashed";
}

std::chrono::milliseconds reload_delay(
    std::optional<std::chrono::steady_clock::time_point> last_reload,
    std::chrono::steady_clock::time_point now) {
  if (!last_reload || now - *last_reload >= RELOAD_PAUSE) return std::chrono::milliseconds(0);
  return RELOAD_PAUSE;
}

}  // namespace parlune::shell::gtk
