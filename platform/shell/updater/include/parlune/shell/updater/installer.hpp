// Verified installers on this platform: recognised by their content, written into a private
// folder of their own and started with an argument vector, never through a shell.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace parlune::shell::updater {

enum class InstallerForm {
  executable,          // an x86-64 ELF executable: this platform's executable installer
  windows_executable,  // "MZ"
  msi_package,         // a compound document (D0 CF 11 E0 A1 B1 1A E1)
  zip_archive,         // "PK" and a local-file or end-of-archive record
  unknown,
};

InstallerForm recognise_installer(std::span<const std::uint8_t> bytes);

// The flags of the install mode ("passive" "/P" "/R", "quiet" "/S" "/R", "basicUi" none; any
// other or none is passive), then "/UPDATE" and "/ARGS". The application's own command line is
// not passed on: it may carry a deep link or other text from outside.
std::vector<std::string> installer_arguments(std::string_view install_mode);

struct StartedInstaller {
  std::filesystem::path program;
  pid_t pid = 0;
};

// Writes the executable into a new folder under `temp_root` (mode 0700, created exclusively)
// and starts it in a session of its own with `arguments`; succeeds only once it runs.
std::expected<StartedInstaller, std::string> start_installer(
    std::span<const std::uint8_t> executable, const std::vector<std::string>& arguments,
    const std::filesystem::path& temp_root = std::filesystem::temp_directory_path());

}  // namespace parlune::shell::updater
