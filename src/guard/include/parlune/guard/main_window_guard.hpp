// The check that opens every command body: the calling window must be exactly "main"; and the
// plain-text refusal each group of commands answers with otherwise.
#pragma once

#include <string_view>

namespace parlune::guard {

inline constexpr std::string_view MAIN_WINDOW = "main";

// Key, realtime and audio commands.
inline constexpr std::string_view WINDOW_REFUSED =
    "This command is not available to the current window.";
// The two update commands.
inline constexpr std::string_view UPDATE_WINDOW_REFUSED =
    "This command is not available to the current window";
// The three diagnostics commands.
inline constexpr std::string_view DIAGNOSTICS_WINDOW_REFUSED =
    "Diagnostics are not available to the current window";

// Case-sensitive, no trimming.
inline bool ensure_main_window(std::string_view window) { return window == MAIN_WINDOW; }

}  // namespace parlune::guard
