// Child processes the desktop tests start and watch from the outside, and the small waits they
// use: every wait polls a condition up to a limit, none sleeps as a check.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace parlune::desktop {

// The whole of a text file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// A child process with its own environment; its output (both streams) goes to a file, its
// standard input comes from `input` when one is named. Killed when dropped while running.
class Process {
 public:
  Process(std::vector<std::string> argv, const std::vector<std::string>& env,
          const std::filesystem::path& output, const std::filesystem::path& input = {});
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  bool running();
  // The wait status once the process ended within `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit);
  void terminate();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

bool exited_with(const std::optional<int>& status, int code);

// Polls `predicate` until it holds or `limit` passes; whether it held.
template <class Predicate>
bool eventually(std::chrono::milliseconds limit, Predicate predicate) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace parlune::desktop
