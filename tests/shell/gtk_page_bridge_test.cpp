// The page bridge's native rules: the allow-list of shell commands, message parsing, listener
// bookkeeping, and the escaping of what is embedded in scripts (checked by a real JS engine).
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <boost/json.hpp>
#include <cctype>

#include "parlune/context/app_context.hpp"
#include "parlune/shell/page_bridge.hpp"

namespace parlune::shell {
namespace {

// Checks the page bridge from a page's incoming message to the script that carries an answer back.
// Commands are routed by window and name, messages and listener arguments are parsed from JSON,
// and listener ids are tracked by event. For the way back, string literals and statements are run
// in a JavaScriptCore context, and the result is compared with the text that went in. The routing
// cases share one permission authority; the other tests build their own inputs.
const context::AssetTable EMPTY_TABLE{};

// The context is built on the first call and kept in a static, so the returned reference stays
// valid after the call.
const context::PermissionAuthority& real_authority() {
  static const context::AppContext app = *context::build_app_context(EMPTY_TABLE);
  return app.permissions;
}

struct RouteCase {
  const char* window;
  const char* cmd;
  std::optional<PageCommandRoute> route;  // none: refused
};

// Window names and the plugin prefix are matched with case: "Main" is refused the listen command
// that "main" gets, and "Plugin:event|listen" counts as an application command.
TEST(PageCommandRouting, GrantsMainOnlyEventListenAndUnlisten) {
  const RouteCase cases[] = {
      {"main", "plugin:event|listen", PageCommandRoute::EventListen},
      {"main", "plugin:event|unlisten", PageCommandRoute::EventUnlisten},
      {"main", "plugin:event|emit", std::nullopt},
      {"main", "plugin:opener|open_url", std::nullopt},
      {"main", "plugin:window|close", std::nullopt},
      {"main", "plugin:updater|check", std::nullopt},
      {"main", "plugin:", std::nullopt},
      {"settings", "plugin:event|listen", std::nullopt},
      {"Main", "plugin:event|listen", std::nullopt},
      {"", "plugin:event|unlisten", std::nullopt},
      // Application commands are the dispatcher's, whatever the window: each checks it itself.
      {"main", "auth_me", PageCommandRoute::Application},
      {"settings", "openai_key_status", PageCommandRoute::Application},
      {"main", "Plugin:event|listen", PageCommandRoute::Application},
  };
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(std::string(c.window) + " " + c.cmd);
    auto route = route_page_command(real_authority(), c.window, c.cmd);
    if (c.route) {
      ASSERT_TRUE(route.has_value()) << route.error();
      EXPECT_EQ(*route, *c.route);
    } else {
      ASSERT_FALSE(route.has_value());
      // A refusal must name the command as well as say that it is not allowed.
      EXPECT_NE(route.error().find(c.cmd), std::string::npos) << route.error();
      EXPECT_NE(route.error().find("not allowed"), std::string::npos) << route.error();
    }
  }
}

// The args travel as a string holding JSON, not as nested JSON, which is why an object in that
// place is refused.
TEST(PageMessages, ParsesCallsAndRefusesMalformedOnes) {
  auto call = parse_page_message(R"({"id": 7, "cmd": "auth_me", "args": "{\"a\":1,\"a\":2}"})");
  ASSERT_TRUE(call.has_value()) << call.error();
  EXPECT_EQ(call->id, 7u);
  EXPECT_EQ(call->cmd, "auth_me");
  EXPECT_EQ(call->args, R"({"a":1,"a":2})");  // passed on untouched, duplicate keys included

  // An id written as 3.0 is a whole number and is accepted as 3, while the list below has 1.5 and
  // -1 refused.
  EXPECT_EQ(parse_page_message(R"({"id": 3.0, "cmd": "x", "args": "{}"})")->id, 3u);
  for (const char* bad :
       {"", "[]", "not json", R"({"cmd": "x", "args": "{}"})",
        R"({"id": -1, "cmd": "x", "args": "{}"})", R"({"id": 1.5, "cmd": "x", "args": "{}"})",
        R"({"id": "1", "cmd": "x", "args": "{}"})", R"({"id": 1, "cmd": 5, "args": "{}"})",
        R"({"id": 1, "cmd": "x", "args": {}})", R"({"id": 1, "cmd": "x"})"}) {
    EXPECT_FALSE(parse_page_message(bad).has_value()) << bad;
  }
}

TEST(PageMessages, ReadsListenAndUnlistenArguments) {
  auto listen =
      parse_listen_args(R"({"event":"auth:changed","target":{"kind":"Any"},"handler":4})");
  ASSERT_TRUE(listen.has_value()) << listen.error();
  EXPECT_EQ(listen->event, "auth:changed");
  EXPECT_EQ(listen->handler, 4u);
  // Refused are a target of a kind other than Any, a missing target or handler, and an event name
  // that is empty, holds a space or is not a string.
  for (const char* bad :
       {R"({"event":"a","target":{"kind":"Window","label":"main"},"handler":1})",
        R"({"event":"a","handler":1})", R"({"event":"a","target":{"kind":"Any"}})",
        R"({"event":"","target":{"kind":"Any"},"handler":1})",
        R"({"event":"a b","target":{"kind":"Any"},"handler":1})",
        R"({"event":7,"target":{"kind":"Any"},"handler":1})", "[]"}) {
    auto parsed = parse_listen_args(bad);
    ASSERT_FALSE(parsed.has_value()) << bad;
    EXPECT_TRUE(parsed.error().starts_with("invalid args `")) << parsed.error();
  }

  auto unlisten = parse_unlisten_args(R"({"event":"update:progress","eventId":12})");
  ASSERT_TRUE(unlisten.has_value()) << unlisten.error();
  EXPECT_EQ(unlisten->event, "update:progress");
  EXPECT_EQ(unlisten->listener, 12u);
  EXPECT_FALSE(parse_unlisten_args(R"({"event":"a"})").has_value());
}

// Ids rise across events, not per event: "tock" is registered between the two "tick" listeners and
// its id lies between theirs.
TEST(EventListenerSet, KeepsListenersByEventInOrder) {
  EventListeners listeners;
  const auto a = listeners.listen("tick");
  const auto b = listeners.listen("tock");
  const auto c = listeners.listen("tick");
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_EQ(listeners.listeners_of("tick"), (std::vector<std::uint64_t>{a, c}));

  listeners.unlisten("tock", a);  // the id belongs to another event: nothing changes
  EXPECT_EQ(listeners.listeners_of("tick"), (std::vector<std::uint64_t>{a, c}));
  listeners.unlisten("tick", a);
  EXPECT_EQ(listeners.listeners_of("tick"), (std::vector<std::uint64_t>{c}));

  listeners.clear();
  EXPECT_TRUE(listeners.listeners_of("tock").empty());
  EXPECT_GT(listeners.listen("tick"), c);  // ids are not reused after a clear
}

// Evaluates `script` in a fresh JavaScript context and returns the result as text.
std::string evaluate(const std::string& script) {
  JSCContext* context = jsc_context_new();
  // The length is passed along, so the engine does not have to look for a terminating NUL.
  JSCValue* value =
      jsc_context_evaluate(context, script.c_str(), static_cast<gssize>(script.size()));
  std::string result;
  // The exception belongs to the context and is not released here; its message is copied into the
  // result before the context goes.
  if (JSCException* exception = jsc_context_get_exception(context)) {
    result = std::string("exception: ") + jsc_exception_get_message(exception);
  } else {
    // The caller owns this C string. Reading it stops at the first NUL, so the literal test wraps
    // its text in encodeURIComponent, which turns a NUL into %00.
    char* text = jsc_value_to_string(value);
    result = text;
    g_free(text);
  }
  g_object_unref(value);
  g_object_unref(context);
  return result;
}

// What encodeURIComponent makes of UTF-8 text.
std::string uri_component(std::string_view text) {
  static constexpr std::string_view KEPT = "-_.!~*'()";
  std::string out;
  // Bytes are taken as unsigned, since a negative char would be invalid for isalnum and would give
  // a wrong index into HEX.
  for (unsigned char c : text) {
    if (std::isalnum(c) || KEPT.find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      static constexpr char HEX[] = "0123456789ABCDEF";
      // The high four bits give the first digit and the low four the second: byte 0xC3 gives 12
      // and 3, so "%C3", and U+00E9, stored as C3 A9, becomes "%C3%A9".
      out += {'%', HEX[c >> 4], HEX[c & 0xF]};
    }
  }
  return out;
}

TEST(ScriptEscaping, LiteralsEvaluateToTheTextAndHideMarkup) {
  struct Case {
    std::string text;
    std::string decoded;  // what the page sees
  };
  // The NUL case gives its length, 3 + 1 + 3 + 3 = 10 bytes, because a plain C string would end
  // after "nul". In the invalid cases E2 80 is the start of a valid sequence and gives one U+FFFD,
  // whereas C0 AF and ED A0 80 cannot begin one together, so each byte gives its own.
  const Case cases[] = {
      {"plain", "plain"},
      {"quote \" and backslash \\", "quote \" and backslash \\"},
      {"</script><script>alert(1)</script>", "</script><script>alert(1)</script>"},
      {"line\nfeed\rreturn\ttab", "line\nfeed\rreturn\ttab"},
      {std::string("nul\0and\x01\x1f\x7f", 10), std::string("nul\0and\x01\x1f\x7f", 10)},
      {"sep\u2028par\u2029end", "sep\u2028par\u2029end"},
      {"\u00e9\u4e2d\U0001F600", "\u00e9\u4e2d\U0001F600"},
      {"bad\xff byte", "bad\uFFFD byte"},
      {"cut \xe2\x80", "cut \uFFFD"},  // one maximal invalid subsequence
      {"overlong \xc0\xaf", "overlong \uFFFD\uFFFD"},
      {"surrogate \xed\xa0\x80", "surrogate \uFFFD\uFFFD\uFFFD"},
  };
  for (const Case& c : cases) {
    const std::string literal = js_string_literal(c.text);
    SCOPED_TRACE(literal);
    // Nothing that ends a script element, a line of script or a string survives unescaped.
    EXPECT_EQ(literal.find('<'), std::string::npos);
    EXPECT_EQ(literal.find('\n'), std::string::npos);
    EXPECT_EQ(literal.find("\u2028"), std::string::npos);
    EXPECT_EQ(literal.find("\u2029"), std::string::npos);
    // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and pass
    // for control characters.
    for (char ch : literal) EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f);
    // The page decodes exactly the text (invalid bytes as U+FFFD), NUL characters included.
    EXPECT_EQ(evaluate("encodeURIComponent(" + literal + ")"), uri_component(c.decoded));
  }
}

TEST(ScriptEscaping, RepliesAndEventsReachTheReceiverIntact) {
  const std::string payload = R"({"text":"a\"b</script>\u2028","n":[1,2]})";
  const std::string reply = reply_message(9, {true, payload});
  auto parsed = boost::json::parse(reply);
  EXPECT_EQ(parsed.at("kind"), "reply");
  EXPECT_EQ(parsed.at("id"), 9);
  EXPECT_EQ(parsed.at("ok"), true);
  // Comparing parsed values shows that the payload is embedded as JSON and not as a quoted string,
  // and leaves its exact spelling open.
  EXPECT_EQ(parsed.at("payload"), boost::json::parse(payload));

  // An empty payload must still give valid JSON, so it becomes null.
  EXPECT_EQ(boost::json::parse(reply_message(1, {false, ""})).at("payload"), nullptr);
  // This payload is itself JSON text, quotes included, and so arrives as a plain string.
  EXPECT_EQ(boost::json::parse(reply_message(2, {false, R"("Command x not found")"})).at("payload"),
            "Command x not found");

  // The quotes in the event name would break the message if the name were inserted unescaped.
  const std::string event = event_message("auth:\"changed\"", 3, payload);
  parsed = boost::json::parse(event);
  EXPECT_EQ(parsed.at("kind"), "event");
  EXPECT_EQ(parsed.at("event"), "auth:\"changed\"");
  EXPECT_EQ(parsed.at("id"), 3);

  // The statement hands the page exactly the message text.
  const std::string script =
      "var got; var window = {__PARLUNE_BRIDGE_RECEIVE__: (t) => { got = t; }};" +
      receive_statement(event) + "got";
  // The trailing "got" is the script's last expression, so evaluate returns what the receiver
  // stored. The script declares its own window because a bare JavaScriptCore context has none.
  EXPECT_EQ(evaluate(script), event);
}

}  // namespace
}  // namespace parlune::shell
