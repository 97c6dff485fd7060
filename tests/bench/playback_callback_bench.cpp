// The playback data callback's worst call: 24 full chunks (4 s each) wait in the queue, the
// callback drains them all into the ring and fills one 20 ms period at 48 kHz stereo. It must
// stay well within that period.
#include <benchmark/benchmark.h>

#include "parlune/audio/detail/playback_state.hpp"

namespace parlune::audio {
namespace {

constexpr std::uint32_t DEVICE_RATE = 48000;
constexpr std::uint16_t DEVICE_CHANNELS = 2;
constexpr std::size_t PERIOD_SAMPLES = DEVICE_RATE / 50 * DEVICE_CHANNELS;

void BM_CallbackWithAFullQueue(benchmark::State& state) {
  const PlaybackChunk full(MAX_PLAYBACK_CHUNK_BYTES / 2, 12000);
  std::vector<float> buffer(PERIOD_SAMPLES);
  for (auto _ : state) {
    state.PauseTiming();
    auto [sender, receiver] = async::make_bounded_queue<PlaybackChunk>(PLAYBACK_QUEUE_CAPACITY);
    auto playback = detail::new_playback_state(
        DEVICE_RATE, DEVICE_CHANNELS, std::make_shared<std::atomic<float>>(2.0f),
        std::make_shared<std::atomic<bool>>(false), std::move(receiver), {});
    for (std::size_t i = 0; i < PLAYBACK_QUEUE_CAPACITY; ++i) (void)sender.try_send(full);
    state.ResumeTiming();
    detail::on_output_block<audio_device::SampleFormat::f32>(playback, buffer);
    benchmark::DoNotOptimize(buffer.data());
  }
}
BENCHMARK(BM_CallbackWithAFullQueue)->Unit(benchmark::kMillisecond);

void BM_CallbackSteadyState(benchmark::State& state) {
  auto [sender, receiver] = async::make_bounded_queue<PlaybackChunk>(PLAYBACK_QUEUE_CAPACITY);
  auto playback = detail::new_playback_state(
      DEVICE_RATE, DEVICE_CHANNELS, std::make_shared<std::atomic<float>>(2.0f),
      std::make_shared<std::atomic<bool>>(false), std::move(receiver), {});
  const PlaybackChunk chunk(480, 12000);  // 20 ms of speech per period
  std::vector<float> buffer(PERIOD_SAMPLES);
  for (auto _ : state) {
    (void)sender.try_send(chunk);
    detail::on_output_block<audio_device::SampleFormat::f32>(playback, buffer);
    benchmark::DoNotOptimize(buffer.data());
  }
}
BENCHMARK(BM_CallbackSteadyState)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace parlune::audio
