// Records the page sends for the log file: its level, message and where it came from.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "parlune/common/json_reader.hpp"
#include "parlune/main/log_file.hpp"

namespace parlune::main {

struct RendererDiagnosticEvent {
  std::string level;
  std::string message;
  std::optional<std::string> stack;
  std::optional<std::string> source;
  std::optional<std::uint32_t> line;
  std::optional<std::uint32_t> column;
};

// Object with the six keys (each at most once, the last four optional) or an array of six.
json::Result<RendererDiagnosticEvent> decode_renderer_diagnostic_event(const json::Value& value);

// The level and the log text "Renderer: {message}[ | source={source}[:{line}][:{column}]][ |
// stack={stack}]"; "Unsupported diagnostics level" for a level other than "info", "warning" and
// "error".
std::expected<std::pair<LogLevel, std::string>, std::string> renderer_log_record(
    const RendererDiagnosticEvent& event);

}  // namespace parlune::main
