// Starts the real executable on a private display, inside the private network where the
// service hosts lead only to loopback, and watches it from the outside: the log file's first
// lines and the page's diagnostics (a command's round trip through the bridge), the window's X11
// geometry and size hints, its icons and class, a screenshot, second launches handed to the first
// instance over GtkApplication's D-Bus interface, a clear failure without display, and the page's
// own protections, read through the web engine's remote inspector.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "desktop.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using namespace parlune::desktop;

constexpr auto SECOND_LAUNCH_LIMIT = 30s;
const std::string CALLBACK_URL = "com.velmora.parlune://oauth/callback?code=smoke&state=test";

class WindowSmokeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(desktop_.failure().empty()) << desktop_.failure();
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr)
        << "needs a session bus: run under scripts/with-test-services.sh";
  }

  // Runs a helper program to its end and returns what it printed.
  std::string capture(std::vector<std::string> argv) {
    auto [succeeded, output] = desktop_.run_helper(std::move(argv));
    EXPECT_TRUE(succeeded) << output;
    return output;
  }

  Desktop desktop_;
  const fs::path& root_ = desktop_.root();
  const fs::path log_ = desktop_.log_path();
};

TEST_F(WindowSmokeTest, WindowOpensLogsAndTakesSecondLaunches) {
  AppWindow window(desktop_);
  Child& app = window.process();

  // The page reports its start through a command; its line follows the two start-up lines.
  const auto failed = window.start();
  ASSERT_FALSE(failed) << *failed;
  const std::string log = read_file(log_);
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
  auto windows = desktop_.windows_of(app.pid());
  ASSERT_EQ(windows.size(), 1u);
  const TopLevel& top = windows.front();
  const std::string id = top.id;
  EXPECT_EQ(top.width, 860);
  EXPECT_EQ(top.height, 680);
  const std::string root_info = capture({"xwininfo", "-root"});
  std::smatch screen_width, screen_height;
  ASSERT_TRUE(std::regex_search(root_info, screen_width, std::regex(R"(Width: (\d+))")));
  ASSERT_TRUE(std::regex_search(root_info, screen_height, std::regex(R"(Height: (\d+))")));
  EXPECT_NEAR(top.x, (std::stoi(screen_width[1]) - 860) / 2, 1);
  EXPECT_NEAR(top.y, (std::stoi(screen_height[1]) - 680) / 2, 1);
  const std::string hints = capture({"xprop", "-id", id, "WM_NORMAL_HINTS"});
  EXPECT_NE(hints.find("program specified minimum size: 640 by 560"), std::string::npos) << hints;
  EXPECT_EQ(hints.find("maximum size"), std::string::npos) << hints;

  // The web view paints a moment after the page started: shoot until the window shows more
  // than the plain window background. The last shot is kept with the test artifacts.
  fs::path screenshot;
  const bool painted = eventually(15s, [&] {
    screenshot = window.shoot("velmora-parlune-window.png");
    const auto facts = image_facts(desktop_, screenshot);
    return facts && facts->colours > 1;
  });
  EXPECT_TRUE(painted) << "the window stayed blank; see " << screenshot;

  // Second launches hand their arguments to the running instance over its D-Bus interface and
  // end; they neither start a second window nor empty the running instance's log file.
  const fs::path monitor_output = root_ / "dbus-monitor.txt";
  Child monitor({"dbus-monitor", "--session",
                 "type='method_call',interface='org.gtk.Application',member='CommandLine'"},
                logged_to(monitor_output, desktop_.environment()));
  ASSERT_TRUE(eventually(
      20s, [&] { return fs::exists(monitor_output) && fs::file_size(monitor_output) > 0; }));
  Child with_url({PARLUNE_EXECUTABLE, CALLBACK_URL},
                 logged_to(root_ / "second-output.txt", desktop_.environment()));
  EXPECT_TRUE(exited_with(with_url.wait(SECOND_LAUNCH_LIMIT), 0))
      << read_file(root_ / "second-output.txt");
  Child plain({PARLUNE_EXECUTABLE}, logged_to(root_ / "third-output.txt", desktop_.environment()));
  EXPECT_TRUE(exited_with(plain.wait(SECOND_LAUNCH_LIMIT), 0))
      << read_file(root_ / "third-output.txt");
  EXPECT_TRUE(eventually(20s, [&] {
    return read_file(monitor_output).find(CALLBACK_URL) != std::string::npos;
  })) << read_file(monitor_output);
  monitor.terminate();

  EXPECT_TRUE(app.running());
  EXPECT_TRUE(read_file(log_).starts_with(log)) << read_file(log_);
  EXPECT_EQ(desktop_.windows_of(app.pid()).size(), 1u);
  EXPECT_TRUE(desktop_.windows_of(with_url.pid()).empty());

  app.terminate();
  EXPECT_TRUE(app.wait(10s).has_value());
}

// A panel takes the window's icon from the sizes the window carries, in the size it draws (a
// panel at twice the scale asks for twice the pixels), and finds the window's desktop entry by the
// window's class.
TEST_F(WindowSmokeTest, WindowCarriesItsIconInEverySizeAndItsEntrysClass) {
  AppWindow window(desktop_);
  const auto failed = window.start();
  ASSERT_FALSE(failed) << *failed;

  // All of the property: xprop reads a few dozen kilobytes of one by default.
  const std::string icons =
      capture({"xprop", "-len", "1048576", "-id", window.window(), "_NET_WM_ICON"});
  std::set<int> sizes;
  const std::regex icon(R"(Icon \((\d+) x (\d+)\))");
  for (std::sregex_iterator it(icons.begin(), icons.end(), icon), end; it != end; ++it) {
    EXPECT_EQ((*it)[1], (*it)[2]) << "a square icon";
    sizes.insert(std::stoi((*it)[1]));
  }
  EXPECT_EQ(sizes, std::set<int>(std::begin(APP_ICON_SIZES), std::end(APP_ICON_SIZES)))
      << icons.substr(0, 200);

  const std::string names = capture({"xprop", "-id", window.window(), "WM_CLASS"});
  std::smatch wm_class;
  ASSERT_TRUE(std::regex_search(names, wm_class, std::regex(R"re(= "([^"]*)", "([^"]*)")re")))
      << names;
  EXPECT_EQ(wm_class[1], "com.velmora.parlune");
  const std::string entry = read_file(desktop_.entry_path(wm_class[1]));
  EXPECT_EQ(desktop_entry_value(entry, "StartupWMClass"), wm_class[2].str()) << entry;

  window.process().terminate();
  EXPECT_TRUE(window.process().wait(10s).has_value());
}

TEST_F(WindowSmokeTest, WithoutADisplayItFailsWithAMessage) {
  const fs::path output = root_ / "no-display.txt";
  Child app({PARLUNE_EXECUTABLE}, logged_to(output, desktop_.environment({"DISPLAY"})));
  ASSERT_TRUE(app.started());
  const auto status = app.wait(SECOND_LAUNCH_LIMIT);
  EXPECT_TRUE(exited_with(status, 1)) << read_file(output);
  EXPECT_NE(read_file(output).find("cannot open a display"), std::string::npos)
      << read_file(output);
}

// Inside the real executable's page: the start-up script froze Object.prototype, and the page's
// Content-Security-Policy refuses inline scripts (with a violation report) and eval, and the page's
// own errors reach the log file. The way in is the web engine's own remote inspector, switched on
// by its variable in this child's environment.
TEST_F(WindowSmokeTest, PageKeepsItsPrototypeFrozenRefusesInlineCodeAndLogsItsErrors) {
  AppWindow window(desktop_);
  const auto failed = window.start();
  ASSERT_FALSE(failed) << *failed;
  Inspector& inspector = window.page();

  // One evaluation reports all three. An inline script runs as it is inserted (it must not),
  // and its refusal is reported in a later task (it must be): the answer waits for that report.
  // The inspector lifts the eval restriction while its own evaluation runs, so eval is tried
  // later, in a task of the page's.
  const std::string probe = R"js(
    new Promise((resolve) => {
      const result = { frozen: Object.isFrozen(Object.prototype), violation: '' };
      document.addEventListener('securitypolicyviolation', (event) => {
        result.violation = event.violatedDirective;
        setTimeout(() => {
          try {
            eval('1');
            result.evalError = 'none';
          } catch (error) {
            result.evalError = error instanceof EvalError ? 'EvalError' : String(error);
          }
          result.control = window.smokeControl;
          result.inlineRan = window.smokeInlineRan === true;
          resolve(result);
        }, 0);
      }, { once: true });
      window.smokeControl = 'set';
      const script = document.createElement('script');
      script.textContent = 'window.smokeInlineRan = true;';
      document.body.appendChild(script);
    }))js";
  const auto page = inspector.evaluate(probe);
  ASSERT_TRUE(page && page->is_object()) << inspector.transcript();
  const std::string text = json::serialize(*page);
  const json::object& found = page->as_object();
  EXPECT_EQ(found.at("control"), json::value("set")) << text;
  EXPECT_EQ(found.at("frozen"), json::value(true)) << text;
  EXPECT_EQ(found.at("inlineRan"), json::value(false)) << text;
  EXPECT_TRUE(found.at("violation").as_string().starts_with("script-src")) << text;
  EXPECT_EQ(found.at("evalError"), json::value("EvalError")) << text;

  // The page's uncaught errors and unhandled rejections reach the log file, at ERROR.
  const std::string failures = R"js((
    setTimeout(() => { throw new Error('Smoke probe error'); }, 0),
    Promise.reject(new Error('Smoke probe rejection')),
    'raised'))js";
  ASSERT_TRUE(inspector.evaluate(failures).has_value()) << inspector.transcript();
  const std::regex error_line(R"(\[\d+\] ERROR Renderer: [^\n]*Smoke probe error[^\n]*\n)");
  const std::regex rejection_line(
      R"(\[\d+\] ERROR Renderer: Smoke probe rejection( \| stack=[^\n]*)?\n)");
  EXPECT_TRUE(eventually(10s, [&] {
    const std::string log = read_file(log_);
    return std::regex_search(log, error_line) && std::regex_search(log, rejection_line);
  })) << read_file(log_);

  window.process().terminate();
  EXPECT_TRUE(window.process().wait(10s).has_value());
}

}  // namespace
