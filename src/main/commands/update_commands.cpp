// The update commands; the check and the install are not built yet.
#include <boost/asio/awaitable.hpp>

#include "commands/commands.hpp"
#include "parlune/app/main_window_guard.hpp"
#include "parlune/update/update_state.hpp"

namespace parlune::app {
namespace {

namespace asio = boost::asio;

auto not_available_yet = [](std::string window, auto...) -> asio::awaitable<std::expected<void, std::string>> {
  if (!ensure_main_window(window)) co_return std::unexpected(std::string(UPDATE_WINDOW_REFUSED));
  co_return std::unexpected(std::string(NOT_AVAILABLE_YET));
};

}  // namespace

std::vector<CommandEntry> update_commands() {
  auto manager = state_arg<update::UpdateState>("manager");
  return {
      task_command("check_app_update", arguments(window_arg(), app_arg(), manager), not_available_yet, no_result),
      task_command("install_app_update", arguments(window_arg(), app_arg(), manager), not_available_yet,
                   no_result),
  };
}

}  // namespace parlune::app
