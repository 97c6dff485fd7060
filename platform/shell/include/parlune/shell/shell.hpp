// The desktop shell as the application sees it: windows by label, command calls from the page,
// events to the page, the typed state registry and the shell's components (single instance,
// system-browser opener, deep-link scheme, updater settings and the end of the process for an
// update; the updater's work itself is in updater.hpp). Backends: GTK/WebKitGTK for the application
// and an in-process headless shell for tests; code outside platform/ sees only this header.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "parlune/context/app_context.hpp"
#include "parlune/shell/updater_settings.hpp"

namespace parlune::shell {

// The answer to one command call: the compact JSON text of the result (ok) or of the error.
struct Answer {
  bool ok = false;
  std::string json;
};

// Settles the page's call. May be called from any thread, exactly once; the shell delivers the
// answer on the event loop, after every event emitted before it.
using Respond = std::function<void(Answer)>;

// One command call from a page. `window` is the label of the web view the message came from,
// taken by the shell from the native side, never from the message itself. `args` is the JSON
// text of the argument object exactly as the page sent it (duplicate keys included).
struct CommandCall {
  std::string name;
  std::string window;
  std::string args;
  Respond respond;
};

// Shared states, one object per type, registered once and never replaced.
class StateRegistry {
 public:
  // Registers `state`; false when a state of this type is registered already.
  template <class T>
  bool manage(std::shared_ptr<T> state) {
    std::lock_guard lock(mutex_);
    return states_.try_emplace(std::type_index(typeid(T)), std::move(state)).second;
  }

  // The registered state of type T, or null.
  template <class T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lock(mutex_);
    auto found = states_.find(std::type_index(typeid(T)));
    return found == states_.end() ? nullptr : std::static_pointer_cast<T>(found->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

// The application handle. Commands, tasks and listeners keep copies of the shared pointer.
// Every member may be called from any thread; window requests are carried out on the event loop.
class App {
 public:
  virtual ~App() = default;

  StateRegistry& state() { return state_; }

  // Events to the pages: to every window, or to the window with the given label only.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
  virtual void emit_to(std::string_view window, std::string_view event,
                       std::string payload_json) = 0;

  // Window requests; each fails when no window has the label.
  virtual bool has_window(std::string_view window) const = 0;
  virtual std::expected<void, std::string> show_window(std::string_view window) = 0;
  virtual std::expected<void, std::string> unminimize_window(std::string_view window) = 0;
  virtual std::expected<void, std::string> focus_window(std::string_view window) = 0;
  virtual void open_devtools(std::string_view window) = 0;

  // System-browser opener: http and https URLs only.
  virtual std::expected<void, std::string> open_url(std::string_view url) = 0;

  // Deep-link component: registers the application's URL scheme for the current user and
  // reports the URLs the process was started with (the arguments whose scheme, in any letter
  // case, is a deep-link scheme, as given: the caller reads them as URLs). The GTK backend gets
  // the URLs opened while it runs as second launches (`Builder::on_second_instance`).
  virtual std::expected<void, std::string> register_url_scheme() = 0;
  virtual std::expected<std::vector<std::string>, std::string> startup_urls() = 0;
  // Native listeners of the shell's own events, such as "deep-link://new-url" (payload: JSON
  // array of URL texts) from a backend that takes opened URLs in that way. The GTK backend sends
  // no such event, so it keeps no listener; the headless shell delivers what a test sends.
  virtual void listen(std::string_view /*event*/, std::function<void(std::string_view payload)>) {}

  // Updater component: the context's updater settings, read at every call; the running version
  // from the context's package information; and the end of the process once an update's
  // installer runs (the shell's clean-up, then exit with `code`).
  virtual UpdaterSettings updater_settings() const = 0;
  virtual context::SemanticVersion package_version() const = 0;
  virtual void exit(int code) = 0;

 private:
  StateRegistry state_;
};

using AppHandle = std::shared_ptr<App>;

// Shows the window "main", restores it when minimized and gives it the focus; nothing when it
// is missing.
inline void focus_main_window(App& app) {
  constexpr std::string_view main = "main";
  if (!app.has_window(main)) return;
  static_cast<void>(app.show_window(main));
  static_cast<void>(app.unminimize_window(main));
  static_cast<void>(app.focus_window(main));
}

// A window's page that went away while the window stays.
struct PageGone {
  std::string window;  // the window's label
  // Why the page's web process ended, a phrase for the log ("it crashed"); the shell then loads
  // the page again. None when a new document of the window took the page's place (a reload).
  std::optional<std::string> web_process_end;
};

// What the application hands the shell before it runs. The components are added in this order:
// single instance (second launches reach `on_second_instance` and end), the system-browser
// opener (links the page opens in a new window go to the system browser), the deep-link
// component (the context's scheme), the updater component (the context's updater settings).
struct Builder {
  std::function<void(const AppHandle&, std::vector<std::string> args, std::string cwd)>
      on_second_instance;
  bool open_links_in_browser = true;
  // Runs once on the event loop before any command is dispatched; an error is fatal.
  std::function<std::expected<void, std::string>(const AppHandle&)> setup;
  // Takes one call of the page; false when the name is unknown, and the shell then rejects the
  // call with "Command {} not found".
  std::function<bool(const AppHandle&, CommandCall)> dispatch;
  // Runs on the event loop once for each page that goes away while its window stays, before the
  // page shown next can call: after its web process ended, or when a new document replaced it.
  // What was meant for the page (answers to its calls, events to its listeners) is dropped.
  std::function<void(const AppHandle&, PageGone)> on_page_gone;
};

// Settles what the backend's libraries read once from the process environment (the GTK
// backend: how the web engine paints). Call it first, before the process starts any thread:
// it may change the environment.
void prepare_process();

// Builds the application from the builder and the context, creates its windows and runs the
// event loop on the calling thread until it ends; an error when building or running fails.
// `args` are the process's command-line arguments after the program name.
std::expected<void, std::string> run(Builder builder, context::AppContext context,
                                     std::vector<std::string> args);

}  // namespace parlune::shell
