// What the real window draws again while a session's words arrive, as the X server's damage
// reports show it: on the CPU path, where the web view draws without the GL compositor and every
// box it paints again costs the web process its painting, the words of a row repaint the
// transcript, not the channel panels above it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "desktop.hpp"
#include "live_session.hpp"
#include "parlune/shell/gtk/web_renderer.hpp"
#include "peers/realtime_peer.hpp"
// Last, after everything their macros would break.
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

namespace parlune::desktop {
namespace {

using namespace std::chrono_literals;

struct ScreenBox {
  int x, y, width, height;
  bool overlaps(const ScreenBox& other) const {
    return x < other.x + other.width && other.x < x + width && y < other.y + other.height &&
           other.y < y + height;
  }
};

// The boxes the X server reports drawn anywhere on a display's screen, from the watch's start.
class DamageWatch {
 public:
  explicit DamageWatch(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (display_ == nullptr || !XDamageQueryExtension(display_, &event_base_, &error_base_)) return;
    damage_ = XDamageCreate(display_, DefaultRootWindow(display_), XDamageReportRawRectangles);
    // The first report is the whole screen, damaged as far as a new watch knows.
    XSync(display_, False);
    collect(std::chrono::milliseconds(0));
    boxes_.clear();
  }
  ~DamageWatch() {
    if (damage_ != 0) XDamageDestroy(display_, damage_);
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  DamageWatch(const DamageWatch&) = delete;
  DamageWatch& operator=(const DamageWatch&) = delete;

  bool watching() const { return damage_ != 0; }

  // Takes in the reports queued and those that come within `length`.
  void collect(std::chrono::milliseconds length) {
    const auto end = std::chrono::steady_clock::now() + length;
    do {
      pollfd wait{ConnectionNumber(display_), POLLIN, 0};
      poll(&wait, 1, 10);
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type != event_base_ + XDamageNotify) continue;
        const auto& area = reinterpret_cast<const XDamageNotifyEvent&>(event).area;
        boxes_.push_back({area.x, area.y, area.width, area.height});
      }
    } while (std::chrono::steady_clock::now() < end);
  }

  const std::vector<ScreenBox>& boxes() const { return boxes_; }

 private:
  Display* display_;
  int event_base_ = 0, error_base_ = 0;
  Damage damage_ = 0;
  std::vector<ScreenBox> boxes_;
};

std::string described(const std::vector<ScreenBox>& boxes) {
  std::string text;
  for (const ScreenBox& box : boxes) {
    text += " " + std::to_string(box.width) + "x" + std::to_string(box.height) + "+" +
            std::to_string(box.x) + "+" + std::to_string(box.y);
  }
  return text;
}

// Whether the window's web process paints on the CPU without the engine's compositor, as the
// shell has it draw on a machine without a GPU: the environment the shell started it with says so.
bool draws_without_compositor(pid_t app) {
  const auto web = descendants_named(app, WEB_PROCESS_NAME);
  if (web.size() != 1) return false;
  const std::string environment = read_file("/proc/" + std::to_string(web[0]) + "/environ");
  bool cpu = false;
  for (std::size_t at = 0; at < environment.size();) {
    const std::size_t end = std::min(environment.find('\0', at), environment.size());
    const std::string_view entry(environment.data() + at, end - at);
    const std::string_view name = entry.substr(0, entry.find('='));
    if (entry == std::string(shell::gtk::CPU_RENDERING_VARIABLE) + "=1") cpu = true;
    if (std::ranges::find(shell::gtk::COMPOSITING_VARIABLES, name) !=
        shell::gtk::COMPOSITING_VARIABLES.end()) {
      return false;
    }
    at = end + 1;
  }
  return cpu;
}

class LiveRepaint : public LiveSessionTest {};

TEST_F(LiveRepaint, WordsRepaintTheTranscriptNotTheChannelPanels) {
  realtime_.push_script(peers::setup_script());
  AppWindow app(desktop_);
  const auto failed = app.start();
  ASSERT_FALSE(failed) << *failed;
  if (!draws_without_compositor(app.process().pid()))
    GTEST_SKIP() << "the web view draws with the engine's compositor here";
  ASSERT_TRUE(sign_in_with_key(app));
  // Transcribed, each utterance is a row of its own.
  ASSERT_TRUE(app.click(element("[data-testid=\"microphone-mode-transcribe\"]")))
      << app.diagnostics();
  ASSERT_TRUE(start_microphone(app));

  // A row with its first word, so that the transcript's rows are laid out, the follower at its
  // end and the row's "live" word pulsing.
  realtime_.send(
      0, peers::event("session.input_transcript.delta", R"("item_id":"in-1","delta":"So")"));
  ASSERT_TRUE(
      app.wait_for(element_with_text(".transcript-row.is-partial .transcript-original", "So")))
      << app.diagnostics();
  const auto windows = desktop_.windows_of(app.process().pid());
  ASSERT_EQ(windows.size(), 1u);
  const auto rect = [&](const std::string& css) -> std::optional<ScreenBox> {
    const auto value = app.evaluate("(() => { const r = " + element(css) +
                                    ".getBoundingClientRect(); return [r.x, r.y, r.width, "
                                    "r.height].map(Math.round); })()");
    if (!value || !value->is_array()) return std::nullopt;
    const auto& at = value->as_array();
    return ScreenBox{windows[0].x + static_cast<int>(at[0].to_number<double>()),
                     windows[0].y + static_cast<int>(at[1].to_number<double>()),
                     static_cast<int>(at[2].to_number<double>()),
                     static_cast<int>(at[3].to_number<double>())};
  };
  const auto panels = rect(".channel-grid");
  const auto transcript = rect(".transcript-scroll");
  ASSERT_TRUE(panels && transcript) << app.diagnostics();
  std::this_thread::sleep_for(1s);  // the row's glide into view at rest

  // The row's words one by one, as a person speaks them.
  DamageWatch watch(desktop_.display());
  ASSERT_TRUE(watch.watching());
  std::string spoken = "So";
  for (const std::string word : {" what", " we", " would", " like", " to", " do", " next"}) {
    realtime_.send(0, peers::event("session.input_transcript.delta",
                                   R"("item_id":"in-1","delta":")" + word + "\""));
    spoken += word;
    watch.collect(250ms);
  }
  watch.collect(1s);
  ASSERT_TRUE(app.wait_for(element_with_text(".transcript-row .transcript-original", spoken)))
      << app.diagnostics();

  std::vector<ScreenBox> over_transcript, over_panels;
  for (const ScreenBox& box : watch.boxes()) {
    if (box.overlaps(*transcript)) over_transcript.push_back(box);
    if (box.overlaps(*panels)) over_panels.push_back(box);
  }
  EXPECT_FALSE(over_transcript.empty()) << "the words were not drawn";
  EXPECT_TRUE(over_panels.empty())
      << "drawn again over the channel panels:" << described(over_panels);
}

}  // namespace
}  // namespace parlune::desktop
