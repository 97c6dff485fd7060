// What a page that went away leaves behind: a line in the log, and the realtime sessions it
// started, which end with it. Only the main window's page starts sessions, and a page that comes
// up starts idle: were they left running, the next page would offer "Start session" while the
// microphone is still being sent.
#pragma once

#include "parlune/shell/shell.hpp"

namespace parlune::main {

// The shell's hook for a page gone: its web process's end logged at ERROR, a page replaced by a
// new document at INFO; for the main window, both channels stopped on the runtime (their
// "stopping" and "idle" reach the next page once it listens). Nothing before the setup hook has
// registered the log and the realtime manager.
void on_page_gone(const shell::AppHandle& app, shell::PageGone gone);

}  // namespace parlune::main
