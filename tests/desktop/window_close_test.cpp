// Closing the window while a session runs: a microphone transcription and a system-audio
// translation stream to the local Realtime peer, the window gets the close button's request, and
// the process ends by itself with code 0. Everything the peer received up to the end is a whole
// message of a kind the application sends. The process ends as slowly as on a busy machine (an
// exit handler of a preloaded library holds it after all others); repeated, as what goes out
// while it ends is a matter of timing.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <boost/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "account_service.hpp"
#include "desktop.hpp"
#include "live_session.hpp"
#include "parlune/secret_store/secret_store.hpp"
#include "peers/realtime_peer.hpp"
#include "service_hosts.hpp"
#include "support/sound_server.hpp"

namespace parlune::desktop {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

constexpr std::string_view KEY = "sk-desktop-test-0123456789abcdef";
constexpr int CLOSES = 4;
constexpr std::string_view PLAYER_SINK = "close_test_out";
// Audio appends each channel has sent before the close: the session is well under way.
constexpr std::size_t APPENDS_BEFORE_CLOSE = 5;
constexpr std::string_view TRANSCRIPTION_APPEND = "input_audio_buffer.append";
constexpr std::string_view TRANSLATION_APPEND = "session.input_audio_buffer.append";
// Every kind of message the application sends on a Realtime connection.
constexpr std::array<std::string_view, 5> SENT_TYPES = {"session.update", TRANSCRIPTION_APPEND,
                                                        "input_audio_buffer.commit",
                                                        TRANSLATION_APPEND, "session.close"};

std::string toggle() { return element("[data-testid=\"session-toggle\"]"); }

// Why a frame is not a message the application sends; none when it is one.
std::optional<std::string> malformed(const peers::ReceivedFrame& frame) {
  if (frame.kind != peers::ReceivedFrame::Kind::text) return std::nullopt;
  boost::system::error_code error;
  const json::value message = json::parse(frame.payload, error);
  // The end of the frame, where the type is (the audio comes first).
  const auto excerpt = [&] {
    const std::size_t shown = std::min<std::size_t>(frame.payload.size(), 120);
    return ": ..." + frame.payload.substr(frame.payload.size() - shown);
  };
  if (error) return "not JSON" + excerpt();
  const auto* object = message.if_object();
  const auto* type = object ? object->if_contains("type") : nullptr;
  if (type == nullptr || !type->is_string()) return "no type" + excerpt();
  if (std::ranges::find(SENT_TYPES, std::string_view(type->as_string())) == SENT_TYPES.end())
    return "unknown type" + excerpt();
  return std::nullopt;
}

// Whether the page's value of a script expression is true.
bool holds(AppWindow& app, const std::string& expression) {
  const auto value = app.evaluate(expression);
  return value && value->is_bool() && value->as_bool();
}

std::size_t count_of(const peers::RealtimePeer& peer, std::size_t connection,
                     std::string_view type) {
  const auto types = peer.received_types(connection);
  return static_cast<std::size_t>(std::ranges::count(types, type));
}

class WindowClose : public LiveSessionTest {};

TEST_F(WindowClose, ClosingDuringASessionSendsOnlyWholeMessages) {
  ASSERT_TRUE(secret_store::store_credential(secret_store::OPENAI_KEY_ACCOUNT, KEY).has_value());
  // Something for the system-audio capture to record all along: noise on an output of the
  // test's own, so that no other test hears it.
  audio::testing::LoadedModule output("module-null-sink sink_name=" + std::string(PLAYER_SINK) +
                                      " rate=48000");
  Child player({"sh", "-c",
                "exec pacat --playback -d " + std::string(PLAYER_SINK) +
                    " --rate=48000 --channels=1 --format=s16le </dev/urandom"});

  std::size_t connections = 0;
  for (int close = 0; close < CLOSES; ++close) {
    SCOPED_TRACE("close " + std::to_string(close));
    AppWindow app(desktop_, {}, {std::string("LD_PRELOAD=") + PARLUNE_SLOW_EXIT},
                  "app-output-" + std::to_string(close) + ".txt");
    const auto failed = app.start();
    ASSERT_FALSE(failed) << *failed;
    // Signed in with a password where the saved session did not open the workspace.
    ASSERT_TRUE(app.wait_for(toggle() + " || " + element(".auth-card"), 30s)) << app.diagnostics();
    if (!holds(app, "!!" + toggle())) {
      ASSERT_TRUE(sign_in_with_password(desktop_, app)) << app.diagnostics();
      ASSERT_TRUE(app.wait_for(toggle(), 30s)) << app.diagnostics();
    }
    // The microphone transcribes, the system audio is translated (the page keeps the choice).
    const std::string transcribe = element(R"([data-testid="microphone-mode-transcribe"])");
    if (!holds(app, transcribe + "?.getAttribute('aria-pressed') === 'true'")) {
      ASSERT_TRUE(app.click(transcribe)) << app.diagnostics();
    }
    const std::string system =
        element(R"(label.vui-switch:has([aria-label="System audio channel"]))");
    if (!holds(app, system + "?.dataset.checked === 'true'")) {
      ASSERT_TRUE(app.click(system)) << app.diagnostics();
    }
    ASSERT_TRUE(app.wait_for(transcribe + "?.getAttribute('aria-pressed') === 'true' && " + system +
                             "?.dataset.checked === 'true'"))
        << app.diagnostics();
    ASSERT_TRUE(app.wait_for(toggle() + "?.textContent === \"Start session\"", 30s))
        << app.diagnostics();
    ASSERT_TRUE(app.click(toggle())) << app.diagnostics();
    ASSERT_TRUE(realtime_.wait_connections(connections + 2, 30s)) << app.diagnostics();
    const std::size_t first = connections;
    connections += 2;
    // Both channels stream: one connection sends transcription appends, the other translation
    // appends (which connection opened first is the race of the two starts).
    const bool streaming = eventually(30s, [&] {
      const auto most = [&](std::string_view type) {
        return std::max(count_of(realtime_, first, type), count_of(realtime_, first + 1, type));
      };
      return most(TRANSCRIPTION_APPEND) >= APPENDS_BEFORE_CLOSE &&
             most(TRANSLATION_APPEND) >= APPENDS_BEFORE_CLOSE;
    });
    ASSERT_TRUE(streaming) << app.diagnostics();

    ASSERT_TRUE(desktop_.close_window(app.window()));
    const auto ended = app.process().wait(30s);
    ASSERT_TRUE(ended) << "the process did not end after the close" << app.diagnostics();
    EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0)
        << "wait status " << *ended << app.diagnostics();
    for (std::size_t connection = first; connection < connections; ++connection) {
      EXPECT_TRUE(realtime_.wait_ended(connection, 30s)) << connection;
      for (const auto& frame : realtime_.frames(connection)) {
        const auto fault = malformed(frame);
        EXPECT_FALSE(fault) << "connection " << connection << ": " << *fault;
        if (fault) break;
      }
    }
  }
}

}  // namespace
}  // namespace parlune::desktop
