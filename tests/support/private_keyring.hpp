// A session bus and a keyring daemon (GNOME Keyring's Secret Service) of the test's own, in a
// folder of their own: the process talks to this bus from the start, so stopping, locking or
// prompting its keyring touches no other test. The daemon's login keyring has PASSWORD.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.hpp"

namespace parlune::support {

class PrivateKeyring {
 public:
  static constexpr const char* PASSWORD = "parlune-test";
  static constexpr const char* LOGIN_COLLECTION = "/org/freedesktop/secrets/collection/login";

  PrivateKeyring() {
    char folder[] = "/tmp/parlune-private-keyring.XXXXXX";
    home_ = mkdtemp(folder);
    // A bus that starts no services: the system's session configuration would start another,
    // locked keyring daemon for the first call that comes before ours has claimed its name, and
    // the desktop's prompter for the first prompt.
    const auto config = home_ / "bus.conf";
    std::ofstream(config)
        << "<busconfig><type>session</type><listen>unix:dir=" << home_.string()
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>";
    const std::string bus_lines = run_command("dbus-daemon --config-file=" + config.string() +
                                              " --fork --print-address=1 --print-pid=1");
    const auto newline = bus_lines.find('\n');
    address_ = bus_lines.substr(0, newline);
    bus_ = std::atoi(bus_lines.c_str() + newline + 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    const std::string h = home_.string();
    // In a session of its own: in the test's process group, a daemon a test holds stopped would
    // get SIGHUP and SIGCONT from the kernel once that group is orphaned (the shell that started
    // the test run ends), and would answer what it was stopped to leave unanswered. The background
    // shell job leads no group, so setsid(1) runs the daemon in place, under the pid printed.
    daemon_ = std::atoi(run_command("echo -n " + std::string(PASSWORD) + " | HOME=" + h +
                                    " XDG_DATA_HOME=" + h + " XDG_RUNTIME_DIR=" + h +
                                    " setsid gnome-keyring-daemon --foreground --unlock "
                                    "--components=secrets >/dev/null 2>&1 & echo $!")
                            .c_str());
  }
  PrivateKeyring(const PrivateKeyring&) = delete;
  PrivateKeyring& operator=(const PrivateKeyring&) = delete;

  // None of the three is this process's child: each is waited for until it is gone (or only a
  // zombie), as the bus removes its socket while it ends, and a removal beside that fails.
  ~PrivateKeyring() {
    std::vector<pid_t> stopped;
    if (const pid_t server = secret_service_pid(); server > 0 && server != daemon_) {
      kill(server, SIGKILL);
      stopped.push_back(server);
    }
    if (daemon_ > 0 && kill(daemon_, SIGKILL) == 0) stopped.push_back(daemon_);
    if (bus_ > 0 && kill(bus_, SIGTERM) == 0) stopped.push_back(bus_);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (const pid_t pid : stopped) {
      while (running(pid) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::error_code error;
    for (;;) {
      std::filesystem::remove_all(home_, error);
      if (!error || std::chrono::steady_clock::now() >= until) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(error) << home_ << ": " << error.message();
  }

  const std::string& bus_address() const { return address_; }
  pid_t daemon() const { return daemon_; }

  // The daemon takes writes (from another client) once it has opened its login keyring, which
  // may be after it owns its name on the bus.
  bool wait_ready() const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      if (run_command(
              "echo -n x | timeout 5 secret-tool store --label=ready ready yes 2>&1 && echo stored")
              .ends_with("stored"))
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // Locks the login keyring through the Secret Service's Lock call, as a person's "Lock" does.
  bool lock() const {
    return !secret_service_call(std::string("org.freedesktop.Secret.Service.Lock \"['") +
                                LOGIN_COLLECTION + "']\"")
                .empty() &&
           locked();
  }

  bool locked() const {
    return secret_service_call(std::string("org.freedesktop.DBus.Properties.Get ") +
                                   "org.freedesktop.Secret.Collection Locked",
                               LOGIN_COLLECTION) == "(<true>,)";
  }

  // The state letter of a process (R, S, T for stopped, Z...), none once it is gone.
  static char state(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return 0;
    const auto after_name = line.rfind(") ");
    return after_name == std::string::npos || after_name + 2 >= line.size() ? 0
                                                                            : line[after_name + 2];
  }

  // The process that answers for the Secret Service on this bus: the daemon started above may
  // have handed its work to another process of its own by the time it answers.
  pid_t secret_service_pid() const {
    const std::string reply = run_command(
        "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
        "org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets "
        "2>/dev/null");
    const auto number = reply.find("uint32 ");
    return number == std::string::npos ? 0 : std::atoi(reply.c_str() + number + 7);
  }

 private:
  static std::string secret_service_call(const std::string& method_and_arguments,
                                         const std::string& object = "/org/freedesktop/secrets") {
    return run_command("gdbus call --session --dest org.freedesktop.secrets --object-path " +
                       object + " --method " + method_and_arguments + " 2>/dev/null");
  }

  static bool running(pid_t pid) {
    const char now = state(pid);
    return now != 0 && now != 'Z';
  }

  std::filesystem::path home_;
  std::string address_;
  pid_t bus_ = 0;
  pid_t daemon_ = 0;
};

}  // namespace parlune::support
