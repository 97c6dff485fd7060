// The native end of the page bridge: the messages the page posts, the shell's own page commands
// and who may call them, the listeners behind them, and the scripts that carry replies and
// events back. Plain values and text, no GTK, so the rules can be checked on their own.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "parlune/context/app_context.hpp"
#include "parlune/shell/shell.hpp"

namespace parlune::shell::gtk {

// Name of the script message handler the page posts to.
inline constexpr std::string_view SCRIPT_MESSAGE_HANDLER = "parlune";
// The page-side function every reply and event goes through, one call per message.
inline constexpr std::string_view RECEIVE_FUNCTION = "window.__PARLUNE_BRIDGE_RECEIVE__";
// Commands with this prefix belong to the shell and its components, not to the application.
inline constexpr std::string_view SHELL_COMMAND_PREFIX = "plugin:";

// One command call as the page posts it: {"id": n, "cmd": name, "args": "<JSON text>"}.
struct PageMessage {
  std::uint64_t id = 0;
  std::string cmd;
  std::string args;
};

std::expected<PageMessage, std::string> parse_page_message(std::string_view text);

enum class PageCommandRoute { Application, EventListen, EventUnlisten };

// Where a call goes: every name without the shell prefix to the application's dispatcher; a
// shell command only when the authority grants it to the window and the shell implements it.
// The error is the refusal text the page receives.
std::expected<PageCommandRoute, std::string> route_page_command(
    const context::PermissionAuthority& authority, std::string_view window, std::string_view cmd);

struct ListenRequest {
  std::string event;
  std::uint64_t handler = 0;  // the page's callback id
};
struct UnlistenRequest {
  std::string event;
  std::uint64_t listener = 0;
};

// {"event": name, "target": {"kind": "Any"}, "handler": callback id}
std::expected<ListenRequest, std::string> parse_listen_args(std::string_view args);
// {"event": name, "eventId": listener id}
std::expected<UnlistenRequest, std::string> parse_unlisten_args(std::string_view args);

// The event listeners of one page, in the order they were added. Listener ids count up from 1
// and are never reused within one set.
class EventListeners {
 public:
  std::uint64_t listen(std::string event);
  void unlisten(std::string_view event, std::uint64_t listener);
  std::vector<std::uint64_t> listeners_of(std::string_view event) const;
  void clear();

 private:
  struct Listener {
    std::uint64_t id;
    std::string event;
  };
  std::uint64_t next_id_ = 1;
  std::vector<Listener> listeners_;
};

// A JavaScript string literal of `text`, safe to embed in any script: quotes, backslash, "<",
// control characters and U+2028/U+2029 escaped; bytes that are not UTF-8 become U+FFFD.
std::string js_string_literal(std::string_view text);

// The compact JSON text of a string value.
std::string json_string(std::string_view text);

// {"kind":"reply","id":n,"ok":bool,"payload":<answer JSON, null when empty>}
std::string reply_message(std::uint64_t id, const Answer& answer);
// {"kind":"event","event":name,"id":listener,"payload":<payload JSON>}
std::string event_message(std::string_view event, std::uint64_t listener,
                          std::string_view payload_json);
// The script statement that hands one message to the page.
std::string receive_statement(std::string_view message);

}  // namespace parlune::shell::gtk
