// The workers and the device listing against a real PulseAudio daemon: listing order and
// defaults, speech captured from the microphone, a tone played and recorded back, devices that
// vanish mid-stream, and a sound server that hangs or is missing.
#include "support/sound_server.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json/parse.hpp>
#include <cmath>
#include <mutex>
#include <span>
#include <vector>

#include "parlune/audio/device_list.hpp"
#include "parlune/audio/workers.hpp"
#include "parlune/audio_device/audio_device.hpp"
#include "support/app_run.hpp"
#include "support/tones.hpp"

namespace parlune::audio {
namespace {

using namespace std::chrono_literals;
using namespace testing;

struct Capture {
  std::pair<async::Sender<AudioChunk>, async::Receiver<AudioChunk>> chunks =
      async::make_bounded_queue<AudioChunk>(audio_processing::AUDIO_CHUNK_QUEUE_CAPACITY);
  std::pair<async::Sender<InputLevel>, async::Receiver<InputLevel>> levels =
      async::make_unbounded_queue<InputLevel>();
};

// Every known device of the test services in its list, in the listing's order.
std::vector<std::string> known(const boost::json::array& devices,
                               const std::vector<std::string>& names) {
  std::vector<std::string> ids;
  for (const auto& d : devices) {
    std::string id(d.at("id").as_string());
    if (std::find(names.begin(), names.end(), id) != names.end()) ids.push_back(id);
  }
  return ids;
}

TEST(SoundServer, ListingCommandAnswersWithTheServersDevicesDefaultFirst) {
  REQUIRE_SOUND_SERVER();
  main::testing::DataFolder data;
  main::testing::AppRun run;
  auto answer = run.call("main", "audio_list_devices");
  ASSERT_TRUE(answer.ok) << answer.json;
  auto list = boost::json::parse(answer.json).as_object();

  const auto& inputs = list.at("inputs").as_array();
  const auto& outputs = list.at("outputs").as_array();
  EXPECT_EQ(known(inputs, {"wasapi:mic"}), std::vector<std::string>{"wasapi:mic"});
  ASSERT_FALSE(inputs.empty());
  EXPECT_EQ(inputs[0].at("id").as_string(), "wasapi:mic");
  EXPECT_EQ(inputs[0].at("name").as_string(), "Microphone");
  EXPECT_EQ(inputs[0].at("isDefault").as_bool(), true);
  EXPECT_EQ(inputs[0].at("channels").as_int64(), 1);
  EXPECT_EQ(inputs[0].at("sampleRate").as_int64(), 48000);
  for (const auto& input : inputs) EXPECT_FALSE(input.at("id").as_string().ends_with(".monitor"));

  // "Speakers" is the default; "Microphone-feed" sorts before it otherwise.
  EXPECT_EQ(known(outputs, {"wasapi:spk", "wasapi:mic_feed"}),
            (std::vector<std::string>{"wasapi:spk", "wasapi:mic_feed"}));
  EXPECT_EQ(outputs[0].at("isDefault").as_bool(), true);
  EXPECT_EQ(outputs[0].at("channels").as_int64(), 2);
  for (std::size_t i = 1; i < outputs.size(); ++i)
    EXPECT_FALSE(outputs[i].at("isDefault").as_bool());
  EXPECT_EQ(list.at("systemSources").as_array().size(), 1u);
}

TEST(SoundServer, CapturesSpeechFromTheDefaultMicrophoneIntoChunks) {
  REQUIRE_SOUND_SERVER();
  const auto speech = fs::temp_directory_path() / (unique_name("speech") + ".wav");
  ASSERT_EQ(
      std::system(
          ("espeak-ng -w " + speech.string() + " 'testing the microphone, one two three'").c_str()),
      0);

  Capture capture;
  auto worker =
      start_capture_worker(RealtimeChannel::microphone, std::nullopt,
                           std::move(capture.chunks.first), std::move(capture.levels.first));
  ASSERT_TRUE(worker) << worker.error();
  Child player({"paplay", "-d", "mic_feed", speech.string()});
  ASSERT_TRUE(player.wait(20s));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(join_capture_worker(std::move(*worker)));
  fs::remove(speech);

  std::size_t chunks = 0;
  std::size_t full = 0;
  double loudest = 0;
  while (auto chunk = capture.chunks.second.try_receive()) {
    ++chunks;
    if (chunk->size() == audio_processing::CAPTURE_CHUNK_SAMPLES) ++full;
    loudest = std::max(loudest, rms(*chunk));
  }
  // The speech lasts about two seconds: some fifty 40 ms chunks, some of them clearly voiced.
  EXPECT_GE(chunks, 25u);
  EXPECT_GE(full + 1, chunks);
  EXPECT_GT(loudest, 1000.0);
  // Levels come at most every 50 ms of wall time, each from the block it falls due in. A loaded
  // server can hand over the whole recording in one burst, which then yields one level from its
  // first block; so only their arrival and range are checked here (their values are the
  // pipeline's own tests' business).
  std::size_t levels = 0;
  while (auto level = capture.levels.second.try_receive()) {
    ++levels;
    EXPECT_GE(*level, 0.0f);
    EXPECT_LE(*level, 1.0f);
  }
  EXPECT_GE(levels, 1u);
  // The worker has ended: both queues are closed.
  EXPECT_EQ(capture.chunks.second.try_receive().error(), async::TryReceiveError::closed);
}

// The latency the tone test's recorder asks for; the server's periods on its output are no longer.
constexpr int RECORDER_LATENCY_MS = 10;

// The two channels of a recorded stereo tone, frame by frame. A recorder on PipeWire gets each
// channel through a port of its own; when the server's cycle is held up past a period, one
// channel's part of a period can come as digital silence while the other channel has it, or come
// a period late. So the frames within one period of a channel's stretch of digital silence while
// the tone plays (no sample of the tone stays at zero for two frames) are the server's, and are
// left out; every other frame must carry the same sample on both channels.
struct ChannelComparison {
  std::size_t differing = 0;  // frames whose channels differ, away from any silent stretch
  std::size_t lost = 0;       // frames one channel holds silent while the other plays
  std::size_t tone = 0;       // frames from the first loud one to the last
};

ChannelComparison compare_channels(std::span<const float> samples, std::size_t period) {
  constexpr std::size_t SILENT_STRETCH_FRAMES = 16;
  const std::size_t frames = samples.size() / 2;
  const auto at = [&](std::size_t frame, std::size_t channel) {
    return samples[2 * frame + channel];
  };
  ChannelComparison result;
  std::size_t first = frames;
  std::size_t last = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    if (std::fabs(at(i, 0)) > 0.01f || std::fabs(at(i, 1)) > 0.01f) {
      first = std::min(first, i);
      last = i;
    }
  }
  if (first == frames) return result;
  result.tone = last - first + 1;
  std::vector<bool> left_out(frames, false);
  for (std::size_t channel = 0; channel < 2; ++channel) {
    std::size_t silent = 0;
    for (std::size_t i = first; i <= last + 1; ++i) {
      if (i <= last && at(i, channel) == 0.0f) {
        ++silent;
        continue;
      }
      if (silent >= SILENT_STRETCH_FRAMES) {
        for (std::size_t j = i - silent; j < i; ++j) {
          if (at(j, 1 - channel) != 0.0f) ++result.lost;
        }
        const std::size_t from = i - silent > period ? i - silent - period : 0;
        const std::size_t to = std::min(frames, i + period);
        std::fill(left_out.begin() + static_cast<std::ptrdiff_t>(from),
                  left_out.begin() + static_cast<std::ptrdiff_t>(to), true);
      }
      silent = 0;
    }
  }
  for (std::size_t i = 0; i < frames; ++i) {
    if (!left_out[i] && std::fabs(at(i, 0) - at(i, 1)) > 1e-6f) ++result.differing;
  }
  return result;
}

TEST(SoundServer, PlaysAToneAtTheGainOnEveryChannelOfTheChosenOutput) {
  REQUIRE_SOUND_SERVER();
  const std::string sink = unique_name("tone");
  LoadedModule module("module-null-sink sink_name=" + sink +
                      " rate=48000 channels=2 format=float32le");
  const auto recording = fs::temp_directory_path() / (sink + ".raw");
  Child recorder({"parec", "--raw", "--latency-msec=" + std::to_string(RECORDER_LATENCY_MS),
                  "--format=float32le", "--channels=2", "--rate=48000", "-d", sink + ".monitor"},
                 recording.string());
  std::this_thread::sleep_for(300ms);

  auto worker = start_playback_worker("wasapi:" + sink, -6.0f);
  ASSERT_TRUE(worker) << worker.error();
  // Two chunks of one second each, in time.
  const auto tone = tone_bytes(1.0);
  ASSERT_TRUE(push_playback_chunk(*worker, tone));
  ASSERT_TRUE(push_playback_chunk(*worker, tone));
  std::this_thread::sleep_for(2500ms);
  ASSERT_TRUE(join_playback_worker(std::move(*worker)));
  recorder.stop();

  const auto samples = read_samples<float>(recording);
  fs::remove(recording);
  // The recorder keeps what reached it before it was stopped: at least half a second.
  ASSERT_GT(samples.size(), 2u * 24000);
  float peaks[2] = {0, 0};
  for (std::size_t i = 0; i < samples.size(); ++i)
    peaks[i % 2] = std::max(peaks[i % 2], std::fabs(samples[i]));
  // Half scale at -6 dB (a gain of 0.501), on each channel.
  EXPECT_NEAR(peaks[0], 0.5f * 0.501187f, 0.01f);
  EXPECT_NEAR(peaks[1], 0.5f * 0.501187f, 0.01f);
  const auto channels = compare_channels(samples, 48 * RECORDER_LATENCY_MS);
  EXPECT_EQ(channels.differing, 0u);
  // What the server lost of one channel is a few periods at most, never the tone's length.
  EXPECT_LT(channels.lost, channels.tone / 10);
}

TEST(SoundServer, AnOutputThatVanishesEndsThePlaybackWithItsMessage) {
  REQUIRE_SOUND_SERVER();
  const std::string sink = unique_name("vanishing");
  LoadedModule module("module-null-sink sink_name=" + sink + " rate=48000");
  auto worker = start_playback_worker("wasapi:" + sink, 0.0f);
  ASSERT_TRUE(worker) << worker.error();
  module.unload();
  const std::string expected =
      "Audio output failed: The requested device is no longer available. For example, it has been "
      "unplugged.";
  // The push that follows the failure carries it; the join returns it.
  const auto chunk = tone_bytes(0.1);
  std::expected<void, std::string> pushed;
  for (int i = 0; i < 500 && (pushed = push_playback_chunk(*worker, chunk)); ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(pushed);
  EXPECT_EQ(pushed.error(), expected);
  auto joined = join_playback_worker(std::move(*worker));
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error(), expected);
}

TEST(SoundServer, AnInputThatVanishesEndsTheCaptureWithItsMessage) {
  REQUIRE_SOUND_SERVER();
  const std::string source = unique_name("vanishing_mic");
  LoadedModule module("module-remap-source source_name=" + source +
                      " master=spk.monitor channels=1");
  Capture capture;
  auto worker =
      start_capture_worker(RealtimeChannel::microphone, "wasapi:" + source,
                           std::move(capture.chunks.first), std::move(capture.levels.first));
  ASSERT_TRUE(worker) << worker.error();
  module.unload();
  auto joined_in_time = [&] {
    // The worker stops by itself once the stream failed: its queues close.
    for (int i = 0; i < 500; ++i) {
      while (capture.chunks.second.try_receive()) {
      }
      if (capture.chunks.second.try_receive().error() == async::TryReceiveError::closed)
        return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  };
  EXPECT_TRUE(joined_in_time());
  auto joined = join_capture_worker(std::move(*worker));
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error(),
            "Audio input failed: The requested device is no longer available. For example, it has "
            "been unplugged.");
}

// The default microphone goes while it records and our playback runs on the speakers: the server
// would move the capture onto a monitor, which hears the speakers. The capture ends instead,
// and none of its chunks carries the playback.
TEST(SoundServer, ADefaultMicrophoneThatGoesEndsTheCaptureAndNeverRecordsThePlayback) {
  REQUIRE_SOUND_SERVER();
  PrivateDaemon daemon("spk");
  setenv("PULSE_SERVER", daemon.server().c_str(), 1);
  LoadedModule feed("module-null-sink sink_name=feed rate=48000");
  LoadedModule mic("module-remap-source source_name=mic master=feed.monitor channels=1");
  ASSERT_EQ(std::system("pactl set-default-sink spk && pactl set-default-source mic"), 0);

  Capture capture;
  auto worker =
      start_capture_worker(RealtimeChannel::microphone, std::nullopt,
                           std::move(capture.chunks.first), std::move(capture.levels.first));
  ASSERT_TRUE(worker) << worker.error();
  auto playback = start_playback_worker(std::nullopt, 0.0f);
  ASSERT_TRUE(playback) << playback.error();
  const auto tone = tone_bytes(2.0, 1500, 0.3);
  ASSERT_TRUE(push_playback_chunk(*playback, tone));
  mic.unload();

  double loudest = 0;
  bool closed = false;
  for (int i = 0; i < 500 && !closed; ++i) {
    while (auto chunk = capture.chunks.second.try_receive())
      loudest = std::max(loudest, rms(*chunk));
    closed = capture.chunks.second.try_receive().error() == async::TryReceiveError::closed;
    if (!closed) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(closed) << "the capture went on without its microphone";
  auto joined = join_capture_worker(std::move(*worker));
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error(),
            "Audio input failed: The requested device is no longer available. For example, it has "
            "been unplugged.");
  EXPECT_LT(loudest, 30.0) << "a chunk carried the speakers' sound";
  EXPECT_TRUE(join_playback_worker(std::move(*playback)));
}

// The server hands a float32 stereo source's audio over in pieces down to single frames; the
// stream gathers them, so that every block carries at least the 10 ms fragment.
TEST(SoundServer, CaptureBlocksCarryAtLeastTheTenMillisecondFragment) {
  REQUIRE_SOUND_SERVER();
  const std::string source = unique_name("float_mic");
  LoadedModule module("module-remap-source source_name=" + source +
                      " master=mic_feed.monitor channels=2 format=float32le rate=48000");
  auto endpoints = audio_device::default_host()->endpoints();
  ASSERT_TRUE(endpoints);
  audio_device::EndpointHandle endpoint;
  for (const auto& e : *endpoints) {
    if (e->id() && e->id()->endpoint == source) endpoint = e;
  }
  ASSERT_TRUE(endpoint);
  std::mutex mutex;
  std::vector<std::size_t> frames;  // guarded by `mutex`
  auto stream = endpoint->build_input_stream(
      {2, 48000}, audio_device::SampleFormat::f32,
      [&](const audio_device::InputData& data) {
        std::lock_guard lock(mutex);
        frames.push_back(data.samples<const float>().size() / 2);
      },
      [](const audio_device::Error&) {});
  ASSERT_TRUE(stream) << stream.error().message;
  ASSERT_TRUE((*stream)->play());
  const auto tone = fs::temp_directory_path() / (unique_name("tone") + ".wav");
  ASSERT_EQ(std::system(
                ("sox -q -n -r 44100 -c 1 -b 16 '" + tone.string() + "' synth 1 sine 440").c_str()),
            0);
  Child player({"paplay", "--latency-msec=5", "-d", "mic_feed", tone.string()});
  ASSERT_TRUE(player.wait(20s));
  stream->reset();
  fs::remove(tone);
  std::lock_guard lock(mutex);
  EXPECT_GE(frames.size(), 20u);
  for (std::size_t f : frames) EXPECT_GE(f, 480u);
}

// A server that stops answering for 300 ms, or for 2 s, delays worker starts, by default device
// and by id, instead of failing them; one that never answers fails them with the starter's
// time-out.
TEST(SoundServer, AServerThatIsSlowDelaysStartsAndOneThatHangsTimesThemOut) {
  PrivateDaemon daemon("spk");
  setenv("PULSE_SERVER", daemon.server().c_str(), 1);
  LoadedModule mic("module-remap-source source_name=mic master=spk.monitor channels=1");
  ASSERT_EQ(std::system("pactl set-default-source mic"), 0);
  auto stall = [&](std::chrono::milliseconds held, auto start) {
    daemon.pause();
    std::jthread waker([&] {
      std::this_thread::sleep_for(held);
      daemon.resume();
    });
    return start();
  };
  auto start_microphone = [](Capture& capture) {
    return start_capture_worker(RealtimeChannel::microphone, std::nullopt,
                                std::move(capture.chunks.first), std::move(capture.levels.first));
  };
  // A listing while the server is stopped fails in time, which must not fail the starts that
  // follow.
  daemon.pause();
  EXPECT_FALSE(list_audio_devices());
  daemon.resume();
  auto by_default = stall(300ms, [] { return start_playback_worker(std::nullopt, 0.0f); });
  ASSERT_TRUE(by_default) << by_default.error();
  EXPECT_TRUE(join_playback_worker(std::move(*by_default)));
  auto by_id = stall(300ms, [] { return start_playback_worker("wasapi:spk", 0.0f); });
  ASSERT_TRUE(by_id) << by_id.error();
  EXPECT_TRUE(join_playback_worker(std::move(*by_id)));

  Capture slow_capture;
  auto slow_microphone = stall(2s, [&] { return start_microphone(slow_capture); });
  ASSERT_TRUE(slow_microphone) << slow_microphone.error();
  EXPECT_TRUE(join_capture_worker(std::move(*slow_microphone)));
  auto slow_output = stall(2s, [] { return start_playback_worker("wasapi:spk", 0.0f); });
  ASSERT_TRUE(slow_output) << slow_output.error();
  EXPECT_TRUE(join_playback_worker(std::move(*slow_output)));

  daemon.pause();
  Capture capture;
  auto microphone = start_microphone(capture);
  ASSERT_FALSE(microphone);
  EXPECT_EQ(microphone.error(), "Timed out while starting audio capture");
  auto output = start_playback_worker("wasapi:spk", 0.0f);
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error(), "Timed out while starting audio playback");
  daemon.resume();
}

TEST(SoundServer, AChosenDeviceThatIsGoneFailsTheStartWithItsId) {
  REQUIRE_SOUND_SERVER();
  Capture capture;
  auto worker =
      start_capture_worker(RealtimeChannel::microphone, "wasapi:no_such_source",
                           std::move(capture.chunks.first), std::move(capture.levels.first));
  ASSERT_FALSE(worker);
  EXPECT_EQ(worker.error(), "Selected input device is no longer available: wasapi:no_such_source");
  // A monitor is no microphone, not even by id.
  auto monitor = start_playback_worker("wasapi:spk.monitor", 0.0f);
  ASSERT_FALSE(monitor);
  EXPECT_EQ(monitor.error(), "Selected output device is no longer available: wasapi:spk.monitor");
}

TEST(SoundServer, AHungServerFailsTheListingInTimeAndTheWindowStaysResponsive) {
  PrivateDaemon daemon;
  setenv("PULSE_SERVER", daemon.server().c_str(), 1);
  main::testing::DataFolder data;
  main::testing::AppRun run;
  auto first = run.call("main", "audio_list_devices");
  ASSERT_TRUE(first.ok) << first.json;
  daemon.pause();

  const auto started = std::chrono::steady_clock::now();
  auto answer = run.call("main", "audio_list_devices");
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.json,
            "\"Could not enumerate audio inputs: A backend-specific error has occurred: The sound "
            "server did not "
            "answer in time\"");
  EXPECT_LT(took, 900ms);
  // The event loop answers the next command at once.
  const auto next = std::chrono::steady_clock::now();
  EXPECT_TRUE(run.call("main", "diagnostics_log_path").ok);
  EXPECT_LT(std::chrono::steady_clock::now() - next, 500ms);
  daemon.resume();
}

TEST(SoundServer, WithoutAServerListingAndStartsFailWithTheirTexts) {
  const auto missing = fs::temp_directory_path() / unique_name("no-server");
  setenv("PULSE_SERVER", ("unix:" + missing.string()).c_str(), 1);
  auto list = list_audio_devices();
  ASSERT_FALSE(list);
  EXPECT_TRUE(list.error().starts_with(
      "Could not enumerate audio inputs: A backend-specific error has occurred: "))
      << list.error();

  Capture capture;
  auto capture_worker =
      start_capture_worker(RealtimeChannel::microphone, std::nullopt,
                           std::move(capture.chunks.first), std::move(capture.levels.first));
  ASSERT_FALSE(capture_worker);
  EXPECT_EQ(capture_worker.error(), "No default microphone is available");
  auto playback = start_playback_worker(std::nullopt, 0.0f);
  ASSERT_FALSE(playback);
  EXPECT_EQ(playback.error(), "No default audio output is available");
}

}  // namespace
}  // namespace parlune::audio
