// Fixture helpers for tests against a real sound server, PulseAudio or PipeWire's pulse server:
// the test services' server (with modules loaded for one test and unloaded after it), a private
// server a test may stop, and the programs that play into and record from the server.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/child_process.hpp"

namespace parlune::audio::testing {

namespace fs = std::filesystem;
using support::run_command;

// With PARLUNE_SOUND_SERVER=pipewire (the test command's second run of the sound-server tests)
// the tests talk to the test services' PipeWire server, and their private servers are PipeWire's.
inline bool on_pipewire() {
  const char* chosen = std::getenv("PARLUNE_SOUND_SERVER");
  return chosen != nullptr && std::string_view(chosen) == "pipewire";
}

// Before any test runs: PULSE_SERVER names the chosen server, and is unset when that one is not
// there, so that the tests that need it skip.
inline const bool SOUND_SERVER_CHOSEN = [] {
  if (!on_pipewire()) return false;
  if (const char* pipewire = std::getenv("PARLUNE_PIPEWIRE_SERVER")) {
    setenv("PULSE_SERVER", pipewire, 1);
  } else {
    unsetenv("PULSE_SERVER");
  }
  return true;
}();

// Skips the test when no daemon of the test services is reachable.
#define REQUIRE_SOUND_SERVER()                                                          \
  do {                                                                                  \
    if (std::getenv("PULSE_SERVER") == nullptr) GTEST_SKIP() << "no test sound server"; \
  } while (0)

// Starts `command` outside this process tree and returns its id: a shell started for it hands it
// to the init process by ending, and it waits for that before it runs, so that the sound server
// never sees it as a child of ours (a loaded machine may keep the shell alive for a while).
inline pid_t spawn_outside(const std::string& command) {
  return std::stoi(
      run_command("parent=$$; (while kill -0 $parent 2>/dev/null; do sleep 0.01; done; exec " +
                  command + ") >/dev/null 2>&1 & echo $!"));
}

// A name no other test process uses.
inline std::string unique_name(const std::string& stem) {
  static int counter = 0;
  return stem + "_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
}

// A module of the test services' daemon, loaded for the fixture's lifetime.
class LoadedModule {
 public:
  explicit LoadedModule(const std::string& arguments)
      : index_(run_command("pactl load-module " + arguments)) {
    EXPECT_FALSE(index_.empty()) << "could not load " << arguments;
  }
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;
  ~LoadedModule() { unload(); }
  void unload() {
    if (!index_.empty())
      std::system(("pactl unload-module " + index_ + " >/dev/null 2>&1").c_str());
    index_.clear();
  }

 private:
  std::string index_;
};

// The players, recorders and private daemons are children of the test.
using support::Child;

// A sound server of the test's own with null sinks (48 kHz), for what would disturb the shared
// one (stopping it) or what other tests' players would disturb, started by the project's one
// script for private servers. A PulseAudio daemon stays off the session bus, where the shared
// daemon holds the name that marks a running server, and off the display, through which D-Bus
// would start one bus that all private daemons of that display share.
class PrivateDaemon {
 public:
  explicit PrivateDaemon(const std::string& sink = "private")
      : PrivateDaemon(std::vector<std::string>{sink}) {}
  explicit PrivateDaemon(const std::vector<std::string>& sinks)
      : root_(fs::temp_directory_path() / unique_name("parlune-pulse")) {
    fs::create_directories(root_);
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::replace);
    server_ = "unix:" + (root_ / (on_pipewire() ? "pulse/native" : "pulse.sock")).string();
    server_script_.emplace(std::vector<std::string>{
        "env", "-u", "DBUS_SESSION_BUS_ADDRESS", "-u", "DISPLAY", PARLUNE_SOUND_SERVER_SCRIPT,
        on_pipewire() ? "pipewire" : "pulseaudio", root_.string()});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (run_command("PULSE_SERVER=" + server_ + " pactl info 2>/dev/null").empty()) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the private sound server did not start";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    add_sinks(sinks);
  }
  ~PrivateDaemon() {
    server_script_.reset();
    fs::remove_all(root_);
  }
  const std::string& server() const { return server_; }
  // Stops and continues every process of the server.
  void pause() const { signal_all(SIGSTOP); }
  void resume() const { signal_all(SIGCONT); }

 private:
  // The script runs PulseAudio itself, or PipeWire's processes as its children.
  void signal_all(int number) const {
    const std::string pid = std::to_string(server_script_->pid());
    std::system(("pkill -" + std::to_string(number) + " -P " + pid + " 2>/dev/null").c_str());
    kill(server_script_->pid(), number);
  }

  // The server starts without sinks; the first one given is the default.
  void add_sinks(const std::vector<std::string>& sinks) {
    const std::string pactl = "PULSE_SERVER=" + server_ + " pactl ";
    for (const auto& sink : sinks) {
      EXPECT_FALSE(
          run_command(pactl + "load-module module-null-sink sink_name=" + sink + " rate=48000")
              .empty());
    }
    if (sinks.empty()) return;
    // PipeWire's session manager learns of a new sink a moment after the pulse server made it.
    const auto known = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::system((pactl + "set-default-sink " + sinks.front() + " 2>/dev/null").c_str()) !=
           0) {
      if (std::chrono::steady_clock::now() > known) {
        ADD_FAILURE() << "the private sound server did not take its sink as the default";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }

  fs::path root_;
  std::string server_;
  std::optional<Child> server_script_;
};

// Reads raw little-endian samples of type T from a file.
template <typename T>
std::vector<T> read_samples(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<T> samples(bytes.size() / sizeof(T));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(T));
  return samples;
}

}  // namespace parlune::audio::testing
