// Creates the log file and writes its lines straight to the operating system.
#include "parlune/main/log_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "parlune/common/unicode.hpp"
#include "parlune/paths/paths.hpp"

namespace parlune::main {
namespace {

// There is no default case, so compilers that check switches over enums can point out a new level.
// The return after the switch gives every path a value.
std::string_view level_text(LogLevel level) {
  switch (level) {
    case LogLevel::info:
      return "INFO";
    case LogLevel::warn:
      return "WARN";
    case LogLevel::error:
      break;
  }
  return "ERROR";
}

}  // namespace

// LogState copies share one LogFile, so the descriptor is closed when the last of them goes.
LogFile::~LogFile() { ::close(fd_); }

void LogFile::write(std::string_view line) {
  std::lock_guard lock(mutex_);
  // The system may take only part of a line: if 60 of 100 bytes are written, the next round sends
  // the other 40. An interrupted call is repeated, and any other failure drops the rest. The mutex
  // is held throughout, so no other line lands in between.
  while (!line.empty()) {
    ssize_t written = ::write(fd_, line.data(), line.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    line.remove_prefix(static_cast<std::size_t>(written));
  }
}

std::string format_log_line(std::chrono::system_clock::time_point now, LogLevel level,
                            std::string_view message) {
  auto seconds = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  std::string line = "[" + std::to_string(seconds < 0 ? 0 : seconds) + "] ";
  line += level_text(level);
  line += ' ';
  // Going byte by byte is fine for UTF-8, where CR and LF never occur inside a longer sequence. A
  // CR LF pair becomes two blanks.
  for (char c : text::truncate_chars(message, MAX_LOG_MESSAGE_CHARS))
    line += (c == '\r' || c == '\n') ? ' ' : c;
  line += '\n';
  return line;
}

void write_log_line(const LogState& log, LogLevel level, std::string_view message) {
  if (log.file) log.file->write(format_log_line(std::chrono::system_clock::now(), level, message));
}

std::expected<LogState, std::string> init_log_file() {
  auto data = paths::local_data_dir();
  if (!data) return std::unexpected(data.error());
  auto dir = *data / APP_IDENTIFIER / LOG_FOLDER_NAME;
  if (auto created = paths::create_private_dirs(dir); !created)
    return std::unexpected(created.error());
  auto path = dir / LOG_FILE_NAME;
  // The mode given here counts only when the file is created. O_APPEND puts each write at the
  // current end, and O_CLOEXEC keeps the descriptor out of programs the process executes.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0)
    return std::unexpected(std::error_code(errno, std::generic_category()).message() + ": " +
                           path.string());
  // A file left from an earlier run keeps the owner-only mode too.
  ::fchmod(fd, 0600);
  LogState log{path, std::make_shared<LogFile>(fd)};
  write_log_line(log, LogLevel::info, "Native application startup began");
  return log;
}

}  // namespace parlune::main
