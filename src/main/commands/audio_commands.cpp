// The device listing command: the host's inputs, outputs and the system-audio source.
#include "commands/commands.hpp"
#include "parlune/audio/device_list.hpp"
#include "parlune/main/main_window_guard.hpp"

namespace parlune::main::commands {
namespace {

std::expected<audio::AudioDeviceList, std::string> audio_list_devices(std::string window) {
  if (!ensure_main_window(window)) return std::unexpected(std::string(WINDOW_REFUSED));
  return audio::list_audio_devices();
}

}  // namespace

std::vector<CommandEntry> audio_commands() {
  return {event_loop_command("audio_list_devices", arguments(window_arg()), audio_list_devices,
                             audio::encode_audio_device_list)};
}

}  // namespace parlune::main::commands
