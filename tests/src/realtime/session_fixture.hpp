// Test support for whole sessions through the dispatcher: a running application with the
// in-memory credential store holding a key and its realtime manager pointed at a local Realtime
// peer; its device layer is the scripted audio host, or the sound server for SoundServerRun.
#pragma once

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "parlune/audio_device/testing/scripted_host.hpp"
#include "parlune/credentials/testing/memory_backend.hpp"
#include "parlune/realtime/realtime_manager.hpp"
#include "peer_fixture.hpp"
#include "support/app_run.hpp"
#include "support/coroutine_run.hpp"
#include "support/fake_session.hpp"
#include "support/scripted_devices.hpp"

namespace parlune::realtime::testing {

inline constexpr const char* KEY_TARGET = "provider.openai.api-key.com.velmora.parlune";
inline constexpr const char* TEST_KEY = "sk-live-SECRET-0042";

// A capture block of 40 ms at 48 kHz: a tone loud enough to count as speech.
inline std::vector<float> tone_block(std::size_t block_index) {
  std::vector<float> block(1920);
  for (std::size_t i = 0; i < block.size(); ++i) {
    const double t = static_cast<double>(block_index * block.size() + i) / 48000.0;
    block[i] = static_cast<float>(0.3 * std::sin(2 * 3.14159265358979 * 220.0 * t));
  }
  return block;
}

// A scripted microphone "wasapi:mic" and speakers "wasapi:speakers", both the defaults.
inline std::shared_ptr<audio_device::testing::ScriptedHost> scripted_devices() {
  auto scripted = std::make_shared<audio_device::testing::ScriptedHost>();
  scripted->add_endpoint(audio::testing::input_endpoint("mic", "Microphone"));
  scripted->add_endpoint(audio::testing::output_endpoint("speakers", "Speakers"));
  scripted->set_default_input("wasapi:mic");
  scripted->set_default_output("wasapi:speakers");
  return scripted;
}

// The device layer, installed before the application starts (none: the sound server's host,
// made on first use) and put back to an empty scripted host after the application has ended.
struct InstalledHost {
  explicit InstalledHost(std::shared_ptr<audio_device::Host> host) {
    audio_device::set_default_host(std::move(host));
  }
  ~InstalledHost() {
    audio_device::set_default_host(std::make_shared<audio_device::testing::ScriptedHost>());
  }
};

struct AppSessionRun : ::testing::Test {
  InstalledHost installed;
  std::shared_ptr<credentials::testing::MemoryStore> memory = [] {
    auto store = std::make_shared<credentials::testing::MemoryStore>();
    credentials::set_default_store(store);
    return store;
  }();
  peers::RealtimePeer peer;
  main::testing::DataFolder data;
  main::testing::AppRun run;

  explicit AppSessionRun(std::shared_ptr<audio_device::Host> host) : installed(std::move(host)) {
    manager().settings = peer_settings(peer);
    memory->put(KEY_TARGET, TEST_KEY);
  }
  ~AppSessionRun() override {
    (void)run.call("main", "realtime_stop_all");
    run.finish();
    credentials::set_default_store(std::make_shared<credentials::testing::MemoryStore>());
  }

  RealtimeManager& manager() { return *run.app()->state().try_get<RealtimeManager>(); }

  shell::Answer start(std::string request) {
    return run.call("main", "realtime_start", R"({"request":)" + request + "}");
  }
  std::future<shell::Answer> start_async(std::string request) {
    return run.shell()->call_async("main", "realtime_start", R"({"request":)" + request + "}");
  }
  shell::Answer stop(RealtimeChannel channel = RealtimeChannel::microphone) {
    return run.call("main", "realtime_stop",
                    R"({"channel":")" + std::string(channel_text(channel)) + "\"}");
  }

  std::vector<std::string> statuses(RealtimeChannel channel = RealtimeChannel::microphone) const {
    return testing::statuses(*run.app(), channel);
  }
  // Every "realtime:event" payload of the kinds given (all when empty).
  std::vector<boost::json::object> events(std::vector<std::string> kinds = {}) const {
    std::vector<boost::json::object> found;
    for (const auto& event : run.app()->events()) {
      if (event.event != REALTIME_EVENT) continue;
      auto object = boost::json::parse(event.payload).as_object();
      const std::string kind(object.at("kind").as_string());
      if (kinds.empty() || std::find(kinds.begin(), kinds.end(), kind) != kinds.end())
        found.push_back(object);
    }
    return found;
  }
  // Waits until the channel's statuses are `expected`.
  bool wait_statuses(const std::vector<std::string>& expected,
                     RealtimeChannel channel = RealtimeChannel::microphone,
                     std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (statuses(channel) != expected) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  // The channel's slot and route, read under their locks.
  std::pair<bool, std::optional<ChannelRoute>> channel_state(
      RealtimeChannel channel = RealtimeChannel::microphone) {
    auto read = [&]() -> boost::asio::awaitable<std::pair<bool, std::optional<ChannelRoute>>> {
      bool active = false;
      {
        auto guard = co_await manager().slot(channel).lock.acquire();
        active = manager().slot(channel).active.has_value();
      }
      auto guard = co_await manager().routes_lock.acquire();
      auto route = manager().routes.find(channel);
      co_return std::pair{
          active, route == manager().routes.end() ? std::nullopt : std::optional(route->second)};
    };
    boost::asio::io_context io;
    return async::testing::run_to_end(io, read());
  }
  // Waits until the channel has neither a session nor a route.
  bool channel_empty(RealtimeChannel channel = RealtimeChannel::microphone) {
    for (int i = 0; i < 2000; ++i) {
      auto [active, route] = channel_state(channel);
      if (!active && !route) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
};

struct SessionRun : AppSessionRun {
  std::shared_ptr<audio_device::testing::ScriptedHost> host;

  SessionRun() : SessionRun(scripted_devices()) {}
  explicit SessionRun(std::shared_ptr<audio_device::testing::ScriptedHost> scripted)
      : AppSessionRun(scripted), host(std::move(scripted)) {}
};

// On the test services' sound server: its default source and sink.
struct SoundServerRun : AppSessionRun {
  SoundServerRun() : AppSessionRun(nullptr) {}
};

inline std::string mic_transcription() {
  return R"({"channel":"microphone","mode":"transcribe","playbackEnabled":false,"playbackVolumeDb":0})";
}
inline std::string mic_translation(bool playback, std::string extra = "") {
  return R"({"channel":"microphone","mode":"translate","playbackEnabled":)" +
         std::string(playback ? "true" : "false") +
         R"(,"playbackVolumeDb":0,"targetLanguage":" DE ")" + extra + "}";
}

}  // namespace parlune::realtime::testing
