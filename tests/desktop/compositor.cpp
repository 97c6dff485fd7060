// weston with its headless back end: it makes its socket in XDG_RUNTIME_DIR, which must be the
// owner's alone; its clients get the same folder (GTK opens no Wayland display without one).
#include "compositor.hpp"

#include <filesystem>

namespace parlune::desktop {

namespace fs = std::filesystem;

namespace {

constexpr const char* SOCKET_NAME = "parlune-wayland";

}  // namespace

Compositor::Compositor(const Desktop& desktop) {
  const fs::path runtime = desktop.root() / "wayland";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  runtime_ = runtime.string();
  const std::string socket = (runtime / SOCKET_NAME).string();
  const fs::path output = desktop.root() / "weston-output.txt";
  server_ = std::make_unique<Child>(
      std::vector<std::string>{"weston", "--backend=headless-backend.so", "--use-pixman",
                               "--no-config", "--width=1280", "--height=1024",
                               std::string("--socket=") + SOCKET_NAME},
      logged_to(output, desktop.environment({}, {"XDG_RUNTIME_DIR=" + runtime.string()})));
  // The lock file comes with the socket; a client may connect once both are there.
  const bool listening = eventually(DISPLAY_START_LIMIT, [&] {
    return (fs::exists(socket) && fs::exists(socket + ".lock")) || !server_->running();
  });
  if (!listening || !server_->running()) failure_ = "weston did not start: " + read_file(output);
}

Compositor::~Compositor() {
  server_->terminate();
  server_->wait(HELPER_LIMIT);
}

std::vector<std::string> Compositor::environment() const {
  return {"XDG_RUNTIME_DIR=" + runtime_, std::string("WAYLAND_DISPLAY=") + SOCKET_NAME,
          "GDK_BACKEND=wayland"};
}

}  // namespace parlune::desktop
