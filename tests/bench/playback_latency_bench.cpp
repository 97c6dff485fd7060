// How often a playback stream built as the playback worker builds its stream (a target latency,
// requests of 10 ms, the server's own prebuffer) runs dry on a loaded machine, for each latency
// asked. The stream plays a tone on the default sink of the server in PULSE_SERVER, its data
// written from the library's own thread as the worker's callback is, while busy processes (one
// per core times the given factor) compete with it and the server for the cores.
//
// Usage: playback_latency_bench [SECONDS_PER_LATENCY=60] [BUSY_PER_CORE=6] [LATENCIES_MS...]
// Run it under scripts/with-test-services.sh, or with PULSE_SERVER set to a server of your own.
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::uint32_t RATE = 48000;
constexpr std::uint32_t CHANNELS = 2;
constexpr std::uint32_t REQUEST_MS = 10;

// Atomic because the callbacks change them on the mainloop's thread while `main` reads them from
// its own.
struct Counts {
  std::atomic<int> underflows = 0;
  std::atomic<std::uint64_t> frames_written = 0;
};

struct Player {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  Counts counts;
  // Kept between callbacks so that each block continues the sine where the last one ended, with no
  // click at the seam.
  double phase = 0;
};

// Runs on the mainloop's thread and fills all that the server asks for: a 10 ms request is 1920
// bytes, so 960 samples or 480 stereo frames.
void on_write(pa_stream* stream, std::size_t bytes, void* data) {
  auto& player = *static_cast<Player*>(data);
  std::vector<std::int16_t> samples(bytes / sizeof(std::int16_t));
  for (std::size_t i = 0; i + 1 < samples.size(); i += 2) {
    const auto value = static_cast<std::int16_t>(std::lround(6000 * std::sin(player.phase)));
    samples[i] = samples[i + 1] = value;
    // The remainder keeps the phase below one turn, so precision does not fade over a long run.
    player.phase =
        std::fmod(player.phase + 2 * std::numbers::pi * 440 / RATE, 2 * std::numbers::pi);
  }
  // With no free callback given, the library copies the data, so the local vector may go when this
  // returns.
  pa_stream_write(stream, samples.data(), samples.size() * sizeof(std::int16_t), nullptr, 0,
                  PA_SEEK_RELATIVE);
  player.counts.frames_written += samples.size() / CHANNELS;
}

// Counts the times the stream ran dry, not how long each gap lasted.
void on_underflow(pa_stream*, void* data) { ++static_cast<Player*>(data)->counts.underflows; }

// Wakes the wait in `play` at every change of state; the loop there decides whether the new state
// is the one it wants.
void signal_loop(pa_context*, void* loop) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

void signal_stream(pa_stream*, void* loop) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

// Plays for `seconds` with `latency_ms` asked; false when the server could not be reached.
bool play(Player& player, int latency_ms, int seconds) {
  player.loop = pa_threaded_mainloop_new();
  player.context =
      pa_context_new(pa_threaded_mainloop_get_api(player.loop), "playback latency bench");
  pa_context_set_state_callback(player.context, &signal_loop, player.loop);
  // Taken before the thread starts, so no callback runs until a wait below lets go of the lock.
  pa_threaded_mainloop_lock(player.loop);
  pa_threaded_mainloop_start(player.loop);
  if (pa_context_connect(player.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    pa_threaded_mainloop_unlock(player.loop);
    return false;
  }
  // The wait releases the lock while it sleeps and takes it again on waking. A failed or ended
  // context is no longer good, which ends the loop as well.
  while (PA_CONTEXT_IS_GOOD(pa_context_get_state(player.context)) &&
         pa_context_get_state(player.context) != PA_CONTEXT_READY) {
    pa_threaded_mainloop_wait(player.loop);
  }
  if (pa_context_get_state(player.context) != PA_CONTEXT_READY) {
    pa_threaded_mainloop_unlock(player.loop);
    return false;
  }
  const pa_sample_spec spec{PA_SAMPLE_S16LE, RATE, CHANNELS};
  player.stream = pa_stream_new(player.context, "Playback", &spec, nullptr);
  pa_stream_set_state_callback(player.stream, &signal_stream, player.loop);
  pa_stream_set_write_callback(player.stream, &on_write, &player);
  pa_stream_set_underflow_callback(player.stream, &on_underflow, &player);
  pa_buffer_attr attributes;
  // The largest value leaves the choice to the server.
  attributes.maxlength = static_cast<std::uint32_t>(-1);
  attributes.prebuf = static_cast<std::uint32_t>(-1);
  attributes.fragsize = static_cast<std::uint32_t>(-1);
  // At 192000 bytes a second, 60 ms comes to 11520 bytes.
  attributes.tlength = static_cast<std::uint32_t>(
      pa_usec_to_bytes(static_cast<pa_usec_t>(latency_ms) * PA_USEC_PER_MSEC, &spec));
  attributes.minreq =
      static_cast<std::uint32_t>(pa_usec_to_bytes(REQUEST_MS * PA_USEC_PER_MSEC, &spec));
  // With this flag the server counts the sink's own buffer in the latency asked, rather than
  // adding it on top.
  pa_stream_connect_playback(player.stream, nullptr, &attributes, PA_STREAM_ADJUST_LATENCY, nullptr,
                             nullptr);
  while (PA_STREAM_IS_GOOD(pa_stream_get_state(player.stream)) &&
         pa_stream_get_state(player.stream) != PA_STREAM_READY) {
    pa_threaded_mainloop_wait(player.loop);
  }
  const bool ready = pa_stream_get_state(player.stream) == PA_STREAM_READY;
  // Released for the sleep, since the mainloop's thread needs the lock to run the write callback.
  pa_threaded_mainloop_unlock(player.loop);
  if (ready) std::this_thread::sleep_for(std::chrono::seconds(seconds));
  pa_threaded_mainloop_lock(player.loop);
  pa_stream_disconnect(player.stream);
  pa_stream_unref(player.stream);
  pa_context_disconnect(player.context);
  pa_context_unref(player.context);
  // Must come before the stop, which joins the loop's thread and would deadlock with the lock
  // held.
  pa_threaded_mainloop_unlock(player.loop);
  pa_threaded_mainloop_stop(player.loop);
  pa_threaded_mainloop_free(player.loop);
  return ready;
}

// Busy processes, ended with the bench.
std::vector<pid_t> start_load(unsigned count) {
  std::vector<pid_t> children;
  const pid_t parent = getpid();
  std::fflush(nullptr);
  for (unsigned i = 0; i < count; ++i) {
    const pid_t child = fork();
    if (child == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      // The parent may have died before the death signal was set; a changed parent id shows it.
      if (getppid() != parent) _exit(0);
      // Volatile keeps the compiler from dropping the work of the loop.
      volatile std::uint64_t x = 0;
      for (;;) x = x + 1;
    }
    // A failed fork's -1 must stay out of the list: `kill` with -1 signals every process it may.
    if (child > 0) children.push_back(child);
  }
  return children;
}

double load_average() {
  double one = 0;
  if (FILE* file = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(file, "%lf", &one) != 1) one = 0;
    std::fclose(file);
  }
  return one;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  const unsigned per_core = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 6;
  std::vector<int> latencies;
  for (int i = 3; i < argc; ++i) latencies.push_back(std::atoi(argv[i]));
  if (latencies.empty()) latencies = {30, 60, 100, 200};

  // The library may report 0 cores when it cannot tell.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // Forked before any mainloop thread exists, and kept running through all the latencies.
  auto load = start_load(per_core * cores);
  std::printf("%u busy processes on %u cores, %d s per latency\n", per_core * cores, cores,
              seconds);
  std::printf("latency_ms  underflows  per_minute  written_s  load_1min\n");
  for (const int latency : latencies) {
    // A new player for each latency, so its counts start from zero.
    Player player;
    if (!play(player, latency, seconds)) {
      std::fprintf(stderr, "could not play on the sound server\n");
      // Leaves the loop rather than the program, so the busy processes are still ended below.
      break;
    }
    // 3 underflows in 30 s print as 6.0 a minute. The load is a one-minute average that lags, so
    // early rows may show less than the real load.
    std::printf("%10d  %10d  %10.1f  %9.1f  %9.1f\n", latency, player.counts.underflows.load(),
                player.counts.underflows.load() * 60.0 / seconds,
                static_cast<double>(player.counts.frames_written.load()) / RATE, load_average());
    std::fflush(stdout);
  }
  // All are killed before the first wait, so none keeps spinning while another is reaped.
  for (const pid_t child : load) kill(child, SIGKILL);
  for (const pid_t child : load) waitpid(child, nullptr, 0);
  return 0;
}
