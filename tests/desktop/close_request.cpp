// The close button of a window manager, without one: the WM_DELETE_WINDOW request it sends to a
// window's client (the desktop has no window manager of its own). Apart from desktop.cpp, as
// Xlib's macros (None, Status, Bool) would leak into everything after its header.
#include <string>

#include "desktop.hpp"
// Last, after everything its macros would break.
#include <X11/Xlib.h>

namespace parlune::desktop {

bool Desktop::close_window(const std::string& window) const {
  Display* display = XOpenDisplay(display_.c_str());
  if (display == nullptr) return false;
  const ::Window target = std::stoul(window, nullptr, 0);
  XEvent request{};
  request.xclient.type = ClientMessage;
  request.xclient.window = target;
  request.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  request.xclient.format = 32;
  request.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  request.xclient.data.l[1] = CurrentTime;
  const bool sent = XSendEvent(display, target, False, NoEventMask, &request) != 0;
  XCloseDisplay(display);  // sends what is queued
  return sent;
}

}  // namespace parlune::desktop
