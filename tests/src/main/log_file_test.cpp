// The log line format: time stamp, level, the 8192-character cap and the line-break rule.
#include "parlune/main/log_file.hpp"

#include <gtest/gtest.h>

namespace parlune::main {
namespace {

using std::chrono::system_clock;

TEST(LogLine, Format) {
  struct Case {
    system_clock::time_point at;
    LogLevel level;
    std::string message, line;
  };
  const auto at = system_clock::time_point(std::chrono::milliseconds(1'700'000'000'999));
  const Case cases[] = {
      {at, LogLevel::info, "started", "[1700000000] INFO started\n"},
      {at, LogLevel::warn, "a\r\nb\nc\rd", "[1700000000] WARN a  b c d\n"},
      {at, LogLevel::error, "", "[1700000000] ERROR \n"},
      {system_clock::time_point(std::chrono::seconds(-5)), LogLevel::info, "old", "[0] INFO old\n"},
      {system_clock::time_point(std::chrono::milliseconds(-1)), LogLevel::info, "old",
       "[0] INFO old\n"},
      {at, LogLevel::info, "tab\tkept \"as is\"", "[1700000000] INFO tab\tkept \"as is\"\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_log_line(c.at, c.level, c.message), c.line);
}

TEST(LogLine, KeepsTheFirst8192Characters) {
  const auto at = system_clock::time_point{};
  std::string ascii(10'000, 'x');
  EXPECT_EQ(format_log_line(at, LogLevel::info, ascii),
            "[0] INFO " + std::string(8192, 'x') + "\n");

  // Characters, not bytes: 8192 two-byte characters stay whole.
  std::string wide;
  for (int i = 0; i < 9000; ++i) wide += "\u00e9";
  EXPECT_EQ(format_log_line(at, LogLevel::info, wide),
            "[0] INFO " + wide.substr(0, 2 * 8192) + "\n");

  // Breaks are turned into blanks after the cut, so a break past the cut leaves no trace.
  std::string broken = std::string(8191, 'y') + "\n\n";
  EXPECT_EQ(format_log_line(at, LogLevel::info, broken),
            "[0] INFO " + std::string(8191, 'y') + " \n");
}

}  // namespace
}  // namespace parlune::main
