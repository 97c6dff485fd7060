// The GTK shell with a real web view, under the display the test command provides: a small
// page served from the asset scheme probes the policy, the frozen prototype and the bridge and
// reports back through a command; local storage survives a second run.
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <array>
#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "parlune/context/app_context.hpp"
#include "parlune/shell/shell.hpp"

namespace parlune::shell {
namespace {

namespace json = boost::json;

constexpr guint RUN_LIMIT_MS = 30000;

// An inline script (refused by the policy) and the probe module, which reports everything it
// saw through the "report" command.
constexpr std::string_view PAGE = R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>probe</title>
<script>window.inlineRan = true;</script>
<script type="module" src="/assets/probe.js"></script>
</head><body><div id="root"></div></body></html>
)";

constexpr std::string_view PROBE = R"JS(
const bridge = window.__PARLUNE_BRIDGE__;
const report = {};
const rejection = async (promise) => {
  try { await promise; return { resolved: true }; } catch (error) { return { rejected: error }; }
};
report.inlineRan = window.inlineRan === true;
report.prototypeFrozen = Object.isFrozen(Object.prototype);
try { Object.prototype.polluted = 1; report.prototypeWritten = true; }
catch { report.prototypeWritten = false; }
try { eval('1'); report.evalRan = true; } catch { report.evalRan = false; }
try { window.__PARLUNE_BRIDGE__ = null; } catch { /* non-writable */ }
report.bridgeKept = window.__PARLUNE_BRIDGE__ === bridge;
report.origin = location.origin;
report.secure = window.isSecureContext;

report.echo = await bridge.invoke('echo', { text: 'a"b</script>\u2028\\', n: [1, 2] });
report.objectError = await rejection(bridge.invoke('fail_object'));
report.unknown = await rejection(bridge.invoke('no_such_command'));
report.opener = await rejection(bridge.invoke('plugin:opener|open_url', { url: 'https://x.example/' }));
report.window = await rejection(bridge.invoke('plugin:window|close'));

const seen = [];
const handler = bridge.registerCallback((event) => seen.push(event));
const listener = await bridge.invoke('plugin:event|listen',
                                     { event: 'tick', target: { kind: 'Any' }, handler });
report.listenerIsNumber = typeof listener === 'number';
// Events emitted before the reply (one of them from another thread) reach the page before it.
await bridge.invoke('emit_then_reply');
report.eventsBeforeReply = seen.map((event) => [event.event, event.id === listener, event.payload]);
await bridge.invoke('plugin:event|unlisten', { event: 'tick', eventId: listener });
await bridge.invoke('emit_then_reply');
report.eventsAfterUnlisten = seen.length;

report.storedBefore = localStorage.getItem('probe');
localStorage.setItem('probe', 'kept');
report.newWindow = window.open('http://127.0.0.1:59999/') === null;
location.assign('http://127.0.0.1:59999/');
await new Promise((resolve) => setTimeout(resolve, 300));
report.stayed = location.origin;
await bridge.invoke('report', report);
)JS";

std::vector<unsigned char> brotli(std::string_view text) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()));
  std::size_t size = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, 22, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}

struct Fixture {
  std::vector<unsigned char> page = brotli(PAGE);
  std::vector<unsigned char> probe = brotli(PROBE);
  std::array<context::EmbeddedAsset, 2> assets{
      {{"/index.html", page}, {"/assets/probe.js", probe}}};
  context::AssetTable table{.assets = assets, .global_hashes = {}, .page_hashes = {}};
};

std::vector<GtkWindow*> application_windows() {
  std::vector<GtkWindow*> found;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    if (GTK_IS_APPLICATION_WINDOW(item->data)) found.push_back(GTK_WINDOW(item->data));
  }
  g_list_free(windows);
  return found;
}

// The application ends with its last window.
void close_windows() {
  for (GtkWindow* window : application_windows()) gtk_widget_destroy(GTK_WIDGET(window));
}

struct RunResult {
  std::vector<std::string> windows;  // the window label of every call
  std::optional<json::value> report;
  int width = 0, height = 0;
  std::size_t calls_before_setup_returned = 0;
};

// The setup hook takes `setup_time` on the event loop; the page has been asked for by then.
RunResult run_probe_page(const Fixture& fixture, std::chrono::milliseconds setup_time = {}) {
  auto context = context::build_app_context(fixture.table);
  EXPECT_TRUE(context.has_value());
  // A name of its own on the session bus, so that the real application may run beside it.
  context->identifier = "com.velmora.parlune.shelltest";

  RunResult result;
  Builder builder;
  bool setup_returned = false;
  builder.setup = [&](const AppHandle&) -> std::expected<void, std::string> {
    std::this_thread::sleep_for(setup_time);
    setup_returned = true;
    return {};
  };
  builder.dispatch = [&](const AppHandle& app, CommandCall call) {
    if (!setup_returned) ++result.calls_before_setup_returned;
    result.windows.push_back(call.window);
    if (call.name == "echo") {
      call.respond({true, call.args});
    } else if (call.name == "fail_object") {
      call.respond({false, R"({"code":"x","status":400})"});
    } else if (call.name == "emit_then_reply") {
      app->emit("tick", R"({"n":1})");
      app->emit_to("main", "tick", R"({"n":2})");
      app->emit_to("elsewhere", "tick", R"({"n":3})");
      app->emit("tock", R"({"n":4})");
      std::thread([app, respond = call.respond] {
        app->emit("tick", R"({"n":5})");
        respond({true, "null"});
      }).detach();
    } else if (call.name == "report") {
      result.report = json::parse(call.args);
      auto windows = application_windows();
      EXPECT_EQ(windows.size(), 1u);
      gtk_window_get_size(windows.front(), &result.width, &result.height);
      EXPECT_STREQ(gtk_window_get_title(windows.front()), "Velmora Parlune");
      call.respond({true, "null"});
      // The developer tools open on request; the run ends once they are there.
      auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(windows.front())));
      app->open_devtools("main");
      g_timeout_add(
          50,
          [](gpointer data) -> gboolean {
            auto* inspector = webkit_web_view_get_inspector(WEBKIT_WEB_VIEW(data));
            if (webkit_web_inspector_get_web_view(inspector) == nullptr) return G_SOURCE_CONTINUE;
            close_windows();
            return G_SOURCE_REMOVE;
          },
          view);
    } else {
      return false;
    }
    return true;
  };
  guint limit = g_timeout_add(
      RUN_LIMIT_MS,
      [](gpointer) {
        ADD_FAILURE() << "the page did not report, or the developer tools did not open, in time";
        close_windows();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  auto ran = run(std::move(builder), std::move(*context), {});
  EXPECT_TRUE(ran.has_value()) << ran.error();
  g_source_remove(limit);
  return result;
}

class GtkWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr)
        << "needs a display: run under scripts/with-test-services.sh xvfb-run -a";
    char pattern[] = "/tmp/parlune-gtk-shell-XXXXXX";
    root_ = mkdtemp(pattern);
    setenv("XDG_DATA_HOME", root_.c_str(), 1);
  }
  // WebKit's helper processes (the page's, the network's and the developer tools') outlive the run
  // and write the page's storage below the data folder even after it was removed: they are ended
  // first, and the removal is repeated until it succeeds.
  void TearDown() override {
    end_child_processes();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::error_code error;
    for (;;) {
      std::filesystem::remove_all(root_, error);
      if (!error || std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_FALSE(error) << root_ << ": " << error.message();
  }

  static std::vector<pid_t> child_processes() {
    std::vector<pid_t> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      if (!std::getline(stat, line)) continue;
      const auto after_name = line.rfind(") ");
      int parent = 0;
      if (after_name == std::string::npos ||
          std::sscanf(line.c_str() + after_name + 2, "%*c %d", &parent) != 1 || parent != getpid())
        continue;
      children.push_back(std::stoi(entry.path().filename()));
    }
    return children;
  }

  static void end_child_processes() {
    for (const pid_t child : child_processes()) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
  }

  // Whether a helper process of ours has a file of `folder` open. A helper may end meanwhile:
  // its descriptors are then read as far as they still can be.
  static bool held_open_by_a_child(const std::filesystem::path& folder) {
    for (const pid_t child : child_processes()) {
      std::error_code error;
      const auto fds = std::filesystem::path("/proc") / std::to_string(child) / "fd";
      for (std::filesystem::directory_iterator fd(fds, error), end; !error && fd != end;
           fd.increment(error)) {
        std::error_code unreadable;
        const auto target = std::filesystem::read_symlink(fd->path(), unreadable);
        if (!unreadable && target.parent_path() == folder) return true;
      }
    }
    return false;
  }

  // The first run's network process writes the page's storage a moment after its window has
  // gone, and a busy machine can start the second run before that: wait until the database below
  // the data folder holds `text` (stored as UTF-16) and that process has closed it. A database
  // still open there is still being written: the value is committed to its write-ahead log first,
  // and the log is checkpointed under the database's exclusive lock as it closes, a second or two
  // after the window. The second run's network process, opening it under that lock, finds it
  // busy and starts the page with an empty storage.
  bool wait_for_stored_text(std::u16string_view text) const {
    const std::string bytes(reinterpret_cast<const char*>(text.data()), text.size() * 2);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
      std::error_code error;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(root_, error)) {
        if (!entry.is_regular_file(error) ||
            entry.path().parent_path().filename() != "localstorage")
          continue;
        std::ifstream file(entry.path(), std::ios::binary);
        const std::string content{std::istreambuf_iterator<char>(file), {}};
        if (content.find(bytes) != std::string::npos &&
            !held_open_by_a_child(entry.path().parent_path()))
          return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    ADD_FAILURE() << "the first run's local storage did not reach " << root_
                  << ", or its network process kept the database open";
    return false;
  }

  std::filesystem::path root_;
};

TEST_F(GtkWindowTest, PageRunsUnderThePolicyAndTalksThroughTheBridge) {
  Fixture fixture;
  RunResult first = run_probe_page(fixture);
  ASSERT_TRUE(first.report.has_value());
  const json::object& report = first.report->as_object();
  SCOPED_TRACE(json::serialize(report));

  EXPECT_EQ(first.calls_before_setup_returned, 0u);
  EXPECT_EQ(first.width, 860);
  EXPECT_EQ(first.height, 680);
  for (const std::string& window : first.windows) EXPECT_EQ(window, "main");

  EXPECT_EQ(report.at("origin"), "app://localhost");
  EXPECT_EQ(report.at("secure"), true);
  EXPECT_EQ(report.at("inlineRan"), false);
  EXPECT_EQ(report.at("evalRan"), false);
  EXPECT_EQ(report.at("prototypeFrozen"), true);
  EXPECT_EQ(report.at("prototypeWritten"), false);
  EXPECT_EQ(report.at("bridgeKept"), true);

  EXPECT_EQ(report.at("echo"), json::parse(R"({"text":"a\"b</script>\u2028\\","n":[1,2]})"));
  EXPECT_EQ(report.at("objectError"), json::parse(R"({"rejected":{"code":"x","status":400}})"));
  EXPECT_EQ(report.at("unknown"),
            json::parse(R"({"rejected":"Command no_such_command not found"})"));
  EXPECT_TRUE(report.at("opener")
                  .at("rejected")
                  .as_string()
                  .starts_with("plugin:opener|open_url not allowed"));
  EXPECT_TRUE(report.at("window").as_object().contains("rejected"));

  EXPECT_EQ(report.at("listenerIsNumber"), true);
  EXPECT_EQ(report.at("eventsBeforeReply"), json::parse(R"([
    ["tick", true, {"n":1}], ["tick", true, {"n":2}], ["tick", true, {"n":5}]])"));
  EXPECT_EQ(report.at("eventsAfterUnlisten"), 3);

  EXPECT_EQ(report.at("storedBefore"), nullptr);
  EXPECT_EQ(report.at("newWindow"), true);
  EXPECT_EQ(report.at("stayed"), "app://localhost");

  // A second run of the same application finds the page's local storage again. Its setup hook
  // is slow, and the page, asked for before it, still calls only after it returned.
  ASSERT_TRUE(wait_for_stored_text(u"kept"));
  RunResult second = run_probe_page(fixture, std::chrono::milliseconds(500));
  ASSERT_TRUE(second.report.has_value());
  EXPECT_EQ(second.report->at("storedBefore"), "kept");
  EXPECT_EQ(second.calls_before_setup_returned, 0u);
}

}  // namespace
}  // namespace parlune::shell
