// The run's log file: "<local data>/<product identifier>/logs/velmora-parlune.log", emptied at
// every start, owner-only, one line per record: "[<unix seconds>] <LEVEL> <message>\n".
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "parlune/context/product.hpp"

namespace parlune::main {

inline constexpr std::string_view APP_IDENTIFIER = context::PRODUCT_IDENTIFIER;
inline constexpr std::string_view LOG_FOLDER_NAME = "logs";
inline constexpr std::string_view LOG_FILE_NAME = "velmora-parlune.log";
// A message keeps this many characters (Unicode scalar values).
inline constexpr std::size_t MAX_LOG_MESSAGE_CHARS = 8192;

enum class LogLevel { info, warn, error };

// The open file; its mutex makes each line's write whole with respect to the others.
class LogFile {
 public:
  explicit LogFile(int fd) : fd_(fd) {}
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  ~LogFile();

  // Writes the bytes under the mutex; errors are ignored.
  void write(std::string_view line);

 private:
  std::mutex mutex_;
  int fd_;
};

// The managed state "diagnostics". Copies share the file.
struct LogState {
  std::filesystem::path path;
  std::shared_ptr<LogFile> file;
};

// Resolves the folder, creates it (new folders 0700), creates or empties the file (0600) and
// writes INFO "Native application startup began". The error is the resolver's or the OS's text.
std::expected<LogState, std::string> init_log_file();

// Appends one line stamped with the system clock; never fails towards the caller.
void write_log_line(const LogState& log, LogLevel level, std::string_view message);

// The line as written: the time in whole seconds since the epoch (0 before 1970), the level,
// the message cut to MAX_LOG_MESSAGE_CHARS with each CR and LF turned into a blank.
std::string format_log_line(std::chrono::system_clock::time_point now, LogLevel level,
                            std::string_view message);

}  // namespace parlune::main
