// The realtime commands: start, stop, stop all, and the two playback controls of a channel.
// Every realtime command answers null or one English sentence.
#include "parlune/realtime/realtime_commands.hpp"

#include <boost/asio/awaitable.hpp>

#include "commands/commands.hpp"
#include "parlune/realtime/realtime_manager.hpp"
#include "parlune/realtime/realtime_types.hpp"
#include "parlune/secret_store/secret_store.hpp"

namespace parlune::main::commands {
namespace {

using RealtimeHandle = std::shared_ptr<realtime::RealtimeManager>;

// Connects the realtime functions to the dispatcher as tasks. For each call the takers produce the
// window, the shared state and the decoded JSON arguments, and a lambda passes them on to the
// function in the realtime namespace that does the work. The lambdas add no checks of their own.
// They give std::apply one plain callable per command, whose parameters have to follow the order
// of the takers in the table below.
auto start_body = [](std::string window, shell::AppHandle app,
                     std::shared_ptr<secret_store::SecretStore> secrets, RealtimeHandle manager,
                     realtime::RealtimeStartRequest request) {
  return realtime::realtime_start(std::move(window), std::move(app), *secrets, std::move(manager),
                                  std::move(request));
};

auto stop_body = [](std::string window, shell::AppHandle app, RealtimeHandle manager,
                    realtime::RealtimeChannel channel) {
  return realtime::realtime_stop(std::move(window), std::move(app), std::move(manager), channel);
};

// None of this command's takers reads the JSON arguments, so it runs even when the argument text
// of the call is not JSON.
auto stop_all_body = [](std::string window, shell::AppHandle app, RealtimeHandle manager) {
  return realtime::realtime_stop_all(std::move(window), std::move(app), std::move(manager));
};

// The two playback controls take no app handle; the manager and the channel are all they pass on
// besides the new value.
auto playback_enabled_body = [](std::string window, RealtimeHandle manager,
                                realtime::RealtimeChannel channel, bool enabled) {
  return realtime::realtime_set_playback_enabled(std::move(window), std::move(manager), channel,
                                                 enabled);
};

auto playback_volume_body = [](std::string window, RealtimeHandle manager,
                               realtime::RealtimeChannel channel, float volume_db) {
  return realtime::realtime_set_playback_volume(std::move(window), std::move(manager), channel,
                                                volume_db);
};

}  // namespace

std::vector<CommandEntry> realtime_commands() {
  // The takers below are copied into every command that uses them. Each holds its key as a
  // string_view, so a key has to outlive the table, as a string literal does.
  auto secrets = state_arg<secret_store::SecretStore>("secrets");
  auto manager = state_arg<realtime::RealtimeManager>("realtime");
  // One taker serves the three commands that name a channel, which keeps their key and their
  // rejection text the same.
  auto channel = json_arg("channel", realtime::decode_realtime_channel);
  // The order of the takers also decides which error is reported. A realtime_set_playback_volume
  // call that lacks both channel and volumeDb is answered with the channel error alone, since
  // taking stops at the first failure. no_result has no call operator, so it only compiles with
  // bodies whose result is void.
  return {
      task_command("realtime_start",
                   arguments(window_arg(), app_arg(), secrets, manager,
                             json_arg("request", realtime::decode_realtime_start_request)),
                   start_body, no_result),
      task_command("realtime_stop", arguments(window_arg(), app_arg(), manager, channel), stop_body,
                   no_result),
      task_command("realtime_stop_all", arguments(window_arg(), app_arg(), manager), stop_all_body,
                   no_result),
      task_command(
          "realtime_set_playback_enabled",
          arguments(window_arg(), manager, channel, json_arg("enabled", json::decode_bool)),
          playback_enabled_body, no_result),
      task_command(
          "realtime_set_playback_volume",
          arguments(window_arg(), manager, channel, json_arg("volumeDb", json::decode_f32)),
          playback_volume_body, no_result),
  };
}

}  // namespace parlune::main::commands
