// A whole start of the application on the headless shell, with its own data folder: the run
// happens on a thread of its own (the event loop), the test calls commands as any window.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "parlune/main/start_up.hpp"
#include "parlune/shell/testing/headless_shell.hpp"

namespace parlune::main::testing {

namespace fs = std::filesystem;

inline const context::AssetTable EMPTY_ASSETS{};

// A fresh XDG data folder and no endpoint variables for the test's lifetime.
class DataFolder {
 public:
  DataFolder() {
    static int counter = 0;
    root_ = fs::temp_directory_path() /
            ("parlune-main-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(root_);
    fs::create_directories(root_);
    setenv("XDG_DATA_HOME", root_.c_str(), 1);
    unsetenv("VELMORA_AUTHORIZE_URL");
    unsetenv("VELMORA_API_BASE_URL");
  }
  ~DataFolder() {
    unsetenv("XDG_DATA_HOME");
    unsetenv("VELMORA_AUTHORIZE_URL");
    unsetenv("VELMORA_API_BASE_URL");
    fs::remove_all(root_);
  }
  const fs::path& root() const { return root_; }
  fs::path log_path() const {
    return root_ / "com.velmora.parlune" / "logs" / "velmora-parlune.log";
  }

  // The log's lines without their time stamps ("INFO Native ...").
  std::vector<std::string> log_lines() const {
    std::ifstream file(log_path());
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
      auto end = line.find("] ");
      lines.push_back(end == std::string::npos ? line : line.substr(end + 2));
    }
    return lines;
  }
  std::string log_text() const {
    std::ifstream file(log_path());
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

 private:
  fs::path root_;
};

class AppRun {
 public:
  explicit AppRun(std::vector<std::string> args = {},
                  std::function<void(shell::testing::HeadlessApp&)> script = nullptr) {
    shell::testing::HeadlessShell::prepare_next_run(std::move(script));
    thread_ = std::thread([this, args = std::move(args)]() mutable {
      result_ = run_application(EMPTY_ASSETS, std::move(args));
      done_ = true;
    });
    while (!done_ && !shell_)
      shell_ = shell::testing::HeadlessShell::wait_running(std::chrono::milliseconds(20));
  }
  ~AppRun() { finish(); }

  // The running shell, or null when the start failed.
  const std::shared_ptr<shell::testing::HeadlessShell>& shell() const { return shell_; }
  const std::shared_ptr<shell::testing::HeadlessApp>& app() const { return shell_->app(); }

  shell::Answer call(std::string_view window, std::string_view name, std::string args = "{}") {
    auto answer = shell_->call(window, name, std::move(args));
    EXPECT_TRUE(answer) << name << " was not answered";
    return answer.value_or(shell::Answer{false, "<no answer>"});
  }

  // Ends the event loop and returns what the run returned.
  std::expected<void, std::string> finish() {
    if (thread_.joinable()) {
      if (shell_) shell_->quit();
      thread_.join();
    }
    return result_;
  }

 private:
  std::thread thread_;
  std::atomic<bool> done_{false};
  std::shared_ptr<shell::testing::HeadlessShell> shell_;
  std::expected<void, std::string> result_;
};

}  // namespace parlune::main::testing
