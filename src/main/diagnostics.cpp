// Reads renderer diagnostics and turns them into log records.
#include "parlune/main/diagnostics.hpp"

#include <array>

#include "parlune/common/unicode.hpp"

namespace parlune::main {
namespace {

// The names pair by position with the decoders passed to decode_struct below, which carry no names
// of their own, so both lists must change together.
constexpr std::array<std::string_view, 6> FIELDS{"level",  "message", "stack",
                                                 "source", "line",    "column"};
// The second text states the number of elements, so it has to follow the size of FIELDS.
constexpr json::StructShape SHAPE{"struct RendererDiagnosticEvent",
                                  "struct RendererDiagnosticEvent with 6 elements", FIELDS};

// The limit holds for one part at a time, so a record joined from three parts can be longer;
// format_log_line applies the same limit to the whole message it is given.
std::string_view capped(std::string_view text) {
  return text::truncate_chars(text, MAX_LOG_MESSAGE_CHARS);
}

}  // namespace

json::Result<RendererDiagnosticEvent> decode_renderer_diagnostic_event(const json::Value& value) {
  using E = RendererDiagnosticEvent;
  return json::decode_struct<E>(value, SHAPE, json::required_field(&E::level, json::decode_string),
                                json::required_field(&E::message, json::decode_string),
                                json::optional_field(&E::stack, json::decode_string),
                                json::optional_field(&E::source, json::decode_string),
                                json::optional_field(&E::line, json::decode_u32),
                                json::optional_field(&E::column, json::decode_u32));
}

std::expected<std::pair<LogLevel, std::string>, std::string> renderer_log_record(
    const RendererDiagnosticEvent& event) {
  // Left unset here because every branch below either assigns it or returns. The comparison is
  // exact, so "warn" and "Error" are refused.
  LogLevel level;
  if (event.level == "info")
    level = LogLevel::info;
  else if (event.level == "warning")
    level = LogLevel::warn;
  else if (event.level == "error")
    level = LogLevel::error;
  else
    return std::unexpected(std::string("Unsupported diagnostics level"));

  std::string text = "Renderer: ";
  text += capped(event.message);
  if (event.source && !event.source->empty()) {
    text += " | source=";
    text += capped(*event.source);
    if (event.line) text += ":" + std::to_string(*event.line);
    if (event.column) text += ":" + std::to_string(*event.column);
  }
  if (event.stack && !event.stack->empty()) {
    text += " | stack=";
    text += capped(*event.stack);
  }
  return std::pair{level, std::move(text)};
}

}  // namespace parlune::main
