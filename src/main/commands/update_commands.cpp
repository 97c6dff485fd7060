// The update commands: check_app_update and install_app_update, bodies in src/update.
#include <boost/asio/awaitable.hpp>

#include "commands/commands.hpp"
#include "parlune/update/update_check.hpp"
#include "parlune/update/update_install.hpp"

namespace parlune::main::commands {
namespace {

using update::UpdateState;

// Runs the update check and the installation as tasks. Both take the window, the app and the one
// shared UpdateState, and pass them to the update namespace; only the check has a result to
// encode, the installation answers null.
auto check_body = [](std::string window, shell::AppHandle app, std::shared_ptr<UpdateState> state) {
  return update::check_app_update(std::move(window), std::move(app), std::move(state));
};

auto install_body = [](std::string window, shell::AppHandle app,
                       std::shared_ptr<UpdateState> state) {
  return update::install_app_update(std::move(window), std::move(app), std::move(state));
};

auto check_result = [](const update::UpdateCheckResult& result) {
  return update::encode_update_check_result(result);
};

}  // namespace

std::vector<CommandEntry> update_commands() {
  // "manager" is only the name used in errors. Without a registered UpdateState a check is
  // answered with "invalid args `manager` for command `check_app_update`: state not managed".
  auto manager = state_arg<UpdateState>("manager");
  return {
      task_command("check_app_update", arguments(window_arg(), app_arg(), manager), check_body,
                   check_result),
      task_command("install_app_update", arguments(window_arg(), app_arg(), manager), install_body,
                   no_result),
  };
}

}  // namespace parlune::main::commands
