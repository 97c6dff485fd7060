// Parsing and building the page bridge's messages, and the shell's permission rule.
#include "parlune/shell/gtk/page_bridge.hpp"

#include <algorithm>
#include <boost/json.hpp>
#include <cmath>
#include <optional>

#include "parlune/common/unicode.hpp"

namespace parlune::shell::gtk {
namespace {

namespace json = boost::json;

// The error_code overload of the parser reports bad text as a return value instead of throwing.
// Valid JSON of another kind, such as [1], is refused too, so callers can look up members at once.
std::expected<json::object, std::string> parse_object(std::string_view text) {
  boost::system::error_code error;
  json::value value = json::parse(text, error);
  if (error) return std::unexpected(error.message());
  if (!value.is_object()) return std::unexpected(std::string("expected a JSON object"));
  return std::move(value.as_object());
}

// Takes what if_contains returns, so an absent key (null) gives nothing, as a string or a negative
// number does. Boost.JSON parses 7 as a signed integer and uses the unsigned kind only for values
// beyond the signed range, hence both branches.
std::optional<std::uint64_t> unsigned_integer(const json::value* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_uint64()) return value->as_uint64();
  if (value->is_int64() && value->as_int64() >= 0) {
    return static_cast<std::uint64_t>(value->as_int64());
  }
  // The page's numbers are doubles; an integral one is as good as an integer.
  if (value->is_double()) {
    double number = value->as_double();
    // The limit is 2^53 - 1, up to which a double holds every integer exactly. 3.0 gives 3, while
    // 3.5, -1.0 and NaN give nothing. The range is tested before the cast, which would be
    // undefined for a value that does not fit.
    if (number >= 0 && number <= 9007199254740991.0 && std::floor(number) == number) {
      return static_cast<std::uint64_t>(number);
    }
  }
  return std::nullopt;
}

// Null stands both for an absent key and for a value that is no string, so callers need one check.
// The pointer reaches into `object` and must not outlive it.
const json::string* string_member(const json::object& object, std::string_view key) {
  const json::value* value = object.if_contains(key);
  return value != nullptr ? value->if_string() : nullptr;
}

// Compares ASCII ranges itself, so the process locale plays no part: "a/b:c-1" passes, "a b",
// "a.b" and the empty name do not.
bool valid_event_name(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
  });
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view why) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(why);
}

}  // namespace

// `args` has to be a string that holds JSON text of its own. It is handed on unparsed, and
// parse_listen_args or parse_unlisten_args parses it in a second step; args sent as a plain object
// are refused here.
std::expected<PageMessage, std::string> parse_page_message(std::string_view text) {
  auto object = parse_object(text);
  if (!object) return std::unexpected("malformed bridge message: " + object.error());
  auto id = unsigned_integer(object->if_contains("id"));
  const json::string* cmd = string_member(*object, "cmd");
  const json::string* args = string_member(*object, "args");
  // `!id` asks whether a number was found, not whether it is zero, so id 0 is accepted.
  if (!id || cmd == nullptr || args == nullptr) {
    return std::unexpected(std::string("malformed bridge message: expected id, cmd and args"));
  }
  return PageMessage{*id, std::string(*cmd), std::string(*args)};
}

std::expected<PageCommandRoute, std::string> route_page_command(
    const context::PermissionAuthority& authority, std::string_view window, std::string_view cmd) {
  // A command without the shell's prefix goes to the application, and the authority is not asked
  // about it here.
  if (!cmd.starts_with(SHELL_COMMAND_PREFIX)) return PageCommandRoute::Application;
  if (authority.allows(window, cmd)) {
    if (cmd == context::EVENT_LISTEN_COMMAND) return PageCommandRoute::EventListen;
    if (cmd == context::EVENT_UNLISTEN_COMMAND) return PageCommandRoute::EventUnlisten;
  }
  // Reached by a shell command the window may not use and also by an allowed one that is neither
  // listen nor unlisten, so a new shell command needs its own case above.
  return std::unexpected(std::string(cmd) + " not allowed for window \"" + std::string(window) +
                         "\"");
}

// The members are checked in the order event, target, handler, and the first that fails is the one
// the error names.
std::expected<ListenRequest, std::string> parse_listen_args(std::string_view args) {
  constexpr std::string_view command = "listen";
  auto object = parse_object(args);
  if (!object) return std::unexpected(invalid_args("args", command, object.error()));
  const json::string* event = string_member(*object, "event");
  if (event == nullptr || !valid_event_name(*event)) {
    return std::unexpected(invalid_args("event", command, "expected an event name"));
  }
  const json::value* target = object->if_contains("target");
  const json::object* target_object = target != nullptr ? target->if_object() : nullptr;
  const json::string* kind =
      target_object != nullptr ? string_member(*target_object, "kind") : nullptr;
  // A missing target, a target that is no object and a kind that is no string have all become null
  // by now, so they share this refusal with a kind other than "Any".
  if (kind == nullptr || *kind != "Any") {
    return std::unexpected(invalid_args("target", command, "expected {\"kind\": \"Any\"}"));
  }
  auto handler = unsigned_integer(object->if_contains("handler"));
  if (!handler) return std::unexpected(invalid_args("handler", command, "expected a callback id"));
  return ListenRequest{std::string(*event), *handler};
}

std::expected<UnlistenRequest, std::string> parse_unlisten_args(std::string_view args) {
  constexpr std::string_view command = "unlisten";
  auto object = parse_object(args);
  if (!object) return std::unexpected(invalid_args("args", command, object.error()));
  const json::string* event = string_member(*object, "event");
  if (event == nullptr || !valid_event_name(*event)) {
    return std::unexpected(invalid_args("event", command, "expected an event name"));
  }
  auto listener = unsigned_integer(object->if_contains("eventId"));
  if (!listener) return std::unexpected(invalid_args("eventId", command, "expected a listener id"));
  return UnlistenRequest{std::string(*event), *listener};
}

// The counter only goes up; neither unlisten nor clear sets it back. A late unlisten that carries
// an old id therefore cannot remove a newer listener.
std::uint64_t EventListeners::listen(std::string event) {
  std::uint64_t id = next_id_++;
  listeners_.push_back({id, std::move(event)});
  return id;
}

// Both the id and the event must match; a pair that is not registered changes nothing.
void EventListeners::unlisten(std::string_view event, std::uint64_t listener) {
  std::erase_if(listeners_, [&](const Listener& entry) {
    return entry.id == listener && entry.event == event;
  });
}

// Returns a copy of the ids in the order of registration, so a caller can add or remove listeners
// while walking it.
std::vector<std::uint64_t> EventListeners::listeners_of(std::string_view event) const {
  std::vector<std::uint64_t> ids;
  for (const Listener& entry : listeners_) {
    if (entry.event == event) ids.push_back(entry.id);
  }
  return ids;
}

void EventListeners::clear() { listeners_.clear(); }

std::string js_string_literal(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (std::size_t at = 0; at < text.size();) {
    // Bytes that do not decode become U+FFFD, which keeps the literal valid. The loop advances by
    // c.length in every case, so it relies on that being at least one for invalid input too.
    text::DecodedChar c = text::decode_utf8_at(text, at);
    if (!c.valid) {
      out += "\\uFFFD";
    } else if (c.scalar == U'"') {
      out += "\\\"";
    } else if (c.scalar == U'\\') {
      // "<" is escaped so that "</script>" in the text cannot end an inline script, and U+2028 and
      // U+2029 because older JavaScript takes them as line ends inside a literal.
      out += "\\\\";
    } else if (c.scalar == U'<' || c.scalar < 0x20 || c.scalar == 0x7F || c.scalar == 0x2028 ||
               c.scalar == 0x2029) {
      out += "\\u";
      // Writes four hex digits from the highest down: "<" is 0x3C, so the shifts 12, 8, 4, 0 give
      // 0, 0, 3, C. Four are enough, as every scalar in this branch is below 0x10000.
      for (int shift = 12; shift >= 0; shift -= 4) out.push_back(HEX[(c.scalar >> shift) & 0xF]);
    } else {
      out.append(text.substr(at, c.length));
    }
    at += c.length;
  }
  out.push_back('"');
  return out;
}

std::string json_string(std::string_view text) {
  return json::serialize(json::value(json::string_view(text.data(), text.size())));
}

// The payload is spliced in as it is, so answer.json must already be JSON. An empty one is written
// as null, since nothing after the colon would not parse: id 7 with ok and no json gives
// {"kind":"reply","id":7,"ok":true,"payload":null}.
std::string reply_message(std::uint64_t id, const Answer& answer) {
  return R"({"kind":"reply","id":)" + std::to_string(id) + R"(,"ok":)" +
         (answer.ok ? "true" : "false") + R"(,"payload":)" +
         (answer.json.empty() ? std::string("null") : answer.json) + "}";
}

// Only the event name is quoted here; payload_json must be JSON already. The id is the listener's,
// as EventListeners::listen returned it, so an event with several listeners takes one message for
// each.
std::string event_message(std::string_view event, std::uint64_t listener,
                          std::string_view payload_json) {
  return R"({"kind":"event","event":)" + json_string(event) + R"(,"id":)" +
         std::to_string(listener) + R"(,"payload":)" +
         (payload_json.empty() ? std::string("null") : std::string(payload_json)) + "}";
}

// The message is JSON text and is quoted once more as a JavaScript literal, so the page's function
// receives a single string that it still has to parse.
std::string receive_statement(std::string_view message) {
  return std::string(RECEIVE_FUNCTION) + "(" + js_string_literal(message) + ");\n";
}

}  // namespace parlune::shell::gtk
