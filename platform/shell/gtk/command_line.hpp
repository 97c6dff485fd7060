// Running the application object with a command line, and handing one to an instance that runs
// already when this process has no display to start its own.
#pragma once

#include <gio/gio.h>

#include <optional>
#include <string>
#include <vector>

namespace parlune::shell::gtk {

// Runs `application` with the command line `program`, then `args`; its exit status. A second
// launch hands the command line to the running instance and gets that instance's status.
int run_command_line(GApplication* application, const std::string& program,
                     const std::vector<std::string>& args);

// Hands `args` to the instance of `identifier` that runs on the session bus, as a second launch
// does, without opening a display (GtkApplication opens one as it registers, and ends the process
// where there is none): the running instance's exit status, or nothing when none runs.
std::optional<int> hand_to_running_instance(const std::string& identifier,
                                            const std::vector<std::string>& args);

}  // namespace parlune::shell::gtk
