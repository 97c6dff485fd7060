// The check that opens every command body: the calling window must be exactly "main"; and
// the refusal each group of commands answers with otherwise.
#pragma once

#include <string_view>

#include "parlune/auth/command_error.hpp"

namespace parlune::app {

inline constexpr std::string_view MAIN_WINDOW = "main";

// Key, realtime and audio commands.
inline constexpr std::string_view WINDOW_REFUSED = "This command is not available to the current window.";
// The two update commands.
inline constexpr std::string_view UPDATE_WINDOW_REFUSED = "This command is not available to the current window";
// The three diagnostics commands.
inline constexpr std::string_view DIAGNOSTICS_WINDOW_REFUSED = "Diagnostics are not available to the current window";

// Answer of a command whose feature is not built yet.
inline constexpr std::string_view NOT_AVAILABLE_YET = "This feature is not available yet.";

// Case-sensitive, no trimming.
inline bool ensure_main_window(std::string_view window) { return window == MAIN_WINDOW; }

// 400 "invalid_native_request" with the sentence of WINDOW_REFUSED.
inline auth::CommandError account_window_refused() {
  return auth::new_command_error(400, "invalid_native_request", WINDOW_REFUSED);
}

// 501 "not_implemented" with NOT_AVAILABLE_YET.
inline auth::CommandError account_not_available_yet() {
  return auth::new_command_error(501, "not_implemented", NOT_AVAILABLE_YET);
}

}  // namespace parlune::app
