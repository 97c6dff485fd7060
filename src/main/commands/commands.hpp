// The command table by area; each area's file declares its commands with command.hpp.
#pragma once

#include <vector>

#include "commands/command.hpp"

namespace parlune::main::commands {

std::vector<CommandEntry> account_commands();
std::vector<CommandEntry> key_commands();
std::vector<CommandEntry> realtime_commands();
std::vector<CommandEntry> audio_commands();
std::vector<CommandEntry> update_commands();
std::vector<CommandEntry> diagnostics_commands();

}  // namespace parlune::main::commands
