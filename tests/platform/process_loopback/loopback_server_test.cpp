// Process loopback on a private sound server (PulseAudio, or PipeWire's pulse server): tones
// played by other processes are captured, a browser the opener started among them; the test
// process's own tree, its playback worker and streams marked as its playback are not; streams that
// join, end and move between sinks are followed, with nothing missing on a sink that mixes far
// ahead; the system-audio worker delivers chunks.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <span>
#include <thread>

#include "parlune/audio/device_list.hpp"
#include "parlune/audio/workers.hpp"
#include "parlune/audio_device/audio_device.hpp"
#include "parlune/shell/gtk/browser_opener.hpp"
#include "support/loopback_recorder.hpp"
#include "support/sound_server.hpp"
#include "support/tones.hpp"

extern char** environ;

namespace parlune::audio {
namespace {

using namespace std::chrono_literals;
namespace pl = process_loopback;
using Clock = std::chrono::steady_clock;
using testing::LoopbackRecorder;
using testing::spawn_outside;

constexpr double OTHER_TONE_HZ = 700;
constexpr double OWN_TONE_HZ = 1900;
constexpr double JOINING_TONE_HZ = 1150;
constexpr double WORKER_TONE_HZ = 1500;
// The staircase tests may lose less than one of its 100 ms steps in all.
constexpr double MAX_MISSING_MS = 100;
// What the capture may lack of what a reader of the same sink's monitor has.
constexpr double MAX_LOST_BESIDE_READER_MS = 2;

bool have_server() { return std::getenv("PULSE_SERVER") != nullptr; }

// A tone file made with sox, removed at the end.
struct ToneFile {
  ToneFile(double hz, int seconds) {
    path = std::filesystem::temp_directory_path() /
           ("parlune-tone-" + std::to_string(::getpid()) + "-" +
            std::to_string(static_cast<int>(hz)) + ".wav");
    const std::string command = "sox -q -n -r 48000 -c 2 -b 16 '" + path.string() + "' synth " +
                                std::to_string(seconds) + " sine " + std::to_string(hz) +
                                " vol 0.3";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
  ~ToneFile() { std::filesystem::remove(path); }
  std::filesystem::path path;
};

// The staircase tone (tones.hpp) as a file, removed at the end.
struct StaircaseFile {
  explicit StaircaseFile(std::size_t steps) : samples(testing::staircase(steps)) {
    path = std::filesystem::temp_directory_path() /
           (testing::unique_name("parlune-staircase") + ".wav");
    testing::write_wav(path, samples);
  }
  ~StaircaseFile() { std::filesystem::remove(path); }
  std::vector<std::int16_t> samples;
  std::filesystem::path path;
};

// A paplay the test started: as its own child (inside this process tree), or outside it (see
// spawn_outside). Killed by its id at the end. It keeps paplay's default, long buffer: a loaded
// machine may starve the sound server for hundreds of milliseconds, after which the sink mixes
// what it missed at once, and a player with a short buffer has run dry by then, so the sink
// really plays silence for it.
struct Player {
  Player(const ToneFile& tone, bool own_child, const std::string& extra = {})
      : Player(tone.path, own_child, extra) {}
  Player(const std::filesystem::path& file, bool own_child, const std::string& extra = {}) {
    const std::string args = "paplay " + extra + " '" + file.string() + "'";
    if (own_child) {
      std::vector<std::string> words = {"/bin/sh", "-c", "exec " + args};
      std::vector<char*> argv;
      for (auto& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      EXPECT_EQ(::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv.data(), environ), 0);
      child = true;
    } else {
      pid = spawn_outside(args);
    }
  }
  ~Player() { end(); }
  void end() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    if (child) ::waitpid(pid, nullptr, 0);
    pid = 0;
  }
  pid_t pid = 0;
  bool child = false;
};

// The index of the sink input of process `pid`, waiting for it to appear.
std::optional<int> sink_input_of(pid_t pid) {
  const std::regex block(R"re(Sink Input #(\d+)[\s\S]*?application\.process\.id = "(\d+)")re");
  for (auto deadline = Clock::now() + 5s; Clock::now() < deadline;
       std::this_thread::sleep_for(20ms)) {
    const std::string listing = testing::run_command("pactl list sink-inputs 2>/dev/null");
    for (auto it = std::sregex_iterator(listing.begin(), listing.end(), block);
         it != std::sregex_iterator(); ++it) {
      if (std::stoi((*it)[2]) == pid) return std::stoi((*it)[1]);
    }
  }
  return std::nullopt;
}

// Waits until `sink` mixes at most 50 ms ahead of what it plays. A new null sink that nothing
// reads mixes silence seconds ahead, and once a low-latency reader holds it, plays that silence
// away in real time: a stream that starts or moves there before then is played that much later.
void wait_until_settled(const std::string& sink) {
  const std::regex latency("Name: " + sink + "\\n[^#]*?Latency: (\\d+) usec");
  for (auto deadline = Clock::now() + 5s; Clock::now() < deadline;
       std::this_thread::sleep_for(50ms)) {
    const std::string listing = testing::run_command("pactl list sinks 2>/dev/null");
    std::smatch found;
    if (std::regex_search(listing, found, latency) && std::stol(found[1]) < 50000) return;
  }
  ADD_FAILURE() << sink << " still mixes far ahead of what it plays";
}

// Each test on a sound server of its own, with the default sink "spk" kept awake: the shared
// one carries the players of tests running at the same time, whose speech the recorders would
// hear as well.
class LoopbackServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_server()) GTEST_SKIP() << "needs scripts/with-test-services.sh";
    shared_server_ = std::getenv("PULSE_SERVER");
    daemon_.emplace("spk");
    setenv("PULSE_SERVER", daemon_->server().c_str(), 1);
    keeper_.emplace(
        std::vector<std::string>{"parec", "--latency-msec=10", "--raw", "-d", "spk.monitor"});
    wait_until_settled("spk");
  }
  void TearDown() override {
    keeper_.reset();
    daemon_.reset();
    if (!shared_server_.empty()) setenv("PULSE_SERVER", shared_server_.c_str(), 1);
  }

 private:
  std::string shared_server_;
  std::optional<testing::PrivateDaemon> daemon_;
  std::optional<testing::Child> keeper_;
};

TEST_F(LoopbackServer, CapturesOtherProcessesAndLeavesOutOurOwnTreeAndMarkedPlayback) {
  ToneFile other_tone(OTHER_TONE_HZ, 20);
  ToneFile own_tone(OWN_TONE_HZ, 20);
  LoopbackRecorder recorder;
  ASSERT_EQ(recorder.status, pl::S_OK) << pl::error_text(recorder.status);

  Player other(other_tone, false);
  // Our own playback: a child of this process, and a stream of an outside process that carries
  // the mark of this process's playback.
  Player own_child(own_tone, true);
  Player own_marked(own_tone, false,
                    "--property=" + std::string(audio_device::OWN_PLAYBACK_PROPERTY) + "=" +
                        std::to_string(::getpid()));
  ASSERT_TRUE(recorder.wait_for(OTHER_TONE_HZ, true)) << "the other process's tone never arrived";
  std::this_thread::sleep_for(1s);
  EXPECT_GT(recorder.recent_power(OTHER_TONE_HZ, 800ms), 0.002);
  EXPECT_LT(recorder.recent_power(OWN_TONE_HZ, 800ms), 0.0002);
}

// A browser the opener starts is a program of its own: what it plays is captured like any other
// program's, while our own playback beside it still is not. The desktop's https handler here is
// a script that notes its arguments and its id, then plays a tone.
TEST_F(LoopbackServer, CapturesABrowserTheOpenerStarted) {
  ToneFile browser_tone(OTHER_TONE_HZ, 20);
  ToneFile own_tone(OWN_TONE_HZ, 20);
  const auto root = std::filesystem::temp_directory_path() / testing::unique_name("parlune-opener");
  std::filesystem::create_directories(root / "data/applications");
  std::filesystem::create_directories(root / "config");
  const auto noted = root / "browser-args";
  const auto browser = root / "browser";
  std::ofstream(browser) << "#!/bin/sh\necho \"$$ $# $1\" >'" << noted.string()
                         << "'\nexec paplay '" << browser_tone.path.string() << "'\n";
  std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
  std::ofstream(root / "data/applications/parlune-test-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << browser.string()
      << " %u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\n";
  std::ofstream(root / "config/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=parlune-test-browser.desktop\n";
  // Read by GIO once, at its first look-up of a handler.
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  setenv("XDG_DATA_DIRS", (root / "none").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);

  LoopbackRecorder recorder;
  ASSERT_EQ(recorder.status, pl::S_OK) << pl::error_text(recorder.status);
  Player own_child(own_tone, true);
  const std::string url = "https://velmora.example/legal/terms";
  ASSERT_TRUE(shell::gtk::open_in_browser(url).has_value());
  std::string args;
  for (auto deadline = Clock::now() + 5s; args.empty() && Clock::now() < deadline;
       std::this_thread::sleep_for(20ms))
    std::getline(std::ifstream(noted), args);
  ASSERT_FALSE(args.empty()) << "the browser never started";
  const pid_t browser_pid = std::stoi(args);
  EXPECT_EQ(args.substr(args.find(' ') + 1), "1 " + url);

  const bool heard = recorder.wait_for(OTHER_TONE_HZ, true).has_value();
  std::this_thread::sleep_for(1s);
  const double browser_power = recorder.recent_power(OTHER_TONE_HZ, 800ms);
  const double own_power = recorder.recent_power(OWN_TONE_HZ, 800ms);
  ::kill(browser_pid, SIGTERM);
  std::filesystem::remove_all(root);
  EXPECT_TRUE(heard) << "the browser's tone never arrived";
  EXPECT_GT(browser_power, 0.002);
  EXPECT_LT(own_power, 0.0002);
}

// How many recordings this process has open on the server.
std::size_t own_recordings() {
  const std::regex recording(R"re(Source Output #\d+[^#]*?application\.process\.id = "(\d+)")re");
  const std::string listing = testing::run_command("pactl list source-outputs 2>/dev/null");
  std::size_t count = 0;
  for (auto it = std::sregex_iterator(listing.begin(), listing.end(), recording);
       it != std::sregex_iterator(); ++it) {
    if (std::stoi((*it)[1]) == ::getpid()) ++count;
  }
  return count;
}

// A stream's recording opens as soon as the server announces the stream, and is closed once the
// stream shows to be ours, which is often before the server has created that recording: it ends
// all the same, and does not go on recording our playback on the server.
TEST_F(LoopbackServer, LeavesNoRecordingOfItsOwnPlaybackOnTheServer) {
  ToneFile own_tone(OWN_TONE_HZ, 20);
  LoopbackRecorder recorder;
  ASSERT_EQ(recorder.status, pl::S_OK) << pl::error_text(recorder.status);
  const std::size_t before = own_recordings();  // the sinks' latency holders, if any
  Player own_child(own_tone, true);
  Player own_marked(own_tone, false,
                    "--property=" + std::string(audio_device::OWN_PLAYBACK_PROPERTY) + "=" +
                        std::to_string(::getpid()));
  ASSERT_TRUE(sink_input_of(own_child.pid));
  ASSERT_TRUE(sink_input_of(own_marked.pid));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(own_recordings(), before);
}

// The application's own playback worker plays on the default sink beside another process: the
// capture holds the other process's tone and not the worker's, which the sink itself does carry.
TEST_F(LoopbackServer, LeavesOutWhatThePlaybackWorkerPlays) {
  ToneFile other_tone(OTHER_TONE_HZ, 20);
  const auto recording =
      std::filesystem::temp_directory_path() / (testing::unique_name("spk-monitor") + ".raw");
  testing::Child monitor({"parec", "--raw", "--latency-msec=20", "--format=s16le", "--channels=1",
                          "--rate=48000", "-d", "spk.monitor"},
                         recording.string());
  LoopbackRecorder recorder;
  ASSERT_EQ(recorder.status, pl::S_OK) << pl::error_text(recorder.status);
  auto worker = start_playback_worker(std::nullopt, 0.0f);
  ASSERT_TRUE(worker) << worker.error();
  // Two seconds of the worker's tone per chunk, kept ahead of the sink until the check.
  const auto chunk = testing::tone_bytes(2.0, WORKER_TONE_HZ, 0.3);
  ASSERT_TRUE(push_playback_chunk(*worker, chunk));

  Player other(other_tone, false);
  ASSERT_TRUE(recorder.wait_for(OTHER_TONE_HZ, true)) << "the other process's tone never arrived";
  ASSERT_TRUE(push_playback_chunk(*worker, chunk));
  std::this_thread::sleep_for(1s);
  EXPECT_GT(recorder.recent_power(OTHER_TONE_HZ, 800ms), 0.002);
  EXPECT_LT(recorder.recent_power(WORKER_TONE_HZ, 800ms), 0.0002);

  EXPECT_TRUE(join_playback_worker(std::move(*worker)));
  monitor.stop();
  const auto on_sink = testing::read_samples<std::int16_t>(recording);
  std::filesystem::remove(recording);
  // The tone's power in its strongest 100 ms on the sink: over the whole recording it would
  // shrink with however long the loaded machine kept the recording running around it.
  double strongest = 0;
  const std::span<const std::int16_t> sink_samples(on_sink);
  for (std::size_t at = 0; at + 4800 <= sink_samples.size(); at += 2400)
    strongest =
        std::max(strongest, testing::tone_power(sink_samples.subspan(at, 4800), WORKER_TONE_HZ));
  EXPECT_GT(strongest, 0.002);
}

TEST_F(LoopbackServer, SilentPacketsKeepTimeWhileNothingPlays) {
  LoopbackRecorder recorder;
  ASSERT_EQ(recorder.status, pl::S_OK) << pl::error_text(recorder.status);
  const auto begin = Clock::now();
  std::this_thread::sleep_for(1s);
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  const double captured = static_cast<double>(recorder.frame_count()) / 48000;
  EXPECT_GT(captured, seconds - 0.3);
  EXPECT_LT(captured, seconds + 0.1);
  std::lock_guard lock(recorder.mutex);
  EXPECT_GT(recorder.silent_packets, 0u);
}

// Threads that keep every core busy while they live, so that the capture's clock runs late.
class CpuBurner {
 public:
  CpuBurner() {
    for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i) {
      threads_.emplace_back([this] {
        volatile std::uint64_t x = 0;
        while (!stop_) x = x + 1;
      });
    }
  }
  ~CpuBurner() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_ = false;
  std::vector<std::thread> threads_;
};

// The longest run of near-zero frames between the first and the last loud one: a sine never
// stays near zero for more than a sample, so a longer run is silence put into the stream.
std::size_t longest_silence(std::span<const std::int16_t> frames) {
  std::size_t longest = 0, run = 0;
  bool begun = false;
  for (std::size_t i = 0; i + 1 < frames.size(); i += 2) {
    const bool quiet = std::abs(frames[i]) < 200;
    if (!quiet) {
      if (begun) longest = std::max(longest, run);
      begun = true;
      run = 0;
    } else {
      ++run;
    }
  }
  return longest;
}

// The longest a period of the server lasts on "spk": its keeper and the capture's recordings of
// its streams ask for 10 ms.
constexpr std::size_t SERVER_PERIOD_FRAMES = 480;

// 20 s of a tone captured while every core is busy: no gap goes into it that a recorder of the
// player's own stream, running at the same time, does not hear as well (a starved player may
// really fall silent). The judge records the same stream as the capture does, not the sink's
// monitor, so that what the server itself put into that stream counts on both sides. On
// PipeWire's pulse server, though, each recording of a stream gets a period of silence of its own
// now and then, when the server's cycle is held up (two judges of one stream differ so): there a
// silence of the capture is its own only once it outlasts a period as well.
TEST_F(LoopbackServer, PutsNoSilenceIntoAToneWhileTheMachineIsLoaded) {
  ToneFile tone(OTHER_TONE_HZ, 24);
  const auto recording =
      std::filesystem::temp_directory_path() / (testing::unique_name("player-stream") + ".raw");
  LoopbackRecorder recorder;
  ASSERT_EQ(recorder.status, pl::S_OK) << pl::error_text(recorder.status);
  Player other(tone, false);
  const auto index = sink_input_of(other.pid);
  ASSERT_TRUE(index);
  testing::Child monitor({"parec", "--raw", "--latency-msec=20", "--format=s16le", "--channels=2",
                          "--rate=48000", "--monitor-stream=" + std::to_string(*index)},
                         recording.string());
  ASSERT_TRUE(recorder.wait_for(OTHER_TONE_HZ, true)) << "the tone never arrived";
  {
    CpuBurner burner;
    const auto begin = recorder.frame_count();
    while (recorder.frame_count() < begin + 20 * 48000) std::this_thread::sleep_for(50ms);
  }
  other.end();
  monitor.stop();
  const auto on_stream = testing::read_samples<std::int16_t>(recording);
  std::filesystem::remove(recording);
  std::lock_guard lock(recorder.mutex);
  const std::size_t judged =
      std::max(longest_silence(on_stream), testing::on_pipewire() ? SERVER_PERIOD_FRAMES : 0);
  // Half a millisecond of silence is already far beyond any sine's zero crossing.
  EXPECT_LT(longest_silence(recorder.frames), judged + 24);
}

// A null sink of the test's daemon without any reader: nothing asks it for low latency, so it
// mixes its streams up to two seconds ahead of what it plays, as an output under a player with a
// long buffer does.
constexpr std::size_t NONE = testing::StaircaseTrace::NONE;

// Stops each of this process's sound-library threads (one per connection, named "threaded-ml",
// with every signal blocked) for `duration`, from a child that traces them: the capture's own
// thread held up, as a starved machine holds it. Returns once they run again, with how many
// were held.
std::size_t stall_sound_threads(std::chrono::milliseconds duration) {
  std::vector<pid_t> threads;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == "threaded-ml") threads.push_back(std::stoi(task.path().filename().string()));
  }
  const timespec held{static_cast<time_t>(duration.count() / 1000),
                      static_cast<long>(duration.count() % 1000) * 1000000};
  const pid_t tracer = ::fork();
  if (tracer == 0) {
    int stopped = 0;
    for (const pid_t thread : threads) {
      if (::ptrace(PTRACE_SEIZE, thread, nullptr, nullptr) == 0 &&
          ::ptrace(PTRACE_INTERRUPT, thread, nullptr, nullptr) == 0 &&
          ::waitpid(thread, nullptr, __WALL) == thread) {
        ++stopped;
      }
    }
    ::nanosleep(&held, nullptr);
    for (const pid_t thread : threads) ::ptrace(PTRACE_DETACH, thread, nullptr, nullptr);
    ::_exit(stopped);
  }
  int status = 0;
  if (tracer < 0 || ::waitpid(tracer, &status, 0) != tracer || !WIFEXITED(status)) return 0;
  return static_cast<std::size_t>(WEXITSTATUS(status));
}

// The capture's thread and its reader held up for a second: what the stream played meanwhile
// is all delivered once they run again.
TEST_F(LoopbackServer, StaircaseLosesNothingWhileTheCaptureIsHeldUpForASecond) {
  StaircaseFile stairs(60);
  LoopbackRecorder recorder;
  ASSERT_EQ(recorder.status, pl::S_OK) << pl::error_text(recorder.status);
  Player player(stairs.path, false, "--device=spk");
  testing::StaircaseTrace heard(stairs.samples);
  recorder.trace_until(heard, 5s, 50ms, [&](const auto& so_far) { return so_far.last() != NONE; });
  std::this_thread::sleep_for(300ms);
  recorder.trace_into(heard);
  const std::size_t before_stall = heard.last();
  ASSERT_NE(before_stall, NONE) << "the staircase never arrived";
  recorder.hold_reader(1s);
  ASSERT_GE(stall_sound_threads(1s), 1u);
  recorder.trace_until(heard, 6s, 100ms, [&](const auto& so_far) {
    return so_far.last() != NONE && so_far.last() > before_stall + 2 * 48000;
  });
  player.end();
  const auto trace = recorder.trace(stairs.samples);
  EXPECT_GT(trace.last(), before_stall + 2 * 48000);
  EXPECT_LT(trace.missing_ms(trace.first(), trace.last()), MAX_MISSING_MS);
}

struct UnheldSink {
  UnheldSink()
      : name(testing::unique_name("parlune-unheld")),
        module("module-null-sink sink_name=" + name + " rate=48000") {}
  std::string name;
  testing::LoadedModule module;
};

// A plain 10 ms reader of a sink's monitor beside the capture, recording into a file: what the
// server mixed on that sink while the reader was there.
struct SinkMonitorReader {
  explicit SinkMonitorReader(const std::string& sink)
      : recording(std::filesystem::temp_directory_path() /
                  (testing::unique_name("sink-monitor") + ".raw")),
        reader({"parec", "--raw", "--latency-msec=10", "--format=s16le", "--channels=2",
                "--rate=48000", "-d", sink + ".monitor"},
               recording.string()) {}
  ~SinkMonitorReader() { std::filesystem::remove(recording); }
  // Ends the reader; what it heard of the staircase `reference`.
  testing::StaircaseTrace stop(std::span<const std::int16_t> reference) {
    reader.stop();
    testing::StaircaseTrace heard(reference);
    heard.add(testing::read_samples<std::int16_t>(recording));
    return heard;
  }
  std::filesystem::path recording;
  testing::Child reader;
};

// Plays the staircase on `sink` from 300 ms after the capture began, until what the capture
// heard of it is `enough` (or 6 s have passed).
template <typename Enough>
void play_once_capturing(LoopbackRecorder& recorder, const StaircaseFile& stairs,
                         const std::string& sink, Enough enough) {
  std::this_thread::sleep_for(300ms);
  Player player(stairs.path, false, "--device=" + sink);
  testing::StaircaseTrace heard(stairs.samples);
  recorder.trace_until(heard, 6s, 100ms, enough);
}

TEST_F(LoopbackServer, StaircaseStartedAfterTheCaptureOnAnUnheldSinkLosesNoStep) {
  UnheldSink sink;
  StaircaseFile stairs(40);
  LoopbackRecorder recorder;
  ASSERT_EQ(recorder.status, pl::S_OK) << pl::error_text(recorder.status);
  // A sink that had mixed silence far ahead before the capture held it starts a new stream only
  // once it has played that silence: a second of the staircase is awaited as it arrives.
  play_once_capturing(recorder, stairs, sink.name, [](const auto& so_far) {
    return so_far.last() != NONE && so_far.last() > 48000;
  });
  const auto trace = recorder.trace(stairs.samples);
  ASSERT_NE(trace.last(), NONE) << "the staircase never arrived";
  EXPECT_GT(trace.last(), 48000u);
  EXPECT_LT(trace.missing_ms(0, trace.last()), MAX_MISSING_MS);
}

// A stream started after the capture loses nothing that a 10 ms reader of its sink's monitor,
// opened with the capture, has: the server mixed all of it while both were there.
TEST_F(LoopbackServer, StaircaseStartedAfterTheCaptureLosesNothingASinkReaderHas) {
  // On PipeWire's pulse server a stream's own recording is a capture of that stream's node, which
  // the session manager links only once the stream exists; by then the stream may already have
  // played a few of the graph's cycles to its sink (256 to 1280 frames were seen on an idle
  // machine), which no recording of the stream alone can have.
  if (testing::on_pipewire()) GTEST_SKIP() << "a stream's recording starts late on PipeWire";
  UnheldSink sink;
  StaircaseFile stairs(20);
  SinkMonitorReader reader(sink.name);
  LoopbackRecorder recorder;
  ASSERT_EQ(recorder.status, pl::S_OK) << pl::error_text(recorder.status);
  // Played to its end, which both hear.
  play_once_capturing(recorder, stairs, sink.name, [&](const auto& so_far) {
    return so_far.last() == stairs.samples.size() / 2 - 1;
  });
  std::this_thread::sleep_for(200ms);
  const auto on_sink = reader.stop(stairs.samples);
  ASSERT_NE(on_sink.last(), on_sink.NONE) << "the sink's own reader heard nothing";
  const auto captured = recorder.trace(stairs.samples);
  ASSERT_NE(captured.last(), NONE) << "the staircase never arrived";
  EXPECT_LT(captured.missing_ms_of(on_sink), MAX_LOST_BESIDE_READER_MS)
      << "first heard at frame " << captured.first() << ", the sink's reader at "
      << on_sink.first();
}

// A stream moved onto a sink without a reader of its own, once the capture has held it. Until the
// held sink has played away the silence it mixed ahead before, the server skips as much of a
// stream moved onto it as it is still ahead, which no recording can have: the move waits for that.
TEST_F(LoopbackServer, StaircaseMovedOntoAnUnheldSinkLosesNoStep) {
  UnheldSink sink;
  StaircaseFile stairs(150);
  LoopbackRecorder recorder;
  ASSERT_EQ(recorder.status, pl::S_OK) << pl::error_text(recorder.status);
  wait_until_settled(sink.name);
  Player player(stairs.path, false, "--device=spk");
  const auto index = sink_input_of(player.pid);
  ASSERT_TRUE(index);
  testing::StaircaseTrace heard(stairs.samples);
  recorder.trace_until(heard, 5s, 50ms, [&](const auto& so_far) { return so_far.last() != NONE; });
  std::this_thread::sleep_for(700ms);
  recorder.trace_into(heard);
  const std::size_t before_move = heard.last();
  ASSERT_NE(before_move, NONE) << "the staircase never arrived";
  ASSERT_EQ(
      std::system(("pactl move-sink-input " + std::to_string(*index) + " " + sink.name).c_str()),
      0);
  recorder.trace_until(heard, 4s, 100ms, [&](const auto& so_far) {
    return so_far.last() != NONE && so_far.last() > before_move + 48000;
  });
  player.end();
  const auto trace = recorder.trace(stairs.samples);
  // Heard well after the move, and nothing missing between its first and last sample.
  EXPECT_GT(trace.last(), before_move + 48000);
  EXPECT_LT(trace.missing_ms(trace.first(), trace.last()), MAX_MISSING_MS);
}

// What the sink mixed before any reader arrived is out of reach of any recording: the capture
// is held to a 10 ms reader of the sink's monitor opened at the same moment.
TEST_F(LoopbackServer, StaircasePlayingBeforeTheCaptureLosesNothingASinkReaderHas) {
  UnheldSink sink;
  StaircaseFile stairs(40);
  Player player(stairs.path, false, "--device=" + sink.name);
  ASSERT_TRUE(sink_input_of(player.pid));
  std::this_thread::sleep_for(500ms);
  SinkMonitorReader reader(sink.name);
  LoopbackRecorder recorder;
  ASSERT_EQ(recorder.status, pl::S_OK) << pl::error_text(recorder.status);
  std::this_thread::sleep_for(1500ms);
  player.end();
  std::this_thread::sleep_for(200ms);
  const auto on_sink = reader.stop(stairs.samples);
  ASSERT_NE(on_sink.last(), on_sink.NONE) << "the sink's own reader heard nothing";
  const auto captured = recorder.trace(stairs.samples);
  EXPECT_LT(captured.missing_ms_of(on_sink), MAX_MISSING_MS);
}

TEST_F(LoopbackServer, FollowsStreamsThatJoinEndAndMoveBetweenSinks) {
  ToneFile first_tone(OTHER_TONE_HZ, 30);
  ToneFile joining_tone(JOINING_TONE_HZ, 30);
  const std::string sink = "parlune-loopback-" + std::to_string(::getpid());
  // Held by fixtures, so that a failed assertion leaves no reader behind on the test's output.
  testing::LoadedModule module("module-null-sink sink_name=" + sink + " rate=48000");
  // The second sink is kept awake like the first one.
  testing::Child keeper({"parec", "--latency-msec=10", "--raw", "-d", sink + ".monitor"});
  wait_until_settled(sink);

  LoopbackRecorder recorder;
  ASSERT_EQ(recorder.status, pl::S_OK) << pl::error_text(recorder.status);
  {
    Player first(first_tone, false, "--device=spk");
    ASSERT_TRUE(recorder.wait_for(OTHER_TONE_HZ, true));
    {
      Player joining(joining_tone, false, "--device=spk");
      ASSERT_TRUE(recorder.wait_for(JOINING_TONE_HZ, true));
      // Both are heard together, in a window that the joining stream fills.
      std::this_thread::sleep_for(300ms);
      EXPECT_GT(recorder.recent_power(OTHER_TONE_HZ), 0.002);
      // Moved to the other sink, the first stream is still captured.
      const auto index = sink_input_of(first.pid);
      ASSERT_TRUE(index);
      ASSERT_EQ(
          std::system(("pactl move-sink-input " + std::to_string(*index) + " " + sink).c_str()), 0);
      std::this_thread::sleep_for(300ms);
      EXPECT_TRUE(recorder.wait_for(OTHER_TONE_HZ, true, 3s));
      EXPECT_GT(recorder.recent_power(JOINING_TONE_HZ), 0.002);
    }
    const auto ended = recorder.wait_for(JOINING_TONE_HZ, false);
    ASSERT_TRUE(ended);
    EXPECT_LT(*ended, 1s);
    EXPECT_GT(recorder.recent_power(OTHER_TONE_HZ), 0.002);
  }
  EXPECT_TRUE(recorder.wait_for(OTHER_TONE_HZ, false));
}

TEST_F(LoopbackServer, SystemCaptureWorkerDeliversTheOtherProcessesSpeech) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("parlune-speech-" + std::to_string(::getpid()) + ".wav");
  ASSERT_EQ(std::system(("espeak-ng -w '" + path.string() +
                         "' 'System audio reaches the realtime session.'")
                            .c_str()),
            0);
  auto [chunk_sender, chunk_receiver] = async::make_bounded_queue<AudioChunk>(1024);
  auto [level_sender, level_receiver] = async::make_unbounded_queue<InputLevel>();
  auto worker = start_capture_worker(RealtimeChannel::system, std::string(SYSTEM_SOURCE_ID),
                                     std::move(chunk_sender), std::move(level_sender));
  ASSERT_TRUE(worker) << worker.error();
  const pid_t player = spawn_outside("paplay '" + path.string() + "'");
  float loudest = 0;
  std::size_t samples = 0;
  for (auto deadline = Clock::now() + 6s;
       Clock::now() < deadline && (loudest < 0.3f || samples < 24000);
       std::this_thread::sleep_for(20ms)) {
    while (auto level = level_receiver.try_receive()) loudest = std::max(loudest, *level);
    while (auto chunk = chunk_receiver.try_receive()) samples += chunk->size();
  }
  ::kill(player, SIGTERM);
  EXPECT_TRUE(join_capture_worker(std::move(*worker)));
  EXPECT_GT(loudest, 0.3f);
  EXPECT_GE(samples, 24000u);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace parlune::audio
