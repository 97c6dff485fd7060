// The diagnostics commands: the log file's path, a renderer record for the log, and the
// calling window's developer tools.
#include <boost/json.hpp>

#include "commands/commands.hpp"
#include "parlune/common/json_writer.hpp"
#include "parlune/common/unicode.hpp"
#include "parlune/main/diagnostics.hpp"
#include "parlune/main/main_window_guard.hpp"

namespace parlune::main::commands {
namespace {

// Answers three diagnostics calls on the event loop, each within its invoke. Every body first
// checks the calling window and turns a refusal into the same sentence, before it touches the log
// or the app. The table at the end pairs each body with its takers, whose order has to match the
// body's parameters. refused() returns a bare std::unexpected because that converts both to the
// expected with a string and to the one with void.
std::unexpected<std::string> refused() {
  return std::unexpected(std::string(DIAGNOSTICS_WINDOW_REFUSED));
}

std::expected<std::string, std::string> diagnostics_log_path(std::string window,
                                                             std::shared_ptr<LogState> log) {
  if (!ensure_main_window(window)) return refused();
  // The answer is JSON text and so has to be UTF-8; a path that does not convert cleanly comes
  // back altered rather than as an error.
  return text::to_utf8_lossy(log->path.string());
}

std::expected<void, std::string> diagnostics_log_renderer(std::string window,
                                                          std::shared_ptr<LogState> log,
                                                          RendererDiagnosticEvent event) {
  if (!ensure_main_window(window)) return refused();
  // The record is built in full before anything is written, so an event that renderer_log_record
  // rejects leaves no line in the log.
  auto record = renderer_log_record(event);
  if (!record) return std::unexpected(record.error());
  write_log_line(*log, record->first, record->second);
  return {};
}

std::expected<void, std::string> diagnostics_open_devtools(std::string window,
                                                           shell::AppHandle app) {
  if (!ensure_main_window(window)) return refused();
  app->open_devtools(window);
  return {};
}

std::string encode_text(const std::string& text) { return json::write(boost::json::string(text)); }

}  // namespace

std::vector<CommandEntry> diagnostics_commands() {
  // The state is looked up by its type, LogState; the key "diagnostics" only appears in the
  // rejection text.
  auto diagnostics = state_arg<LogState>("diagnostics");
  return {
      event_loop_command("diagnostics_log_path", arguments(window_arg(), diagnostics),
                         diagnostics_log_path, encode_text),
      event_loop_command(
          "diagnostics_log_renderer",
          arguments(window_arg(), diagnostics, json_arg("event", decode_renderer_diagnostic_event)),
          diagnostics_log_renderer, no_result),
      event_loop_command("diagnostics_open_devtools", arguments(window_arg(), app_arg()),
                         diagnostics_open_devtools, no_result),
  };
}

}  // namespace parlune::main::commands
