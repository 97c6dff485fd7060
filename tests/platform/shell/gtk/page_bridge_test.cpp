// The page bridge's native rules: the allow-list of shell commands, message parsing, listener
// bookkeeping, and the escaping of what is embedded in scripts (checked by a real JS engine);
// and, in the same engine, which link clicks the page script hands to the opener.
#include "parlune/shell/gtk/page_bridge.hpp"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <boost/json.hpp>
#include <cctype>

#include "parlune/context/app_context.hpp"
#include "parlune/shell/gtk/bridge_script.hpp"

namespace parlune::shell::gtk {
namespace {

const context::AssetTable EMPTY_TABLE{};

const context::PermissionAuthority& real_authority() {
  static const context::AppContext app = *context::build_app_context(EMPTY_TABLE);
  return app.permissions;
}

struct RouteCase {
  const char* window;
  const char* cmd;
  std::optional<PageCommandRoute> route;  // none: refused
};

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
      EXPECT_NE(route.error().find(c.cmd), std::string::npos) << route.error();
      EXPECT_NE(route.error().find("not allowed"), std::string::npos) << route.error();
    }
  }
}

TEST(PageMessages, ParsesCallsAndRefusesMalformedOnes) {
  auto call = parse_page_message(R"({"id": 7, "cmd": "auth_me", "args": "{\"a\":1,\"a\":2}"})");
  ASSERT_TRUE(call.has_value()) << call.error();
  EXPECT_EQ(call->id, 7u);
  EXPECT_EQ(call->cmd, "auth_me");
  EXPECT_EQ(call->args, R"({"a":1,"a":2})");  // passed on untouched, duplicate keys included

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
  JSCValue* value =
      jsc_context_evaluate(context, script.c_str(), static_cast<gssize>(script.size()));
  std::string result;
  if (JSCException* exception = jsc_context_get_exception(context)) {
    result = std::string("exception: ") + jsc_exception_get_message(exception);
  } else {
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
  for (unsigned char c : text) {
    if (std::isalnum(c) || KEPT.find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      static constexpr char HEX[] = "0123456789ABCDEF";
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
  EXPECT_EQ(parsed.at("payload"), boost::json::parse(payload));

  EXPECT_EQ(boost::json::parse(reply_message(1, {false, ""})).at("payload"), nullptr);
  EXPECT_EQ(boost::json::parse(reply_message(2, {false, R"("Command x not found")"})).at("payload"),
            "Command x not found");

  const std::string event = event_message("auth:\"changed\"", 3, payload);
  parsed = boost::json::parse(event);
  EXPECT_EQ(parsed.at("kind"), "event");
  EXPECT_EQ(parsed.at("event"), "auth:\"changed\"");
  EXPECT_EQ(parsed.at("id"), 3);

  // The statement hands the page exactly the message text.
  const std::string script =
      "var got; var window = {__PARLUNE_BRIDGE_RECEIVE__: (t) => { got = t; }};" +
      receive_statement(event) + "got";
  EXPECT_EQ(evaluate(script), event);
}

// A page of the least the bridge script touches: the message handler records what is posted,
// the window keeps the click listener, links are elements whose closest('a[href]') is the link.
// The engine has no URL class of its own; this one resolves the scheme as a URL parser does.
constexpr std::string_view CLICK_PAGE = R"JS(
var posted = [];
var listeners = {};
var window = {
  webkit: { messageHandlers: { parlune: { postMessage(text) { posted.push(JSON.parse(text)); } } } },
  addEventListener(type, listener) { listeners[type] = listener; },
};
var document = { baseURI: 'app://localhost/' };
var setTimeout = () => {};
class Element {
  constructor(link) { this.link = link; }
  closest(selector) { return selector === 'a[href]' ? this.link : null; }
}
class URL {
  constructor(text, base) {
    const scheme = /^([A-Za-z][A-Za-z0-9+.-]*):/.exec(text);
    this.href = scheme ? scheme[1].toLowerCase() + text.slice(scheme[1].length) : base + text;
    this.protocol = /^[^:]*:/.exec(this.href)[0];
  }
}
function click(c) {
  posted.length = 0;
  const link = c.href === null ? null : { href: c.href, target: c.target || '' };
  const event = {
    target: new Element(link), button: c.button || 0, defaultPrevented: !!c.cancelled,
    ctrlKey: !!c.ctrl, shiftKey: !!c.shift, metaKey: !!c.meta, altKey: !!c.alt,
    preventDefault() { this.defaultPrevented = true; this.prevented = true; },
  };
  listeners.click(event);
  const opened = posted.filter((m) => m.cmd === 'plugin:opener|open_url');
  const url = opened.length === 1 ? JSON.parse(opened[0].args).url : '';
  return (event.prevented ? 'prevented ' : 'kept ') + opened.length + ' ' + url;
}
)JS";

TEST(LinkClicks, OnlyPrimaryClicksWithoutMetaOrAltOnExternalLinksToANewWindowGoToTheOpener) {
  struct Case {
    const char* event;  // the fields of the click, as a JavaScript object
    bool opened;
  };
  const Case cases[] = {
      {"{href: 'https://example.com/a', target: '_blank'}", true},
      {"{href: 'https://example.com/a'}", false},
      {"{href: 'https://example.com/a', ctrl: true}", true},
      {"{href: 'https://example.com/a', shift: true}", true},
      {"{href: 'https://example.com/a', ctrl: true, shift: true}", true},
      {"{href: 'https://example.com/a', target: '_self'}", false},
      {"{href: 'https://example.com/a', target: 'other'}", false},
      // Meta or Alt: never, whatever else is held or the link's target.
      {"{href: 'https://example.com/a', meta: true}", false},
      {"{href: 'https://example.com/a', meta: true, target: '_blank'}", false},
      {"{href: 'https://example.com/a', meta: true, ctrl: true}", false},
      {"{href: 'https://example.com/a', alt: true, target: '_blank'}", false},
      {"{href: 'https://example.com/a', alt: true, ctrl: true}", false},
      {"{href: 'https://example.com/a', alt: true, shift: true}", false},
      // Other buttons, and clicks the page has cancelled already.
      {"{href: 'https://example.com/a', target: '_blank', button: 1}", false},
      {"{href: 'https://example.com/a', ctrl: true, button: 2}", false},
      {"{href: 'https://example.com/a', target: '_blank', cancelled: true}", false},
      // Schemes.
      {"{href: 'http://example.com/', target: '_blank'}", true},
      {"{href: 'HTTPS://example.com/', ctrl: true}", true},
      {"{href: 'mailto:someone@example.com', target: '_blank'}", true},
      {"{href: 'tel:+15551234', shift: true}", true},
      {"{href: 'ftp://example.com/', target: '_blank'}", false},
      {"{href: 'javascript:void(0)', target: '_blank'}", false},
      {"{href: 'file:///etc/passwd', ctrl: true}", false},
      {"{href: 'settings', target: '_blank'}", false},  // app://localhost/settings
      {"{href: null, target: '_blank'}", false},        // not on a link
  };
  const std::string page = std::string(CLICK_PAGE) + "(" + std::string(BRIDGE_SCRIPT) +
                           ")({openLinksInBrowser: true});\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    const std::string seen = evaluate(page + "click(" + c.event + ")");
    if (c.opened) {
      EXPECT_TRUE(seen.starts_with("prevented 1 ")) << seen;
    } else {
      EXPECT_EQ(seen, "kept 0 ");
    }
  }
  EXPECT_EQ(evaluate(page + "click({href: 'HTTPS://example.com/a?b', target: '_blank'})"),
            "prevented 1 https://example.com/a?b");
  // With the option off, no click listener is installed at all.
  EXPECT_EQ(evaluate(std::string(CLICK_PAGE) + "(" + std::string(BRIDGE_SCRIPT) +
                     ")({openLinksInBrowser: false}); String(listeners.click)"),
            "undefined");
}

}  // namespace
}  // namespace parlune::shell::gtk
