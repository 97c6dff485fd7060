// The desktop the real executable runs on in a test: a private X display of its own (no window
// manager), a fresh home, helper programs run on that display (xwininfo, xprop, import,
// xdotool), and the executable's window with its page, read through the web engine's inspector
// and driven with X input (pointer and keyboard) as a person would.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <boost/json/value.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/child_process.hpp"
#include "web_inspector.hpp"

namespace parlune::desktop {

using support::Child;
using support::exited_with;

// The whole of a text file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Polls `predicate` until it holds or `limit` passes; whether it held. Every wait of the desktop
// tests polls a condition up to a limit, none sleeps as a check.
template <class Predicate>
bool eventually(std::chrono::milliseconds limit, Predicate predicate) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// How the desktop's programs run: with the environment given, both output streams in `output`.
inline support::ChildSetup logged_to(const std::filesystem::path& output,
                                     std::vector<std::string> environment) {
  return {.output = output, .errors_to_output = true, .environment = std::move(environment)};
}

inline constexpr std::chrono::seconds DISPLAY_START_LIMIT{20};
inline constexpr std::chrono::seconds APP_START_LIMIT{90};
inline constexpr std::chrono::seconds HELPER_LIMIT{15};
inline constexpr std::chrono::seconds SHOT_SETTLE_LIMIT{30};
inline constexpr std::chrono::milliseconds SHOT_INTERVAL{250};
inline constexpr std::chrono::seconds TYPED_LIMIT{30};

struct TopLevel {
  std::string id;
  int width, height, x, y;
};

class Desktop {
 public:
  // The display's screen size.
  explicit Desktop(int width = 1280, int height = 1024);
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // Empty when the display started; else what went wrong.
  const std::string& failure() const { return failure_; }
  const std::filesystem::path& root() const { return root_; }
  // The display's name (":N"), for an X client of the test's own.
  const std::string& display() const { return display_; }
  // The executable's log file under the test's home.
  std::filesystem::path log_path() const;
  // The desktop entry `name` (without ".desktop") in the test's home.
  std::filesystem::path entry_path(const std::string& name) const;
  // The environment of the test with the private display and home; `drop` names variables
  // left out, `add` entries put in (in place of the test's own of the same names).
  std::vector<std::string> environment(const std::vector<std::string>& drop = {},
                                       const std::vector<std::string>& add = {}) const;

  // Runs a helper program to its end on the display: whether it succeeded, and its output.
  std::pair<bool, std::string> run_helper(std::vector<std::string> argv) const;
  // What a helper program printed, if it succeeded.
  std::optional<std::string> try_capture(std::vector<std::string> argv) const;

  // The titled top-level windows of one process.
  std::vector<TopLevel> windows_of(pid_t pid) const;
  // Every window of one process that is shown on the screen (its tooltips and pop-ups too), in
  // screen coordinates; ids in decimal, as xdotool prints them.
  std::vector<TopLevel> shown_windows_of(pid_t pid) const;
  // The window that has the keyboard focus (an id as xdotool prints it, in decimal).
  std::optional<unsigned long> focused_window() const;
  // Moves the keyboard focus to the root window, away from every application.
  bool focus_root() const;
  // Shoots a window into `file`: whether the shot is there.
  bool screenshot(const std::string& window, const std::filesystem::path& file) const;

  // X input: a left click at a point in a window, a key (xdotool's names) and typed text, to
  // whatever has the focus.
  bool click(const std::string& window, int x, int y) const;
  bool key(const std::string& name) const;
  bool type(const std::string& text) const;
  // Asks the window to close, as a window manager's close button does (WM_DELETE_WINDOW).
  bool close_window(const std::string& window) const;

 private:
  std::filesystem::path root_;
  std::string display_;
  std::unique_ptr<Child> server_;
  std::string failure_;
};

// The icon sizes a dock or panel picks from, as the icon theme's folders name them.
inline constexpr int APP_ICON_SIZES[] = {16, 32, 48, 64, 128, 256};
// The value of `key` in the text of a desktop entry, if the key is there.
std::optional<std::string> desktop_entry_value(const std::string& entry, const std::string& key);

// How the kernel names the web engine's page process (its name cut to 15 characters).
inline constexpr std::string_view WEB_PROCESS_NAME = "WebKitWebProces";
// The processes below `root` whose name is `name`.
std::vector<pid_t> descendants_named(pid_t root, std::string_view name);

// Where a shot of the desktop tests is kept with the build's test artifacts.
std::filesystem::path artifact_path(const std::string& name);
// Width, height and the number of distinct colours of an image, read by ImageMagick.
struct ImageFacts {
  int width = 0, height = 0;
  long colours = 0;
};
std::optional<ImageFacts> image_facts(const Desktop& desktop, const std::filesystem::path& file);

// The real executable on a desktop, with its inspector port, its window and its page.
class AppWindow {
 public:
  AppWindow(Desktop& desktop, std::vector<std::string> args = {},
            const std::vector<std::string>& extra_env = {},
            const std::string& output = "app-output.txt");

  Child& process() { return *process_; }
  Inspector& page() { return *inspector_; }
  const std::string& window() const { return window_; }
  // Everything a failure message needs: the page's text, the log, the program's output and the
  // end of the inspector's talk.
  std::string diagnostics();

  // Waits for the page's start (its first log line), the inspector and the window; a failure
  // is the reason.
  std::optional<std::string> start(std::chrono::milliseconds limit = APP_START_LIMIT);
  // The same without the window on the X display: for a window on a Wayland compositor.
  std::optional<std::string> start_page(std::chrono::milliseconds limit = APP_START_LIMIT);

  // Waits until the script expression is true in the page.
  bool wait_for(const std::string& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(20));
  // The page's value of a script expression.
  std::optional<boost::json::value> evaluate(const std::string& expression);
  // Clicks the middle of the element `selector_expression` evaluates to (a script expression
  // giving an Element), once it is there; whether the click went.
  bool click(const std::string& selector_expression,
             std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Clicks the field, types `text` over what it held and waits until it holds the whole text;
  // a failure names the field and what it held.
  testing::AssertionResult type_into(const std::string& selector_expression,
                                     const std::string& text);
  // Resizes the window (X configure, as a window manager would) and waits for its new size.
  bool resize(int width, int height);
  // Shoots the window, once its picture has settled, into the artifacts as `name`; the path.
  std::filesystem::path shoot(const std::string& name);

 private:
  Desktop& desktop_;
  unsigned short port_ = 0;
  std::string output_;
  std::unique_ptr<Child> process_;
  std::unique_ptr<Inspector> inspector_;
  std::string window_;
};

// A script expression for the first element matching `css` whose text, trimmed, is `text`.
std::string element_with_text(const std::string& css, const std::string& text);
// A script expression for the first element matching `css`.
std::string element(const std::string& css);

}  // namespace parlune::desktop
