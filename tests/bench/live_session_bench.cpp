// A live session of both channels on the test services' sound server against the local Realtime
// peer, for as long as asked: how many chunks of each channel reach the peer each second (a
// channel that loses nothing sends 25, one per 40 ms), and how much silence goes into the
// translated speech the peer sends back. A player outside this process plays a tone into
// "mic_feed", which both channels hear (the microphone through the "mic" source, the system
// audio through that sink's stream); the peer sends one second of translated tone every five
// seconds, played on "spk", whose monitor is recorded: only the translation plays there. Prints
// the range of the machine's one-minute load seen meanwhile.
//
// Usage: live_session_bench [SECONDS=1200]
// Run it under scripts/with-test-services.sh (with PARLUNE_SOUND_SERVER=pipewire on PipeWire).
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "parlune/audio/device_list.hpp"
#include "parlune/common/base64.hpp"
#include "session_fixture.hpp"
#include "support/sound_server.hpp"
#include "support/tones.hpp"

namespace {

using namespace parlune;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double CHUNKS_PER_SECOND = 25;
constexpr double TRANSLATED_TONE_HZ = 523;
constexpr auto UTTERANCE_PERIOD = 5s;
constexpr double UTTERANCE_SECONDS = 1.0;
constexpr std::size_t MONITOR_RATE = 48000;
// A quiet run this long inside an utterance is silence put into it: a sine is near zero for no
// more than a sample or two. Quiet runs longer than a second are the pauses between utterances.
constexpr std::size_t INSERTED_SILENCE_FRAMES = 24;
constexpr std::size_t PAUSE_FRAMES = MONITOR_RATE;

// The fixture of the live-session tests, run once by hand rather than by GoogleTest.
struct LiveSession : realtime::testing::SoundServerRun {
  void TestBody() override {}
};

double one_minute_load() {
  std::ifstream file("/proc/loadavg");
  double load = 0;
  file >> load;
  return load;
}

// When each audio append of a connection was read, between `from` and `to`.
std::vector<Clock::time_point> append_times(const peers::RealtimePeer& peer, std::size_t connection,
                                            Clock::time_point from, Clock::time_point to) {
  std::vector<Clock::time_point> times;
  for (const auto& frame : peer.frames(connection)) {
    if (frame.kind == peers::ReceivedFrame::Kind::text && frame.at >= from && frame.at < to &&
        frame.payload.find("input_audio_buffer.append") != std::string::npos) {
      times.push_back(frame.at);
    }
  }
  return times;
}

void print_channel(const char* name, const std::vector<Clock::time_point>& times,
                   Clock::time_point from, Clock::time_point to) {
  const double seconds = std::chrono::duration<double>(to - from).count();
  // Chunks in each ten seconds, for the slowest stretch.
  std::vector<int> per_ten(static_cast<std::size_t>(seconds / 10), 0);
  for (const auto at : times) {
    const auto slot =
        static_cast<std::size_t>(std::chrono::duration<double>(at - from).count() / 10);
    if (slot < per_ten.size()) ++per_ten[slot];
  }
  const int slowest = per_ten.empty() ? 0 : *std::min_element(per_ten.begin(), per_ten.end());
  const double expected = seconds * CHUNKS_PER_SECOND;
  std::printf(
      "%-10s %8zu chunks in %.0f s: %.2f a second (%.1f %% of real time, %.0f short), "
      "slowest 10 s %.1f a second\n",
      name, times.size(), seconds, static_cast<double>(times.size()) / seconds,
      100.0 * static_cast<double>(times.size()) / expected,
      std::max(0.0, expected - static_cast<double>(times.size())), slowest / 10.0);
}

// Silence inside the utterances of a mono PCM16 recording at 48 kHz: utterances are the loud
// stretches between pauses of a second or more.
void print_playback(const std::vector<std::int16_t>& samples, std::size_t sent) {
  std::size_t utterances = 0, with_silence = 0, inserted_frames = 0;
  std::size_t run = 0, in_this = 0;
  bool inside = false;
  auto end_utterance = [&] {
    if (!inside) return;
    ++utterances;
    if (in_this > 0) ++with_silence;
    inserted_frames += in_this;
    in_this = 0;
    inside = false;
  };
  for (const auto sample : samples) {
    if (std::abs(sample) < 200) {
      if (++run == PAUSE_FRAMES) end_utterance();
      continue;
    }
    if (inside && run >= INSERTED_SILENCE_FRAMES && run < PAUSE_FRAMES) in_this += run;
    inside = true;
    run = 0;
  }
  end_utterance();
  std::printf("playback   %zu of %zu utterances heard, %zu with silence put in, %.3f s of it\n",
              utterances, sent, with_silence, static_cast<double>(inserted_frames) / MONITOR_RATE);
}

}  // namespace

int main(int argc, char** argv) {
  const auto duration = std::chrono::seconds(argc > 1 ? std::atoi(argv[1]) : 1200);
  if (std::getenv("PULSE_SERVER") == nullptr) {
    std::fprintf(stderr, "run it under scripts/with-test-services.sh\n");
    return 2;
  }
  const auto tone = fs::temp_directory_path() / (audio::testing::unique_name("live-tone") + ".wav");
  const auto recording =
      fs::temp_directory_path() / (audio::testing::unique_name("live-spk") + ".raw");
  const std::string make_tone = "sox -q -n -r 24000 -c 1 -b 16 '" + tone.string() + "' synth " +
                                std::to_string(duration.count() + 30) + " sine 700 vol 0.3";
  if (std::system(make_tone.c_str()) != 0) return 1;

  LiveSession session;
  const pid_t player =
      audio::testing::spawn_outside("paplay --device=mic_feed '" + tone.string() + "'");
  audio::testing::Child monitor({"parec", "--raw", "--latency-msec=20", "--format=s16le",
                                 "--channels=1", "--rate=48000", "-d", "spk.monitor"},
                                recording.string());
  // The microphone's connection is the first one.
  const std::string microphone = session.start(realtime::testing::mic_translation(true)).json;
  const bool microphone_listening = session.wait_statuses({"starting", "listening"});
  const std::string system =
      session
          .start(R"({"channel":"system","mode":"transcribe","playbackEnabled":false,)"
                 R"("playbackVolumeDb":0,"inputDeviceId":")" +
                 std::string(audio::SYSTEM_SOURCE_ID) + "\"}")
          .json;
  if (microphone != "null" || !microphone_listening || system != "null" ||
      !session.wait_statuses({"starting", "listening"}, realtime::RealtimeChannel::system)) {
    std::fprintf(stderr, "the two channels did not start: %s %s\n", microphone.c_str(),
                 system.c_str());
    ::kill(player, SIGTERM);
    return 1;
  }

  const auto translated = audio::testing::tone_bytes(UTTERANCE_SECONDS, TRANSLATED_TONE_HZ, 0.3);
  const std::string delta = base64::encode(std::string(translated.begin(), translated.end()));
  std::this_thread::sleep_for(2s);
  const auto from = Clock::now();
  const auto to = from + duration;
  double lowest_load = one_minute_load(), highest_load = lowest_load;
  std::size_t sent = 0;
  for (auto next = from; next < to; next += UTTERANCE_PERIOD) {
    std::this_thread::sleep_until(next);
    session.peer.send(0, peers::event("session.output_audio.delta", R"("delta":")" + delta + "\""));
    ++sent;
    lowest_load = std::min(lowest_load, one_minute_load());
    highest_load = std::max(highest_load, one_minute_load());
  }
  std::this_thread::sleep_until(to);
  ::kill(player, SIGTERM);
  monitor.stop();

  std::printf("%s, %.0f s, one-minute load %.1f-%.1f on %u cores\n",
              audio::testing::on_pipewire() ? "PipeWire" : "PulseAudio",
              std::chrono::duration<double>(duration).count(), lowest_load, highest_load,
              std::thread::hardware_concurrency());
  print_channel("microphone", append_times(session.peer, 0, from, to), from, to);
  print_channel("system", append_times(session.peer, 1, from, to), from, to);
  print_playback(audio::testing::read_samples<std::int16_t>(recording), sent);
  fs::remove(recording);
  fs::remove(tone);
  return 0;
}
