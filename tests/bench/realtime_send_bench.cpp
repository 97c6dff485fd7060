// Latency a running session adds to captured audio: from a 40 ms chunk leaving the capture
// pipeline (offered to the chunk queue) to its audio-append frame arriving at a local Realtime
// peer over loopback TLS, through the real controller. Prints percentiles in microseconds.
#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "parlune/common/async/runtime.hpp"
#include "parlune/realtime/controller.hpp"
#include "parlune/realtime/session_connection.hpp"
#include "parlune/shell/testing/headless_shell.hpp"
#include "peers/realtime_peer.hpp"

namespace {

namespace asio = boost::asio;
using namespace parlune;
using namespace std::chrono_literals;

// Opens one transcribe session against an in-process peer, then feeds the controller's chunk queue
// from the main thread, one chunk at a time. The controller runs as a coroutine on the
// connection's executor and turns each queued chunk into a frame, which the peer records with its
// arrival time. The main thread waits for that frame before offering the next chunk, so a sample
// covers a single chunk's trip and never time spent behind another chunk. Session setup has to
// finish before the first chunk is offered.
constexpr std::size_t WARM_UP_CHUNKS = 50;
constexpr std::size_t MEASURED_CHUNKS = 2000;
constexpr auto CHUNK_PERIOD = 5ms;  // faster than real time, slow enough never to queue up
// 960 samples over the 40 ms of a chunk is 24,000 samples per second.
constexpr std::size_t CHUNK_SAMPLES = 960;

}  // namespace

int main() {
  peers::RealtimePeer peer;
  auto app = std::make_shared<shell::testing::HeadlessApp>();
  realtime::RealtimeSettings settings;
  settings.endpoint = {"127.0.0.1", peer.port(), peers::test_pki().ca_pem};
  auto manager = realtime::new_realtime_manager(settings);
  // fetch_add returns the old value, so adding 1 gives the generation now stored: from 0, both
  // become 1. Opening, configuring and the controller all get this same number.
  const std::uint64_t session_id =
      manager->slot(realtime::RealtimeChannel::microphone).generation.fetch_add(1) + 1;

  auto [chunk_sender, chunk_receiver] = async::make_bounded_queue<audio::AudioChunk>(64);
  auto [level_sender, level_receiver] = async::make_unbounded_queue<audio::InputLevel>();
  auto [control_sender, control_receiver] = realtime::make_control_queue();

  auto open = [&]() -> asio::awaitable<bool> {
    const auto& generation = manager->slot(realtime::RealtimeChannel::microphone).generation;
    auto connection = co_await realtime::open_realtime_connection(
        manager->settings, realtime::RealtimeMode::transcribe, "sk-bench", generation, session_id);
    if (!connection) co_return false;
    auto configured = co_await realtime::configure_realtime_session(
        *connection, manager->settings.limits, realtime::RealtimeMode::transcribe, std::nullopt,
        generation, session_id);
    if (!configured) co_return false;
    // Taken before the connection is moved into the state below; afterwards it could no longer be
    // asked for its executor.
    const auto executor = connection->executor();
    realtime::ControllerState state{app,
                                    manager,
                                    session_id,
                                    realtime::RealtimeChannel::microphone,
                                    false,
                                    std::move(*connection),
                                    std::nullopt,
                                    std::nullopt,
                                    std::nullopt,
                                    0.0f,
                                    std::move(chunk_receiver),
                                    std::move(level_receiver),
                                    std::move(control_receiver)};
    async::spawn_on(executor, realtime::run_realtime_controller(std::move(state)));
    co_return true;
  };
  auto opened =
      asio::co_spawn(asio::make_strand(async::runtime().executor()), open(), asio::use_future);
  // Blocks until setup has ended, so the coroutine's references to main's locals stay valid while
  // it runs.
  if (!opened.get()) {
    std::fprintf(stderr, "could not open a session with the local peer\n");
    return 1;
  }

  std::vector<double> micros;
  // Reserved up front so that no reallocation falls inside the timed loop.
  micros.reserve(MEASURED_CHUNKS);
  const audio::AudioChunk chunk(CHUNK_SAMPLES, 1234);
  for (std::size_t i = 0; i < WARM_UP_CHUNKS + MEASURED_CHUNKS; ++i) {
    // The session update came first; chunk i is frame i + 1.
    const auto offered = std::chrono::steady_clock::now();
    (void)chunk_sender.try_send(chunk);
    std::chrono::steady_clock::time_point arrived;
    // Uses the time the peer stored with the frame, so this thread's own wake-up delay is not
    // measured. For chunk 0 it needs two frames and reads index 1.
    auto received = [&](const std::vector<peers::ReceivedFrame>& frames) {
      if (frames.size() <= i + 1) return false;
      arrived = frames[i + 1].at;
      return true;
    };
    if (!peer.wait_for(0, received, 5s)) {
      std::fprintf(stderr, "the peer received no frame for chunk %zu\n", i);
      return 1;
    }
    if (i >= WARM_UP_CHUNKS) {
      micros.push_back(std::chrono::duration<double, std::micro>(arrived - offered).count());
    }
    std::this_thread::sleep_for(CHUNK_PERIOD);
  }

  std::sort(micros.begin(), micros.end());
  // Needs sorted, non-empty samples. The index is rounded down: with 2000 samples, 0.5 gives 999.5
  // and so index 999, and 0.99 gives index 1979.
  auto at = [&](double share) {
    return micros[static_cast<std::size_t>(share * (micros.size() - 1))];
  };
  std::printf(
      "chunk to frame on loopback, %zu chunks of %zu samples: p50 %.0f us, p90 %.0f us, p99 %.0f "
      "us, max %.0f us\n",
      micros.size(), CHUNK_SAMPLES, at(0.5), at(0.9), at(0.99), micros.back());
  return 0;
}
