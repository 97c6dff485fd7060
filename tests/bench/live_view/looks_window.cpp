// Every screen and state of the shipped window shot at its opening size (860x680), so that two
// builds or two ways of drawing can be compared pixel by pixel (compare_screens.py): the sign-in
// card in English and Arabic, the language menu and the legal consent dialog over it, the
// workspace without a key (its setup notice), the settings, the workspace idle, an open select,
// the volume popover, a failed start's alert, rows, a toast, and the update card.
//
// usage (under scripts/with-test-services.sh): live_view_looks OUT_DIR [NAME=VALUE]...
//   Each NAME=VALUE goes into the executable's environment (WEBKIT_FORCE_COMPOSITING_MODE=1
//   keeps the web engine's compositor). The shots are OUT_DIR/<screen>.ppm.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../../desktop/account_service.hpp"
#include "../../desktop/desktop.hpp"
#include "../../desktop/service_hosts.hpp"
#include "peers/https_server.hpp"
#include "peers/realtime_peer.hpp"
#include "private_network_run.hpp"

namespace parlune::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* KEY = "sk-looks-0123456789abcdef";
constexpr int WIDTH = 860;
constexpr int HEIGHT = 680;
constexpr int ROWS = 6;
// Past the modal's 380 ms and the toast's 420 ms entry, the popovers' 180 ms, and the engine's
// scroll-bar indicator, which shows for a while after a scroll.
constexpr auto ANIMATIONS_DONE = 2500ms;

const std::string TOGGLE = element("[data-testid=\"session-toggle\"]");
const std::string LEGAL_DOCUMENTS =
    R"([{"document_slug":"terms","title":"Terms of Service","version":"3","language":"en",)"
    R"("required_for_registration":true}])";
// The rows' times are the clock's, and the toast's progress bar where the clock has it: both
// drawn the same in every run.
const std::string STILL_PARTS =
    "(() => { const sheet = new CSSStyleSheet(); sheet.replaceSync("
    "'.transcript-meta .vui-text-muted { color: transparent !important; }'); "
    "document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet]; return true; })()";
const std::string PROGRESS_HELD =
    "(() => { for (const a of document.getAnimations()) if (a.animationName === "
    "'vuiToastProgress') { a.pause(); a.currentTime = 1000; } return true; })()";

void check(bool done, const std::string& what, AppWindow& app) {
  if (!done) throw std::runtime_error(what + app.diagnostics());
}

class Looks {
 public:
  Looks(Desktop& desktop, fs::path out) : desktop_(desktop), out_(std::move(out)) {}

  // Shoots the window's settled picture as OUT_DIR/<name>.ppm.
  void shoot(AppWindow& app, const std::string& name) {
    std::this_thread::sleep_for(ANIMATIONS_DONE);
    // Only the transcript and the lists scroll in these screens.
    const auto scrolled = app.evaluate(
        "[...document.querySelectorAll('*')].filter((e) => e.scrollTop > 0 && "
        "!e.matches('.vui-scroll-area-viewport, [role=listbox]')).map((e) => e.className).join()");
    if (scrolled && scrolled->is_string() && !scrolled->as_string().empty())
      std::cerr << name << ": scrolled " << scrolled->as_string() << "\n";
    const fs::path shot = app.shoot("looks-" + name + ".ppm");
    // The shot has 16 bits a channel; compare_shots.py reads 8.
    const fs::path kept = out_ / (name + ".ppm");
    if (!desktop_.run_helper({"convert", shot.string(), "-depth", "8", kept.string()}).first)
      throw std::runtime_error("no shot " + kept.string());
    std::cout << name << "\n" << std::flush;
  }

  // A click on the middle of an element where it is, without scrolling it into view first (an
  // element of a box that hides its overflow would scroll that box).
  void press(AppWindow& app, const std::string& expression) {
    point_at(app, expression);
    check(desktop_.run_helper({"xdotool", "click", "1"}).first, "no click", app);
  }

  // Moves the pointer onto the middle of an element, or off the page to the window's corner.
  void point_at(AppWindow& app, const std::optional<std::string>& expression) {
    int x = 1, y = 1;
    if (expression) {
      const auto where = app.evaluate("(() => { const r = (" + *expression +
                                      ").getBoundingClientRect(); return [Math.round(r.left + "
                                      "r.width / 2), Math.round(r.top + r.height / 2)]; })()");
      check(where && where->is_array(), "no element to point at", app);
      x = static_cast<int>(where->as_array().at(0).to_number<double>());
      y = static_cast<int>(where->as_array().at(1).to_number<double>());
    }
    desktop_.run_helper({"xdotool", "mousemove", "--sync", "--window", app.window(),
                         std::to_string(x), std::to_string(y)});
  }

 private:
  Desktop& desktop_;
  fs::path out_;
};

void choose_language(AppWindow& app, const std::string& locale) {
  const std::string item = element("[data-testid=\"language-menu-" + locale + "\"]");
  check(app.click(element("[data-testid=\"language-menu\"]")), "no language menu", app);
  check(app.wait_for(item), "no open menu", app);
  check(app.click(item), "no " + locale, app);
  check(app.wait_for("document.documentElement.lang === \"" + locale + "\""), "no " + locale, app);
}

void signed_out_screens(Desktop& desktop, AppWindow& app, Looks& looks) {
  const std::string sign_in = element(".auth-card button[type=\"submit\"]");
  check(app.wait_for(sign_in + " && !" + sign_in + ".disabled", 30s), "no sign-in card", app);
  looks.shoot(app, "sign-in-en");
  check(app.click(element("[data-testid=\"language-menu\"]")), "no language menu", app);
  check(app.wait_for(element("[data-testid=\"language-menu-ar\"]")), "no open menu", app);
  looks.point_at(app, std::nullopt);
  looks.shoot(app, "language-menu-open");
  check(app.click(element("[data-testid=\"language-menu-ar\"]")), "no Arabic", app);
  check(app.wait_for("document.documentElement.dir === \"rtl\""), "not right to left", app);
  looks.point_at(app, std::nullopt);
  looks.shoot(app, "sign-in-ar");
  choose_language(app, "en");
  looks.point_at(app, std::nullopt);
  check(sign_in_with_password(desktop, app), "no sign-in", app);
  const std::string dialog = element(".vui-modal-content[data-state=\"open\"]");
  check(app.wait_for(dialog), "no consent dialog", app);
  looks.shoot(app, "legal-dialog");
  check(app.click(element(".vui-modal-content input[type=\"checkbox\"]")), "no checkbox", app);
  check(app.click(element_with_text(".vui-modal-content button", "Accept and continue")),
        "no confirm", app);
}

void workspace_screens(Desktop& desktop, AppWindow& app, peers::RealtimePeer& realtime,
                       Looks& looks) {
  check(app.wait_for(TOGGLE, 30s), "no workspace", app);
  check(app.evaluate(STILL_PARTS).has_value(), "no stylesheet", app);
  check(app.wait_for(element(".live-setup-notice")), "no setup notice", app);
  looks.point_at(app, std::nullopt);
  looks.shoot(app, "workspace-setup-notice");

  check(app.click(element_with_text("[role=\"tab\"]", "Settings")), "no Settings tab", app);
  check(app.type_into(element("input[aria-label=\"OpenAI API key\"]"), KEY), "no key typed", app);
  check(app.click(element_with_text("button", "Save key")), "no Save key", app);
  check(app.wait_for(element_with_text("button", "Replace key")), "no key saved", app);
  check(app.evaluate("(document.activeElement?.blur(), true)").has_value(), "no blur", app);
  looks.point_at(app, std::nullopt);
  looks.shoot(app, "settings");

  check(app.click(element_with_text("[role=\"tab\"]", "Live")), "no Live tab", app);
  const std::string system = element("input[aria-label=\"System audio channel\"]");
  if (!app.wait_for(system + "?.checked === true", 1s))
    check(app.click(system + "?.closest(\"label\")") && app.wait_for(system + "?.checked === true"),
          "the system channel stays off", app);
  check(app.wait_for(TOGGLE + "?.textContent === \"Start session\""), "no start", app);
  check(app.evaluate("(document.activeElement?.blur(), true)").has_value(), "no blur", app);
  looks.point_at(app, std::nullopt);
  looks.shoot(app, "workspace-idle");

  check(app.click(element("[data-testid=\"system-language\"]")), "no language select", app);
  check(app.wait_for(element("[role=\"listbox\"]")), "no open select", app);
  looks.point_at(app, std::nullopt);
  looks.shoot(app, "select-open");
  check(desktop.key("Escape") && app.wait_for(element("[role=\"listbox\"]") + " === null"),
        "the select stays open", app);

  looks.point_at(app, element("[data-testid=\"system-playback\"]"));
  check(app.wait_for(element("#system-playback-volume")), "no volume popover", app);
  looks.shoot(app, "volume-popover");
  looks.point_at(app, std::nullopt);
  check(app.wait_for(element("#system-playback-volume") + " === null"), "the popover stays", app);

  // A start the peer refuses on both channels: the workspace's alert and each panel's error.
  realtime.push_script({.http_status = 503});
  realtime.push_script({.http_status = 503});
  const std::size_t refused = realtime.connection_count();
  looks.press(app, TOGGLE);
  check(app.wait_for(element(".live-alert")), "no alert", app);
  check(app.wait_for(TOGGLE + "?.textContent === \"Start session\""), "no start again", app);
  check(app.evaluate("(document.activeElement?.blur(), true)").has_value(), "no blur", app);
  looks.point_at(app, std::nullopt);
  looks.shoot(app, "live-alert");

  // A session both channels run, with finished rows.
  looks.press(app, TOGGLE);
  check(realtime.wait_connections(refused + 4, 30s), "no session", app);
  for (std::size_t connection = refused + 2; connection < refused + 4; ++connection)
    check(realtime.wait_for_type(connection, "session.update", 30s), "no session set-up", app);
  check(app.wait_for("[...document.querySelectorAll('.channel-status')].filter((b) => "
                     "b.textContent.trim() === 'Live').length === 2",
                     30s),
        "not live", app);
  // Which connection is the system channel's: its session translates into Russian.
  const auto translates_into_russian = [&](std::size_t connection) {
    for (const auto& frame : realtime.frames(connection))
      if (frame.payload.find("\"session.update\"") != std::string::npos)
        return frame.payload.find("\"language\":\"ru\"") != std::string::npos;
    return false;
  };
  const std::size_t microphone = translates_into_russian(refused + 2) ? refused + 3 : refused + 2;
  const std::size_t system_audio = microphone == refused + 2 ? refused + 3 : refused + 2;
  for (int row = 0; row < ROWS; ++row) {
    const std::size_t connection = row % 2 == 0 ? microphone : system_audio;
    const std::string id = "\"item_id\":\"r" + std::to_string(row) + "\"";
    realtime.send(connection,
                  peers::event("session.input_transcript.completed",
                               id + R"(,"transcript":"Row )" + std::to_string(row) +
                                   R"(: what we would like to do next is to try it once more.")"));
    realtime.send(connection, peers::event("session.output_transcript.completed",
                                           id + R"(,"transcript":"Zeile )" + std::to_string(row) +
                                               R"(: was wir als nächstes tun wollen.")"));
    // One row after the other, in the same order in every run.
    check(app.wait_for("document.querySelectorAll('.transcript-row:not(.is-partial)').length === " +
                       std::to_string(row + 1)),
          "no row " + std::to_string(row), app);
  }
  check(app.evaluate("(document.activeElement?.blur(), true)").has_value(), "no blur", app);
  looks.point_at(app, std::nullopt);
  looks.shoot(app, "workspace-rows");

  check(app.click(element("[aria-label=\"Copy transcript\"]")), "no copy button", app);
  check(app.wait_for(element(".vui-toast")), "no toast", app);
  // The pointer over the toast holds its timer; the copy button's tooltip goes with the focus.
  check(app.evaluate("(document.activeElement?.blur(), true)").has_value(), "no blur", app);
  looks.point_at(app, element(".vui-toast"));
  check(app.wait_for(element(".vui-tooltip-content") + " === null"), "a tooltip stays", app);
  check(app.evaluate(PROGRESS_HELD).has_value(), "no progress held", app);
  looks.shoot(app, "toast");
}

void update_screen(Desktop& desktop, AppWindow& app, Looks& looks) {
  // The consent given before is remembered: the sign-in goes straight through.
  const std::string sign_in = element(".auth-card button[type=\"submit\"]");
  check(app.wait_for(sign_in + " && !" + sign_in + ".disabled", 30s), "no sign-in card", app);
  check(sign_in_with_password(desktop, app), "no sign-in", app);
  check(app.wait_for(TOGGLE, 30s), "no workspace", app);
  check(app.wait_for(element(".update-card"), 40s), "no update card", app);
  looks.point_at(app, std::nullopt);
  looks.shoot(app, "update-card");
}

int run(const fs::path& out, const std::vector<std::string>& environment) {
  Desktop desktop;
  if (!desktop.failure().empty()) {
    std::cerr << desktop.failure() << "\n";
    return 1;
  }
  AccountService account;
  account.server.route("GET", LEGAL_PATH, peers::HttpsAnswer::json(200, LEGAL_DOCUMENTS));
  peers::RealtimePeer realtime = realtime_service();
  Looks looks(desktop, out);
  {
    AppWindow app(desktop, {}, environment);
    if (auto failed = app.start()) {
      std::cerr << *failed << "\n";
      return 1;
    }
    check(app.resize(WIDTH, HEIGHT), "no resize", app);
    signed_out_screens(desktop, app, looks);
    workspace_screens(desktop, app, realtime, looks);
    app.process().terminate();
    app.process().wait(10s);
  }
  // The update's card, which the window's own check shows 12 s after its start: a second start.
  peers::HttpsServer updates = update_service();
  offer_update(updates);
  AppWindow app(desktop, {}, environment, "app-output-2.txt");
  if (auto failed = app.start()) {
    std::cerr << *failed << "\n";
    return 1;
  }
  check(app.resize(WIDTH, HEIGHT), "no resize", app);
  check(app.evaluate(STILL_PARTS).has_value(), "no stylesheet", app);
  update_screen(desktop, app, looks);
  app.process().terminate();
  app.process().wait(10s);
  return 0;
}

}  // namespace
}  // namespace parlune::desktop

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: live_view_looks OUT_DIR [NAME=VALUE]...\n";
    return 2;
  }
  const std::filesystem::path out = std::filesystem::absolute(argv[1]);
  std::filesystem::create_directories(out);
  const std::vector<std::string> environment(argv + 2, argv + argc);
  return parlune::desktop::run_in_private_network(
      [&] { return parlune::desktop::run(out, environment); });
}
