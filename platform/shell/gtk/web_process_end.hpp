// A page whose web process ended: what the application's log says of it, and when the page is
// loaded again in a process of its own.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <optional>
#include <string>

namespace parlune::shell::gtk {

// A page that brings its web process down again within this time of its last load after an end
// waits this long before the next load, rather than loading in a busy loop.
inline constexpr std::chrono::seconds RELOAD_PAUSE{5};

// "it crashed", "it went over its memory limit", "the application ended it".
std::string web_process_end_text(WebKitWebProcessTerminationReason reason);

// How long the page waits before it is loaded again at `now`, the last load after an end having
// been at `last_reload` (none: never).
std::chrono::milliseconds reload_delay(
    std::optional<std::chrono::steady_clock::time_point> last_reload,
    std::chrono::steady_clock::time_point now);

}  // namespace parlune::shell::gtk
