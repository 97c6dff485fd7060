// Installers: recognised by content, given the install mode's arguments, written into a private
// folder and really started, and a start that fails is reported.
#include "parlune/shell/updater/installer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "parlune/shell/testing/headless_shell.hpp"
#include "parlune/shell/updater/updater.hpp"

namespace parlune::shell::updater {
namespace {

namespace fs = std::filesystem;

// A literal passed here becomes a string_view through its terminating zero, so the result stops
// before the first zero byte: "MZ\x90\x00" gives three bytes.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// A file that cannot be opened gives an empty vector and no error, so callers compare the content
// or assert on what they do with it.
std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

// A real executable for this platform, whose path is set by the build. It reports what it was
// started with through files named in environment variables.
std::vector<std::uint8_t> marker_installer() { return read_file(PARLUNE_MARKER_INSTALLER); }

// A temporary folder and the marker the stand-in installer writes.
struct InstallerRun : ::testing::Test {
  // The process id keeps test processes that run side by side out of each other's folders. The
  // marker path below is derived from root, so root must stay declared first.
  fs::path root =
      fs::temp_directory_path() / ("parlune-installer-test-" + std::to_string(getpid()));
  fs::path marker = root / "marker";
  // Copied into a string before the constructor body changes the variable, because the pointer
  // from getenv may not survive a later setenv.
  std::optional<std::string> tmpdir =
      std::getenv("TMPDIR") ? std::optional<std::string>(std::getenv("TMPDIR")) : std::nullopt;
  InstallerRun() {
    // Clears what an aborted run with the same process id may have left; an old marker would look
    // like a successful start.
    fs::remove_all(root);
    fs::create_directories(root);
    // Started programs inherit the environment, which is how the installer learns where to write
    // its marker.
    setenv("PARLUNE_TEST_INSTALLER_MARKER", marker.c_str(), 1);
    setenv("TMPDIR", root.c_str(), 1);  // where the install step makes its folder
  }
  ~InstallerRun() override {
    unsetenv("PARLUNE_TEST_INSTALLER_MARKER");
    // Restores the earlier state exactly: a variable that was not set is removed again and not
    // left empty.
    if (tmpdir)
      setenv("TMPDIR", tmpdir->c_str(), 1);
    else
      unsetenv("TMPDIR");
    fs::remove_all(root);
  }
  // The installer's arguments once its marker is there; none after a generous wait.
  std::optional<std::vector<std::string>> marker_lines() const {
    // Starting does not wait for the program to finish, so the marker may come later. 600 rounds
    // of 50 ms allow 30 seconds.
    for (int i = 0; i < 600 && !fs::exists(marker); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // An empty optional means the installer never reported; an empty list means it ran without
    // arguments.
    if (!fs::exists(marker)) return std::nullopt;
    std::ifstream file(marker);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
  }
};

// The cut header has the right first bytes but is just six bytes long, so the start of a file is
// not enough for an executable. A script is unknown even though the system could run it.
TEST(Installer, RecognisedByContent) {
  auto elf = marker_installer();
  auto foreign_elf = elf;
  // Offset 18 is the low byte of the machine field in a little-endian ELF header. Changing that
  // one byte leaves an otherwise valid executable.
  foreign_elf[18] = 183;  // another machine
  std::vector<std::uint8_t> compound{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 0};
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    InstallerForm form;
  } cases[] = {
      {"this platform's executable", elf, InstallerForm::executable},
      {"an executable of another machine", foreign_elf, InstallerForm::unknown},
      {"a cut ELF header",
       bytes_of("\x7F"
                "ELF\x02\x01"),
       InstallerForm::unknown},
      {"a Windows executable", bytes_of("MZ\x90\x00"), InstallerForm::windows_executable},
      {"a compound document", compound, InstallerForm::msi_package},
      {"a ZIP archive", bytes_of("PK\x03\x04rest"), InstallerForm::zip_archive},
      {"an empty ZIP archive", bytes_of("PK\x05\x06rest"), InstallerForm::zip_archive},
      {"a script", bytes_of("#!/bin/sh\necho hi\n"), InstallerForm::unknown},
      {"nothing", {}, InstallerForm::unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(recognise_installer(c.bytes), c.form) << c.what;
}

// An empty mode behaves like "passive", "quiet" swaps /P for /S, and "basicUi" gets neither of
// these nor /R. Nothing follows /ARGS in any of the modes.
TEST(Installer, ArgumentsFollowTheInstallModeWithoutTheCommandLine) {
  using Arguments = std::vector<std::string>;
  EXPECT_EQ(installer_arguments("passive"), (Arguments{"/P", "/R", "/UPDATE", "/ARGS"}));
  EXPECT_EQ(installer_arguments(""), (Arguments{"/P", "/R", "/UPDATE", "/ARGS"}));
  EXPECT_EQ(installer_arguments("quiet"), (Arguments{"/S", "/R", "/UPDATE", "/ARGS"}));
  EXPECT_EQ(installer_arguments("basicUi"), (Arguments{"/UPDATE", "/ARGS"}));
}

TEST_F(InstallerRun, StartsFromAPrivateFolderWithItsArguments) {
  auto started =
      start_installer(marker_installer(), {"/P", "/R", "a b", "--x=\"quoted\" $HOME"}, root);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(marker_lines(), (std::vector<std::string>{"/P", "/R", "a b", "--x=\"quoted\" $HOME"}));
  int status = 0;
  // The installer is a direct child of the test, so it can be waited for here, which also keeps it
  // from staying behind as a zombie.
  EXPECT_EQ(waitpid(started->pid, &status, 0), started->pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  struct stat folder {
  }, program{};
  ASSERT_EQ(stat(started->program.parent_path().c_str(), &folder), 0);
  ASSERT_EQ(stat(started->program.c_str(), &program), 0);
  // The mask drops the file type bits from st_mode. 0700 leaves access to the owner alone, so
  // other users can neither read nor replace the program before it starts.
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(program.st_mode & 0777, 0700u);
  EXPECT_EQ(started->program.parent_path().parent_path(), root);
  EXPECT_EQ(read_file(started->program), marker_installer());

  // Each start gets a folder of its own.
  auto again = start_installer(marker_installer(), {}, root);
  ASSERT_TRUE(again);
  EXPECT_NE(again->program.parent_path(), started->program.parent_path());
  waitpid(again->pid, &status, 0);
}

TEST_F(InstallerRun, StartsWithOnlyTheStandardStreamsOpen) {
  // Sockets and a file as the application holds them during a session, none close-on-exec.
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  const int file = open(root.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(file, 0);
  const auto fds = root / "fds";
  // Set just for the duration of the start, since the child takes its copy of the environment
  // then.
  setenv("PARLUNE_TEST_INSTALLER_FDS", fds.c_str(), 1);
  auto started = start_installer(marker_installer(), {}, root);
  unsetenv("PARLUNE_TEST_INSTALLER_FDS");
  // Closed before the assertions, as a failing ASSERT leaves the test at once and would leave them
  // open for later tests.
  for (const int fd : {pair[0], pair[1], listener, file}) close(fd);
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(marker_lines());
  std::ifstream seen(fds);
  std::string line;
  std::getline(seen, line);
  // The listing names standard input, output and error and nothing else, so none of the four
  // descriptors above reached the installer.
  EXPECT_EQ(line, "0 1 2");
  waitpid(started->pid, nullptr, 0);
}

TEST_F(InstallerRun, AFailedStartIsAnErrorAndLeavesNothingBehind) {
  auto elf_header_only = marker_installer();
  // 64 bytes are exactly a 64-bit ELF header. It still refers to program headers that are now cut
  // off, so the system refuses to run it.
  elf_header_only.resize(64);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"not a program", bytes_of("not a program at all")},
      {"a bare ELF header", elf_header_only},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(start_installer(c.bytes, {}, root)) << c.what;
    // The failure must be known by the time the call returns, and the folder made for the attempt
    // must be removed by then.
    EXPECT_TRUE(fs::is_empty(root)) << c.what << ": the attempt's folder is gone";
  }
  // A missing parent folder is an error and is not created.
  EXPECT_FALSE(start_installer(marker_installer(), {}, root / "missing"));
  EXPECT_FALSE(fs::exists(marker));
}

// The refused forms come first, because the app collects its exit requests: the list must still be
// empty after them and hold a single 0 after the real start. No folder is passed here, so the one
// made lies under the TMPDIR set by the fixture.
TEST_F(InstallerRun, InstallStartsOnlyThisPlatformsExecutableThenEndsTheProcess) {
  shell::testing::HeadlessApp app;
  AvailableUpdate update;
  update.settings.install_mode = "passive";
  for (const auto& refused :
       {bytes_of("MZ\x90\x00"), bytes_of("#!/bin/sh\n"), bytes_of("PK\x03\x04")}) {
    EXPECT_FALSE(install(app, update, refused));
  }
  EXPECT_TRUE(app.exit_requests().empty());
  ASSERT_TRUE(install(app, update, marker_installer()));
  EXPECT_EQ(marker_lines(), (std::vector<std::string>{"/P", "/R", "/UPDATE", "/ARGS"}));
  EXPECT_EQ(app.exit_requests(), std::vector<int>{0});
}

}  // namespace
}  // namespace parlune::shell::updater
