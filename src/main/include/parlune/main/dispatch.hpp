// The command handler the shell calls for each command of the page: finds the command by its
// exact name, takes its arguments in order, runs its body on the event loop or as a task of
// the asynchronous runtime, and answers with the encoded result or error.
#pragma once

#include "parlune/shell/shell.hpp"

namespace parlune::main {

// False (the call untouched but for its resources) when no command has the name; every call
// taken is answered exactly once, also when its task fails or is dropped.
bool dispatch_command(const shell::AppHandle& app, shell::CommandCall call);

}  // namespace parlune::main
