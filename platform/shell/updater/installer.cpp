// Recognising, writing and starting an installer; and the component's install step.
#include "parlune/shell/updater/installer.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "parlune/shell/updater/updater.hpp"

// Identifies installer bytes by how they begin, writes them into a fresh folder and runs them as a
// detached process. install() drives the sequence: recognise_installer must report a native
// executable, installer_arguments turns the configured mode into switches, and start_installer
// makes the folder and hands over to write_and_start. A failure in these steps comes back as an
// error before app.exit(0) is reached, so the application goes on running. The variable declared
// here is the process environment, which the installer inherits.
extern char** environ;

namespace parlune::shell::updater {
namespace {

constexpr std::string_view FOLDER_TEMPLATE = "velmora-parlune-update-XXXXXX";
constexpr std::string_view PROGRAM_NAME = "velmora-parlune-installer";
constexpr mode_t PROGRAM_MODE = 0700;

constexpr std::array<std::uint8_t, 8> COMPOUND_DOCUMENT{0xD0, 0xCF, 0x11, 0xE0,
                                                        0xA1, 0xB1, 0x1A, 0xE1};
constexpr std::size_t ELF_CLASS = 4, ELF_DATA = 5, ELF_MACHINE = 18, ELF_HEADER_BYTES = 64;
constexpr std::uint8_t ELF_64_BIT = 2, ELF_LITTLE_ENDIAN = 1, ELF_X86_64 = 62;

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), bytes.begin(),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

std::string system_failure(std::string_view step, int error) {
  return std::string(step) + ": " + std::strerror(error);
}

std::expected<void, std::string> write_all(int fd, std::span<const std::uint8_t> bytes) {
  // write may accept fewer bytes than asked: of 100 bytes, a return of 60 leaves the last 40 for
  // the next round. An interrupted call is retried with the span unchanged.
  while (!bytes.empty()) {
    const auto written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return std::unexpected(system_failure("write the installer", errno));
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

// Writes the installer into `folder` and starts it with only the standard streams open: the
// application's sockets and files (Asio opens them without close-on-exec) stay behind.
std::expected<StartedInstaller, std::string> write_and_start(
    const std::filesystem::path& folder, std::span<const std::uint8_t> executable,
    const std::vector<std::string>& arguments) {
  const auto program = folder / PROGRAM_NAME;
  const int fd =
      ::open(program.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, PROGRAM_MODE);
  if (fd < 0) return std::unexpected(system_failure("create the installer", errno));
  auto written = write_all(fd, executable);
  // close stands first in the condition so that it runs even after a failed write, whose error is
  // then kept. The descriptor must be closed before the spawn, since Linux refuses to execute a
  // file still open for writing.
  if (::close(fd) != 0 && written)
    written = std::unexpected(system_failure("close the installer", errno));
  if (!written) return std::unexpected(written.error());

  std::vector<std::string> argv_text{program.string()};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers refer into argv_text, so that vector must be complete before this loop and
  // unchanged until the spawn. In quiet mode the result is the program path, /S, /R, /UPDATE,
  // /ARGS and the closing null.
  for (auto& argument : argv_text) argv.push_back(argument.data());
  argv.push_back(nullptr);

  // A session of its own with default signal handling, so the installer outlives this process.
  posix_spawnattr_t attributes;
  if (const int error = posix_spawnattr_init(&attributes); error != 0)
    return std::unexpected(system_failure("prepare the installer start", error));
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // Blocked and ignored signals would survive the exec, so both are reset. These values take
  // effect only through the matching flags set below.
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_t descriptors;
  if (const int error = posix_spawn_file_actions_init(&descriptors); error != 0) {
    posix_spawnattr_destroy(&attributes);
    return std::unexpected(system_failure("prepare the installer start", error));
  }
  posix_spawn_file_actions_addclosefrom_np(&descriptors, STDERR_FILENO + 1);
  pid_t pid = 0;
  // glibc reports a failed exec here, so success means the installer runs.
  const int error =
      posix_spawn(&pid, program.c_str(), &descriptors, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&descriptors);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) return std::unexpected(system_failure("start the installer", error));
  return StartedInstaller{program, pid};
}

}  // namespace

InstallerForm recognise_installer(std::span<const std::uint8_t> bytes) {
  // The literal is split because E is a hex digit and would otherwise be read as part of the \x7F
  // escape.
  if (starts_with(bytes,
                  "\x7F"
                  "ELF")) {
    // The size test comes first so that the indexed reads stay in range. The machine field is two
    // little-endian bytes, so x86-64 must read as 62 at offset 18 and 0 at offset 19.
    const bool runs_here = bytes.size() >= ELF_HEADER_BYTES && bytes[ELF_CLASS] == ELF_64_BIT &&
                           bytes[ELF_DATA] == ELF_LITTLE_ENDIAN &&
                           bytes[ELF_MACHINE] == ELF_X86_64 && bytes[ELF_MACHINE + 1] == 0;
    return runs_here ? InstallerForm::executable : InstallerForm::unknown;
  }
  if (starts_with(bytes, "MZ")) return InstallerForm::windows_executable;
  if (bytes.size() >= COMPOUND_DOCUMENT.size() &&
      std::ranges::equal(bytes.first(8), COMPOUND_DOCUMENT))
    return InstallerForm::msi_package;
  if (starts_with(bytes, "PK\x03\x04") || starts_with(bytes, "PK\x05\x06"))
    return InstallerForm::zip_archive;
  return InstallerForm::unknown;
}

std::vector<std::string> installer_arguments(std::string_view install_mode) {
  std::vector<std::string> arguments;
  // "basicUi" gets just /UPDATE and /ARGS, while an unrecognised mode falls into the /P and /R
  // branch.
  if (install_mode == "quiet")
    arguments = {"/S", "/R"};
  else if (install_mode != "basicUi")
    arguments = {"/P", "/R"};
  arguments.insert(arguments.end(), {"/UPDATE", "/ARGS"});
  return arguments;
}

std::expected<StartedInstaller, std::string> start_installer(
    std::span<const std::uint8_t> executable, const std::vector<std::string>& arguments,
    const std::filesystem::path& temp_root) {
  std::string folder = (temp_root / FOLDER_TEMPLATE).string();
  // mkdtemp needs a name ending in six X characters and overwrites them in place, so folder must
  // be a mutable string and holds the real path afterwards.
  if (::mkdtemp(folder.data()) == nullptr)
    return std::unexpected(system_failure("create the installer folder", errno));
  auto started = write_and_start(folder, executable, arguments);
  // On success the folder stays, because the installer runs from it. The error_code overload keeps
  // a failed cleanup from throwing and hiding the start error.
  if (!started) {
    std::error_code ignored;
    std::filesystem::remove_all(folder,
                                ignored);  // what this attempt wrote, up to the whole installer
  }
  return started;
}

std::expected<void, std::string> install(App& app, const AvailableUpdate& update,
                                         std::span<const std::uint8_t> verified) {
  if (recognise_installer(verified) != InstallerForm::executable)
    return std::unexpected(std::string("the update is not an installer for this platform"));
  auto started = start_installer(verified, installer_arguments(update.settings.install_mode));
  if (!started) return std::unexpected(started.error());
  app.exit(0);
  return {};
}

}  // namespace parlune::shell::updater
