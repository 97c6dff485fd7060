// Deep-link intake: OAuth callback URLs from the first launch's command line, from second
// launches and from the deep-link component, held back until the account manager is registered
// and then handed to the account subsystem, one task each. A second launch without a callback
// URL brings the main window forward instead. Nothing here reports an error.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parlune/auth/auth_manager.hpp"
#include "parlune/context/product.hpp"
#include "parlune/shell/shell.hpp"

namespace parlune::main {

// A callback URL begins with exactly these bytes; anything may follow.
inline constexpr std::string_view OAUTH_CALLBACK_PREFIX = context::OAUTH_CALLBACK_URL;
inline constexpr std::size_t MAX_DEEP_LINK_BYTES = 8192;
inline constexpr std::size_t MAX_PENDING_DEEP_LINKS = 4;
// The deep-link component's event for URLs opened while the application runs.
inline constexpr std::string_view DEEP_LINK_EVENT = "deep-link://new-url";

// Callback URLs accepted before the account manager was registered, oldest first, the newest
// MAX_PENDING_DEEP_LINKS only. The mutex is held only to append or to move the list out.
class PendingDeepLinks {
 public:
  void push(std::string url);
  std::vector<std::string> take();

 private:
  std::mutex mutex_;
  std::deque<std::string> urls_;
};

inline PendingDeepLinks PENDING_DEEP_LINKS;

// At least as long as the prefix and beginning with it (byte comparison, case-sensitive).
bool is_callback_url(std::string_view url);

// A URL the process was started with, read and written again by the URL parser (scheme in
// lower case, dot segments resolved, what the parser escapes escaped), when that text is a
// callback URL.
std::optional<std::string> startup_callback_url(std::string_view url);

// A URL from a second launch: dispatched when the account manager (state `auth::AuthManager`)
// is registered, else queued.
void accept_deep_link(const shell::AppHandle& app, std::string url);

// Starts `complete_oauth_callback` on the runtime and forgets it; URLs over MAX_DEEP_LINK_BYTES
// are dropped.
void dispatch_oauth_callback(const shell::AppHandle& app,
                             std::shared_ptr<auth::AuthManager> manager, std::string url);

// The setup hook's intake: the URLs the process was started with, then `on_open_url`
// subscribed to DEEP_LINK_EVENT.
void dispatch_startup_deep_links(const shell::AppHandle& app,
                                 const std::shared_ptr<auth::AuthManager>& manager);

// Hands on the queued URLs in arrival order and leaves the queue empty.
void drain_pending_deep_links(const shell::AppHandle& app,
                              const std::shared_ptr<auth::AuthManager>& manager);

// Handler of DEEP_LINK_EVENT: `payload` is a JSON array of URL texts; anything else is ignored.
void on_open_url(const shell::AppHandle& app, const std::shared_ptr<auth::AuthManager>& manager,
                 std::string_view payload);

// The single-instance callback: the first callback URL among the arguments goes to
// `accept_deep_link`; without one the main window is brought forward. `cwd` is not used.
void on_second_instance(const shell::AppHandle& app, std::vector<std::string> args,
                        std::string cwd);

// Show, un-minimize and focus the window "main", in this order, each failure ignored; nothing
// when there is no such window. Any thread.
void focus_main_window(const shell::AppHandle& app);

}  // namespace parlune::main
