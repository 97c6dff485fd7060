// A private Xvfb started with -displayfd (it writes its display number once it listens), helper
// programs pointed at it, and the executable's window found by its title and owner.
#include "desktop.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/json.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

// Runs a private X display with a home folder of its own and drives the program on it from
// outside. A Desktop owns the server and the folder; its queries and X input here go through
// run_helper, one short-lived program at a time. An AppWindow borrows a Desktop, which must
// outlive it, and ties together the child process, its log and the inspector. start must succeed
// before click, resize or shoot, because it sets the window id they use. Waits poll through
// eventually, with nested steps sharing one deadline.
extern char** environ;

namespace parlune::desktop {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

namespace {

// The end of the inspector's talk that a failure message shows.
constexpr std::size_t DIAGNOSTIC_TALK_CHARS = 1500;

// A loopback port no one listened on a moment ago.
unsigned short free_port() {
  boost::asio::io_context io;
  // Port 0 lets the system pick. The acceptor closes on return, which leaves the port for the web
  // engine to bind.
  boost::asio::ip::tcp::acceptor acceptor(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

// Negative once the deadline has passed; eventually then still tries its predicate once before it
// gives up.
std::chrono::milliseconds time_left(std::chrono::steady_clock::time_point deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                               std::chrono::steady_clock::now());
}

// The text as a script string literal.
std::string quoted(const std::string& text) { return json::serialize(json::value(text)); }

}  // namespace

// Gives what the file holds at this moment, so polls can call it on a file that is still being
// written.
std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Reads /proc once into a map from parent to children, then walks down from root. The root itself
// is not compared with the name.
std::vector<pid_t> descendants_named(pid_t root, std::string_view name) {
  std::multimap<pid_t, pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string id = entry.path().filename();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // "pid (name) state ppid ...": the name may hold blanks and parentheses.
    const auto close = line.rfind(')');
    // A process that ended since the folder was listed leaves an empty line, and is passed over
    // here.
    if (close == std::string::npos) continue;
    char state = 0;
    pid_t parent = 0;
    // For "42 (a (b)) S 7 ..." the scan starts after the last parenthesis and reads S and 7, so 42
    // is filed under parent 7.
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2)
      children.emplace(parent, std::stoi(id));
  }
  std::vector<pid_t> found, open{root};
  while (!open.empty()) {
    const pid_t parent = open.back();
    open.pop_back();
    for (auto [it, end] = children.equal_range(parent); it != end; ++it) {
      // Queued whether or not its name matches, so that a match below a process of another name is
      // found too.
      open.push_back(it->second);
      std::string comm = read_file(fs::path("/proc") / std::to_string(it->second) / "comm");
      if (comm.ends_with('\n')) comm.pop_back();
      if (comm == name) found.push_back(it->second);
    }
  }
  return found;
}

Desktop::Desktop(int width, int height) {
  // An array rather than a pointer to a literal, as mkdtemp writes the final name over the X's in
  // place.
  char pattern[] = "/tmp/parlune-desktop-XXXXXX";
  root_ = mkdtemp(pattern);
  const fs::path number = root_ / "display-number";
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  // The shell opens descriptor 3 on the number file and exec then puts Xvfb in its place, so the
  // child's pid is the server's own and terminate reaches it. The path travels as $0, which spares
  // quoting it inside the script. display_ is still empty here, so environment() gives the server
  // no DISPLAY.
  server_ = std::make_unique<Child>(
      std::vector<std::string>{
          "sh", "-c",
          "exec Xvfb -displayfd 3 -screen 0 " + screen + " -nolisten tcp -noreset 3>\"$0\"",
          number.string()},
      logged_to(root_ / "xvfb-output.txt", environment()));
  // The newline shows that the number is whole; a server that ended stops the wait early instead
  // of using up the limit.
  const bool listening = eventually(DISPLAY_START_LIMIT, [&] {
    return read_file(number).find('\n') != std::string::npos || !server_->running();
  });
  const std::string text = read_file(number);
  if (!listening || !server_->running() || text.empty()) {
    failure_ = "the private display did not start: " + read_file(root_ / "xvfb-output.txt");
    return;
  }
  // "7\n" in the file becomes ":7".
  display_ = ":" + text.substr(0, text.find('\n'));
}

Desktop::~Desktop() {
  // Ended with a signal it handles, so that it removes its lock file and socket.
  server_->terminate();
  // The server's output goes into root_, so the server is waited for and its Child dropped before
  // the folder is removed.
  server_->wait(HELPER_LIMIT);
  server_.reset();
  std::error_code ignored;
  // The error code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(root_, ignored);
}

fs::path Desktop::log_path() const {
  return root_ / "data/com.velmora.parlune/logs/velmora-parlune.log";
}

fs::path Desktop::entry_path(const std::string& name) const {
  return root_ / "data/applications" / (name + ".desktop");
}

// Takes the inherited variables first, less the replaced, dropped and added ones, then the private
// home and display, then `add`. `drop` does not act on `add`: a name in both is present with the
// value from `add`.
std::vector<std::string> Desktop::environment(const std::vector<std::string>& drop,
                                              const std::vector<std::string>& add) const {
  // Taken out even where nothing is put back: without WAYLAND_DISPLAY, say, a program is not led
  // to the compositor of the session that runs the tests.
  static const std::vector<std::string> replaced = {
      "HOME",    "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
      "DISPLAY", "XAUTHORITY",    "WAYLAND_DISPLAY", "WEBKIT_INSPECTOR_HTTP_SERVER"};
  const auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  const auto added = [&](const std::string& name) {
    return std::any_of(add.begin(), add.end(),
                       [&](const std::string& entry) { return name_of(entry) == name; });
  };
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    const std::string name = name_of(text);
    if (std::find(replaced.begin(), replaced.end(), name) != replaced.end() ||
        std::find(drop.begin(), drop.end(), name) != drop.end() || added(name)) {
      continue;
    }
    env.push_back(text);
  }
  const auto keep = [&](const std::string& name) {
    return std::find(drop.begin(), drop.end(), name) == drop.end();
  };
  if (keep("HOME")) env.push_back("HOME=" + root_.string());
  if (keep("XDG_DATA_HOME")) env.push_back("XDG_DATA_HOME=" + (root_ / "data").string());
  if (keep("XDG_CONFIG_HOME")) env.push_back("XDG_CONFIG_HOME=" + (root_ / "config").string());
  if (keep("XDG_CACHE_HOME")) env.push_back("XDG_CACHE_HOME=" + (root_ / "cache").string());
  // Left out while display_ is empty, that is while the constructor starts the server and after a
  // failed start.
  if (keep("DISPLAY") && !display_.empty()) env.push_back("DISPLAY=" + display_);
  env.insert(env.end(), add.begin(), add.end());
  return env;
}

// The output passes through a temporary file that is read once the helper ended or its limit
// passed. The text comes back on failure too, so a caller can show it.
std::pair<bool, std::string> Desktop::run_helper(std::vector<std::string> argv) const {
  char pattern[] = "/tmp/parlune-helper-XXXXXX";
  const int fd = mkstemp(pattern);
  // Only the unique name is needed; the child's output is set up by path.
  if (fd >= 0) close(fd);
  const fs::path output = pattern;
  Child helper(std::move(argv), logged_to(output, environment()));
  // Success takes a start, an end within HELPER_LIMIT and exit code 0.
  const bool succeeded = helper.started() && exited_with(helper.wait(HELPER_LIMIT), 0);
  std::string text = read_file(output);
  std::error_code ignored;
  fs::remove(output, ignored);
  return {succeeded, text};
}

// A helper that succeeds without printing gives an empty string, which is not the same as no
// value.
std::optional<std::string> Desktop::try_capture(std::vector<std::string> argv) const {
  auto [succeeded, output] = run_helper(std::move(argv));
  if (!succeeded) return std::nullopt;
  return output;
}

// Searches the whole window tree by title, then asks each match for its owner, at the cost of one
// xprop run per match.
std::vector<TopLevel> Desktop::windows_of(pid_t pid) const {
  // A tree walk that meets a window closed under it fails and is repeated.
  std::optional<std::string> walked;
  eventually(10s, [&] {
    walked = try_capture({"xwininfo", "-root", "-tree"});
    return walked.has_value();
  });
  // When no walk succeeded the empty text matches nothing, so the caller sees no windows rather
  // than an error.
  const std::string tree = walked.value_or("");
  // A line such as 0x1a00003 "Velmora Parlune": (...) 800x600+10+20 +10+20 gives the id, 800, 600,
  // 10 and 20; the second pair of offsets is not read.
  const std::regex titled(
      R"re((0x[0-9a-f]+) "Velmora Parlune": \([^)]*\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+))re");
  std::vector<TopLevel> found;
  for (std::sregex_iterator it(tree.begin(), tree.end(), titled), end; it != end; ++it) {
    const std::smatch& match = *it;
    const auto owner = try_capture({"xprop", "-id", match[1], "_NET_WM_PID"});
    // The newline closes the number: pid 12 must not match "= 123". A window without the property
    // is skipped as well.
    if (!owner || owner->find("= " + std::to_string(pid) + "\n") == std::string::npos) continue;
    found.push_back({match[1], std::stoi(match[2]), std::stoi(match[3]), std::stoi(match[4]),
                     std::stoi(match[5])});
  }
  return found;
}

std::vector<TopLevel> Desktop::shown_windows_of(pid_t pid) const {
  // One helper for the lot, so that a poll takes a few milliseconds; a window gone between the
  // search and its measure is left out.
  const auto printed = try_capture({"sh", "-c",
                                    "for w in $(xdotool search --onlyvisible --pid \"$0\"); do"
                                    " xdotool getwindowgeometry --shell \"$w\" 2>/dev/null; done;"
                                    " true",
                                    std::to_string(pid)});
  std::vector<TopLevel> found;
  if (!printed) return found;
  const std::regex shell_line(R"((WINDOW|X|Y|WIDTH|HEIGHT)=(-?\d+))");
  // Each WINDOW line opens an entry and the lines after it fill that entry. WINDOW=41943043, X=10,
  // Y=20, WIDTH=300, HEIGHT=40 make one window of 300x40 at 10,20; other names, such as SCREEN, do
  // not match.
  for (std::sregex_iterator it(printed->begin(), printed->end(), shell_line), end; it != end;
       ++it) {
    const std::string name = (*it)[1];
    if (name == "WINDOW") {
      found.push_back({.id = (*it)[2], .width = 0, .height = 0, .x = 0, .y = 0});
      continue;
    }
    // A measure before the first WINDOW line has no entry to go to.
    if (found.empty()) continue;
    TopLevel& window = found.back();
    int& field = name == "X"       ? window.x
                 : name == "Y"     ? window.y
                 : name == "WIDTH" ? window.width
                                   : window.height;
    field = std::stoi((*it)[2]);
  }
  return found;
}

std::optional<unsigned long> Desktop::focused_window() const {
  const auto printed = try_capture({"xdotool", "getwindowfocus", "-f"});
  if (!printed) return std::nullopt;
  // stoul stops at the newline after the digits and throws when there are none, which becomes no
  // value.
  try {
    return std::stoul(*printed);
  } catch (...) {
    return std::nullopt;
  }
}

bool Desktop::focus_root() const {
  // Depth 0 keeps the search at the root window, whose id is the first line printed.
  const auto root = try_capture({"xdotool", "search", "--maxdepth", "0", "--name", ""});
  if (!root) return false;
  return run_helper({"xdotool", "windowfocus", "--sync", root->substr(0, root->find('\n'))}).first;
}

bool Desktop::screenshot(const std::string& window, const fs::path& file) const {
  return run_helper({"import", "-window", window, file.string()}).first && fs::exists(file);
}

bool Desktop::click(const std::string& window, int x, int y) const {
  // The point is relative to the window. Move and press are one xdotool run, and --sync holds the
  // press back until the pointer has moved.
  return run_helper({"xdotool", "mousemove", "--sync", "--window", window, std::to_string(x),
                     std::to_string(y), "click", "1"})
      .first;
}

bool Desktop::key(const std::string& name) const {
  return run_helper({"xdotool", "key", name}).first;
}

bool Desktop::type(const std::string& text) const {
  // The "--" ends the options, so a text that begins with a dash is typed and not parsed.
  return run_helper({"xdotool", "type", "--delay", "30", "--", text}).first;
}

std::optional<std::string> desktop_entry_value(const std::string& entry, const std::string& key) {
  std::smatch value;
  // The key must start a line and be followed at once by "=": "Name" finds neither "GenericName="
  // nor "Name[de]=". The first match wins, and "Name=" alone gives an empty string, not a missing
  // value.
  if (!std::regex_search(entry, value, std::regex("(^|\\n)" + key + "=([^\\n]*)"))) return {};
  return value[2].str();
}

fs::path artifact_path(const std::string& name) {
  fs::create_directories(PARLUNE_ARTIFACTS_DIR);
  return fs::path(PARLUNE_ARTIFACTS_DIR) / name;
}

std::optional<ImageFacts> image_facts(const Desktop& desktop, const fs::path& file) {
  const auto printed = desktop.try_capture({"identify", "-format", "%w %h %k", file.string()});
  if (!printed) return std::nullopt;
  ImageFacts facts;
  // "1280 1024 312" fills all three fields; fewer than three numbers count as no facts.
  if (std::sscanf(printed->c_str(), "%d %d %ld", &facts.width, &facts.height, &facts.colours) != 3)
    return std::nullopt;
  return facts;
}

AppWindow::AppWindow(Desktop& desktop, std::vector<std::string> args,
                     const std::vector<std::string>& extra_env, const std::string& output)
    : desktop_(desktop), port_(free_port()), output_(output) {
  std::vector<std::string> argv{PARLUNE_EXECUTABLE};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> add = extra_env;
  // Each AppWindow has its own port, and the process and the Inspector must be given the same one.
  add.push_back("WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:" + std::to_string(port_));
  // The program runs from here on; start and start_page only wait for it.
  process_ = std::make_unique<Child>(
      std::move(argv), logged_to(desktop.root() / output_, desktop.environment({}, add)));
  inspector_ = std::make_unique<Inspector>(port_);
}

std::string AppWindow::diagnostics() {
  const auto shown = inspector_->evaluate("document.body?.innerText ?? ''", 5s);
  const std::string& talk = inspector_->transcript();
  // Built to work on a broken page: "?" stands in when no text comes back. A talk of 2000
  // characters is shown from the 500th on, a shorter one whole.
  return "\n--- page text\n" +
         (shown && shown->is_string() ? std::string(shown->as_string()) : "?") + "\n--- log\n" +
         read_file(desktop_.log_path()) + "--- output\n" + read_file(desktop_.root() / output_) +
         "--- inspector (end)\n" +
         talk.substr(talk.size() > DIAGNOSTIC_TALK_CHARS ? talk.size() - DIAGNOSTIC_TALK_CHARS : 0);
}

std::optional<std::string> AppWindow::start_page(std::chrono::milliseconds limit) {
  // One deadline covers both waits: if the log line takes 30 of 90 seconds, the inspector has 60
  // left.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  if (!process_->started()) return "the executable did not start";
  const bool reported = eventually(time_left(deadline), [&] {
    return read_file(desktop_.log_path()).find("Renderer: Renderer bootstrap began") !=
               std::string::npos ||
           !process_->running();
  });
  // The process is asked again because its end also finishes the wait, and it may have logged the
  // line before ending.
  if (!reported || !process_->running()) return "the page did not report its start" + diagnostics();
  if (!inspector_->attach_to_page(time_left(deadline))) return "no inspector" + diagnostics();
  return std::nullopt;
}

std::optional<std::string> AppWindow::start(std::chrono::milliseconds limit) {
  // Taken before start_page, so that the window gets what is left of the limit and not a fresh
  // one.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  if (auto failed = start_page(limit)) return failed;
  std::vector<TopLevel> windows;
  eventually(time_left(deadline), [&] {
    windows = desktop_.windows_of(process_->pid());
    return !windows.empty();
  });
  // More than one window fails as well as none, since window_ must name the one that input and
  // shots go to.
  if (windows.size() != 1)
    return "not one window: " + std::to_string(windows.size()) + diagnostics();
  window_ = windows.front().id;
  return std::nullopt;
}

std::optional<json::value> AppWindow::evaluate(const std::string& expression) {
  return inspector_->evaluate(expression);
}

bool AppWindow::wait_for(const std::string& condition, std::chrono::milliseconds limit) {
  return eventually(limit, [&] {
    // Boolean() turns an element into true and null into false, so a condition may be a bare
    // element expression. No answer counts as not yet. The limit is looked at between queries, so
    // a slow one can overrun it.
    const auto value = inspector_->evaluate("Boolean(" + condition + ")", 5s);
    return value && value->is_bool() && value->as_bool();
  });
}

bool AppWindow::click(const std::string& selector_expression, std::chrono::milliseconds limit) {
  // The middle of the element, scrolled into view and no longer moving.
  const std::string where =
      "(() => { const e = " + selector_expression +
      "; if (!e || e.disabled) return null; e.scrollIntoView({block: 'center'});"
      " const r = e.getBoundingClientRect();"
      " if (r.width === 0 || r.height === 0) return null;"
      " return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; })()";
  constexpr std::pair<int, int> NOWHERE{-1, -1};
  std::pair<int, int> point = NOWHERE;
  std::pair<int, int> previous = NOWHERE;
  // Two polls in a row must give the same point: (200,310), (200,300), (200,300) settles on the
  // third.
  const bool settled = eventually(limit, [&] {
    const auto value = inspector_->evaluate(where, 5s);
    if (!value || !value->is_array()) {
      // An element that went missing has to settle anew when it returns.
      previous = NOWHERE;
      return false;
    }
    point = {static_cast<int>(value->as_array().at(0).to_number<double>()),
             static_cast<int>(value->as_array().at(1).to_number<double>())};
    const bool same = point == previous;
    previous = point;
    return same;
  });
  // The page's coordinates serve as the window's, which holds while the web view fills the window
  // from its top left corner.
  return settled && desktop_.click(window_, point.first, point.second);
}

testing::AssertionResult AppWindow::type_into(const std::string& selector_expression,
                                              const std::string& text) {
  if (!click(selector_expression))
    return testing::AssertionFailure() << "no field to click: " << selector_expression;
  // X keys go to whatever has the focus, so this is checked before the first key is sent.
  if (!wait_for("document.activeElement === (" + selector_expression + ")", 10s))
    return testing::AssertionFailure()
           << "the field did not take the focus: " << selector_expression;
  // Ctrl+A selects the old content, which the first typed character then replaces.
  if (!desktop_.key("ctrl+a") || !desktop_.type(text))
    return testing::AssertionFailure() << "xdotool could not type into " << selector_expression;
  // The web engine queues key and pointer events apart: a click or key that follows could be
  // handled before the last typed keys, so the field must hold all of the text first.
  std::string held = "nothing readable";
  // Both sides are compared as quoted literals. The starting words of `held` carry no quotes, so
  // they cannot equal a text, and after a timeout `held` is the last value read.
  const bool whole = eventually(TYPED_LIMIT, [&] {
    const auto value = inspector_->evaluate("(" + selector_expression + ")?.value ?? null", 5s);
    if (value && value->is_string()) held = quoted(std::string(value->as_string()));
    return held == quoted(text);
  });
  if (!whole) {
    return testing::AssertionFailure() << "the field " << selector_expression << " held " << held
                                       << " rather than " << quoted(text);
  }
  return testing::AssertionSuccess();
}

bool AppWindow::resize(int width, int height) {
  if (!desktop_
           .run_helper(
               {"xdotool", "windowsize", window_, std::to_string(width), std::to_string(height)})
           .first) {
    return false;
  }
  // Two stages: first the X server reports the new size, then the page has laid itself out to it.
  // A script run after success sees the new dimensions.
  return eventually(10s,
                    [&] {
                      for (const auto& top : desktop_.windows_of(process_->pid())) {
                        if (top.id == window_) return top.width == width && top.height == height;
                      }
                      return false;
                    }) &&
         wait_for("window.innerWidth === " + std::to_string(width) +
                      " && window.innerHeight === " + std::to_string(height),
                  10s);
}

fs::path AppWindow::shoot(const std::string& name) {
  // The web view paints a while after the page changed: wait for the page to hand over two
  // frames, then shoot until two painted shots in a row show the same pixels (a blinking caret
  // may never let more agree).
  eventually(SHOT_SETTLE_LIMIT, [&] {
    // The answer comes with the second animation frame; its value does not matter, only that it
    // arrived.
    return inspector_
        ->evaluate(
            "new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => "
            "done(true))))",
            5s)
        .has_value();
  });
  const fs::path file = artifact_path(name);
  std::string last;
  eventually(SHOT_SETTLE_LIMIT, [&] {
    std::error_code ignored;
    // Without this, the file of an earlier shot would satisfy the existence check in screenshot.
    fs::remove(file, ignored);
    if (!desktop_.screenshot(window_, file)) return false;
    const auto facts = image_facts(desktop_, file);
    // A picture of a single colour counts as not painted yet. Its empty signature never settles
    // and also breaks a run: a, empty, a needs one more a.
    const std::string pixels =
        facts && facts->colours > 1
            ? desktop_.try_capture({"identify", "-format", "%#", file.string()}).value_or("")
            : "";
    const bool settled = !pixels.empty() && pixels == last;
    last = pixels;
    if (settled) return true;
    std::this_thread::sleep_for(SHOT_INTERVAL);
    return false;
  });
  // Returned even when the picture did not settle; the file is then the last shot taken, if there
  // is one.
  return file;
}

std::string element(const std::string& css) {
  // Quoting escapes the selector: input[name="q"] becomes
  // document.querySelector("input[name=\"q\"]").
  return "document.querySelector(" + quoted(css) + ")";
}

std::string element_with_text(const std::string& css, const std::string& text) {
  // The whole trimmed text must be equal, so "Save" does not find "Save all". Without a match the
  // expression is undefined, which AppWindow::click treats as not there yet.
  return "[...document.querySelectorAll(" + quoted(css) +
         ")].find((e) => e.textContent.trim() === " + quoted(text) + ")";
}

}  // namespace parlune::desktop
