// A live session in the real window: a person signs in, saves an OpenAI key, starts the
// microphone channel and speaks (espeak-ng played into the sound server's fake microphone);
// the local Realtime peer, under the Realtime host's own name, receives the speech and answers
// with transcript events, which the window shows; the person stops. The workspace is shot at
// its opening size and at its minimum. Meanwhile the window's own check finds an update, whose
// card leaves Sign out clear at the settings' end.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cstdint>
#include <cstdlib>

#include "account_service.hpp"
#include "desktop.hpp"
#include "live_session.hpp"
#include "parlune/common/base64.hpp"
#include "parlune/secret_store/secret_store.hpp"
#include "peers/https_server.hpp"
#include "peers/realtime_peer.hpp"
#include "peers/test_ca.hpp"
#include "service_hosts.hpp"

namespace parlune::desktop {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

const std::string SPOKEN = "Good afternoon. This is the microphone test.";
const std::string TRANSLATED = "Guten Tag. Das ist der Mikrofontest.";
// Speech from espeak-ng peaks far above this; the idle fake microphone is silent.
constexpr int SPEECH_PEAK = 2000;

// The loudest sample of an audio append the peer received (16-bit little-endian PCM in base64).
int peak_of(const peers::ReceivedFrame& frame) {
  if (frame.kind != peers::ReceivedFrame::Kind::text) return 0;
  boost::system::error_code error;
  const json::value message = json::parse(frame.payload, error);
  if (error || !message.is_object() || !message.as_object().contains("audio")) return 0;
  const auto pcm = base64::decode(message.at("audio").as_string());
  if (!pcm) return 0;
  int peak = 0;
  for (std::size_t i = 0; i + 1 < pcm->size(); i += 2) {
    const auto sample = static_cast<std::int16_t>((*pcm)[i] | ((*pcm)[i + 1] << 8));
    peak = std::max(peak, std::abs(static_cast<int>(sample)));
  }
  return peak;
}

void expect_shot(const Desktop& desktop, const fs::path& shot, int width, int height) {
  const auto facts = image_facts(desktop, shot);
  ASSERT_TRUE(facts) << shot;
  EXPECT_EQ(facts->width, width) << shot;
  EXPECT_EQ(facts->height, height) << shot;
  EXPECT_GT(facts->colours, 16) << "a blank window: " << shot;
}

class LiveTranscript : public LiveSessionTest {};

TEST_F(LiveTranscript, SpeechIntoTheMicrophoneBecomesTheWindowsTranscript) {
  // The set-up only; the test sends the rest as the session goes on.
  realtime_.push_script(peers::setup_script());
  // The speech, made before the window opens.
  const fs::path speech = desktop_.root() / "speech.wav";
  ASSERT_TRUE(desktop_.run_helper({"espeak-ng", "-w", speech.string(), SPOKEN}).first);

  // An update offered to the window's background check, which runs 12 s after its start.
  peers::HttpsServer updates = update_service();
  offer_update(updates);

  AppWindow app(desktop_);
  const auto failed = app.start();
  ASSERT_FALSE(failed) << *failed;

  // Signed in with a password, as a person does it, and the key saved from the settings into the
  // keyring.
  ASSERT_TRUE(sign_in_with_key(app));
  const auto stored = secret_store::read_credential(secret_store::OPENAI_KEY_ACCOUNT);
  ASSERT_TRUE(stored && *stored) << (stored ? "nothing stored" : stored.error());
  EXPECT_EQ(**stored, LIVE_KEY);

  // Start: the peer is asked for a translation session with the key, and the channel is live.
  ASSERT_TRUE(start_microphone(app));
  const auto handshake = realtime_.handshake(0);
  ASSERT_TRUE(handshake);
  EXPECT_TRUE(handshake->target.starts_with("/v1/realtime/translations?model="))
      << handshake->target;
  EXPECT_EQ(handshake->header("Authorization"), "Bearer " + LIVE_KEY);

  // The person speaks: the speech reaches the peer.
  ASSERT_TRUE(desktop_.run_helper({"paplay", "-d", "mic_feed", speech.string()}).first);
  const bool heard = realtime_.wait_for(
      0,
      [](const std::vector<peers::ReceivedFrame>& frames) {
        return std::any_of(frames.begin(), frames.end(),
                           [](const auto& frame) { return peak_of(frame) > SPEECH_PEAK; });
      },
      30s);
  ASSERT_TRUE(heard) << "no speech in the audio the peer received" << app.diagnostics();
  const auto types = realtime_.received_types(0);
  EXPECT_NE(std::find(types.begin(), types.end(), "session.input_audio_buffer.append"),
            types.end());

  // The peer answers; the window shows the original and its translation.
  realtime_.send(0, peers::event("session.input_transcript.delta",
                                 R"("item_id":"in-1","delta":"Good afternoon.")"));
  realtime_.send(0, peers::event("session.input_transcript.completed",
                                 R"("item_id":"in-1","transcript":")" + SPOKEN + "\""));
  realtime_.send(0, peers::event("session.output_transcript.completed",
                                 R"("item_id":"out-1","transcript":")" + TRANSLATED + "\""));
  ASSERT_TRUE(app.wait_for(element_with_text(".transcript-row .transcript-original", SPOKEN)))
      << app.diagnostics();
  ASSERT_TRUE(
      app.wait_for(element_with_text(".transcript-row .transcript-translation", TRANSLATED)))
      << app.diagnostics();
  EXPECT_TRUE(app.wait_for(SESSION_TOGGLE + "?.textContent === \"Stop session\""));

  // The translated speech's volume from the keyboard: Tab from the language reaches the
  // playback toggle, whose panel opens without taking the focus, Tab again the slider in it, and
  // the up arrow raises the volume by 1 dB.
  ASSERT_TRUE(
      app.evaluate("(" + element("[data-testid=\"microphone-language\"]") + ".focus(), true)"))
      << app.diagnostics();
  ASSERT_TRUE(desktop_.key("Tab"));
  ASSERT_TRUE(app.wait_for("document.activeElement?.dataset.testid === \"microphone-playback\""))
      << app.diagnostics();
  ASSERT_TRUE(app.wait_for(element("#microphone-playback-volume") + "?.checkVisibility() === true"))
      << app.diagnostics();
  ASSERT_TRUE(desktop_.key("Tab"));
  ASSERT_TRUE(app.wait_for("document.activeElement?.id === \"microphone-playback-volume\""))
      << app.diagnostics();
  ASSERT_TRUE(desktop_.key("Up"));
  EXPECT_TRUE(app.wait_for(element(".playback-volume-value") + "?.textContent === \"+1 dB\""))
      << app.diagnostics();
  ASSERT_TRUE(desktop_.key("Escape"));
  EXPECT_TRUE(app.wait_for(element("#microphone-playback-volume") + " === null"))
      << app.diagnostics();

  // The workspace at its opening size and at its minimum.
  expect_shot(desktop_, app.shoot("workspace-live-860x680.png"), 860, 680);
  ASSERT_TRUE(app.resize(640, 560)) << app.diagnostics();
  EXPECT_TRUE(
      app.wait_for(element_with_text(".transcript-row .transcript-translation", TRANSLATED)));
  expect_shot(desktop_, app.shoot("workspace-live-640x560.png"), 640, 560);

  // Stop: the session is closed with the peer and the window offers a new start.
  ASSERT_TRUE(app.click(SESSION_TOGGLE)) << app.diagnostics();
  ASSERT_TRUE(realtime_.wait_for_type(0, "session.close", 30s)) << app.diagnostics();
  realtime_.send(0, peers::event("session.closed"));
  EXPECT_TRUE(realtime_.wait_ended(0, 30s));
  EXPECT_TRUE(app.wait_for(SESSION_TOGGLE + "?.textContent === \"Start session\"", 30s))
      << app.diagnostics();
  EXPECT_TRUE(app.wait_for(element_with_text(".transcript-row .transcript-original", SPOKEN)))
      << "the transcript stays after the stop";
  EXPECT_EQ(read_file(desktop_.log_path()).find(LIVE_KEY), std::string::npos)
      << "the key is never logged";

  // At the minimum size, with the update's card shown and the settings scrolled to their end,
  // Sign out is what a click on its middle reaches.
  ASSERT_TRUE(
      app.wait_for(element_with_text(".update-card .vui-text", "Update 99.0.0 is ready"), 30s))
      << app.diagnostics();
  ASSERT_TRUE(app.click(element_with_text("[role=\"tab\"]", "Settings"))) << app.diagnostics();
  const std::string sign_out = element(".sign-out-button");
  ASSERT_TRUE(app.wait_for(sign_out)) << app.diagnostics();
  ASSERT_TRUE(
      app.evaluate("(() => { const v = " + element(".settings-scroll .vui-scroll-area-viewport") +
                   "; v.scrollTop = v.scrollHeight; return true; })()"))
      << app.diagnostics();
  EXPECT_TRUE(
      app.wait_for("(() => { const b = " + sign_out +
                   ", r = b.getBoundingClientRect(), hit = document.elementFromPoint(r.left + "
                   "r.width / 2, r.top + r.height / 2); return hit !== null && "
                   "b.contains(hit); })()"))
      << app.diagnostics();
  app.shoot("settings-update-640x560.png");

  app.process().terminate();
  EXPECT_TRUE(app.process().wait(10s).has_value());
}

}  // namespace
}  // namespace parlune::desktop
