// Counts the frames drawn on an X display over some seconds, as the X server sees them: every
// burst of damage on the root window (reports less than BURST_GAP apart) is one frame. Prints one
// JSON line: {"frames": N, "seconds": S, "longest_gap_ms": G}.
//
// usage: live_view_damage_frames SECONDS   (on the display in DISPLAY)
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

using Clock = std::chrono::steady_clock;
// A frame's damage arrives as several reports in a row; a new frame starts after this pause.
constexpr auto BURST_GAP = std::chrono::milliseconds(4);
constexpr int POLL_MS = 20;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: live_view_damage_frames SECONDS\n", stderr);
    return 2;
  }
  const auto length = std::chrono::duration<double>(std::atof(argv[1]));
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fputs("live_view_damage_frames: cannot open the display\n", stderr);
    return 1;
  }
  int damage_event = 0, damage_error = 0;
  if (!XDamageQueryExtension(display, &damage_event, &damage_error)) {
    std::fputs("live_view_damage_frames: no DAMAGE extension\n", stderr);
    return 1;
  }
  const Damage damage = XDamageCreate(display, DefaultRootWindow(display), XDamageReportNonEmpty);
  XSync(display, False);
  const auto start = Clock::now();
  auto last_report = start;
  auto last_frame = start;
  Clock::duration longest_gap{};
  long frames = 0;
  while (Clock::now() - start < length) {
    pollfd wait{ConnectionNumber(display), POLLIN, 0};
    poll(&wait, 1, POLL_MS);
    bool damaged = false;
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == damage_event + XDamageNotify) damaged = true;
    }
    if (!damaged) continue;
    XDamageSubtract(display, damage, None, None);
    XFlush(display);
    const auto now = Clock::now();
    if (frames == 0 || now - last_report > BURST_GAP) {
      if (frames > 0) longest_gap = std::max(longest_gap, now - last_frame);
      last_frame = now;
      ++frames;
    }
    last_report = now;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("{\"frames\": %ld, \"seconds\": %.3f, \"longest_gap_ms\": %.1f}\n", frames, seconds,
              std::chrono::duration<double, std::milli>(longest_gap).count());
  XDamageDestroy(display, damage);
  XCloseDisplay(display);
  return 0;
}
