// The main-window guard as the command bodies of this module use it, with the account
// commands' CommandError refusal.
#pragma once

#include <string_view>

#include "parlune/auth/command_error.hpp"
#include "parlune/guard/main_window_guard.hpp"

namespace parlune::main {

using guard::DIAGNOSTICS_WINDOW_REFUSED;
using guard::ensure_main_window;
using guard::MAIN_WINDOW;
using guard::UPDATE_WINDOW_REFUSED;
using guard::WINDOW_REFUSED;

using auth::account_window_refused;

}  // namespace parlune::main
