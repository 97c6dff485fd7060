// The in-process shell backend for tests: windows are labels, events are recorded, the
// opener and the deep-link component are scripted, and commands are called as a chosen window.
// `shell::run` with this backend runs the setup hook and then an event loop on the calling
// thread; a test reaches the running shell through `HeadlessShell::wait_running`.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parlune/shell/shell.hpp"

namespace parlune::shell::testing {

// One event as emitted: `window` is empty for an event to every window.
struct RecordedEvent {
  std::string window;
  std::string event;
  std::string payload;
};

class HeadlessApp final : public App {
 public:
  explicit HeadlessApp(std::vector<std::string> windows = {"main"});

  void emit(std::string_view event, std::string payload_json) override;
  void emit_to(std::string_view window, std::string_view event, std::string payload_json) override;
  bool has_window(std::string_view window) const override;
  std::expected<void, std::string> show_window(std::string_view window) override;
  std::expected<void, std::string> unminimize_window(std::string_view window) override;
  std::expected<void, std::string> focus_window(std::string_view window) override;
  void open_devtools(std::string_view window) override;
  std::expected<void, std::string> open_url(std::string_view url) override;
  std::expected<void, std::string> register_url_scheme() override;
  std::expected<std::vector<std::string>, std::string> startup_urls() override;
  void listen(std::string_view event, std::function<void(std::string_view)> listener) override;
  UpdaterSettings updater_settings() const override;
  context::SemanticVersion package_version() const override;
  // Records the request; the process goes on.
  void exit(int code) override;

  // Script of the components.
  void set_startup_urls(std::expected<std::vector<std::string>, std::string> urls);
  void set_scheme_registration_error(std::string error);
  // `shell::run` starts with the context's settings without their endpoints, so that no test
  // reaches the configured manifest host unless it scripts one of its own.
  void set_updater_settings(UpdaterSettings settings);
  void set_package_version(context::SemanticVersion version);
  // Every later open_url fails with this text.
  void set_open_url_error(std::string error);
  // Delivers an event to the native listeners registered with `listen`.
  void deliver(std::string_view event, std::string_view payload);

  // What happened so far, in order.
  std::vector<RecordedEvent> events() const;
  std::vector<std::string> window_requests() const;  // "show main", "focus main", ...
  std::vector<std::string> devtools_opened() const;  // window labels
  std::vector<std::string> opened_urls() const;
  int scheme_registrations() const;
  std::vector<int> exit_requests() const;

 private:
  std::expected<void, std::string> window_request(std::string_view verb, std::string_view window);

  mutable std::mutex mutex_;
  std::vector<std::string> windows_;
  std::vector<RecordedEvent> events_;
  std::vector<std::string> window_requests_;
  std::vector<std::string> devtools_;
  std::vector<std::string> opened_urls_;
  std::expected<std::vector<std::string>, std::string> startup_urls_;
  std::optional<std::string> scheme_error_;
  std::optional<std::string> open_url_error_;
  int scheme_registrations_ = 0;
  UpdaterSettings updater_settings_;
  context::SemanticVersion package_version_;
  std::vector<int> exit_requests_;
  std::vector<std::pair<std::string, std::function<void(std::string_view)>>> listeners_;
};

// A shell built from a `Builder`: its event loop runs on whichever thread calls `run_loop`;
// other threads post work to it and call commands as a window.
class HeadlessShell {
 public:
  HeadlessShell(Builder builder, std::shared_ptr<HeadlessApp> app);

  const std::shared_ptr<HeadlessApp>& app() const { return app_; }

  // Runs the setup hook on the calling thread (the loop's thread).
  std::expected<void, std::string> setup();
  // Runs posted work until `quit`; returns at once when `quit` came first.
  void run_loop();
  void quit();
  void post(std::function<void()> work);

  // Calls a command as `window` with the JSON argument text and returns the answer once the
  // loop has delivered it; none when no answer came within `limit`. Not from the loop thread.
  std::optional<Answer> call(std::string_view window, std::string_view name, std::string args,
                             std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Same, but hands back the future without waiting.
  std::future<Answer> call_async(std::string_view window, std::string_view name, std::string args);

  // The shell `shell::run` is running, once its setup hook has returned successfully; none
  // when no run reached that point within `limit`. Each run replaces the previous one.
  static std::shared_ptr<HeadlessShell> wait_running(
      std::chrono::milliseconds limit = std::chrono::seconds(10));
  // The window labels and component script that the next `shell::run` gives its app.
  static void prepare_next_run(std::function<void(HeadlessApp&)> script);

 private:
  // Shared with the responders, which may outlive the shell.
  struct Loop {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> work;
    bool quit = false;
    void post(std::function<void()> work);
  };

  Builder builder_;
  std::shared_ptr<HeadlessApp> app_;
  std::shared_ptr<Loop> loop_ = std::make_shared<Loop>();
};

}  // namespace parlune::shell::testing
