// Times what a person sees when a window program starts: launch to the first frame from which
// every later frame matches the settled screen, on an X server of its own with a fresh (or a
// reused) home, and the memory of the program and its descendants some seconds after the launch.
//
// usage: first_paint --exe PATH --home DIR [--arg ARG]... [--watch-s S] [--pss-at S]
//                    [--watch-cpu N] [--env NAME=VALUE]... [--shot FILE.ppm] [--label TEXT]
//
// Each damage report from the X server is answered with a grab of the program's top-level
// window, reduced to the means of 4x4 pixel cells. When the watch ends, the last frame is the
// settled screen (written whole with --shot); a frame matches it when at most 0.1 % of its
// cells differ by more than 6 levels in any channel. Prints one "RESULT ..." line and one
// "PROCESS ..." line per process.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

extern char** environ;
namespace fs = std::filesystem;

namespace {

constexpr int SCREEN_WIDTH = 1280;
constexpr int SCREEN_HEIGHT = 1024;
constexpr int CELL = 4;                    // pixels per side of one compared cell
constexpr int CELL_TOLERANCE = 6;          // levels of 255 a cell's mean may differ by
constexpr double FRAME_TOLERANCE = 0.001;  // share of cells that may differ in a matching frame
constexpr int MIN_WINDOW_SIDE = 100;       // smaller top-level windows are GTK's helpers
constexpr auto DISPLAY_START_LIMIT = std::chrono::seconds(20);
constexpr auto END_LIMIT = std::chrono::seconds(3);

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

std::string slurp(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buffer[65536];
  ssize_t got;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<size_t>(got));
  ::close(fd);
  return text;
}

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "first_paint: %s\n", why.c_str());
  std::exit(1);
}

// --- processes ---

struct ProcessInfo {
  int pid = 0, ppid = 0;
  std::string comm;
  long cpu_ticks = 0;  // user + system time
};

std::optional<ProcessInfo> process_info(int pid) {
  const std::string stat = slurp(fs::path("/proc") / std::to_string(pid) / "stat");
  const auto open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  ProcessInfo info;
  info.pid = pid;
  info.comm = stat.substr(open + 1, close - open - 1);
  std::istringstream rest(stat.substr(close + 2));
  std::vector<std::string> fields{std::istream_iterator<std::string>(rest), {}};
  if (fields.size() < 13) return std::nullopt;
  info.ppid = std::atoi(fields[1].c_str());
  info.cpu_ticks = std::atol(fields[11].c_str()) + std::atol(fields[12].c_str());
  return info;
}

std::vector<ProcessInfo> all_processes() {
  std::vector<ProcessInfo> out;
  DIR* dir = opendir("/proc");
  if (dir == nullptr) return out;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    if (auto info = process_info(std::atoi(entry->d_name))) out.push_back(*info);
  }
  closedir(dir);
  return out;
}

// The process and every descendant, the root first.
std::vector<ProcessInfo> tree_of(int root, const std::vector<ProcessInfo>& processes) {
  std::set<int> members{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& p : processes) {
      if (!members.contains(p.pid) && members.contains(p.ppid)) {
        members.insert(p.pid);
        grew = true;
      }
    }
  }
  std::vector<ProcessInfo> tree;
  for (const auto& p : processes)
    if (members.contains(p.pid)) tree.push_back(p);
  std::ranges::stable_partition(tree, [root](const ProcessInfo& p) { return p.pid == root; });
  return tree;
}

std::map<std::string, long> smaps_rollup(int pid) {
  std::map<std::string, long> values;
  std::istringstream lines(slurp(fs::path("/proc") / std::to_string(pid) / "smaps_rollup"));
  for (std::string line; std::getline(lines, line);) {
    const auto colon = line.find(':');
    if (colon == std::string::npos || line.find("kB") == std::string::npos) continue;
    values[line.substr(0, colon)] = std::atol(line.c_str() + colon + 1);
  }
  return values;
}

// The physical pages the processes map, each counted once however many of them map it: the
// memory the tree holds resident as if no other process shared its pages. Unlike PSS it does
// not fall when other programs map the same libraries. Needs the right to read page frames.
long distinct_resident_kb(const std::vector<ProcessInfo>& tree) {
  const long page = sysconf(_SC_PAGESIZE);
  std::unordered_set<std::uint64_t> frames;
  for (const auto& p : tree) {
    const fs::path dir = fs::path("/proc") / std::to_string(p.pid);
    const int pagemap = ::open((dir / "pagemap").c_str(), O_RDONLY | O_CLOEXEC);
    if (pagemap < 0) continue;
    // Only mappings with resident pages are walked: the engine reserves far more address space
    // than it touches.
    std::istringstream smaps(slurp(dir / "smaps"));
    unsigned long start = 0, end = 0;
    std::vector<std::uint64_t> entries;
    for (std::string line; std::getline(smaps, line);) {
      if (std::sscanf(line.c_str(), "%lx-%lx ", &start, &end) == 2)
        continue;  // a mapping's first line
      long rss = 0;
      if (std::sscanf(line.c_str(), "Rss: %ld kB", &rss) != 1 || rss == 0) continue;
      entries.resize((end - start) / page);
      const auto bytes = static_cast<ssize_t>(entries.size() * sizeof(std::uint64_t));
      if (::pread(pagemap, entries.data(), bytes,
                  static_cast<off_t>(start / page * sizeof(std::uint64_t))) != bytes)
        continue;
      for (std::uint64_t entry : entries) {
        constexpr std::uint64_t PRESENT = 1ULL << 63, FRAME = (1ULL << 55) - 1;
        if ((entry & PRESENT) != 0 && (entry & FRAME) != 0) frames.insert(entry & FRAME);
      }
    }
    ::close(pagemap);
  }
  return static_cast<long>(frames.size()) * page / 1024;
}

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const fs::path& output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) die("cannot start " + argv[0] + ": " + std::strerror(failed));
  return pid;
}

// SIGTERM to the root, then SIGKILL to what is left of the tree taken before, each pid only
// while it still names the same program.
void end_tree(pid_t root, const std::vector<ProcessInfo>& tree) {
  kill(root, SIGTERM);
  const auto until = Clock::now() + END_LIMIT;
  int status = 0;
  while (waitpid(root, &status, WNOHANG) != root && Clock::now() < until) usleep(10'000);
  for (const auto& p : tree) {
    auto now = process_info(p.pid);
    if (now && now->comm == p.comm) kill(p.pid, SIGKILL);
  }
  waitpid(root, &status, WNOHANG);
}

// --- the X server and its frames ---

struct XServer {
  pid_t pid = -1;
  std::string display;
};

XServer start_x_server(const fs::path& log) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) die("pipe");
  const std::string screen =
      std::to_string(SCREEN_WIDTH) + "x" + std::to_string(SCREEN_HEIGHT) + "x24";
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  XServer server;
  server.pid = spawn({"Xvfb", "-displayfd", std::to_string(pipe_fds[1]), "-screen", "0", screen,
                      "-nolisten", "tcp", "-noreset"},
                     env, log);
  close(pipe_fds[1]);
  std::string number;
  pollfd wait{pipe_fds[0], POLLIN, 0};
  const auto until = Clock::now() + DISPLAY_START_LIMIT;
  while (Clock::now() < until && number.find('\n') == std::string::npos) {
    if (poll(&wait, 1, 100) <= 0) continue;
    char c;
    if (read(pipe_fds[0], &c, 1) != 1) break;
    number += c;
  }
  close(pipe_fds[0]);
  if (number.find('\n') == std::string::npos)
    die("the X server did not start (see " + log.string() + ")");
  number.pop_back();
  server.display = ":" + number;
  return server;
}

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

// One frame: when it was grabbed, where the window was, and the cell means (RGB per cell).
struct Frame {
  double at_ms = 0;
  Rect window;
  std::vector<std::uint8_t> cells;
};

class Watcher {
 public:
  explicit Watcher(const std::string& display) {
    display_ = XOpenDisplay(display.c_str());
    if (display_ == nullptr) die("cannot open display " + display);
    root_ = DefaultRootWindow(display_);
    int error_base = 0;
    if (!XDamageQueryExtension(display_, &damage_event_, &error_base)) die("no DAMAGE extension");
    if (!XShmQueryExtension(display_)) die("no MIT-SHM extension");
    XSelectInput(display_, root_, SubstructureNotifyMask);
    damage_ = XDamageCreate(display_, root_, XDamageReportNonEmpty);
    image_ = XShmCreateImage(display_, DefaultVisual(display_, 0), DefaultDepth(display_, 0),
                             ZPixmap, nullptr, &shm_, SCREEN_WIDTH, SCREEN_HEIGHT);
    if (image_ == nullptr || image_->bits_per_pixel != 32) die("no 32-bit shared image");
    shm_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image_->bytes_per_line) * image_->height,
                        IPC_CREAT | 0600);
    shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
    shm_.readOnly = False;
    XShmAttach(display_, &shm_);
    XSync(display_, False);
    shmctl(shm_.shmid, IPC_RMID, nullptr);
  }
  ~Watcher() {
    XShmDetach(display_, &shm_);
    shmdt(shm_.shmaddr);
    XCloseDisplay(display_);
  }

  int fd() const { return ConnectionNumber(display_); }

  // Handles what the server sent; grabs one frame when something was drawn.
  void drain(Clock::time_point t0) {
    bool drawn = false;
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == damage_event_ + XDamageNotify)
        drawn = true;
      else if (event.type == MapNotify || event.type == UnmapNotify ||
               event.type == ConfigureNotify || event.type == DestroyNotify)
        window_known_ = false;
    }
    if (!drawn) return;
    XDamageSubtract(display_, damage_, None, None);
    grab(t0);
  }

  void grab(Clock::time_point t0) {
    if (!window_known_) find_window();
    Frame frame;
    frame.window = window_;
    if (window_.width > 0) {
      if (!XShmGetImage(display_, root_, image_, 0, 0, AllPlanes)) return;
      frame.cells = cells_of(window_);
      if (keep_pixels_) last_pixels_ = pixels_of(window_);
    }
    frame.at_ms = ms_between(t0, Clock::now());
    frames_.push_back(std::move(frame));
  }

  const std::vector<Frame>& frames() const { return frames_; }

  // Keeps the pixels of the latest frame, for write_shot.
  void keep_pixels() { keep_pixels_ = true; }

  // The settled frame as a PPM picture at full resolution.
  bool write_shot(const fs::path& file) const {
    if (frames_.empty() || last_pixels_.empty()) return false;
    const Rect& window = frames_.back().window;
    FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr) return false;
    std::fprintf(out, "P6\n%d %d\n255\n", window.width, window.height);
    const bool written =
        std::fwrite(last_pixels_.data(), 1, last_pixels_.size(), out) == last_pixels_.size();
    return std::fclose(out) == 0 && written;
  }

 private:
  // The largest mapped top-level window, in root coordinates.
  void find_window() {
    Window root_return, parent;
    Window* children = nullptr;
    unsigned count = 0;
    window_ = {};
    if (XQueryTree(display_, root_, &root_return, &parent, &children, &count)) {
      for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(display_, children[i], &a) || a.map_state != IsViewable) continue;
        if (a.width < MIN_WINDOW_SIDE || a.height < MIN_WINDOW_SIDE) continue;
        if (a.width * a.height <= window_.width * window_.height) continue;
        const int x = std::max(a.x, 0), y = std::max(a.y, 0);
        window_ = {x, y, std::min(a.width, SCREEN_WIDTH - x),
                   std::min(a.height, SCREEN_HEIGHT - y)};
      }
      if (children != nullptr) XFree(children);
    }
    window_known_ = true;
  }

  std::uint32_t pixel_at(int x, int y) const {
    return reinterpret_cast<const std::uint32_t*>(image_->data + static_cast<size_t>(y) *
                                                                     image_->bytes_per_line)[x];
  }

  std::vector<std::uint8_t> pixels_of(const Rect& r) const {
    std::vector<std::uint8_t> pixels;
    pixels.reserve(static_cast<size_t>(r.width) * r.height * 3);
    for (int y = r.y; y < r.y + r.height; ++y) {
      for (int x = r.x; x < r.x + r.width; ++x) {
        const std::uint32_t pixel = pixel_at(x, y);
        pixels.insert(pixels.end(),
                      {std::uint8_t(pixel >> 16), std::uint8_t(pixel >> 8), std::uint8_t(pixel)});
      }
    }
    return pixels;
  }

  std::vector<std::uint8_t> cells_of(const Rect& r) const {
    const int columns = r.width / CELL, rows = r.height / CELL;
    std::vector<std::uint8_t> cells(static_cast<size_t>(columns) * rows * 3);
    for (int row = 0; row < rows; ++row) {
      for (int column = 0; column < columns; ++column) {
        unsigned sum[3] = {0, 0, 0};
        for (int dy = 0; dy < CELL; ++dy) {
          for (int dx = 0; dx < CELL; ++dx) {
            const std::uint32_t pixel = pixel_at(r.x + column * CELL + dx, r.y + row * CELL + dy);
            sum[0] += (pixel >> 16) & 0xff;
            sum[1] += (pixel >> 8) & 0xff;
            sum[2] += pixel & 0xff;
          }
        }
        auto* cell = &cells[(static_cast<size_t>(row) * columns + column) * 3];
        for (int c = 0; c < 3; ++c)
          cell[c] = static_cast<std::uint8_t>((sum[c] + CELL * CELL / 2) / (CELL * CELL));
      }
    }
    return cells;
  }

  Display* display_ = nullptr;
  Window root_ = 0;
  int damage_event_ = 0;
  Damage damage_ = 0;
  XImage* image_ = nullptr;
  XShmSegmentInfo shm_{};
  bool window_known_ = false;
  bool keep_pixels_ = false;
  Rect window_;
  std::vector<std::uint8_t> last_pixels_;
  std::vector<Frame> frames_;
};

bool matches(const Frame& frame, const Frame& settled) {
  if (frame.cells.empty() || !(frame.window == settled.window)) return false;
  const size_t cells = frame.cells.size() / 3;
  size_t differing = 0;
  for (size_t i = 0; i < cells; ++i) {
    for (int c = 0; c < 3; ++c) {
      if (std::abs(int(frame.cells[i * 3 + c]) - int(settled.cells[i * 3 + c])) > CELL_TOLERANCE) {
        ++differing;
        break;
      }
    }
  }
  return static_cast<double>(differing) <= FRAME_TOLERANCE * static_cast<double>(cells);
}

// The index of the first frame from which every later frame matches the last one.
std::optional<size_t> first_settled_frame(const std::vector<Frame>& frames) {
  if (frames.empty() || frames.back().cells.empty()) return std::nullopt;
  size_t first = frames.size() - 1;
  while (first > 0 && matches(frames[first - 1], frames.back())) --first;
  return first;
}

void usage() {
  std::fputs(
      "usage: first_paint --exe PATH --home DIR [--arg ARG]... [--watch-s S] [--pss-at S]\n"
      "                   [--watch-cpu N] [--env NAME=VALUE]... [--shot FILE.ppm] [--label TEXT]\n",
      stderr);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  std::string exe, label;
  fs::path home, shot;
  double watch_s = 20, pss_at_s = 15;
  int watch_cpu = -1;
  std::vector<std::string> extra_env, program_args;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&] {
      if (i + 1 >= argc) usage();
      return std::string(argv[++i]);
    };
    if (arg == "--exe")
      exe = value();
    else if (arg == "--home")
      home = value();
    else if (arg == "--watch-s")
      watch_s = std::stod(value());
    else if (arg == "--pss-at")
      pss_at_s = std::stod(value());
    else if (arg == "--watch-cpu")
      watch_cpu = std::stoi(value());
    else if (arg == "--env")
      extra_env.push_back(value());
    else if (arg == "--arg")
      program_args.push_back(value());
    else if (arg == "--shot")
      shot = value();
    else if (arg == "--label")
      label = value();
    else
      usage();
  }
  if (exe.empty() || home.empty() || pss_at_s > watch_s) usage();
  if (label.empty()) label = fs::path(exe).filename();
  fs::create_directories(home);
  const fs::path output = home / "first-paint-output.txt";

  const XServer server = start_x_server(home / "first-paint-xvfb.txt");
  auto watcher_owner = std::make_unique<Watcher>(server.display);
  Watcher& watcher = *watcher_owner;
  if (!shot.empty()) watcher.keep_pixels();

  // The program's environment: ours, with the display and the home replaced.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string text = *e, name = text.substr(0, text.find('='));
    if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "HOME" ||
        name == "XDG_DATA_HOME" || name == "XDG_CONFIG_HOME" || name == "XDG_CACHE_HOME")
      continue;
    bool replaced = false;
    for (const auto& extra : extra_env) replaced |= extra.substr(0, extra.find('=')) == name;
    if (!replaced) env.push_back(text);
  }
  env.push_back("DISPLAY=" + server.display);
  env.push_back("HOME=" + home.string());
  env.push_back("XDG_DATA_HOME=" + (home / "data").string());
  env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
  env.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
  env.insert(env.end(), extra_env.begin(), extra_env.end());

  const auto t0 = Clock::now();
  std::vector<std::string> program_argv{exe};
  program_argv.insert(program_argv.end(), program_args.begin(), program_args.end());
  const pid_t program = spawn(program_argv, env, output);
  // The watcher leaves the program's cores once the program has inherited them.
  if (watch_cpu >= 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(watch_cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
  }

  std::optional<double> first_frame_ms;
  long pss_kb = -1, pss_anon_kb = -1, cpu_ms = -1, distinct_kb = -1;
  int others = 0;
  std::vector<std::string> process_lines;
  std::vector<ProcessInfo> tree;
  bool exited = false;
  const auto pss_at =
      t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(pss_at_s));
  const auto watch_end =
      t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(watch_s));
  bool sampled = false;
  while (Clock::now() < watch_end) {
    const auto next = sampled ? watch_end : pss_at;
    const int wait_ms = std::max(0, static_cast<int>(ms_between(Clock::now(), next)) + 1);
    pollfd x{watcher.fd(), POLLIN, 0};
    poll(&x, 1, std::min(wait_ms, 50));
    watcher.drain(t0);
    if (!first_frame_ms && !watcher.frames().empty())
      first_frame_ms = watcher.frames().front().at_ms;
    int status = 0;
    if (!exited && waitpid(program, &status, WNOHANG) == program) {
      exited = true;
      break;
    }
    if (!sampled && Clock::now() >= pss_at) {
      sampled = true;
      const auto processes = all_processes();
      tree = tree_of(program, processes);
      pss_kb = pss_anon_kb = cpu_ms = 0;
      const long ticks_per_s = sysconf(_SC_CLK_TCK);
      for (const auto& p : tree) {
        auto r = smaps_rollup(p.pid);
        pss_kb += r["Pss"];
        pss_anon_kb += r["Pss_Anon"];
        cpu_ms += p.cpu_ticks * 1000 / ticks_per_s;
        char line[512];
        std::snprintf(line, sizeof line,
                      "PROCESS label=%s pid=%d comm=%s pss_kb=%ld pss_anon_kb=%ld pss_file_kb=%ld "
                      "pss_shmem_kb=%ld cpu_ms=%ld",
                      label.c_str(), p.pid, p.comm.c_str(), r["Pss"], r["Pss_Anon"], r["Pss_File"],
                      r["Pss_Shmem"], p.cpu_ticks * 1000 / ticks_per_s);
        process_lines.emplace_back(line);
      }
      distinct_kb = distinct_resident_kb(tree);
      std::set<int> mine;
      for (const auto& p : tree) mine.insert(p.pid);
      for (const auto& p : processes)
        if (!mine.contains(p.pid) && p.comm.starts_with("WebKit")) ++others;
    }
  }
  const auto& frames = watcher.frames();
  const auto settled = first_settled_frame(frames);
  // How long the settled screen had been there when the watch ended: a short span means the
  // screen may not have settled at all.
  const double settled_ms = settled ? frames[*settled].at_ms : -1;
  const double stable_for_ms = settled ? watch_s * 1000 - settled_ms : -1;
  if (!shot.empty() && !watcher.write_shot(shot))
    std::fprintf(stderr, "first_paint: no shot written\n");

  double load = 0;
  std::sscanf(slurp("/proc/loadavg").c_str(), "%lf", &load);
  std::printf(
      "RESULT label=%s paint_ms=%.1f first_frame_ms=%.1f frames=%zu stable_for_ms=%.0f "
      "pss_kb=%ld pss_anon_kb=%ld distinct_kb=%ld cpu_ms=%ld other_webkit_processes=%d exited=%d "
      "load=%.2f\n",
      label.c_str(), settled_ms, first_frame_ms.value_or(-1), frames.size(), stable_for_ms, pss_kb,
      pss_anon_kb, distinct_kb, cpu_ms, others, exited ? 1 : 0, load);
  for (const auto& line : process_lines) std::printf("%s\n", line.c_str());
  std::fflush(stdout);

  if (!exited) {
    // Processes started after the sample are ended too.
    auto last = tree_of(program, all_processes());
    last.insert(last.end(), tree.begin(), tree.end());
    end_tree(program, last);
  }
  watcher_owner.reset();
  kill(server.pid, SIGTERM);
  int status = 0;
  waitpid(server.pid, &status, 0);
  return settled && !exited ? 0 : 1;
}
