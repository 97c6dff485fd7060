// The device listing command; the device listing itself is not built yet.
#include "commands/commands.hpp"
#include "parlune/app/main_window_guard.hpp"

namespace parlune::app {
namespace {

std::expected<void, std::string> audio_list_devices(std::string window) {
  if (!ensure_main_window(window)) return std::unexpected(std::string(WINDOW_REFUSED));
  return std::unexpected(std::string(NOT_AVAILABLE_YET));
}

}  // namespace

std::vector<CommandEntry> audio_commands() {
  return {event_loop_command("audio_list_devices", arguments(window_arg()), audio_list_devices, no_result)};
}

}  // namespace parlune::app
