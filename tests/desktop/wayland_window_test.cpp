// The real executable's window on a Wayland compositor (Debian's weston, headless), read from
// what the window asks of the compositor (the protocol's own log, WAYLAND_DEBUG) and from its
// page: with client-side decorations the window's geometry holds the title bar and the frame
// beside the web view, which is the content area. The window's app id names its desktop entry,
// whose icon a dock shows, from the icon theme.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "compositor.hpp"
#include "desktop.hpp"

namespace parlune::desktop {
namespace {

using namespace std::chrono_literals;

namespace fs = std::filesystem;

constexpr const char* OUTPUT = "wayland-app-output.txt";
// The icon sizes a dock or panel picks from, as the theme's folders name them.
constexpr int APP_ICON_SIZES[] = {16, 32, 48, 64, 128, 256};

// The value of `key` in a desktop entry's text, if the key is there.
std::optional<std::string> desktop_entry_value(const std::string& entry, const std::string& key) {
  std::smatch value;
  if (!std::regex_search(entry, value, std::regex("(^|\n)" + key + "=([^\n]*)"))) return {};
  return value[2].str();
}

// The numbers of the last request `request` that the window sent to its toplevel or surface
// ("set_min_size", "set_window_geometry"), in the protocol's log.
std::optional<std::vector<int>> last_request(const std::string& log, const std::string& request) {
  const std::regex sent("-> xdg_(?:toplevel|surface)@\\d+\\." + request + "\\(([-0-9, ]*)\\)");
  std::optional<std::vector<int>> found;
  for (std::sregex_iterator it(log.begin(), log.end(), sent), end; it != end; ++it) {
    std::vector<int> numbers;
    const std::string list = (*it)[1];
    const std::regex number("-?\\d+");
    for (std::sregex_iterator n(list.begin(), list.end(), number), stop; n != stop; ++n)
      numbers.push_back(std::stoi(n->str()));
    found = numbers;
  }
  return found;
}

class WaylandWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr)
        << "needs a session bus: run under scripts/with-test-services.sh";
    ASSERT_TRUE(desktop_.failure().empty()) << desktop_.failure();
    ASSERT_TRUE(compositor_.failure().empty()) << compositor_.failure();
  }

  // The executable with its window on the compositor, its protocol logged.
  std::vector<std::string> environment() const {
    std::vector<std::string> environment = compositor_.environment();
    environment.push_back("WAYLAND_DEBUG=1");
    return environment;
  }
  std::string protocol_log() const { return read_file(desktop_.root() / OUTPUT); }

  Desktop desktop_;
  Compositor compositor_{desktop_};
};

TEST_F(WaylandWindow, ContentAreaIsNeverSmallerThan640By560) {
  AppWindow app(desktop_, {}, environment(), OUTPUT);
  const auto failed = app.start_page();
  ASSERT_FALSE(failed) << *failed;

  // The frame is what the window's geometry holds beside the page, read while neither changes.
  std::optional<std::vector<int>> minimum, geometry;
  std::optional<boost::json::value> page;
  ASSERT_TRUE(eventually(20s, [&] {
    const auto before = last_request(protocol_log(), "set_window_geometry");
    page = app.evaluate("[window.innerWidth, window.innerHeight]");
    geometry = last_request(protocol_log(), "set_window_geometry");
    minimum = last_request(protocol_log(), "set_min_size");
    return before && before == geometry && geometry->size() == 4 && minimum &&
           minimum->size() == 2 && page && page->is_array();
  })) << app.diagnostics();
  const int frame_width = geometry->at(2) - page->as_array().at(0).to_number<int>();
  const int frame_height = geometry->at(3) - page->as_array().at(1).to_number<int>();
  EXPECT_EQ(geometry->at(2) - frame_width, 860);
  EXPECT_EQ(geometry->at(3) - frame_height, 680);
  EXPECT_EQ(minimum->at(0) - frame_width, 640)
      << "set_min_size(" << minimum->at(0) << ", " << minimum->at(1) << "), frame " << frame_width
      << " x " << frame_height;
  EXPECT_EQ(minimum->at(1) - frame_height, 560)
      << "set_min_size(" << minimum->at(0) << ", " << minimum->at(1) << "), frame " << frame_width
      << " x " << frame_height;

  app.process().terminate();
  EXPECT_TRUE(app.process().wait(10s).has_value());
}

TEST_F(WaylandWindow, AppIdNamesTheDesktopEntryWithTheIcon) {
  AppWindow app(desktop_, {}, environment(), OUTPUT);
  const auto failed = app.start_page();
  ASSERT_FALSE(failed) << *failed;

  std::smatch app_id;
  const std::string log = protocol_log();
  ASSERT_TRUE(std::regex_search(log, app_id,
                                std::regex("xdg_toplevel@\\d+\\.set_app_id\\(\"([^\"]*)\"\\)")));
  EXPECT_EQ(app_id[1], "com.velmora.parlune");
  const fs::path data = desktop_.root() / "data";
  const std::string entry = read_file(desktop_.entry_path(app_id[1]));
  ASSERT_FALSE(entry.empty()) << "no desktop entry named " << app_id[1];
  const auto icon = desktop_entry_value(entry, "Icon");
  ASSERT_TRUE(icon) << entry;
  EXPECT_EQ(*icon, "com.velmora.parlune");
  EXPECT_EQ(desktop_entry_value(entry, "MimeType"), "x-scheme-handler/com.velmora.parlune;")
      << entry;
  for (const int size : APP_ICON_SIZES) {
    const std::string folder = std::to_string(size) + "x" + std::to_string(size);
    const fs::path file = data / "icons/hicolor" / folder / "apps" / (*icon + ".png");
    const auto facts = image_facts(desktop_, file);
    ASSERT_TRUE(facts) << file;
    EXPECT_EQ(facts->width, size) << file;
    EXPECT_EQ(facts->height, size) << file;
    EXPECT_GT(facts->colours, 1) << file;
  }

  app.process().terminate();
  EXPECT_TRUE(app.process().wait(10s).has_value());
}

}  // namespace
}  // namespace parlune::desktop
