// Takes in OAuth callback deep links and hands each to the account subsystem.
#include "parlune/main/deep_links.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <boost/url/parse.hpp>

#include "parlune/common/async/runtime.hpp"
#include "parlune/config/url.hpp"

namespace parlune::main {

// Routes OAuth callback URLs from startup, open-URL events and a second instance to
// auth::complete_oauth_callback. A link accepted before the AuthManager is registered waits in
// PENDING_DEEP_LINKS, a mutex-guarded queue that drops its oldest entry when full, until
// drain_pending_deep_links empties it. All routes end in dispatch_oauth_callback, which spawns the
// completion and does not wait for it.
void PendingDeepLinks::push(std::string url) {
  std::lock_guard lock(mutex_);
  if (urls_.size() >= MAX_PENDING_DEEP_LINKS) urls_.pop_front();
  urls_.push_back(std::move(url));
}

std::vector<std::string> PendingDeepLinks::take() {
  std::deque<std::string> taken;
  {
    std::lock_guard lock(mutex_);
    // Swapping empties the queue in one step, so no link is handed out twice, and the strings are
    // moved out after the lock is released.
    taken.swap(urls_);
  }
  return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
}

bool is_callback_url(std::string_view url) { return url.starts_with(OAUTH_CALLBACK_PREFIX); }

// The prefix is tested on the text the parser holds, and that same text is returned, so what was
// checked is what gets dispatched. A URL that does not parse gives nullopt.
std::optional<std::string> startup_callback_url(std::string_view url) {
  auto parsed = config::parse_absolute_url(url);
  if (!parsed) return std::nullopt;
  std::string written(parsed->buffer());
  if (!is_callback_url(written)) return std::nullopt;
  return written;
}

void accept_deep_link(const shell::AppHandle& app, std::string url) {
  // Both checks come before the choice of route, so an overlong or foreign URL cannot push a
  // waiting link out of the queue.
  if (url.size() > MAX_DEEP_LINK_BYTES || !is_callback_url(url)) return;
  if (auto manager = app->state().try_get<auth::AuthManager>()) {
    dispatch_oauth_callback(app, std::move(manager), std::move(url));
    return;
  }
  PENDING_DEEP_LINKS.push(std::move(url));
}

void dispatch_oauth_callback(const shell::AppHandle& app,
                             std::shared_ptr<auth::AuthManager> manager, std::string url) {
  // Startup URLs and open-URL events get here without passing accept_deep_link, so the length
  // limit has to be applied here too.
  if (url.size() > MAX_DEEP_LINK_BYTES) return;
  async::spawn(auth::complete_oauth_callback(app, std::move(manager), std::move(url)));
}

void dispatch_startup_deep_links(const shell::AppHandle& app,
                                 const std::shared_ptr<auth::AuthManager>& manager) {
  if (auto urls = app->startup_urls()) {
    for (const std::string& url : *urls) {
      if (auto written = startup_callback_url(url))
        dispatch_oauth_callback(app, manager, std::move(*written));
    }
  }
  // The listener holds the app weakly, so registering it does not keep the app alive, and an event
  // that arrives after the app is gone does nothing. The manager is held strongly.
  app->listen(DEEP_LINK_EVENT,
              [app = std::weak_ptr<shell::App>(app), manager](std::string_view payload) {
                if (auto handle = app.lock()) on_open_url(handle, manager, payload);
              });
}

void drain_pending_deep_links(const shell::AppHandle& app,
                              const std::shared_ptr<auth::AuthManager>& manager) {
  for (std::string& url : PENDING_DEEP_LINKS.take()) {
    dispatch_oauth_callback(app, manager, std::move(url));
  }
}

// Checks the whole payload before dispatching anything: an array with a valid callback URL
// followed by the number 5 starts no sign-in at all. Valid URLs without the callback prefix are
// merely skipped in the second pass.
void on_open_url(const shell::AppHandle& app, const std::shared_ptr<auth::AuthManager>& manager,
                 std::string_view payload) {
  boost::system::error_code error;
  boost::json::value urls = boost::json::parse(payload, error);
  if (error || !urls.is_array()) return;
  // Not an array of URLs: the whole event is ignored.
  for (const boost::json::value& url : urls.as_array()) {
    if (!url.is_string() || !boost::urls::parse_absolute_uri(url.as_string())) return;
  }
  for (const boost::json::value& url : urls.as_array()) {
    std::string_view text = url.as_string();
    if (is_callback_url(text)) dispatch_oauth_callback(app, manager, std::string(text));
  }
}

// Only the first callback URL among the arguments is used. Finding one ends the call without
// focusing the window, even if accept_deep_link then drops it for its length; a launch without one
// brings the main window forward.
void on_second_instance(const shell::AppHandle& app, std::vector<std::string> args,
                        std::string /*cwd*/) {
  for (std::string& arg : args) {
    if (is_callback_url(arg)) {
      accept_deep_link(app, std::move(arg));
      return;
    }
  }
  focus_main_window(app);
}

void focus_main_window(const shell::AppHandle& app) { shell::focus_main_window(*app); }

}  // namespace parlune::main
