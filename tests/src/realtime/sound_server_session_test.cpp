// A whole microphone translation on the test services' sound server: espeak-ng speech played
// into "mic_feed" reaches the local Realtime peer through the default source "mic", the peer's
// answers reach the page as events, and its translated audio plays on the default sink "spk".
#include <gtest/gtest.h>

#include "parlune/common/base64.hpp"
#include "session_fixture.hpp"
#include "support/sound_server.hpp"
#include "support/tones.hpp"

namespace parlune::realtime {
namespace {

namespace fs = std::filesystem;
using audio::testing::Child;
using peers::event;
using peers::ReceivedFrame;
using Strings = std::vector<std::string>;
using namespace std::chrono_literals;

// Not played by any other test on the shared sound server.
constexpr double TRANSLATED_TONE_HZ = 523;
// RMS of a 40 ms append that holds voiced speech rather than the null sink's silence.
constexpr double VOICED_RMS = 1000;

// The PCM16 samples of an audio append frame; none for any other frame.
std::optional<std::vector<std::int16_t>> appended_audio(const ReceivedFrame& frame) {
  if (frame.kind != ReceivedFrame::Kind::text ||
      frame.payload.find("input_audio_buffer.append") == std::string::npos) {
    return std::nullopt;
  }
  auto bytes = base64::decode(
      std::string(boost::json::parse(frame.payload).as_object().at("audio").as_string()));
  if (!bytes) return std::nullopt;
  std::vector<std::int16_t> samples(bytes->size() / 2);
  std::memcpy(samples.data(), bytes->data(), samples.size() * 2);
  return samples;
}

struct SoundServerSession : testing::SoundServerRun {
  // Waits until the app has emitted an event of each kind.
  bool wait_events(const Strings& kinds) const {
    for (auto until = std::chrono::steady_clock::now() + 20s;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(10ms)) {
      if (std::all_of(kinds.begin(), kinds.end(),
                      [&](const std::string& kind) { return !events({kind}).empty(); })) {
        return true;
      }
    }
    return false;
  }
};

TEST_F(SoundServerSession, SpeechGoesOutAndTheTranslationPlaysOnTheSpeakers) {
  REQUIRE_SOUND_SERVER();
  const auto speech =
      fs::temp_directory_path() / (audio::testing::unique_name("session-speech") + ".wav");
  ASSERT_EQ(std::system(("espeak-ng -w '" + speech.string() +
                         "' 'the microphone speaks to the realtime session'")
                            .c_str()),
            0);
  const auto recording =
      fs::temp_directory_path() / (audio::testing::unique_name("session-spk") + ".raw");
  Child monitor({"parec", "--raw", "--latency-msec=20", "--format=s16le", "--channels=1",
                 "--rate=48000", "-d", "spk.monitor"},
                recording.string());

  ASSERT_EQ(start(testing::mic_translation(true)).json, "null");
  EXPECT_EQ(statuses(), (Strings{"starting", "listening"}));
  Child player({"paplay", "-d", "mic_feed", speech.string()});

  // A tenth of a second and more of voiced audio arrives as appends.
  std::size_t voiced = 0;
  std::size_t looked_at = 0;
  ASSERT_TRUE(peer.wait_for(0,
                            [&](const std::vector<ReceivedFrame>& frames) {
                              for (; looked_at < frames.size(); ++looked_at) {
                                auto samples = appended_audio(frames[looked_at]);
                                if (samples && audio::testing::rms(*samples) > VOICED_RMS) ++voiced;
                              }
                              return voiced >= 3;
                            }))
      << "no speech in " << peer.frames(0).size() << " frames";

  // The peer answers with the transcripts and a second and a half of translated audio.
  peer.send(
      0, event("session.input_transcript.delta", R"("item_id":"in-1","delta":"the microphone")"));
  peer.send(
      0, event("session.output_transcript.delta", R"("item_id":"out-1","delta":"das Mikrofon")"));
  const auto translated = audio::testing::tone_bytes(0.5, TRANSLATED_TONE_HZ, 0.3);
  const std::string delta = base64::encode(std::string(translated.begin(), translated.end()));
  for (int i = 0; i < 3; ++i)
    peer.send(0, event("session.output_audio.delta", R"("delta":")" + delta + "\""));
  ASSERT_TRUE(wait_events({"input_transcript_delta", "output_transcript_delta"}));
  auto transcripts = events({"input_transcript_delta", "output_transcript_delta"});
  ASSERT_EQ(transcripts.size(), 2u);
  EXPECT_EQ(transcripts[0].at("delta"), "the microphone");
  EXPECT_EQ(transcripts[1].at("delta"), "das Mikrofon");
  EXPECT_EQ(transcripts[1].at("segmentId"), "in-1");

  // The translation reaches the speakers: a fifth of a second of the sink holds its tone.
  bool heard = false;
  for (auto until = std::chrono::steady_clock::now() + 20s;
       !heard && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(50ms)) {
    const auto on_sink = audio::testing::read_samples<std::int16_t>(recording);
    constexpr std::size_t WINDOW = 9600;
    for (std::size_t at = 0; !heard && at + WINDOW <= on_sink.size(); at += WINDOW / 2) {
      heard = audio::testing::tone_power(std::span(on_sink).subspan(at, WINDOW),
                                         TRANSLATED_TONE_HZ) > 0.01;
    }
  }
  EXPECT_TRUE(heard);

  // The stop drains until the peer closes the session.
  auto stopping = run.shell()->call_async("main", "realtime_stop", R"({"channel":"microphone"})");
  ASSERT_TRUE(peer.wait_for_type(0, "session.close"));
  peer.send(0, event("session.closed"));
  ASSERT_EQ(stopping.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(stopping.get().json, "null");
  EXPECT_EQ(statuses(), (Strings{"starting", "listening", "stopping", "stopping", "idle"}));
  EXPECT_TRUE(events({"error"}).empty());
  EXPECT_TRUE(channel_empty());
  EXPECT_TRUE(peer.wait_ended(0));
  monitor.stop();
  fs::remove(recording);
  fs::remove(speech);
}

}  // namespace
}  // namespace parlune::realtime
