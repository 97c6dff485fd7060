// Starts the real executable under the test display and session bus and watches it from the
// outside: the log file's first lines and the page's diagnostics (a command's round trip through
// the bridge), the window's X11 geometry and size hints, a screenshot, second launches handed to
// the first instance over GtkApplication's D-Bus interface, and a clear failure without display.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto START_LIMIT = 20s;
constexpr auto SECOND_LAUNCH_LIMIT = 10s;
const std::string CALLBACK_URL = "com.velmora.parlune://oauth/callback?code=smoke&state=test";

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A child process with its own environment; output goes to a file.
class Process {
 public:
  Process(std::vector<std::string> argv, const std::vector<std::string>& env,
          const fs::path& output) {
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    std::vector<std::string> env_text = env;
    std::vector<char*> envp;
    for (auto& entry : env_text) envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Process() {
    if (running()) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  bool running() {
    if (pid_ <= 0 || status_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return !status_;
  }
  // The wait status once the process ended within `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (running() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    return status_;
  }
  void terminate() {
    if (running()) kill(pid_, SIGTERM);
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

bool exited_with(const std::optional<int>& status, int code) {
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

template <class Predicate>
bool eventually(std::chrono::milliseconds limit, Predicate predicate) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

class WindowSmokeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr)
        << "needs a display: run under scripts/with-test-services.sh xvfb-run -a";
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr)
        << "needs a session bus: run under scripts/with-test-services.sh";
    char pattern[] = "/tmp/parlune-smoke-XXXXXX";
    root_ = mkdtemp(pattern);
    log_ = root_ / "data/com.velmora.parlune/logs/velmora-parlune.log";
  }
  void TearDown() override { fs::remove_all(root_); }

  // The test's environment with a home of its own; `drop` names variables left out.
  std::vector<std::string> environment(const std::vector<std::string>& drop = {}) const {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      std::string text = *entry;
      std::string name = text.substr(0, text.find('='));
      if (name == "HOME" || name == "XDG_DATA_HOME" || name == "XDG_CONFIG_HOME" ||
          name == "XDG_CACHE_HOME" || std::find(drop.begin(), drop.end(), name) != drop.end()) {
        continue;
      }
      env.push_back(text);
    }
    env.push_back("HOME=" + root_.string());
    env.push_back("XDG_DATA_HOME=" + (root_ / "data").string());
    env.push_back("XDG_CONFIG_HOME=" + (root_ / "config").string());
    env.push_back("XDG_CACHE_HOME=" + (root_ / "cache").string());
    return env;
  }

  // Runs a helper program to its end: whether it succeeded, and what it printed.
  std::pair<bool, std::string> run_helper(std::vector<std::string> argv) {
    const fs::path output = root_ / "capture.txt";
    Process helper(std::move(argv), environment(), output);
    const bool succeeded = helper.started() && exited_with(helper.wait(10s), 0);
    return {succeeded, read_file(output)};
  }

  // Runs a helper program to its end and returns what it printed.
  std::string capture(std::vector<std::string> argv) {
    auto [succeeded, output] = run_helper(std::move(argv));
    EXPECT_TRUE(succeeded) << output;
    return output;
  }

  // What a helper program printed, if it succeeded.
  std::optional<std::string> try_capture(std::vector<std::string> argv) {
    auto [succeeded, output] = run_helper(std::move(argv));
    if (!succeeded) return std::nullopt;
    return output;
  }

  struct TopLevel {
    std::string id;
    int width, height, x, y;
  };

  // The titled top-level windows of one process. Other tests show and close windows of the same
  // title on the display meanwhile: a tree walk that meets a window closed under it fails and is
  // repeated, and a window gone before its owner could be read belonged to no running process.
  std::vector<TopLevel> windows_of(pid_t pid) {
    std::optional<std::string> walked;
    EXPECT_TRUE(eventually(10s, [&] {
      walked = try_capture({"xwininfo", "-root", "-tree"});
      return walked.has_value();
    })) << "xwininfo -root -tree kept failing";
    const std::string tree = walked.value_or("");
    const std::regex titled(
        R"re((0x[0-9a-f]+) "Velmora Parlune": \([^)]*\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+))re");
    std::vector<TopLevel> found;
    for (std::sregex_iterator it(tree.begin(), tree.end(), titled), end; it != end; ++it) {
      const std::smatch& match = *it;
      const auto owner = try_capture({"xprop", "-id", match[1], "_NET_WM_PID"});
      if (!owner || owner->find("= " + std::to_string(pid) + "\n") == std::string::npos) continue;
      found.push_back({match[1], std::stoi(match[2]), std::stoi(match[3]), std::stoi(match[4]),
                       std::stoi(match[5])});
    }
    return found;
  }

  fs::path root_;
  fs::path log_;
};

TEST_F(WindowSmokeTest, WindowOpensLogsAndTakesSecondLaunches) {
  Process app({PARLUNE_EXECUTABLE}, environment(), root_ / "app-output.txt");
  ASSERT_TRUE(app.started());

  // The page reports its start through a command; its line follows the two start-up lines.
  const bool page_reported = eventually(START_LIMIT, [&] {
    return read_file(log_).find("Renderer: Renderer bootstrap began") != std::string::npos ||
           !app.running();
  });
  const std::string log = read_file(log_);
  ASSERT_TRUE(page_reported && app.running()) << log << read_file(root_ / "app-output.txt");
  std::istringstream lines(log);
  std::string line;
  const std::regex start_line(R"(\[\d+\] INFO Native application startup began)");
  const std::regex completed_line(R"(\[\d+\] INFO Native application startup completed)");
  const std::regex renderer_line(R"(\[\d+\] INFO Renderer: Renderer bootstrap began)");
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_TRUE(std::regex_match(line, start_line)) << line;
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_TRUE(std::regex_match(line, completed_line)) << line;
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_TRUE(std::regex_match(line, renderer_line)) << line;
  EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;

  // The window: content 860 x 680, centred on the screen, at least 640 x 560.
  auto windows = windows_of(app.pid());
  ASSERT_EQ(windows.size(), 1u);
  const TopLevel& window = windows.front();
  const std::string id = window.id;
  EXPECT_EQ(window.width, 860);
  EXPECT_EQ(window.height, 680);
  const std::string root_info = capture({"xwininfo", "-root"});
  std::smatch screen_width, screen_height;
  ASSERT_TRUE(std::regex_search(root_info, screen_width, std::regex(R"(Width: (\d+))")));
  ASSERT_TRUE(std::regex_search(root_info, screen_height, std::regex(R"(Height: (\d+))")));
  EXPECT_NEAR(window.x, (std::stoi(screen_width[1]) - 860) / 2, 1);
  EXPECT_NEAR(window.y, (std::stoi(screen_height[1]) - 680) / 2, 1);
  const std::string hints = capture({"xprop", "-id", id, "WM_NORMAL_HINTS"});
  EXPECT_NE(hints.find("program specified minimum size: 640 by 560"), std::string::npos) << hints;
  EXPECT_EQ(hints.find("maximum size"), std::string::npos) << hints;

  // The web view paints a moment after the page started: shoot until the window shows more
  // than the plain window background. The shots go to the test's own folder (another build's run
  // may shoot at the same time); the last one is kept with the test artifacts.
  const fs::path shot = root_ / "window.png";
  const bool painted = eventually(15s, [&] {
    capture({"import", "-window", id, shot.string()});
    return std::stoi(capture({"identify", "-format", "%k", shot.string()})) > 1;
  });
  fs::create_directories(PARLUNE_ARTIFACTS_DIR);
  const fs::path screenshot = fs::path(PARLUNE_ARTIFACTS_DIR) / "velmora-parlune-window.png";
  std::error_code kept;
  fs::copy_file(shot, screenshot, fs::copy_options::overwrite_existing, kept);
  EXPECT_FALSE(kept) << screenshot << ": " << kept.message();
  EXPECT_TRUE(painted) << "the window stayed blank; see " << screenshot;

  // Second launches hand their arguments to the running instance over its D-Bus interface and
  // end; they neither start a second window nor empty the running instance's log file.
  const fs::path monitor_output = root_ / "dbus-monitor.txt";
  Process monitor({"dbus-monitor", "--session",
                   "type='method_call',interface='org.gtk.Application',member='CommandLine'"},
                  environment(), monitor_output);
  ASSERT_TRUE(eventually(
      5s, [&] { return fs::exists(monitor_output) && fs::file_size(monitor_output) > 0; }));
  Process with_url({PARLUNE_EXECUTABLE, CALLBACK_URL}, environment(), root_ / "second-output.txt");
  EXPECT_TRUE(exited_with(with_url.wait(SECOND_LAUNCH_LIMIT), 0))
      << read_file(root_ / "second-output.txt");
  Process plain({PARLUNE_EXECUTABLE}, environment(), root_ / "third-output.txt");
  EXPECT_TRUE(exited_with(plain.wait(SECOND_LAUNCH_LIMIT), 0))
      << read_file(root_ / "third-output.txt");
  EXPECT_TRUE(eventually(5s, [&] {
    return read_file(monitor_output).find(CALLBACK_URL) != std::string::npos;
  })) << read_file(monitor_output);
  monitor.terminate();

  EXPECT_TRUE(app.running());
  EXPECT_TRUE(read_file(log_).starts_with(log)) << read_file(log_);
  EXPECT_EQ(windows_of(app.pid()).size(), 1u);
  EXPECT_TRUE(windows_of(with_url.pid()).empty());

  app.terminate();
  EXPECT_TRUE(app.wait(10s).has_value());
}

TEST_F(WindowSmokeTest, WithoutADisplayItFailsWithAMessage) {
  const fs::path output = root_ / "no-display.txt";
  Process app({PARLUNE_EXECUTABLE}, environment({"DISPLAY", "WAYLAND_DISPLAY"}), output);
  ASSERT_TRUE(app.started());
  const auto status = app.wait(SECOND_LAUNCH_LIMIT);
  EXPECT_TRUE(exited_with(status, 1)) << read_file(output);
  EXPECT_NE(read_file(output).find("cannot open a display"), std::string::npos)
      << read_file(output);
}

}  // namespace
