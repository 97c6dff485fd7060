// The headless shell backend: recording app, driven event loop and `shell::run` for tests.
#include "parlune/shell/testing/headless_shell.hpp"

#include <algorithm>
#include <boost/json.hpp>
#include <utility>

namespace parlune::shell::testing {
namespace {

// Implements the shell interface in memory: an app that records what is asked of it, and a queue
// that stands in for the event loop. `run` builds the app from the context, applies a prepared
// script, runs the setup hook, publishes the shell in a process-wide registry and then drains the
// queue until `quit`. Tests pick the shell up from that registry on another thread. A command and
// its answer each travel through the queue, so both are handled on the loop's thread. One mutex
// guards the app's records, another the queue and a third the registry.
std::string quoted(std::string_view text) {
  return boost::json::serialize(boost::json::string(text));
}

// Links the thread inside `run` with the test's threads; `mutex` guards both fields. `running` is
// set only between a successful setup and the end of the loop, and `script` waits for the next
// run, which uses it up.
struct RunRegistry {
  std::mutex mutex;
  std::condition_variable changed;
  std::shared_ptr<HeadlessShell> running;
  std::function<void(HeadlessApp&)> script;
};

// The function-local static is built on first use, and the language makes that initialisation
// thread-safe, so either side may come first.
RunRegistry& registry() {
  static RunRegistry instance;
  return instance;
}

}  // namespace

// Starts with an empty list of start-up URLs, not an error. A product version that does not parse
// falls back to a default-constructed one; `run` later overwrites both values from its arguments
// and context.
HeadlessApp::HeadlessApp(std::vector<std::string> windows)
    : windows_(std::move(windows)),
      startup_urls_(std::vector<std::string>{}),
      package_version_(context::parse_semantic_version(context::PRODUCT_VERSION)
                           .value_or(context::SemanticVersion{})) {}

// Only records the event. Native listeners are not called from here; they hear just what `deliver`
// is given.
void HeadlessApp::emit(std::string_view event, std::string payload_json) {
  std::lock_guard lock(mutex_);
  events_.push_back({"", std::string(event), std::move(payload_json)});
}

void HeadlessApp::emit_to(std::string_view window, std::string_view event,
                          std::string payload_json) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(window), std::string(event), std::move(payload_json)});
}

bool HeadlessApp::has_window(std::string_view window) const {
  std::lock_guard lock(mutex_);
  return std::find(windows_.begin(), windows_.end(), window) != windows_.end();
}

// Shared by the three window requests. A request for an unknown label fails and leaves no record,
// so the recorded list holds successful requests only.
std::expected<void, std::string> HeadlessApp::window_request(std::string_view verb,
                                                             std::string_view window) {
  std::lock_guard lock(mutex_);
  if (std::find(windows_.begin(), windows_.end(), window) == windows_.end())
    return std::unexpected("no window labelled " + std::string(window));
  window_requests_.push_back(std::string(verb) + " " + std::string(window));
  return {};
}

std::expected<void, std::string> HeadlessApp::show_window(std::string_view window) {
  return window_request("show", window);
}
std::expected<void, std::string> HeadlessApp::unminimize_window(std::string_view window) {
  return window_request("unminimize", window);
}
std::expected<void, std::string> HeadlessApp::focus_window(std::string_view window) {
  return window_request("focus", window);
}

// There is no result to report a missing window with, so the label is recorded without a lookup.
void HeadlessApp::open_devtools(std::string_view window) {
  std::lock_guard lock(mutex_);
  devtools_.emplace_back(window);
}

// The scheme check comes before the scripted error: "mailto:x" gets the fixed text even when a
// test has set an error of its own. URLs that fail either way are not recorded.
std::expected<void, std::string> HeadlessApp::open_url(std::string_view url) {
  if (!url.starts_with("http://") && !url.starts_with("https://"))
    return std::unexpected(std::string("only http and https URLs may be opened"));
  std::lock_guard lock(mutex_);
  if (open_url_error_) return std::unexpected(*open_url_error_);
  opened_urls_.emplace_back(url);
  return {};
}

std::expected<void, std::string> HeadlessApp::register_url_scheme() {
  std::lock_guard lock(mutex_);
  // Counted before the scripted error is looked at, so failed attempts are included.
  ++scheme_registrations_;
  if (scheme_error_) return std::unexpected(*scheme_error_);
  return {};
}

std::expected<std::vector<std::string>, std::string> HeadlessApp::startup_urls() {
  std::lock_guard lock(mutex_);
  return startup_urls_;
}

void HeadlessApp::listen(std::string_view event, std::function<void(std::string_view)> listener) {
  std::lock_guard lock(mutex_);
  listeners_.emplace_back(std::string(event), std::move(listener));
}

UpdaterSettings HeadlessApp::updater_settings() const {
  std::lock_guard lock(mutex_);
  return updater_settings_;
}

context::SemanticVersion HeadlessApp::package_version() const {
  std::lock_guard lock(mutex_);
  return package_version_;
}

void HeadlessApp::exit(int code) {
  std::lock_guard lock(mutex_);
  exit_requests_.push_back(code);
}

void HeadlessApp::set_updater_settings(UpdaterSettings settings) {
  std::lock_guard lock(mutex_);
  updater_settings_ = std::move(settings);
}

void HeadlessApp::set_package_version(context::SemanticVersion version) {
  std::lock_guard lock(mutex_);
  package_version_ = std::move(version);
}

void HeadlessApp::set_startup_urls(std::expected<std::vector<std::string>, std::string> urls) {
  std::lock_guard lock(mutex_);
  startup_urls_ = std::move(urls);
}

void HeadlessApp::set_scheme_registration_error(std::string error) {
  std::lock_guard lock(mutex_);
  scheme_error_ = std::move(error);
}

void HeadlessApp::set_open_url_error(std::string error) {
  std::lock_guard lock(mutex_);
  open_url_error_ = std::move(error);
}

// Calls the matching listeners on the calling thread, in the order they were registered; without a
// match nothing happens.
void HeadlessApp::deliver(std::string_view event, std::string_view payload) {
  std::vector<std::function<void(std::string_view)>> targets;
  {
    // Listeners are copied under the lock and called after it is released. The mutex is not
    // recursive, so a listener that emits or opens a URL would otherwise deadlock.
    std::lock_guard lock(mutex_);
    for (const auto& [name, listener] : listeners_)
      if (name == event) targets.push_back(listener);
  }
  for (const auto& listener : targets) listener(payload);
}

// This and the getters below return copies taken under the lock, so a test can inspect them while
// the loop's thread goes on recording.
std::vector<RecordedEvent> HeadlessApp::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}
std::vector<std::string> HeadlessApp::window_requests() const {
  std::lock_guard lock(mutex_);
  return window_requests_;
}
std::vector<std::string> HeadlessApp::devtools_opened() const {
  std::lock_guard lock(mutex_);
  return devtools_;
}
std::vector<std::string> HeadlessApp::opened_urls() const {
  std::lock_guard lock(mutex_);
  return opened_urls_;
}
int HeadlessApp::scheme_registrations() const {
  std::lock_guard lock(mutex_);
  return scheme_registrations_;
}
std::vector<int> HeadlessApp::exit_requests() const {
  std::lock_guard lock(mutex_);
  return exit_requests_;
}

// Of the builder's hooks, this shell calls only `setup` and `dispatch`.
HeadlessShell::HeadlessShell(Builder builder, std::shared_ptr<HeadlessApp> app)
    : builder_(std::move(builder)), app_(std::move(app)) {}

// A missing hook counts as success. The hook may already post work: it stays queued until
// `run_loop` starts.
std::expected<void, std::string> HeadlessShell::setup() {
  if (!builder_.setup) return {};
  AppHandle handle = app_;
  return builder_.setup(handle);
}

void HeadlessShell::Loop::post(std::function<void()> next) {
  std::lock_guard lock(mutex);
  work.push_back(std::move(next));
  wake.notify_all();
}

void HeadlessShell::run_loop() {
  auto& loop = *loop_;
  for (;;) {
    std::function<void()> next;
    {
      std::unique_lock lock(loop.mutex);
      // The predicate is checked before sleeping, so work or a quit that was posted earlier is not
      // missed.
      loop.wake.wait(lock, [&] { return loop.quit || !loop.work.empty(); });
      // Quit wins over queued work: whatever is still in the queue at that point does not run.
      if (loop.quit) return;
      next = std::move(loop.work.front());
      loop.work.pop_front();
    }
    // Runs with the mutex released, because the work itself may post more work or call `quit`, and
    // both take that mutex.
    next();
  }
}

void HeadlessShell::quit() {
  std::lock_guard lock(loop_->mutex);
  loop_->quit = true;
  loop_->wake.notify_all();
}

void HeadlessShell::post(std::function<void()> work) { loop_->post(std::move(work)); }

std::future<Answer> HeadlessShell::call_async(std::string_view window, std::string_view name,
                                              std::string args) {
  // The promise and the flag are shared because `std::function` needs copyable captures and the
  // responder may be copied by the command.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto answered = std::make_shared<std::once_flag>();
  auto future = promise->get_future();
  // Answers travel back through the loop, after the events emitted before them.
  Respond respond = [loop = loop_, promise, answered](Answer answer) {
    loop->post([promise, answered, answer = std::move(answer)]() mutable {
      // A second `set_value` on a promise throws, so the flag lets the first answer through and
      // drops later ones.
      std::call_once(*answered, [&] { promise->set_value(std::move(answer)); });
    });
  };
  // Unlike the responder, this work uses the shell through `this`, so the shell must still exist
  // when the loop reaches it.
  post([this, window = std::string(window), name = std::string(name), args = std::move(args),
        respond = std::move(respond)]() mutable {
    AppHandle handle = app_;
    bool taken = builder_.dispatch &&
                 builder_.dispatch(handle, CommandCall{name, window, std::move(args), respond});
    // A missing dispatch hook is treated like an unknown name. The message is sent as a JSON
    // string, quotes included, since `Answer::json` holds JSON text.
    if (!taken) respond(Answer{false, quoted("Command " + name + " not found")});
  });
  return future;
}

// Waiting on the loop's own thread would block the very queue that has to deliver the answer.
// After a timeout the command is not cancelled; its later answer goes to a future nobody reads.
std::optional<Answer> HeadlessShell::call(std::string_view window, std::string_view name,
                                          std::string args, std::chrono::milliseconds limit) {
  auto future = call_async(window, name, std::move(args));
  if (future.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return future.get();
}

// Returns at once when a shell is already running. The shared pointer keeps the shell alive even
// after its run has ended.
std::shared_ptr<HeadlessShell> HeadlessShell::wait_running(std::chrono::milliseconds limit) {
  auto& runs = registry();
  std::unique_lock lock(runs.mutex);
  runs.changed.wait_for(lock, limit, [&] { return runs.running != nullptr; });
  return runs.running;
}

// Replaces a script that no run has used yet.
void HeadlessShell::prepare_next_run(std::function<void(HeadlessApp&)> script) {
  auto& runs = registry();
  std::lock_guard lock(runs.mutex);
  runs.script = std::move(script);
}

}  // namespace parlune::shell::testing

// The shell's entry points, run by the headless shell.
namespace parlune::shell {

using testing::HeadlessApp;
using testing::HeadlessShell;
using testing::registry;

// Nothing in the headless shell reads the environment.
void prepare_process() {}

std::expected<void, std::string> run(Builder builder, context::AppContext context,
                                     std::vector<std::string> args) {
  std::vector<std::string> labels;
  for (const auto& window : context.windows) labels.push_back(window.label);
  auto app = std::make_shared<HeadlessApp>(std::move(labels));

  // Like the real deep-link component: the start-up URLs are the arguments in its schemes.
  std::vector<std::string> urls;
  // The colon is part of the match: with the scheme "ab", "ab:x" counts and "abc:x" does not.
  for (const auto& arg : args)
    for (const auto& scheme : context.deep_link_schemes)
      if (arg.starts_with(scheme + ":")) urls.push_back(arg);
  app->set_startup_urls(std::move(urls));
  app->set_package_version(context.package.version);
  app->set_updater_settings(UpdaterSettings{.endpoints = {},
                                            .pubkey = context.updater.pubkey,
                                            .install_mode = context.updater.windows_install_mode,
                                            .trusted_ca_pem = std::nullopt});

  auto& runs = registry();
  {
    std::lock_guard lock(runs.mutex);
    // Runs after the context's values are set, so the script can override them, and is emptied
    // first, so it serves one run only. The registry's mutex is held meanwhile: the script must
    // not call `prepare_next_run` or `wait_running`.
    if (runs.script) std::exchange(runs.script, nullptr)(*app);
  }
  auto shell = std::make_shared<HeadlessShell>(std::move(builder), app);
  // A failed setup returns before the shell is published, so `wait_running` does not hand it out.
  if (auto ready = shell->setup(); !ready) return std::unexpected(ready.error());
  {
    std::lock_guard lock(runs.mutex);
    runs.running = shell;
  }
  runs.changed.notify_all();
  shell->run_loop();
  {
    std::lock_guard lock(runs.mutex);
    // Clears the entry only if it is still this run's shell, so that a run that has since replaced
    // it stays published.
    if (runs.running == shell) runs.running = nullptr;
  }
  return {};
}

}  // namespace parlune::shell
