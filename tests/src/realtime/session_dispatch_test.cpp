// Whole realtime sessions through the dispatcher: start to "listening", audio on the wire,
// server events to the page, stop and drain, failures of every stage, supersession, playback.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "parlune/common/base64.hpp"
#include "session_fixture.hpp"
#include "support/coroutine_run.hpp"

namespace parlune::realtime {
namespace {

namespace step = peers::step;
using peers::event;
using peers::ReceivedFrame;
using peers::Script;
using Strings = std::vector<std::string>;
using testing::mic_transcription;
using testing::mic_translation;
using namespace std::chrono_literals;

// The scripted host with a gate in front of the first default input: the capture worker that
// asks for it waits there, holding its set-up in the worker-start phase, until the test opens it.
class GatedHost final : public audio_device::Host {
 public:
  explicit GatedHost(std::shared_ptr<audio_device::Host> inner) : inner_(std::move(inner)) {}

  std::expected<std::vector<audio_device::EndpointHandle>, audio_device::Error> endpoints()
      override {
    return inner_->endpoints();
  }
  audio_device::EndpointHandle default_input() override { return inner_->default_input(); }
  audio_device::EndpointHandle default_output() override { return inner_->default_output(); }
  std::expected<std::vector<audio_device::EndpointHandle>, audio_device::Error> endpoints_until(
      std::chrono::steady_clock::time_point deadline) override {
    return inner_->endpoints_until(deadline);
  }
  // Capture lookups alone meet the gate. A render lookup goes straight through, so playback can
  // come up while the microphone's worker is still held.
  std::expected<audio_device::EndpointHandle, audio_device::Error> default_endpoint_until(
      audio_device::DataFlow flow, std::chrono::steady_clock::time_point deadline) override {
    if (flow == audio_device::DataFlow::capture) {
      std::unique_lock lock(mutex_);
      // Flag and check share one mutex, so exactly one caller is ever held. A second capture
      // lookup, such as that of a newer start made while the first still waits, passes without
      // waiting.
      if (!used_) {
        used_ = true;
        held_ = true;
        changed_.notify_all();
        // The wait gives up the mutex, so wait_held() and open() can run meanwhile. It has no time
        // limit of its own: a test that never calls open() leaves the worker here. If open() came
        // first, the wait returns at once.
        changed_.wait(lock, [&] { return open_; });
      }
    }
    // Forwarded after the lock is released. The deadline is an absolute time and goes on
    // unchanged, so time spent at the gate counts against it.
    return inner_->default_endpoint_until(flow, deadline);
  }

  // Gives false if no capture lookup arrives within 20 s. held_ is never reset, so the answer
  // stays true after the gate has opened.
  bool wait_held() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return held_; });
  }
  // The flag is set under the mutex, so a worker between testing it and going to sleep can't miss
  // the notification. A gate can't be closed again; each case that needs one makes its own.
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::shared_ptr<audio_device::Host> inner_;
  std::mutex mutex_;  // guards the flags below
  std::condition_variable changed_;
  bool used_ = false;
  bool held_ = false;
  bool open_ = false;
};

struct Sessions : testing::SessionRun {
  // Installs a gate in front of the scripted host.
  std::shared_ptr<GatedHost> gate() {
    auto gated = std::make_shared<GatedHost>(host);
    // This replaces the process-wide default, so a test that goes on with other cases has to put
    // `host` back itself. Streams still come from the scripted host behind the gate, and `host`
    // goes on listing them.
    audio_device::set_default_host(gated);
    return gated;
  }

  // Feeds the scripted microphone `blocks` blocks of 40 ms.
  void speak(std::size_t blocks, std::size_t stream = 1) {
    // Streams are numbered from 1 in the order they are built. The microphone is 1 without
    // playback, but 2 when playback was on from the start.
    auto microphone = host->wait_for_stream(stream);
    ASSERT_TRUE(microphone);
    for (std::size_t i = 0; i < blocks; ++i) {
      // The index keeps the tone continuous from block to block within one call; a further call
      // begins again at the tone's start.
      const auto block = testing::tone_block(i);
      microphone->deliver_input<float>(block);
    }
  }
  std::size_t appends(std::size_t connection, std::string_view type) const {
    auto types = peer.received_types(connection);
    return static_cast<std::size_t>(std::count(types.begin(), types.end(), type));
  }
};

// Follows one transcription from start to idle. The server's script holds back its transcripts
// until it has seen the commit that stop sends, so they can reach the page only if the session
// keeps reading while it drains.
TEST_F(Sessions, TranscriptionStreamsAudioAndDrainsOnStop) {
  peer.push_script(
      peers::setup_script({step::Expect{"input_audio_buffer.commit"},
                           step::Send{event("conversation.item.input_audio_transcription.delta",
                                            R"("item_id":"A","delta":"Hel")")},
                           step::Send{event("conversation.item.input_audio_transcription.completed",
                                            R"("item_id":"A","transcript":"Hello")")},
                           step::Send{event("conversation.item.input_audio_transcription.delta",
                                            R"("item_id":"B","delta":"late")")}}));
  // The answer comes once set-up is over, which is why the statuses can be compared right away
  // without waiting.
  auto answer = start(mic_transcription());
  EXPECT_EQ(answer.json, "null");
  EXPECT_EQ(statuses(), (Strings{"starting", "listening"}));

  speak(25);
  // Waits for 10 frames though 25 blocks were fed (one second of sound), so the loop below checks
  // whatever has arrived by then, not a fixed number.
  ASSERT_TRUE(peer.wait_for(
      0, [](const std::vector<ReceivedFrame>& frames) { return frames.size() >= 10; }));
  for (const auto& frame : peer.frames(0)) {
    if (frame.payload.find("append") == std::string::npos) continue;
    auto parsed = boost::json::parse(frame.payload).as_object();
    ASSERT_EQ(parsed.size(), 2u);
    const std::string audio(parsed.at("audio").as_string());
    // Rebuilding the whole text pins the key order and the lack of spaces, which the parsed object
    // can't show.
    EXPECT_EQ(frame.payload, R"({"audio":")" + audio + R"(","type":"input_audio_buffer.append"})");
    // A block of 1920 samples at 48 kHz lasts 40 ms. At 24 kHz the same 40 ms is 960 samples, and
    // at two bytes each that makes 1920 bytes.
    EXPECT_EQ(base64::decode(audio)->size(), 1920u);  // 960 samples
  }
  EXPECT_FALSE(events({"level"}).empty());

  EXPECT_EQ(stop().json, "null");
  // A listening session that reacts to the stop gives "stopping" twice. A stop during set-up, or
  // one whose controller is stuck, gives it once, as later tests expect.
  EXPECT_EQ(statuses(), (Strings{"starting", "listening", "stopping", "stopping", "idle"}));
  auto transcripts = events({"input_transcript_delta", "input_transcript_completed"});
  // Two, not three: the delta for item B follows A's completed transcript, and by then the drain
  // is over, so it must not reach the page.
  ASSERT_EQ(transcripts.size(), 2u);
  EXPECT_EQ(transcripts[0].at("delta"), "Hel");
  EXPECT_EQ(transcripts[1].at("text"), "Hello");
  EXPECT_EQ(transcripts[1].at("segmentId"), "A");
  auto types = peer.received_types(0);
  EXPECT_EQ(types.front(), "session.update");
  EXPECT_EQ(types.back(), "input_audio_buffer.commit");
  // The peer has to see the connection end before its last frame is read, or the Close might not
  // be recorded yet.
  ASSERT_TRUE(peer.wait_ended(0));
  EXPECT_EQ(peer.frames(0).back().kind, ReceivedFrame::Kind::close);
  EXPECT_TRUE(host->wait_for_stream(1)->wait_closed(10s));
  EXPECT_TRUE(channel_empty());

  // The key went out in the Authorization header only.
  EXPECT_EQ(peer.handshake(0)->header("Authorization"), std::string("Bearer ") + testing::TEST_KEY);
  // The word searched for sits in the middle of the test key, so a key logged with only its ends
  // cut off would be found too.
  EXPECT_EQ(data.log_text().find("SECRET"), std::string::npos);
  for (const auto& recorded : run.app()->events())
    EXPECT_EQ(recorded.payload.find("SECRET"), std::string::npos);
}

TEST_F(Sessions, TranslationPlaysSpeechAndDrainsUntilTheSessionCloses) {
  // 4800 bytes are 2400 samples of two bytes. Both bytes are 0x10, so each sample is 0x1010 in
  // either byte order and can't be mistaken for silence.
  const std::string speech = base64::encode(std::string(4800, '\x10'));
  // The completed output transcript is sent only after session.close has arrived, so finding it
  // among the events proves that the session still reads after asking to close.
  peer.push_script(peers::setup_script(
      {step::Send{event("session.input_transcript.delta", R"("item_id":"in-1","delta":"Guten")")},
       step::Send{event("session.output_audio.delta", R"("delta":")" + speech + "\"")},
       step::Send{event("session.output_transcript.delta", R"("item_id":"out-1","delta":"Good")")},
       step::Expect{"session.close"},
       step::Send{event("session.output_transcript.completed",
                        R"("item_id":"out-1","transcript":"Good day")")},
       step::Send{event("session.closed")}}));
  EXPECT_EQ(start(mic_translation(true)).json, "null");
  // The request carries the language as " DE "; the wire must show it trimmed and in lower case.
  EXPECT_EQ(peer.frames(0).at(0).payload,
            R"({"session":{"audio":{"output":{"language":"de"}}},"type":"session.update"})");
  EXPECT_EQ(peer.handshake(0)->target, "/v1/realtime/translations?model=gpt-realtime-translate");

  // The playback stream is built first, then the microphone's.
  auto playback = host->wait_for_stream(1);
  ASSERT_TRUE(playback);
  ASSERT_TRUE(host->wait_for_stream(2));
  bool heard = false;
  for (int i = 0; i < 400 && !heard; ++i) {
    // Each pull stands in for the device asking for 960 samples. Silence is normal until the
    // speech has been received and queued, so up to 400 pulls are made, 5 ms apart.
    auto out = playback->pull_output<float>(960);
    heard =
        out && std::any_of(out->begin(), out->end(), [](float sample) { return sample != 0.0f; });
    if (!heard) std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(heard);

  EXPECT_EQ(stop().json, "null");
  EXPECT_EQ(statuses(), (Strings{"starting", "listening", "stopping", "stopping", "idle"}));
  auto transcripts =
      events({"input_transcript_delta", "output_transcript_delta", "output_transcript_completed"});
  ASSERT_EQ(transcripts.size(), 3u);
  // The output transcript came with item "out-1", yet it is reported under the input's segment, so
  // the page can pair a translation with its source.
  for (const auto& transcript : transcripts) EXPECT_EQ(transcript.at("segmentId"), "in-1");
  EXPECT_EQ(peer.received_types(0).back(), "session.close");
  EXPECT_TRUE(playback->wait_closed(10s));
  EXPECT_TRUE(channel_empty());
}

TEST_F(Sessions, FailuresBeforeListeningAreReportedOnce) {
  struct Case {
    std::function<void()> arrange;
    std::string request;
    // An empty message means the wording isn't pinned; such a case still has to report the same
    // text in its answer and its event.
    std::string message;
  } cases[] = {
      {[&] { memory->remove(testing::KEY_TARGET); }, mic_transcription(),
       "OpenAI API key is not configured"},
      {[&] { memory->put(testing::KEY_TARGET, "sk bad key"); }, mic_transcription(),
       "OpenAI API key has an invalid format"},
      {[&] {
         Script refuse;
         refuse.http_status = 401;
         peer.push_script(refuse);
       },
       mic_transcription(), "OpenAI API key is invalid or cannot access Realtime"},
      {[&] {
         Script script;
         script.steps = {step::Send{event("session.created")}, step::Expect{"session.update"},
                         step::Send{event("error", R"("error":{"message":"Model not found"})")}};
         peer.push_script(script);
       },
       mic_transcription(), "OpenAI Realtime error: Model not found"},
      {[] {}, mic_translation(true, R"(,"outputDeviceId":"wasapi:gone")"), ""},
      {[] {},
       mic_transcription().substr(0, mic_transcription().size() - 1) +
           R"(,"inputDeviceId":"wasapi:gone"})",
       ""},
  };
  std::size_t errors = 0;
  for (auto& c : cases) {
    // The first two cases remove or spoil the key, so a good one is put back before each case
    // arranges its own failure.
    memory->put(testing::KEY_TARGET, testing::TEST_KEY);
    c.arrange();
    auto answer = start(c.request);
    ASSERT_FALSE(answer.ok) << c.request;
    auto reported = events({"error"});
    // Events pile up over the whole test, so the count must grow by exactly one per case. A
    // failure reported twice would show here.
    ASSERT_EQ(reported.size(), ++errors) << answer.json;
    if (!c.message.empty()) {
      EXPECT_EQ(answer.json, "\"" + c.message + "\"");
    }
    EXPECT_EQ("\"" + std::string(reported.back().at("message").as_string()) + "\"", answer.json);
    EXPECT_TRUE(channel_empty());
  }
  EXPECT_EQ(statuses(), (Strings{"starting", "error", "starting", "error", "starting", "error",
                                 "starting", "error", "starting", "error", "starting", "error"}));
}

TEST_F(Sessions, StopOrANewerStartSupersedesTheSetUpInEachPhase) {
  std::shared_ptr<GatedHost> gated;
  // The lambdas below capture this by reference and read the value set later for each case. It
  // serves both as the count before the start and as the zero-based index of the superseded
  // connection.
  std::size_t connections_before = 0;
  struct Case {
    std::string phase;
    std::function<void()> arrange;
    std::function<bool()> reached;  // the set-up is held in the phase
    std::function<void()> release = [] {};
  } cases[] = {
      {"key read",
       [&] {
         // The hook stretches the key read to 400 ms and reports no error. The 50 ms pause in
         // `reached` then lands inside that time.
         memory->set_hook([](auto, auto) {
           std::this_thread::sleep_for(400ms);
           return std::optional<credentials::Error>{};
         });
       },
       [] {
         std::this_thread::sleep_for(50ms);
         return true;
       }},
      {"connect",
       [&] {
         memory->set_hook(nullptr);
         Script hang;
         hang.hang = true;
         peer.push_script(hang);
       },
       [&] { return peer.wait_connections(connections_before + 1); }},
      {"configuration", [&] { peer.push_script(Script{}); },
       [&] { return peer.wait_connections(connections_before + 1); }},
      // Playback is started, the microphone is being started.
      {"worker start", [&] { gated = gate(); }, [&] { return gated->wait_held(); },
       [&] { gated->open(); }},
  };
  // Runs four phases twice, eight supersessions in all. The order of cases matters in the stop
  // pass: the slow key hook stays in place until the "connect" case clears it.
  for (bool by_stop : {true, false}) {
    for (auto& c : cases) {
      const std::string what = c.phase + (by_stop ? ", stop" : ", newer start");
      c.arrange();
      const auto before = statuses().size();
      connections_before = peer.connection_count();
      auto pending = start_async(mic_translation(true));
      // Waits up to 20 s for the pending start's "starting". Without it the stop or newer start
      // could overtake the request it is meant to supersede.
      for (int i = 0; i < 4000 && statuses().size() <= before; ++i)
        std::this_thread::sleep_for(5ms);
      ASSERT_TRUE(c.reached()) << what;
      if (by_stop) {
        EXPECT_EQ(stop().json, "null") << what;
      } else {
        // Otherwise the newer start would be slowed by the key hook as well.
        memory->set_hook(nullptr);
        EXPECT_EQ(start(mic_translation(true)).json, "null") << what;
      }
      // Released only after the stop or newer start has been answered, which shows that neither
      // waits for the held worker.
      c.release();
      ASSERT_EQ(pending.wait_for(20s), std::future_status::ready) << what;
      // Being superseded is no failure: the older request is answered like a success, and no error
      // event follows.
      EXPECT_EQ(pending.get().json, "null") << what;
      auto now = statuses();
      const Strings expected = by_stop ? Strings{"starting", "stopping", "idle"}
                                       : Strings{"starting", "starting", "listening"};
      EXPECT_EQ(Strings(now.begin() + before, now.end()), expected) << what;
      // What the superseded set-up started is undone: its connection ends, its streams close.
      if (c.phase != "key read") {
        // A set-up superseded during the key read never connected, so it has no connection to wait
        // for.
        EXPECT_TRUE(peer.wait_ended(connections_before)) << what;
      }
      auto [active, route] = channel_state();
      EXPECT_EQ(active, !by_stop) << what;
      if (by_stop) {
        for (const auto& stream : host->streams()) EXPECT_TRUE(stream->wait_closed(10s)) << what;
        EXPECT_FALSE(route) << what;
      } else {
        ASSERT_TRUE(route) << what;
        // Tells the newer session's route from one left by the superseded set-up: its id must be
        // the slot's current generation.
        EXPECT_EQ(route->session_id, manager().slot(RealtimeChannel::microphone).generation.load())
            << what;
        EXPECT_EQ(stop().json, "null");
        EXPECT_TRUE(channel_empty());
        for (const auto& stream : host->streams()) EXPECT_TRUE(stream->wait_closed(10s)) << what;
      }
      // Takes the gate out again, so the next case starts on the plain scripted host.
      audio_device::set_default_host(host);
    }
  }
  EXPECT_TRUE(events({"error"}).empty());
}

TEST_F(Sessions, NewerStartStopsAListeningSessionAfterAnnouncingItself) {
  EXPECT_EQ(start(mic_transcription()).json, "null");
  EXPECT_EQ(start(mic_transcription()).json, "null");
  // The newer "starting" comes before the older session's "stopping", and the older one reports no
  // "idle", so the page never sees the channel as free in between.
  EXPECT_EQ(statuses(), (Strings{"starting", "listening", "starting", "stopping", "listening"}));
  EXPECT_TRUE(peer.wait_ended(0));
  auto [active, route] = channel_state();
  EXPECT_TRUE(active);
  ASSERT_TRUE(route);
  // Ids count the channel's starts from 1, so the second start owns the route.
  EXPECT_EQ(route->session_id, 2u);
}

// A controller held up in a send to a server that stopped reading gets its socket shut when the
// stop's wait ends, and then lets go of the microphone.
TEST_F(Sessions, UnresponsiveControllerIsShutAndReleasesTheMicrophone) {
  manager().settings.limits.stop_reply = 1s;
  // The send must end by the stop's shutdown, never by its own limit: delivering the audio below
  // takes over a minute in the sanitized build on a loaded machine.
  manager().settings.limits.send = 30min;
  peer.push_script(peers::setup_script({step::StopReading{}}));
  EXPECT_EQ(start(mic_transcription()).json, "null");
  auto microphone = host->wait_for_stream(1);
  // Enough audio to fill the socket's buffers several times over.
  for (std::size_t i = 0; i < 6000; ++i) {
    const auto block = testing::tone_block(i);
    microphone->deliver_input<float>(block);
  }
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(stop().json, "null");
  // The lower bound shows that the stop really waited for its 1 s limit and wasn't answered early;
  // 100 ms are left for timing slack.
  EXPECT_GE(std::chrono::steady_clock::now() - began, 900ms);
  EXPECT_EQ(statuses(), (Strings{"starting", "listening", "stopping", "idle"}));
  EXPECT_TRUE(microphone->wait_closed(10s));
  EXPECT_TRUE(channel_empty());
  EXPECT_TRUE(events({"error"}).empty());
}

// A server that never answers our Close holds up nothing: the Close frame is sent, the session
// ends and its failure is reported at once, while the handshake waits out its limit behind it.
// The peer stops reading before its last set-up event, so that the read it has pending then ends
// with the first audio and nothing after it (our Close included) is ever read, let alone answered.
TEST_F(Sessions, ServerThatIgnoresOurCloseDelaysNoFinalEvent) {
  manager().settings.limits.close = 60s;
  peer.push_script(Script{.steps = {step::Send{event("session.created", R"("event_id":"ev-1")")},
                                    step::Expect{"session.update"}, step::StopReading{},
                                    step::Send{event("session.updated", R"("event_id":"ev-2")")},
                                    step::Expect{"input_audio_buffer.append"},
                                    step::Send{event("error", R"("error":{"message":"Gone"})")}}});
  EXPECT_EQ(start(mic_transcription()).json, "null");
  const auto listening = std::chrono::steady_clock::now();
  speak(2);
  // The 20 s limit is well under the 60 s allowed for the closing handshake, so a session that
  // waited for the handshake first would fail here.
  ASSERT_TRUE(wait_statuses({"starting", "listening", "error"}, RealtimeChannel::microphone, 20s))
      << "the final event waited for the closing handshake";
  const auto ended = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - listening);
  RecordProperty("listening_to_error_ms", static_cast<int>(ended.count()));
  EXPECT_EQ(events({"error"}).back().at("message").as_string(), "OpenAI Realtime error: Gone");
  EXPECT_TRUE(channel_empty());
  // The channel is free for the next start at once.
  EXPECT_EQ(start(mic_transcription()).json, "null");
  EXPECT_EQ(statuses(), (Strings{"starting", "listening", "error", "starting", "listening"}));
}

TEST_F(Sessions, PlaybackSwitchesAndItsVolumeChangesWhileRunning) {
  EXPECT_EQ(start(mic_translation(false)).json, "null");
  auto call = [&](std::string name, std::string args) { return run.call("main", name, args).json; };
  EXPECT_EQ(call("realtime_set_playback_enabled", R"({"channel":"microphone","enabled":true})"),
            "null");
  // The microphone took stream 1 because the session began without playback; switching it on
  // builds stream 2 while the session runs.
  auto playback = host->wait_for_stream(2);
  ASSERT_TRUE(playback);
  EXPECT_TRUE(channel_state().second->playback_enabled);
  EXPECT_EQ(call("realtime_set_playback_volume", R"({"channel":"microphone","volumeDb":-6})"),
            "null");
  // 12.5 lies just above the upper limit of 12. The refusal is only an answer to the caller and
  // leaves the session listening, as the final statuses show.
  EXPECT_EQ(call("realtime_set_playback_volume", R"({"channel":"microphone","volumeDb":12.5})"),
            R"("Playback volume must be between -24 and 12 dB")");
  EXPECT_EQ(call("realtime_set_playback_enabled", R"({"channel":"microphone","enabled":false})"),
            "null");
  EXPECT_TRUE(playback->wait_closed(10s));
  EXPECT_FALSE(channel_state().second->playback_enabled);
  EXPECT_EQ(call("realtime_set_playback_enabled", R"({"channel":"system","enabled":true})"),
            R"("Realtime channel is not active")");
  EXPECT_EQ(statuses(), (Strings{"starting", "listening"}));
}

}  // namespace
}  // namespace parlune::realtime

namespace parlune::realtime {
namespace {

// An older set-up that reaches the route table after a newer one of the channel (here the newer
// route is put there first) neither replaces that route nor, failing later, removes it.
TEST_F(Sessions, OlderSetUpLeavesTheRouteOfANewerOneAlone) {
  auto put_newer_route = [&]() -> boost::asio::awaitable<void> {
    auto guard = co_await manager().routes_lock.acquire();
    // Id 10 is higher than the 1 that this channel's first start receives, which makes the start
    // below the older one. The slot itself is left without a session.
    manager().routes[RealtimeChannel::microphone] =
        ChannelRoute{std::nullopt, std::nullopt, 10, false, false};
  };
  boost::asio::io_context io;
  async::testing::run_to_end(io, put_newer_route());
  // Without a key the set-up fails after it has dealt with the route table, so its clean-up runs
  // too.
  memory->remove(testing::KEY_TARGET);
  auto answer = start(mic_transcription());
  EXPECT_EQ(answer.json, R"("OpenAI API key is not configured")");
  auto [active, route] = channel_state();
  EXPECT_FALSE(active);
  // The failed set-up may remove only a route carrying its own id, so the one with id 10 must
  // still be there.
  ASSERT_TRUE(route);
  EXPECT_EQ(route->session_id, 10u);
}

}  // namespace
}  // namespace parlune::realtime
