// How much of another program's audio the system-audio capture loses on outputs that buffer
// ahead: a sound server of the bench's own with two null sinks and no reader on either, a
// staircase tone (a new pitch every 100 ms) played by a process outside this one's tree with the
// player's default, long buffer, and every captured sample traced back to the staircase. Two
// cases: the tone starts 300 ms after the capture ("start"), and a tone that played before the
// capture moves to the other sink 1.5 s into it ("move"). Prints the missing milliseconds of
// every run, and the load average over the run.
//
//   system_capture_gap_bench [--runs N] [--with none|full-readers|peak-readers|monitors]
//                            [--control] [--busy N] [--move-at MS]
//
// --with adds what else holds the sinks while the capture runs: nothing (the capture as built),
// a 10 ms reader of all audio on each sink's monitor (parec), a peak-only reader on each monitor
// (4 bytes every 10 ms), or records the sinks' monitors themselves instead of the capture (what
// a recording of the whole output keeps, for reference). --control records the sinks' monitors
// (10 ms readers) beside the capture in the same run and prints, for each case, what they lost
// and what the capture lacks that they have: the part of a loss that is the capture's own.
// --busy starts N busy loops (processes) for the whole bench, on the cores the bench may use (run
// it under taskset to share them). --move-at is how long into the capture the move comes
// (1500 ms).
#include <pulse/pulseaudio.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_recorder.hpp"
#include "support/sound_server.hpp"
#include "support/tones.hpp"

namespace {

using namespace parlune;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace pl = process_loopback;
using Clock = std::chrono::steady_clock;
using audio::testing::Child;
using audio::testing::LoopbackRecorder;
using audio::testing::run_command;

// The staircase's player, outside this process tree (see spawn_outside).
class Player {
 public:
  Player(const fs::path& file, const std::string& sink)
      : pid_(audio::testing::spawn_outside("paplay --device=" + sink + " '" + file.string() +
                                           "'")) {}
  ~Player() { ::kill(pid_, SIGTERM); }
  int sink_input() const {
    const std::regex block(R"re(Sink Input #(\d+)[\s\S]*?application\.process\.id = "(\d+)")re");
    for (auto deadline = Clock::now() + 5s; Clock::now() < deadline;
         std::this_thread::sleep_for(10ms)) {
      const std::string listing = run_command("pactl list sink-inputs 2>/dev/null");
      for (auto it = std::sregex_iterator(listing.begin(), listing.end(), block);
           it != std::sregex_iterator(); ++it) {
        if (std::stoi((*it)[2]) == pid_) return std::stoi((*it)[1]);
      }
    }
    return -1;
  }

 private:
  pid_t pid_;
};

// Peak-only readers on the monitors of the named sinks: 4 bytes every 10 ms each.
class PeakReaders {
 public:
  explicit PeakReaders(const std::vector<std::string>& sinks) : loop_(pa_threaded_mainloop_new()) {
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "gap bench peaks");
    pa_context_set_state_callback(
        context_,
        [](pa_context*, void* loop) {
          pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
        },
        loop_);
    pa_threaded_mainloop_start(loop_);
    pa_threaded_mainloop_lock(loop_);
    pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
    while (pa_context_get_state(context_) != PA_CONTEXT_READY &&
           PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)))
      pa_threaded_mainloop_wait(loop_);
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 100, 1};
    for (const auto& sink : sinks) {
      pa_stream* stream = pa_stream_new(context_, "peak", &spec, nullptr);
      pa_stream_set_read_callback(
          stream,
          [](pa_stream* s, std::size_t, void*) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            while (pa_stream_peek(s, &data, &bytes) == 0 && bytes > 0) pa_stream_drop(s);
          },
          nullptr);
      pa_buffer_attr attributes{};
      attributes.maxlength = static_cast<std::uint32_t>(-1);
      attributes.fragsize = sizeof(float);
      pa_stream_connect_record(
          stream, (sink + ".monitor").c_str(), &attributes,
          static_cast<pa_stream_flags_t>(PA_STREAM_PEAK_DETECT | PA_STREAM_ADJUST_LATENCY));
      streams_.push_back(stream);
    }
    pa_threaded_mainloop_unlock(loop_);
    std::this_thread::sleep_for(200ms);
  }
  ~PeakReaders() {
    pa_threaded_mainloop_lock(loop_);
    for (auto* stream : streams_) {
      pa_stream_disconnect(stream);
      pa_stream_unref(stream);
    }
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }

 private:
  pa_threaded_mainloop* loop_;
  pa_context* context_ = nullptr;
  std::vector<pa_stream*> streams_;
};

enum class With { none, full_readers, peak_readers, monitors };

const std::vector<std::string> SINKS = {"out_a", "out_b"};

// What one case recorded: the capture's trace (or, for `monitors`, the sinks' monitors'), and
// with --control the sinks' monitors' beside it.
struct Recorded {
  audio::testing::StaircaseTrace trace;
  std::optional<audio::testing::StaircaseTrace> control;
};

// 10 ms readers of all audio on the sinks' monitors, into files in `dir`.
std::vector<std::unique_ptr<Child>> monitor_readers(const fs::path& dir) {
  std::vector<std::unique_ptr<Child>> readers;
  for (const auto& sink : SINKS)
    readers.push_back(std::make_unique<Child>(
        std::vector<std::string>{"parec", "--latency-msec=10", "--raw", "--format=s16le",
                                 "--channels=2", "--rate=48000", "-d", sink + ".monitor"},
        (dir / (sink + ".raw")).string()));
  return readers;
}

// What the monitor readers wrote, once they have ended.
audio::testing::StaircaseTrace monitors_trace(const std::vector<std::int16_t>& stairs,
                                              const fs::path& dir) {
  audio::testing::StaircaseTrace trace(stairs);
  for (const auto& sink : SINKS)
    trace.add(audio::testing::read_samples<std::int16_t>(dir / (sink + ".raw")));
  return trace;
}

// What the capture (or, for `monitors`, the sinks' monitors) recorded while `play` ran.
template <typename Play>
Recorded record(With with, bool control, const std::vector<std::int16_t>& stairs,
                const fs::path& dir, Play play) {
  Recorded recorded{audio::testing::StaircaseTrace(stairs), std::nullopt};
  std::vector<std::unique_ptr<Child>> readers;
  std::optional<PeakReaders> peaks;
  if (with == With::full_readers) {
    for (const auto& sink : SINKS)
      readers.push_back(std::make_unique<Child>(std::vector<std::string>{
          "parec", "--latency-msec=10", "--raw", "-d", sink + ".monitor"}));
  }
  if (with == With::peak_readers) peaks.emplace(SINKS);
  if (with == With::monitors) {
    readers = monitor_readers(dir);
    play();
    readers.clear();
    recorded.trace = monitors_trace(stairs, dir);
    return recorded;
  }
  std::vector<std::unique_ptr<Child>> controls;
  if (control) controls = monitor_readers(dir);
  LoopbackRecorder capture;
  if (pl::failed(capture.status)) {
    std::fprintf(stderr, "the capture did not start\n");
    std::exit(1);
  }
  play();
  capture.trace_into(recorded.trace);
  if (control) {
    controls.clear();
    recorded.control = monitors_trace(stairs, dir);
  }
  return recorded;
}

// What `control` holds and `trace` lacks from `begin` to the last sample `trace` heard, in ms; all
// that `control` holds when `trace` heard nothing.
double lacks_ms(const audio::testing::StaircaseTrace& trace,
                const audio::testing::StaircaseTrace& control, std::size_t begin) {
  if (trace.last() == trace.NONE) return trace.missing_ms_of(control);
  std::size_t lacking = 0;
  for (std::size_t i = begin; i <= trace.last(); ++i)
    lacking += control.covered(i) && !trace.covered(i) ? 1 : 0;
  return static_cast<double>(lacking) * 1000 / audio::testing::STAIRCASE_RATE;
}

// The one-minute load average.
double load_average() {
  std::ifstream file("/proc/loadavg");
  double load = 0;
  file >> load;
  return load;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  int busy = 0;
  bool control = false;
  auto move_at = 1500ms;
  With with = With::none;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--control") {
      control = true;
      continue;
    }
    if (i + 1 >= argc) break;
    const std::string value = argv[++i];
    if (option == "--runs") runs = std::stoi(value);
    if (option == "--busy") busy = std::stoi(value);
    if (option == "--move-at") move_at = std::chrono::milliseconds(std::stoi(value));
    if (option == "--with") {
      with = value == "full-readers"   ? With::full_readers
             : value == "peak-readers" ? With::peak_readers
             : value == "monitors"     ? With::monitors
                                       : With::none;
    }
  }
  const fs::path dir =
      fs::temp_directory_path() / ("parlune-gap-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
  const audio::testing::PrivateDaemon pulse(SINKS);
  ::setenv("PULSE_SERVER", pulse.server().c_str(), 1);
  std::vector<std::unique_ptr<Child>> loops;
  for (int i = 0; i < busy; ++i)
    loops.push_back(
        std::make_unique<Child>(std::vector<std::string>{"sh", "-c", "while :; do :; done"}));

  const auto stairs = audio::testing::staircase(60);
  const fs::path file = dir / "stairs.wav";
  audio::testing::write_wav(file, stairs);

  std::printf(
      "missing ms per run (start: a tone started 300 ms after the capture; move: a playing tone "
      "moved %lld ms into the capture)%s\n",
      static_cast<long long>(move_at.count()),
      control ? "; control: the sinks' monitors beside it, and what the capture lacks of theirs"
              : "");
  for (int run = 0; run < runs; ++run) {
    // The tone starts after the capture: everything from its first sample counts.
    const auto started = record(with, control, stairs, dir, [&] {
      std::this_thread::sleep_for(300ms);
      Player player(file, "out_b");
      std::this_thread::sleep_for(1500ms);
    });
    // Nothing heard at all: the whole time the tone played is missing.
    auto start_missing = [](const audio::testing::StaircaseTrace& trace) {
      return trace.last() == trace.NONE ? 1500 : trace.missing_ms(0, trace.last());
    };
    // A tone playing on one sink since before the capture moves to the other: every hole
    // between the first and the last sample heard counts.
    std::optional<Player> player(std::in_place, file, "out_a");
    const int index = player->sink_input();
    std::this_thread::sleep_for(500ms);
    const auto moved = record(with, control, stairs, dir, [&] {
      std::this_thread::sleep_for(move_at);
      run_command("pactl move-sink-input " + std::to_string(index) + " out_b");
      std::this_thread::sleep_for(2000ms);
      player.reset();
    });
    auto move_missing = [](const audio::testing::StaircaseTrace& trace) {
      return trace.last() == trace.NONE ? 4000 : trace.missing_ms(trace.first(), trace.last());
    };
    std::printf("run %d: start %.1f ms, move %.1f ms", run + 1, start_missing(started.trace),
                move_missing(moved.trace));
    if (control) {
      // What the capture lacks of the control while the capture heard the tone: its start and its
      // end come a little after the readers', which heard before and after it.
      std::printf(
          "; control: start %.1f ms, move %.1f ms; capture lacks: start %.1f ms, move %.1f ms",
          start_missing(*started.control), move_missing(*moved.control),
          lacks_ms(started.trace, *started.control, 0),
          lacks_ms(moved.trace, *moved.control, moved.trace.first()));
    }
    std::printf("; load %.1f\n", load_average());
    std::fflush(stdout);
  }
  fs::remove_all(dir);
}
