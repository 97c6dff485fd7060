// The shipped window for the live-view bench (window.mjs drives it): the executable on a private
// display inside the desktop tests' private network, against the local account service and
// Realtime peer, signed in with an OpenAI key saved and both channels enabled, at the size asked.
// Then it answers one JSON command a line on standard input with one JSON line on standard
// output:
//
//   {"op":"eval","expression":E,"limitMs":N}   the page's value of E (promises awaited)
//   {"op":"run","source":S}                    S evaluated as a script, as it stands
//   {"op":"click","expression":E}              an X click on the middle of element E
//   {"op":"session"}                           Start clicked; both channels' peers set up; the
//                                              value is each connection's request target
//   {"op":"send","connection":N,"texts":[...]} text frames from the peer on connection N
//   {"op":"levels","on":B}                     a tone played into the microphone and the speakers
//   {"op":"gc"}                                the page's garbage collected
//   {"op":"frames","seconds":S}                starts counting the frames drawn on the window's
//                                              display for S seconds (live_view_damage_frames,
//                                              beside this program), and answers at once
//   {"op":"frames"}                            the count started last, once it is done
//
// usage (under scripts/with-test-services.sh): live_view_window WIDTHxHEIGHT

#include <boost/json.hpp>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "../../desktop/account_service.hpp"
#include "../../desktop/desktop.hpp"
#include "../../desktop/service_hosts.hpp"
#include "peers/realtime_peer.hpp"
#include "private_network_run.hpp"

namespace parlune::desktop {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

constexpr const char* KEY = "sk-bench-0123456789abcdef";
constexpr int CHANNELS = 2;
constexpr int TONE_RATE = 24000;
constexpr int TONE_SECONDS = 900;

// A 440 Hz tone whose loudness swings between a tenth and most of full scale a few times a
// second, so that every level event carries a new level.
void write_tone(const fs::path& file) {
  const std::uint32_t samples = TONE_RATE * TONE_SECONDS;
  std::ofstream out(file, std::ios::binary);
  const auto put = [&](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xff));
  };
  out.write("RIFF", 4);
  put(36 + samples * 2, 4);
  out.write("WAVEfmt ", 8);
  put(16, 4), put(1, 2), put(1, 2), put(TONE_RATE, 4), put(TONE_RATE * 2, 4), put(2, 2), put(16, 2);
  out.write("data", 4);
  put(samples * 2, 4);
  for (std::uint32_t i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i) / TONE_RATE;
    const double loudness = 0.1 + 0.35 * (1 + std::sin(2 * std::numbers::pi * 1.3 * t));
    put(static_cast<std::uint16_t>(
            static_cast<std::int16_t>(24000 * loudness * std::sin(2 * std::numbers::pi * 440 * t))),
        2);
  }
}

// The window signed in, with a key, both channels enabled, on the Live tab at its size.
std::optional<std::string> prepare(Desktop& desktop, AppWindow& app, int width, int height) {
  const std::string toggle = element("[data-testid=\"session-toggle\"]");
  // The switch's box is hidden; its label takes the click.
  const std::string system = element("input[aria-label=\"System audio channel\"]");
  if (auto failed = app.start()) return failed;
  if (!sign_in_with_password(desktop, app) || !app.wait_for(toggle, 30s))
    return "no sign-in" + app.diagnostics();
  if (!app.click(element_with_text("[role=\"tab\"]", "Settings")) ||
      !app.type_into(element("input[aria-label=\"OpenAI API key\"]"), KEY) ||
      !app.click(element_with_text("button", "Save key")) ||
      !app.wait_for(element_with_text("button", "Replace key")))
    return "no key saved" + app.diagnostics();
  if (!app.click(element_with_text("[role=\"tab\"]", "Live")) ||
      !app.wait_for(toggle + "?.textContent === \"Start session\""))
    return "no Live tab" + app.diagnostics();
  if (!app.wait_for(system + "?.checked === true", 1s) &&
      (!app.click(system + "?.closest(\"label\")") || !app.wait_for(system + "?.checked === true")))
    return "the system channel stays off" + app.diagnostics();
  if (!app.resize(width, height)) return "no resize" + app.diagnostics();
  return std::nullopt;
}

// The frame counter over the display, run inside this program's private network, where the
// display's socket is.
struct FrameCount {
  std::unique_ptr<Child> counter;
  fs::path output;
};

json::value answer(const json::object& command, Desktop& desktop, AppWindow& app,
                   peers::RealtimePeer& realtime, std::vector<std::unique_ptr<Child>>& tones,
                   FrameCount& frames) {
  const std::string op(command.at("op").as_string());
  if (op == "eval") {
    const auto limit = std::chrono::milliseconds(
        command.contains("limitMs") ? command.at("limitMs").to_number<int>() : 15000);
    auto value = app.page().evaluate(std::string(command.at("expression").as_string()), limit);
    if (!value) throw std::runtime_error("no value: " + app.diagnostics());
    return {{"value", *value}};
  }
  if (op == "run") {
    const auto reply = app.page().call("Runtime.evaluate", {{"expression", command.at("source")}},
                                       Inspector::Clock::now() + 15s);
    if (!reply) throw std::runtime_error("not run: " + app.diagnostics());
    return json::object{};
  }
  if (op == "click") {
    if (!app.click(std::string(command.at("expression").as_string())))
      throw std::runtime_error("no click: " + app.diagnostics());
    // xdotool's synchronous move waits for the pointer to move: the next click on the same
    // point would wait in vain.
    desktop.run_helper({"xdotool", "mousemove", "0", "0"});
    return json::object{};
  }
  if (op == "session") {
    if (!app.click(element("[data-testid=\"session-toggle\"]")) ||
        !realtime.wait_connections(CHANNELS, 30s))
      throw std::runtime_error("no session: " + app.diagnostics());
    json::array targets;
    for (int connection = 0; connection < CHANNELS; ++connection) {
      if (!realtime.wait_for_type(connection, "session.update", 30s))
        throw std::runtime_error("no session set-up: " + app.diagnostics());
      targets.emplace_back(realtime.handshake(connection)->target);
    }
    return {{"value", std::move(targets)}};
  }
  if (op == "send") {
    const auto connection = command.at("connection").to_number<std::size_t>();
    for (const auto& text : command.at("texts").as_array())
      realtime.send(connection, std::string(text.as_string()));
    return json::object{};
  }
  if (op == "levels") {
    tones.clear();
    if (command.at("on").as_bool()) {
      const fs::path tone = desktop.root() / "tone.wav";
      if (!fs::exists(tone)) write_tone(tone);
      for (const char* sink : {"mic_feed", "spk"})
        tones.push_back(std::make_unique<Child>(
            std::vector<std::string>{"paplay", "-d", sink, tone.string()},
            logged_to(desktop.root() / (std::string(sink) + "-tone.txt"), desktop.environment())));
    }
    return json::object{};
  }
  if (op == "gc") {
    if (!app.page().call("Heap.gc", {}, Inspector::Clock::now() + 15s))
      throw std::runtime_error("no collection: " + app.diagnostics());
    return json::object{};
  }
  if (op == "frames" && command.contains("seconds")) {
    frames.output = desktop.root() / "frames.json";
    std::error_code ignored;
    fs::remove(frames.output, ignored);
    const fs::path counter =
        fs::read_symlink("/proc/self/exe").parent_path() / "live_view_damage_frames";
    frames.counter = std::make_unique<Child>(
        std::vector<std::string>{counter.string(),
                                 std::to_string(command.at("seconds").to_number<double>())},
        support::ChildSetup{.output = frames.output, .environment = desktop.environment()});
    return json::object{};
  }
  if (op == "frames") {
    if (!frames.counter || !frames.counter->wait(10min))
      throw std::runtime_error("no frame count under way");
    frames.counter.reset();
    return {{"value", json::parse(read_file(frames.output))}};
  }
  throw std::runtime_error("no such op: " + op);
}

int run(int width, int height) {
  Desktop desktop;
  if (!desktop.failure().empty()) {
    std::cerr << desktop.failure() << "\n";
    return 1;
  }
  AccountService account;
  peers::RealtimePeer realtime = realtime_service();
  AppWindow app(desktop);
  if (auto failed = prepare(desktop, app, width, height)) {
    std::cerr << *failed << "\n";
    return 1;
  }
  std::vector<std::unique_ptr<Child>> tones;
  FrameCount frames;
  std::cout << json::serialize(json::object{{"ready", true}, {"app", app.process().pid()}})
            << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
    json::object reply;
    try {
      reply =
          answer(json::parse(line).as_object(), desktop, app, realtime, tones, frames).as_object();
      reply["ok"] = true;
    } catch (const std::exception& error) {
      reply = {{"ok", false}, {"error", error.what()}};
    }
    std::cout << json::serialize(reply) << std::endl;
  }
  tones.clear();
  app.process().terminate();
  app.process().wait(10s);
  return 0;
}

}  // namespace
}  // namespace parlune::desktop

int main(int argc, char** argv) {
  int width = 0, height = 0;
  if (argc != 2 || std::sscanf(argv[1], "%dx%d", &width, &height) != 2) {
    std::cerr << "usage: live_view_window WIDTHxHEIGHT\n";
    return 2;
  }
  return parlune::desktop::run_in_private_network(
      [&] { return parlune::desktop::run(width, height); });
}
