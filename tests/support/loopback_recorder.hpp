// The system-audio capture of this process, activated and started as the system-audio worker
// does, collecting what it delivers: for the loopback tests and the capture-gap bench.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "parlune/audio/detail/system_capture.hpp"
#include "parlune/loopback_activation/loopback_activation.hpp"
#include "support/tones.hpp"

namespace parlune::audio::testing {

namespace pl = process_loopback;

struct LoopbackRecorder {
  using Clock = std::chrono::steady_clock;
  LoopbackRecorder() {
    loopback_activation::LoopbackHandle* raw = nullptr;
    status = loopback_activation::activate_process_loopback_client(pl::current_process_id(), 5000,
                                                                   &client, &raw);
    handle = raw;
    if (pl::failed(status)) return;
    status = client->initialize(pl::ShareMode::shared, audio::detail::LOOPBACK_STREAM_FLAGS, 0, 0,
                                audio::detail::LOOPBACK_CAPTURE_FORMAT);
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
      if (Clock::now().time_since_epoch().count() < held_until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      std::uint32_t size = 0;
      if (pl::failed(capture->get_next_packet_size(&size))) return;
      if (size == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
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

  // The reader takes no packet for `duration` from now, as a worker held up would.
  void hold_reader(Clock::duration duration) {
    held_until = (Clock::now() + duration).time_since_epoch().count();
  }

  std::size_t frame_count() {
    std::lock_guard lock(mutex);
    return frames.size() / 2;
  }

  // The power of `hz` in the newest `window` of capture.
  double recent_power(double hz,
                      std::chrono::milliseconds window = std::chrono::milliseconds(200)) {
    std::lock_guard lock(mutex);
    const std::size_t total = frames.size() / 2;
    const std::size_t span = static_cast<std::size_t>(window.count()) * 48;
    return total < span
               ? 0
               : tone_power(std::span(frames).subspan(2 * (total - span), 2 * span), hz, 48000, 2);
  }

  // What of the staircase `reference` the whole capture holds; traced from a copy, so that the
  // reader never waits for it.
  testing::StaircaseTrace trace(std::span<const std::int16_t> reference) {
    testing::StaircaseTrace traced(reference);
    trace_into(traced);
    return traced;
  }
  // The same into a trace whose index is built already.
  void trace_into(testing::StaircaseTrace& traced) {
    std::vector<std::int16_t> copy;
    {
      std::lock_guard lock(mutex);
      copy = frames;
    }
    traced.clear();
    traced.add(copy);
  }

  // Traces into `traced` as the capture goes on, every `step`, until `enough(traced)` holds or
  // `limit` has passed.
  template <typename Enough>
  void trace_until(testing::StaircaseTrace& traced, std::chrono::milliseconds limit,
                   std::chrono::milliseconds step, Enough enough) {
    for (auto deadline = Clock::now() + limit; Clock::now() < deadline;
         std::this_thread::sleep_for(step)) {
      trace_into(traced);
      if (enough(traced)) return;
    }
  }

  // Waits until the newest capture does (or does not) hold `hz`; how long that took.
  std::optional<Clock::duration> wait_for(
      double hz, bool present, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto begin = Clock::now();
    while (Clock::now() - begin < limit) {
      const double power = recent_power(hz, std::chrono::milliseconds(100));
      if (present ? power > 0.002 : power < 0.0002) return Clock::now() - begin;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

  pl::Status status = pl::S_OK;
  std::shared_ptr<pl::AudioClient> client;
  std::shared_ptr<pl::CaptureClient> capture;
  loopback_activation::LoopbackHandle* handle = nullptr;
  std::atomic<bool> stop = false;
  std::atomic<Clock::rep> held_until = 0;
  std::thread reader;
  std::mutex mutex;
  std::vector<std::int16_t> frames;  // guarded by `mutex`
  std::size_t silent_packets = 0;    // guarded by `mutex`
};

}  // namespace parlune::audio::testing
