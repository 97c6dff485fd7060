// Starts the real executable under the test display and session bus and watches it from the
// outside: the log file's first lines and the page's diagnostics (a command's round trip through
// the bridge), the window's X11 geometry and size hints, a screenshot, second launches handed to
// the first instance over GtkApplication's D-Bus interface, a clear failure without display, and
// the page's own protections, read through the web engine's remote inspector.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
namespace json = boost::json;
using tcp = boost::asio::ip::tcp;
using namespace std::chrono_literals;

constexpr auto START_LIMIT = 20s;
constexpr auto SECOND_LAUNCH_LIMIT = 10s;
const std::string CALLBACK_URL = "com.velmora.parlune://oauth/callback?code=smoke&state=test";

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A child process with its own environment; output goes to a file.
class Process {
 public:
  Process(std::vector<std::string> argv, const std::vector<std::string>& env,
          const fs::path& output) {
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    std::vector<std::string> env_text = env;
    std::vector<char*> envp;
    for (auto& entry : env_text) envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Process() {
    if (running()) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  bool running() {
    if (pid_ <= 0 || status_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return !status_;
  }
  // The wait status once the process ended within `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (running() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    return status_;
  }
  void terminate() {
    if (running()) kill(pid_, SIGTERM);
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

bool exited_with(const std::optional<int>& status, int code) {
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

template <class Predicate>
bool eventually(std::chrono::milliseconds limit, Predicate predicate) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// A loopback port no one listened on a moment ago.
unsigned short free_port() {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

// The web engine's remote inspector, served over HTTP on a loopback port when the engine's own
// WEBKIT_INSPECTOR_HTTP_SERVER variable names one: a target list page, and a WebSocket per
// target that carries the inspector protocol. Commands for the page go wrapped in
// Target.sendMessageToTarget; its replies come back in Target.dispatchMessageFromTarget.
// Every operation ends by its deadline; everything received is kept for failure messages.
class Inspector {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Inspector(unsigned short port) : port_(port) {}

  // The target list page, if the server answered before `deadline`.
  std::optional<std::string> target_list(Clock::time_point deadline) {
    asio::io_context io;
    beast::tcp_stream stream(io);
    http::request<http::empty_body> request(http::verb::get, "/", 11);
    request.set(http::field::host, host());
    http::response<http::string_body> response;
    beast::flat_buffer buffer;
    std::optional<std::string> body;
    stream.expires_at(deadline);
    stream.async_connect(endpoint(), [&](beast::error_code error) {
      if (error) return;
      http::async_write(stream, request, [&](beast::error_code error, std::size_t) {
        if (error) return;
        http::async_read(stream, buffer, response, [&](beast::error_code error, std::size_t) {
          if (!error && response.result() == http::status::ok) body = response.body();
        });
      });
    });
    io.run();
    return body;
  }

  // Opens the WebSocket at `path` and waits for the page target it announces.
  bool attach(const std::string& path, Clock::time_point deadline) {
    if (!within(deadline, [&](auto handler) {
          ws_.next_layer().async_connect(endpoint(), std::move(handler));
        })) {
      return false;
    }
    if (!within(deadline,
                [&](auto handler) { ws_.async_handshake(host(), path, std::move(handler)); })) {
      return false;
    }
    while (target_.empty()) {
      const auto message = receive(deadline);
      if (!message) return false;
      if (method_of(*message) != "Target.targetCreated") continue;
      const json::value* info = message->at("params").as_object().if_contains("targetInfo");
      if (info == nullptr || !info->is_object()) continue;
      const json::value* type = info->as_object().if_contains("type");
      const json::value* id = info->as_object().if_contains("targetId");
      if (type != nullptr && id != nullptr && type->is_string() && id->is_string() &&
          type->as_string() == "page") {
        target_ = json::value_to<std::string>(*id);
      }
    }
    return true;
  }

  // Runs `method` in the page target; its reply, if one came before `deadline`.
  std::optional<json::object> call(const std::string& method, json::object params,
                                   Clock::time_point deadline) {
    const std::int64_t id = ++last_id_;
    const std::string inner =
        json::serialize(json::object{{"id", id}, {"method", method}, {"params", params}});
    const std::string outer = json::serialize(
        json::object{{"id", ++last_id_},
                     {"method", "Target.sendMessageToTarget"},
                     {"params", json::object{{"targetId", target_}, {"message", inner}}}});
    if (!within(deadline,
                [&](auto handler) { ws_.async_write(asio::buffer(outer), std::move(handler)); })) {
      return std::nullopt;
    }
    while (true) {
      const auto message = receive(deadline);
      if (!message) return std::nullopt;
      if (method_of(*message) != "Target.dispatchMessageFromTarget") continue;
      const json::value* text = message->at("params").as_object().if_contains("message");
      if (text == nullptr || !text->is_string()) continue;
      boost::system::error_code error;
      json::value reply = json::parse(text->as_string(), error);
      if (error || !reply.is_object()) continue;
      const json::value* reply_id = reply.as_object().if_contains("id");
      if (reply_id != nullptr && reply_id->is_int64() && reply_id->as_int64() == id)
        return reply.as_object();
    }
  }

  const std::string& transcript() const { return transcript_; }

 private:
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  tcp::endpoint endpoint() const { return {asio::ip::make_address("127.0.0.1"), port_}; }

  static std::string method_of(const json::object& message) {
    const json::value* method = message.if_contains("method");
    if (method == nullptr || !method->is_string() || !message.contains("params") ||
        !message.at("params").is_object()) {
      return {};
    }
    return json::value_to<std::string>(*method);
  }

  // The next message on the socket, if it came before `deadline`.
  std::optional<json::object> receive(Clock::time_point deadline) {
    buffer_.clear();
    if (!within(deadline, [&](auto handler) { ws_.async_read(buffer_, std::move(handler)); })) {
      return std::nullopt;
    }
    const std::string text = beast::buffers_to_string(buffer_.data());
    transcript_ += text.substr(0, 2000) + "\n";
    boost::system::error_code error;
    json::value message = json::parse(text, error);
    if (error || !message.is_object()) return json::object{};
    return message.as_object();
  }

  // Starts one asynchronous operation and runs it to its end or to `deadline`; one that is
  // still pending then is abandoned by closing the socket. Whether it succeeded.
  template <class Start>
  bool within(Clock::time_point deadline, Start start) {
    bool done = false;
    beast::error_code result;
    start([&](beast::error_code error, auto&&...) {
      done = true;
      result = error;
    });
    io_.restart();
    while (!done && Clock::now() < deadline) io_.run_one_until(deadline);
    if (!done) {
      beast::error_code ignored;
      beast::get_lowest_layer(ws_).socket().close(ignored);
      io_.restart();
      io_.run();
      transcript_ += "(timed out)\n";
      return false;
    }
    if (result) transcript_ += "(" + result.message() + ")\n";
    return !result;
  }

  unsigned short port_;
  asio::io_context io_;
  websocket::stream<beast::tcp_stream> ws_{io_};
  beast::flat_buffer buffer_;
  std::string target_;
  std::int64_t last_id_ = 0;
  std::string transcript_;
};

class WindowSmokeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr)
        << "needs a display: run under scripts/with-test-services.sh xvfb-run -a";
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr)
        << "needs a session bus: run under scripts/with-test-services.sh";
    char pattern[] = "/tmp/parlune-smoke-XXXXXX";
    root_ = mkdtemp(pattern);
    log_ = root_ / "data/com.velmora.parlune/logs/velmora-parlune.log";
  }
  void TearDown() override { fs::remove_all(root_); }

  // The test's environment with a home of its own; `drop` names variables left out.
  std::vector<std::string> environment(const std::vector<std::string>& drop = {}) const {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      std::string text = *entry;
      std::string name = text.substr(0, text.find('='));
      if (name == "HOME" || name == "XDG_DATA_HOME" || name == "XDG_CONFIG_HOME" ||
          name == "XDG_CACHE_HOME" || std::find(drop.begin(), drop.end(), name) != drop.end()) {
        continue;
      }
      env.push_back(text);
    }
    env.push_back("HOME=" + root_.string());
    env.push_back("XDG_DATA_HOME=" + (root_ / "data").string());
    env.push_back("XDG_CONFIG_HOME=" + (root_ / "config").string());
    env.push_back("XDG_CACHE_HOME=" + (root_ / "cache").string());
    return env;
  }

  // Runs a helper program to its end: whether it succeeded, and what it printed.
  std::pair<bool, std::string> run_helper(std::vector<std::string> argv) {
    const fs::path output = root_ / "capture.txt";
    Process helper(std::move(argv), environment(), output);
    const bool succeeded = helper.started() && exited_with(helper.wait(10s), 0);
    return {succeeded, read_file(output)};
  }

  // Runs a helper program to its end and returns what it printed.
  std::string capture(std::vector<std::string> argv) {
    auto [succeeded, output] = run_helper(std::move(argv));
    EXPECT_TRUE(succeeded) << output;
    return output;
  }

  // What a helper program printed, if it succeeded.
  std::optional<std::string> try_capture(std::vector<std::string> argv) {
    auto [succeeded, output] = run_helper(std::move(argv));
    if (!succeeded) return std::nullopt;
    return output;
  }

  struct TopLevel {
    std::string id;
    int width, height, x, y;
  };

  // The titled top-level windows of one process. Other tests show and close windows of the same
  // title on the display meanwhile: a tree walk that meets a window closed under it fails and is
  // repeated, and a window gone before its owner could be read belonged to no running process.
  std::vector<TopLevel> windows_of(pid_t pid) {
    std::optional<std::string> walked;
    EXPECT_TRUE(eventually(10s, [&] {
      walked = try_capture({"xwininfo", "-root", "-tree"});
      return walked.has_value();
    })) << "xwininfo -root -tree kept failing";
    const std::string tree = walked.value_or("");
    const std::regex titled(
        R"re((0x[0-9a-f]+) "Velmora Parlune": \([^)]*\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+))re");
    std::vector<TopLevel> found;
    for (std::sregex_iterator it(tree.begin(), tree.end(), titled), end; it != end; ++it) {
      const std::smatch& match = *it;
      const auto owner = try_capture({"xprop", "-id", match[1], "_NET_WM_PID"});
      if (!owner || owner->find("= " + std::to_string(pid) + "\n") == std::string::npos) continue;
      found.push_back({match[1], std::stoi(match[2]), std::stoi(match[3]), std::stoi(match[4]),
                       std::stoi(match[5])});
    }
    return found;
  }

  fs::path root_;
  fs::path log_;
};

TEST_F(WindowSmokeTest, WindowOpensLogsAndTakesSecondLaunches) {
  Process app({PARLUNE_EXECUTABLE}, environment(), root_ / "app-output.txt");
  ASSERT_TRUE(app.started());

  // The page reports its start through a command; its line follows the two start-up lines.
  const bool page_reported = eventually(START_LIMIT, [&] {
    return read_file(log_).find("Renderer: Renderer bootstrap began") != std::string::npos ||
           !app.running();
  });
  const std::string log = read_file(log_);
  ASSERT_TRUE(page_reported && app.running()) << log << read_file(root_ / "app-output.txt");
  std::istringstream lines(log);
  std::string line;
  const std::regex start_line(R"(\[\d+\] INFO Native application startup began)");
  const std::regex completed_line(R"(\[\d+\] INFO Native application startup completed)");
  const std::regex renderer_line(R"(\[\d+\] INFO Renderer: Renderer bootstrap began)");
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_TRUE(std::regex_match(line, start_line)) << line;
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_TRUE(std::regex_match(line, completed_line)) << line;
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_TRUE(std::regex_match(line, renderer_line)) << line;
  EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;

  // The window: content 860 x 680, centred on the screen, at least 640 x 560.
  auto windows = windows_of(app.pid());
  ASSERT_EQ(windows.size(), 1u);
  const TopLevel& window = windows.front();
  const std::string id = window.id;
  EXPECT_EQ(window.width, 860);
  EXPECT_EQ(window.height, 680);
  const std::string root_info = capture({"xwininfo", "-root"});
  std::smatch screen_width, screen_height;
  ASSERT_TRUE(std::regex_search(root_info, screen_width, std::regex(R"(Width: (\d+))")));
  ASSERT_TRUE(std::regex_search(root_info, screen_height, std::regex(R"(Height: (\d+))")));
  EXPECT_NEAR(window.x, (std::stoi(screen_width[1]) - 860) / 2, 1);
  EXPECT_NEAR(window.y, (std::stoi(screen_height[1]) - 680) / 2, 1);
  const std::string hints = capture({"xprop", "-id", id, "WM_NORMAL_HINTS"});
  EXPECT_NE(hints.find("program specified minimum size: 640 by 560"), std::string::npos) << hints;
  EXPECT_EQ(hints.find("maximum size"), std::string::npos) << hints;

  // The web view paints a moment after the page started: shoot until the window shows more
  // than the plain window background. The shots go to the test's own folder (another build's run
  // may shoot at the same time); the last one is kept with the test artifacts.
  const fs::path shot = root_ / "window.png";
  const bool painted = eventually(15s, [&] {
    capture({"import", "-window", id, shot.string()});
    return std::stoi(capture({"identify", "-format", "%k", shot.string()})) > 1;
  });
  fs::create_directories(PARLUNE_ARTIFACTS_DIR);
  const fs::path screenshot = fs::path(PARLUNE_ARTIFACTS_DIR) / "velmora-parlune-window.png";
  std::error_code kept;
  fs::copy_file(shot, screenshot, fs::copy_options::overwrite_existing, kept);
  EXPECT_FALSE(kept) << screenshot << ": " << kept.message();
  EXPECT_TRUE(painted) << "the window stayed blank; see " << screenshot;

  // Second launches hand their arguments to the running instance over its D-Bus interface and
  // end; they neither start a second window nor empty the running instance's log file.
  const fs::path monitor_output = root_ / "dbus-monitor.txt";
  Process monitor({"dbus-monitor", "--session",
                   "type='method_call',interface='org.gtk.Application',member='CommandLine'"},
                  environment(), monitor_output);
  ASSERT_TRUE(eventually(
      5s, [&] { return fs::exists(monitor_output) && fs::file_size(monitor_output) > 0; }));
  Process with_url({PARLUNE_EXECUTABLE, CALLBACK_URL}, environment(), root_ / "second-output.txt");
  EXPECT_TRUE(exited_with(with_url.wait(SECOND_LAUNCH_LIMIT), 0))
      << read_file(root_ / "second-output.txt");
  Process plain({PARLUNE_EXECUTABLE}, environment(), root_ / "third-output.txt");
  EXPECT_TRUE(exited_with(plain.wait(SECOND_LAUNCH_LIMIT), 0))
      << read_file(root_ / "third-output.txt");
  EXPECT_TRUE(eventually(5s, [&] {
    return read_file(monitor_output).find(CALLBACK_URL) != std::string::npos;
  })) << read_file(monitor_output);
  monitor.terminate();

  EXPECT_TRUE(app.running());
  EXPECT_TRUE(read_file(log_).starts_with(log)) << read_file(log_);
  EXPECT_EQ(windows_of(app.pid()).size(), 1u);
  EXPECT_TRUE(windows_of(with_url.pid()).empty());

  app.terminate();
  EXPECT_TRUE(app.wait(10s).has_value());
}

TEST_F(WindowSmokeTest, WithoutADisplayItFailsWithAMessage) {
  const fs::path output = root_ / "no-display.txt";
  Process app({PARLUNE_EXECUTABLE}, environment({"DISPLAY", "WAYLAND_DISPLAY"}), output);
  ASSERT_TRUE(app.started());
  const auto status = app.wait(SECOND_LAUNCH_LIMIT);
  EXPECT_TRUE(exited_with(status, 1)) << read_file(output);
  EXPECT_NE(read_file(output).find("cannot open a display"), std::string::npos)
      << read_file(output);
}

// Inside the real executable's page: the start-up script froze Object.prototype, and the page's
// Content-Security-Policy refuses inline scripts (with a violation report) and eval, and the page's
// own errors reach the log file. The way in is the web engine's own remote inspector, switched on
// by its variable in this child's environment.
TEST_F(WindowSmokeTest, PageKeepsItsPrototypeFrozenRefusesInlineCodeAndLogsItsErrors) {
  const auto deadline = Inspector::Clock::now() + 45s;
  const unsigned short port = free_port();
  std::vector<std::string> env = environment({"WEBKIT_INSPECTOR_HTTP_SERVER"});
  env.push_back("WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:" + std::to_string(port));
  Process app({PARLUNE_EXECUTABLE}, env, root_ / "app-output.txt");
  ASSERT_TRUE(app.started());
  const bool page_reported = eventually(START_LIMIT, [&] {
    return read_file(log_).find("Renderer: Renderer bootstrap began") != std::string::npos ||
           !app.running();
  });
  ASSERT_TRUE(page_reported && app.running())
      << read_file(log_) << read_file(root_ / "app-output.txt");

  // The target list names the page and the socket path of its target.
  Inspector inspector(port);
  const std::regex page_socket(R"(app://localhost/index\.html.*?'(/socket/\d+/\d+/WebPage)')");
  std::smatch socket_path;
  std::string list;
  const bool listed = eventually(10s, [&] {
    list = inspector.target_list(std::min(deadline, Inspector::Clock::now() + 3s)).value_or("");
    return std::regex_search(list, socket_path, page_socket);
  });
  ASSERT_TRUE(listed) << "no inspectable page on port " << port << ": " << list
                      << read_file(root_ / "app-output.txt");
  const std::string path = socket_path[1];
  ASSERT_TRUE(inspector.attach(path, std::min(deadline, Inspector::Clock::now() + 10s)))
      << inspector.transcript();

  // One evaluation reports all three; the inline script gets a moment to run (it must not) and
  // the policy's violation event a moment to arrive (it must). The inspector lifts the eval
  // restriction while its own evaluation runs, so eval is tried later, in a task of the page's.
  const std::string probe = R"js(
    new Promise((resolve) => {
      const result = { frozen: Object.isFrozen(Object.prototype), violation: '' };
      document.addEventListener('securitypolicyviolation', (event) => {
        result.violation = event.violatedDirective;
      });
      window.smokeControl = 'set';
      const script = document.createElement('script');
      script.textContent = 'window.smokeInlineRan = true;';
      document.body.appendChild(script);
      setTimeout(() => {
        try {
          eval('1');
          result.evalError = 'none';
        } catch (error) {
          result.evalError = error instanceof EvalError ? 'EvalError' : String(error);
        }
        result.control = window.smokeControl;
        result.inlineRan = window.smokeInlineRan === true;
        resolve(JSON.stringify(result));
      }, 500);
    }))js";
  // The inspector's evaluation hands back the promise; awaiting it hands back its value.
  const auto limit = [&] { return std::min(deadline, Inspector::Clock::now() + 15s); };
  const auto started = inspector.call("Runtime.evaluate", {{"expression", probe}}, limit());
  ASSERT_TRUE(started.has_value()) << inspector.transcript();
  const json::value* promise = started->if_contains("result");
  ASSERT_TRUE(promise != nullptr && promise->is_object()) << json::serialize(*started);
  const json::value* handle = promise->as_object().if_contains("result");
  ASSERT_TRUE(handle != nullptr && handle->is_object() && handle->as_object().contains("objectId"))
      << json::serialize(*started);
  const auto reply = inspector.call(
      "Runtime.awaitPromise",
      {{"promiseObjectId", handle->as_object().at("objectId")}, {"returnByValue", true}}, limit());
  ASSERT_TRUE(reply.has_value()) << inspector.transcript();
  const json::value* result = reply->if_contains("result");
  ASSERT_TRUE(result != nullptr && result->is_object()) << json::serialize(*reply);
  const json::value* remote = result->as_object().if_contains("result");
  ASSERT_TRUE(remote != nullptr && remote->is_object()) << json::serialize(*reply);
  const json::value* value = remote->as_object().if_contains("value");
  ASSERT_TRUE(value != nullptr && value->is_string()) << json::serialize(*reply);
  const json::value page = json::parse(value->as_string());
  ASSERT_TRUE(page.is_object()) << value->as_string();
  const json::object& found = page.as_object();
  EXPECT_EQ(found.at("control"), json::value("set")) << value->as_string();
  EXPECT_EQ(found.at("frozen"), json::value(true)) << value->as_string();
  EXPECT_EQ(found.at("inlineRan"), json::value(false)) << value->as_string();
  EXPECT_TRUE(found.at("violation").as_string().starts_with("script-src")) << value->as_string();
  EXPECT_EQ(found.at("evalError"), json::value("EvalError")) << value->as_string();

  // The page's uncaught errors and unhandled rejections reach the log file, at ERROR.
  const std::string failures = R"js(
    setTimeout(() => { throw new Error('Smoke probe error'); }, 0);
    Promise.reject(new Error('Smoke probe rejection'));
    'raised')js";
  ASSERT_TRUE(inspector.call("Runtime.evaluate", {{"expression", failures}}, limit()).has_value())
      << inspector.transcript();
  const std::regex error_line(R"(\[\d+\] ERROR Renderer: [^\n]*Smoke probe error[^\n]*\n)");
  const std::regex rejection_line(
      R"(\[\d+\] ERROR Renderer: Smoke probe rejection( \| stack=[^\n]*)?\n)");
  EXPECT_TRUE(eventually(10s, [&] {
    const std::string log = read_file(log_);
    return std::regex_search(log, error_line) && std::regex_search(log, rejection_line);
  })) << read_file(log_);

  app.terminate();
  EXPECT_TRUE(app.wait(10s).has_value());
}

}  // namespace
