// Process loopback on the test PulseAudio server: tones played by other processes are captured,
// the test process's own tree, its playback worker and streams marked as its playback are not;
// streams that join, end and move between sinks are followed; the system-audio worker delivers
// chunks.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <span>
#include <thread>

#include "parlune/audio/detail/system_capture.hpp"
#include "parlune/audio/device_list.hpp"
#include "parlune/audio/workers.hpp"
#include "parlune/audio_device/audio_device.hpp"
#include "parlune/loopback_activation/loopback_activation.hpp"
#include "support/sound_server.hpp"
#include "support/tones.hpp"

extern char** environ;

namespace parlune::audio {
namespace {

using namespace std::chrono_literals;
namespace pl = process_loopback;
using Clock = std::chrono::steady_clock;

constexpr double OTHER_TONE_HZ = 700;
constexpr double OWN_TONE_HZ = 1900;
constexpr double JOINING_TONE_HZ = 1150;
constexpr double WORKER_TONE_HZ = 1500;

bool have_server() { return std::getenv("PULSE_SERVER") != nullptr; }

std::string run_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
  }
  return out;
}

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

// A paplay the test started: as its own child (inside this process tree), or handed over to
// the init process by a shell that ends at once (outside it). Killed by its id at the end.
struct Player {
  Player(const ToneFile& tone, bool own_child, const std::string& extra = {}) {
    const std::string args = "paplay --latency-msec=20 " + extra + " '" + tone.path.string() + "'";
    if (own_child) {
      std::vector<std::string> words = {"/bin/sh", "-c", "exec " + args};
      std::vector<char*> argv;
      for (auto& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      EXPECT_EQ(::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv.data(), environ), 0);
      child = true;
    } else {
      pid = std::stoi(run_output("sh -c \"" + args + " >/dev/null 2>&1 & echo \\$!\""));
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
    const std::string listing = run_output("pactl list sink-inputs 2>/dev/null");
    for (auto it = std::sregex_iterator(listing.begin(), listing.end(), block);
         it != std::sregex_iterator(); ++it) {
      if (std::stoi((*it)[2]) == pid) return std::stoi((*it)[1]);
    }
  }
  return std::nullopt;
}

// An activated, started loopback client of this process, collecting what it captures.
struct LoopbackRecorder {
  LoopbackRecorder() {
    loopback_activation::LoopbackHandle* raw = nullptr;
    status = loopback_activation::activate_process_loopback_client(pl::current_process_id(), 5000,
                                                                   &client, &raw);
    handle = raw;
    if (pl::failed(status)) return;
    status = client->initialize(pl::ShareMode::shared, detail::LOOPBACK_STREAM_FLAGS, 0, 0,
                                detail::LOOPBACK_CAPTURE_FORMAT);
    if (pl::failed(status)) return;
    status = client->get_capture_service(&capture);
    if (pl::failed(status)) return;
    status = client->start();
    if (pl::failed(status)) return;
    reader = std::thread([this] { read(); });
  }
  ~LoopbackRecorder() {
    stop = true;
    if (reader.joinable()) reader.join();
    if (client) client->stop();
    capture.reset();
    loopback_activation::release_process_loopback_handle(handle);
  }

  void read() {
    while (!stop) {
      std::uint32_t size = 0;
      if (pl::failed(capture->get_next_packet_size(&size))) return;
      if (size == 0) {
        std::this_thread::sleep_for(2ms);
        continue;
      }
      const std::byte* data = nullptr;
      std::uint32_t count = 0, flags = 0;
      if (pl::failed(capture->get_buffer(&data, &count, &flags, nullptr, nullptr))) return;
      std::lock_guard lock(mutex);
      if ((flags & pl::AUDCLNT_BUFFERFLAGS_SILENT) != 0) ++silent_packets;
      for (std::uint32_t i = 0; i < count * 2; ++i) {
        frames.push_back(
            data ? static_cast<std::int16_t>(static_cast<std::uint16_t>(data[2 * i]) |
                                             (static_cast<std::uint16_t>(data[2 * i + 1]) << 8))
                 : 0);
      }
      capture->release_buffer(count);
    }
  }

  std::size_t frame_count() {
    std::lock_guard lock(mutex);
    return frames.size() / 2;
  }

  // The power of `hz` in the newest `window` of capture.
  double recent_power(double hz, std::chrono::milliseconds window = 200ms) {
    std::lock_guard lock(mutex);
    const std::size_t total = frames.size() / 2;
    const std::size_t span = static_cast<std::size_t>(window.count()) * 48;
    return total < span
               ? 0
               : testing::tone_power(std::span(frames).subspan(2 * (total - span), 2 * span), hz,
                                     48000, 2);
  }

  // Waits until the newest capture does (or does not) hold `hz`; how long that took.
  std::optional<Clock::duration> wait_for(double hz, bool present,
                                          std::chrono::milliseconds limit = 5s) {
    const auto begin = Clock::now();
    while (Clock::now() - begin < limit) {
      const double power = recent_power(hz, 100ms);
      if (present ? power > 0.002 : power < 0.0002) return Clock::now() - begin;
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

  pl::Status status = pl::S_OK;
  std::shared_ptr<pl::AudioClient> client;
  std::shared_ptr<pl::CaptureClient> capture;
  loopback_activation::LoopbackHandle* handle = nullptr;
  std::atomic<bool> stop = false;
  std::thread reader;
  std::mutex mutex;
  std::vector<std::int16_t> frames;  // guarded by `mutex`
  std::size_t silent_packets = 0;    // guarded by `mutex`
};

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

// 20 s of a tone captured while every core is busy: no gap goes into it that a recorder of the
// player's own stream, running at the same time, does not hear as well (a starved player may
// really fall silent). The judge records the same stream as the capture does, not the sink's
// monitor, so that what the server itself put into that stream counts on both sides.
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
  // Half a millisecond of silence is already far beyond any sine's zero crossing.
  EXPECT_LT(longest_silence(recorder.frames), longest_silence(on_stream) + 24);
}

TEST_F(LoopbackServer, FollowsStreamsThatJoinEndAndMoveBetweenSinks) {
  ToneFile first_tone(OTHER_TONE_HZ, 30);
  ToneFile joining_tone(JOINING_TONE_HZ, 30);
  const std::string sink = "parlune-loopback-" + std::to_string(::getpid());
  // Held by fixtures, so that a failed assertion leaves no reader behind on the test's output.
  testing::LoadedModule module("module-null-sink sink_name=" + sink + " rate=48000");
  // The second sink is kept awake like the first one.
  testing::Child keeper({"parec", "--latency-msec=10", "--raw", "-d", sink + ".monitor"});

  LoopbackRecorder recorder;
  ASSERT_EQ(recorder.status, pl::S_OK) << pl::error_text(recorder.status);
  {
    Player first(first_tone, false, "--device=spk");
    ASSERT_TRUE(recorder.wait_for(OTHER_TONE_HZ, true));
    {
      Player joining(joining_tone, false, "--device=spk");
      const auto joined = recorder.wait_for(JOINING_TONE_HZ, true);
      ASSERT_TRUE(joined);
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
  const pid_t player =
      std::stoi(run_output("sh -c \"paplay '" + path.string() + "' >/dev/null 2>&1 & echo \\$!\""));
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
