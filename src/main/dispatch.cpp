// Finds a command by name and hands the call to its entry.
#include "parlune/main/dispatch.hpp"

#include <algorithm>

#include "commands/commands.hpp"

namespace parlune::main {
namespace {

using commands::CallInput;
using commands::CommandEntry;

// Built on the first call and kept for the life of the process; the initialisation of a local
// static runs once even when threads race for it. Areas are joined in the listed order, and the
// search takes the first match, so an earlier area wins when a name occurs twice.
const std::vector<CommandEntry>& command_table() {
  static const std::vector<CommandEntry> table = [] {
    std::vector<CommandEntry> all;
    for (auto area :
         {commands::account_commands, commands::key_commands, commands::realtime_commands,
          commands::audio_commands, commands::update_commands, commands::diagnostics_commands}) {
      auto entries = area();
      all.insert(all.end(), std::make_move_iterator(entries.begin()),
                 std::make_move_iterator(entries.end()));
    }
    return all;
  }();
  return table;
}

}  // namespace

bool dispatch_command(const shell::AppHandle& app, shell::CommandCall call) {
  const auto& table = command_table();
  auto entry = std::find_if(table.begin(), table.end(),
                            [&](const CommandEntry& e) { return e.name == call.name; });
  if (entry == table.end()) return false;
  // Arguments that do not parse are no refusal here: the entry is invoked with an empty optional
  // and has to answer for it.
  auto parsed = json::parse(call.args);
  // The name can be moved out only now, since the search above compares against it.
  CallInput input{app, std::move(call.name), std::move(call.window),
                  parsed ? std::optional<json::Value>(std::move(*parsed)) : std::nullopt};
  entry->invoke(std::move(input), std::move(call.respond));
  return true;
}

}  // namespace parlune::main
