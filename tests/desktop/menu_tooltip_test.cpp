// The language menu in the real window, opened with the pointer after it rested on the trigger
// long enough for the web engine's own tooltip (the trigger's title, a window of its own above
// the page): while the menu is open no window of ours stands over its items, even while the page
// is slow to answer the pointer, as on a loaded machine; the first item takes its click; and once
// the menu has closed, the trigger's tooltip shows again. The same after a walk through the card
// with the keyboard, the pointer clicking the trigger as soon as it reaches it.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "desktop.hpp"

namespace parlune::desktop {
namespace {

using namespace std::chrono_literals;

const std::string TRIGGER = element("[data-testid=\"language-menu\"]");
const std::string FIRST_ITEM = element("[data-testid=\"language-menu-en\"]");
const std::string MENU = element(".vui-menu-list");
const std::string ARABIC_ITEM = element("[data-testid=\"language-menu-ar\"]");

// How long the page holds its one thread once the menu is open and drawn: the engine's answer to
// the pointer's moves waits that long.
constexpr auto PAGE_BUSY = 700ms;
constexpr auto TOOLTIP_LIMIT = 5s;
// A tooltip under a resting pointer shows half a second after the pointer came to rest.
constexpr auto TOOLTIP_SHOWN_WITHIN = 2s;
constexpr std::size_t KEYBOARD_WALK = 30;
// A place in the window, far from the trigger, with no title under it.
constexpr int AWAY_X = 8, AWAY_Y = 540;

struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;
  int centre_x() const { return (left + right) / 2; }
  int centre_y() const { return (top + bottom) / 2; }
  bool overlaps(const TopLevel& window) const {
    return window.x < right && window.x + window.width > left && window.y < bottom &&
           window.y + window.height > top;
  }
};

// The box of the element `expression` gives, in the window's coordinates.
std::optional<Box> box_of(AppWindow& app, const std::string& expression) {
  const auto value =
      app.evaluate("(() => { const e = " + expression +
                   "; if (!e) return null; const r = e.getBoundingClientRect();"
                   " return [r.left, r.top, r.right, r.bottom].map(Math.round); })()");
  if (!value || !value->is_array()) return std::nullopt;
  const auto& side = value->as_array();
  return Box{side.at(0).to_number<int>(), side.at(1).to_number<int>(), side.at(2).to_number<int>(),
             side.at(3).to_number<int>()};
}

// Moves the pointer to a point of the window, and clicks there when asked.
bool move_pointer(const Desktop& desktop, const AppWindow& app, int x, int y, bool click = false) {
  std::vector<std::string> argv{"xdotool",    "mousemove",       "--sync",         "--window",
                                app.window(), std::to_string(x), std::to_string(y)};
  if (click) argv.insert(argv.end(), {"click", "1"});
  return desktop.run_helper(std::move(argv)).first;
}

// The shown windows of the process other than its main window: the engine's tooltip.
std::vector<TopLevel> others_shown(const Desktop& desktop, pid_t pid, const std::string& main) {
  const auto number = [](const std::string& id) { return std::stoul(id, nullptr, 0); };
  std::vector<TopLevel> others;
  for (const TopLevel& shown : desktop.shown_windows_of(pid)) {
    if (number(shown.id) != number(main)) others.push_back(shown);
  }
  return others;
}

// The box of the element `expression` gives, once two readings in a row agree (an opening menu
// moves into place); none when it never settled.
std::optional<Box> settled_box(AppWindow& app, const std::string& expression) {
  std::optional<Box> box, previous;
  const bool settled = eventually(5s, [&] {
    previous = std::exchange(box, box_of(app, expression));
    return box && previous && box->top == previous->top && box->left == previous->left;
  });
  return settled ? box : std::nullopt;
}

// Whether no window of ours but the main window `main` stood over the box `menu` of its page at
// any moment during `span`; the failure names those that did.
testing::AssertionResult nothing_of_ours_over(const Desktop& desktop, pid_t pid,
                                              const TopLevel& main, const Box& menu,
                                              std::chrono::milliseconds span) {
  const Box on_screen{main.x + menu.left, main.y + menu.top, main.x + menu.right,
                      main.y + menu.bottom};
  std::set<std::string> over;
  const auto until = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < until) {
    for (const TopLevel& shown : others_shown(desktop, pid, main.id)) {
      if (on_screen.overlaps(shown)) {
        over.insert(std::to_string(shown.width) + "x" + std::to_string(shown.height) + "+" +
                    std::to_string(shown.x) + "+" + std::to_string(shown.y));
      }
    }
  }
  if (over.empty()) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << "windows of ours over the menu at " << on_screen.left << "," << on_screen.top << " to "
         << on_screen.right << "," << on_screen.bottom << ": " << testing::PrintToString(over);
}

// The real window's sign-in card with its language menu.
class LanguageMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(desktop_.failure().empty()) << desktop_.failure();
    app_.emplace(desktop_);
    const auto failed = app_->start();
    ASSERT_FALSE(failed) << *failed;
    ASSERT_TRUE(app_->wait_for(TRIGGER)) << app_->diagnostics();
  }

  // The window made as small as it may be; where it then is on the screen.
  std::optional<TopLevel> shrink_to_minimum() {
    if (!app_->resize(640, 560)) return std::nullopt;
    const auto windows = desktop_.windows_of(app_->process().pid());
    if (windows.size() != 1) return std::nullopt;
    return windows.front();
  }

  Desktop desktop_;
  std::optional<AppWindow> app_;
};

TEST_F(LanguageMenu, NoWindowOfOursStandsOverTheMenuOpenedUnderTheTooltip) {
  Desktop& desktop = desktop_;
  AppWindow& app = *app_;
  const pid_t pid = app.process().pid();

  // As seen: the sign-in card in Arabic at the window's minimum size, where the tooltip of the
  // long Arabic title covers the first item. The page reloads under the evaluation, which then
  // has no answer.
  app.evaluate("localStorage.setItem('velmora-parlune:locale', 'ar'), location.reload(), true");
  ASSERT_TRUE(app.wait_for("document.documentElement.dir === 'rtl' && " + TRIGGER))
      << app.diagnostics();
  const auto shrunk = shrink_to_minimum();
  ASSERT_TRUE(shrunk) << app.diagnostics();
  const TopLevel main = *shrunk;

  // Where the menu opens, learnt from the keyboard with the pointer away from the trigger.
  ASSERT_TRUE(move_pointer(desktop, app, AWAY_X, AWAY_Y));
  ASSERT_TRUE(app.evaluate("(" + TRIGGER + ".focus(), true)"));
  ASSERT_TRUE(desktop.key("Return"));
  ASSERT_TRUE(app.wait_for(FIRST_ITEM)) << app.diagnostics();
  const auto menu = settled_box(app, MENU);
  ASSERT_TRUE(menu) << app.diagnostics();
  const auto first = box_of(app, FIRST_ITEM);
  ASSERT_TRUE(first);
  ASSERT_TRUE(desktop.key("Escape"));
  ASSERT_TRUE(app.wait_for("!" + FIRST_ITEM)) << app.diagnostics();

  // The next click opens the menu, and once it is drawn the page is busy for a while.
  ASSERT_TRUE(app.evaluate(TRIGGER +
                           ".addEventListener('click', () => requestAnimationFrame(() =>"
                           " setTimeout(() => { const end = performance.now() + " +
                           std::to_string(PAGE_BUSY.count()) +
                           "; while (performance.now() < end); })), {once: true}), true"));

  // The pointer rests on the trigger until the engine's tooltip shows, clicks, and the hand
  // moves on a little, still over the trigger.
  const auto tooltip_after_resting_on = [&](const Box& box) {
    return move_pointer(desktop, app, box.centre_x(), box.centre_y()) &&
           eventually(TOOLTIP_LIMIT, [&] { return !others_shown(desktop, pid, main.id).empty(); });
  };
  const auto trigger = box_of(app, TRIGGER);
  ASSERT_TRUE(trigger);
  ASSERT_TRUE(tooltip_after_resting_on(*trigger))
      << "the engine showed no tooltip over the trigger";
  ASSERT_TRUE(desktop
                  .run_helper({"xdotool", "click", "1", "mousemove", "--window", app.window(),
                               std::to_string(trigger->centre_x() + 3),
                               std::to_string(trigger->centre_y() + 2)})
                  .first);
  EXPECT_TRUE(nothing_of_ours_over(desktop, pid, main, *menu, PAGE_BUSY));

  // The menu was open all along, and its first item takes the click.
  ASSERT_TRUE(app.wait_for(FIRST_ITEM)) << app.diagnostics();
  ASSERT_TRUE(move_pointer(desktop, app, first->centre_x(), first->centre_y(), true));
  ASSERT_TRUE(app.wait_for("document.documentElement.lang === 'en' && !" + FIRST_ITEM, 10s))
      << app.diagnostics();

  // With the menu closed, the trigger's tooltip shows again for a pointer that comes back.
  ASSERT_TRUE(move_pointer(desktop, app, AWAY_X, AWAY_Y));
  ASSERT_TRUE(
      eventually(TOOLTIP_LIMIT, [&] { return others_shown(desktop, pid, main.id).empty(); }));
  const auto trigger_now = box_of(app, TRIGGER);
  ASSERT_TRUE(trigger_now);
  EXPECT_TRUE(tooltip_after_resting_on(*trigger_now))
      << "no tooltip over the trigger once the menu had closed";
}

TEST_F(LanguageMenu, NoWindowOfOursStandsOverTheMenuOpenedAfterAKeyboardWalk) {
  Desktop& desktop = desktop_;
  AppWindow& app = *app_;
  const pid_t pid = app.process().pid();

  // As seen: Arabic chosen with the pointer in the language menu, where the pointer then rests
  // while the window is made as small as it may be.
  const auto trigger_box = box_of(app, TRIGGER);
  ASSERT_TRUE(trigger_box);
  ASSERT_TRUE(move_pointer(desktop, app, trigger_box->centre_x(), trigger_box->centre_y(), true));
  ASSERT_TRUE(app.wait_for(ARABIC_ITEM)) << app.diagnostics();
  const auto arabic = settled_box(app, ARABIC_ITEM);
  ASSERT_TRUE(arabic) << app.diagnostics();
  ASSERT_TRUE(move_pointer(desktop, app, arabic->centre_x(), arabic->centre_y(), true));
  ASSERT_TRUE(app.wait_for("document.documentElement.dir === 'rtl' && !" + ARABIC_ITEM))
      << app.diagnostics();
  const auto shrunk = shrink_to_minimum();
  ASSERT_TRUE(shrunk) << app.diagnostics();
  const TopLevel main = *shrunk;

  // Thirty Tabs through the card, then the pointer clicks the trigger as soon as it is there.
  std::vector<std::string> tabs{"xdotool", "key", "--delay", "20"};
  tabs.insert(tabs.end(), KEYBOARD_WALK, "Tab");
  ASSERT_TRUE(desktop.run_helper(tabs).first);
  const auto trigger = box_of(app, TRIGGER);
  ASSERT_TRUE(trigger);
  ASSERT_TRUE(move_pointer(desktop, app, trigger->centre_x(), trigger->centre_y(), true));

  // While the menu is open, long enough for the engine to show a tooltip under a resting
  // pointer, nothing of ours stands over it; then English takes its click.
  ASSERT_TRUE(app.wait_for(FIRST_ITEM)) << app.diagnostics();
  const auto menu = settled_box(app, MENU);
  const auto first = box_of(app, FIRST_ITEM);
  ASSERT_TRUE(menu && first) << app.diagnostics();
  EXPECT_TRUE(nothing_of_ours_over(desktop, pid, main, *menu, TOOLTIP_SHOWN_WITHIN));
  ASSERT_TRUE(move_pointer(desktop, app, first->centre_x(), first->centre_y(), true));
  EXPECT_TRUE(app.wait_for("document.documentElement.lang === 'en' && !" + FIRST_ITEM, 10s))
      << app.diagnostics();
}

}  // namespace
}  // namespace parlune::desktop
