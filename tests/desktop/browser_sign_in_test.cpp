// Browser sign-in with the real executable: the page's provider button makes the executable
// hand the sign-in page to the desktop's opener (here a recording handler of https links), the
// browser's return is a real second launch with the callback link, and the first instance
// exchanges the code with the local account service, saves the session, tells the page and
// comes forward. A second launch with another attempt's state changes nothing but the focus.
// The return also finishes the sign-in when the desktop's opener hands the link on (Debian's
// xdg-open with the generic handler it takes on most desktops), and from a second start that has
// no display.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "account_service.hpp"
#include "desktop.hpp"
#include "parlune/config/url.hpp"
#include "service_hosts.hpp"

namespace parlune::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Pairs = std::vector<std::pair<std::string, std::string>>;

constexpr auto SECOND_LAUNCH_LIMIT = 30s;
const std::string CALLBACK = "com.velmora.parlune://oauth/callback";
const std::string PENDING =
    element_with_text(".auth-card *", "Continue on the secure Velmora page");
const std::string WORKSPACE = element("[data-testid=\"workspace\"]");

std::string value_of(const Pairs& pairs, std::string_view key) {
  for (const auto& [k, v] : pairs)
    if (k == key) return v;
  return {};
}

// BASE64URL(SHA-256(verifier)) without padding, computed here apart from the code under test.
std::string s256(const std::string& verifier) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest, &size, EVP_sha256(), nullptr);
  std::string text(4 * ((size + 2) / 3) + 1, '\0');
  text.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), digest,
                              static_cast<int>(size)));
  for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

// Makes a recording program the desktop's handler of http and https links: every URL the
// executable opens is appended to `record`, one a line.
void install_recording_browser(const Desktop& desktop, const fs::path& record) {
  const fs::path program = desktop.root() / "record-browser";
  std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record.string() << "'\n";
  fs::permissions(program, fs::perms::owner_all);
  fs::create_directories(desktop.root() / "data/applications");
  std::ofstream(desktop.root() / "data/applications/parlune-test-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Recording browser\nExec=" << program.string()
      << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n";
  fs::create_directories(desktop.root() / "config");
  std::ofstream(desktop.root() / "config/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/http=parlune-test-browser.desktop\n"
         "x-scheme-handler/https=parlune-test-browser.desktop\n";
}

std::vector<std::string> lines_of(const fs::path& file) {
  std::vector<std::string> lines;
  std::istringstream text(read_file(file));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

class BrowserSignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("PARLUNE_TEST_SERVICES"), nullptr)
        << "needs the session bus and unlocked keyring of scripts/with-test-services.sh";
    ASSERT_TRUE(desktop_.failure().empty()) << desktop_.failure();
    install_recording_browser(desktop_, opened_);
  }

  // A second launch of the executable with `url`, to its end.
  void launch_with(const std::string& url) {
    Child second({PARLUNE_EXECUTABLE, url},
                 logged_to(desktop_.root() / "second.txt", desktop_.environment()));
    EXPECT_TRUE(exited_with(second.wait(SECOND_LAUNCH_LIMIT), 0))
        << read_file(desktop_.root() / "second.txt");
  }

  // The person picks GitHub: the opener gets the sign-in page, and the card waits for the browser.
  testing::AssertionResult pick_github(AppWindow& app) {
    if (!app.click(element("[data-testid=\"auth-oauth-github\"]")))
      return testing::AssertionFailure() << "no GitHub button to click" << app.diagnostics();
    if (!eventually(20s, [&] { return !lines_of(opened_).empty(); }))
      return testing::AssertionFailure() << "the opener got nothing" << app.diagnostics();
    if (!app.wait_for(PENDING))
      return testing::AssertionFailure() << "the card does not wait" << app.diagnostics();
    return testing::AssertionSuccess();
  }

  // Whether the window has the keyboard focus now, or gets it soon.
  bool has_focus(const AppWindow& app) {
    const auto focus = desktop_.focused_window();
    return focus && *focus == std::stoul(app.window(), nullptr, 16);
  }
  bool focused(const AppWindow& app) {
    return eventually(10s, [&] { return has_focus(app); });
  }

  Desktop desktop_;
  const fs::path opened_ = desktop_.root() / "opened-urls.txt";
};

TEST_F(BrowserSignIn, ProviderButtonOpenerSecondLaunchAndTheSavedSession) {
  AccountService account;
  AppWindow app(desktop_);
  const auto failed = app.start();
  ASSERT_FALSE(failed) << *failed;

  ASSERT_TRUE(pick_github(app));
  app.shoot("browser-sign-in-pending.png");

  // The opener got the sign-in page, pair by pair.
  const auto opened = lines_of(opened_);
  ASSERT_EQ(opened.size(), 1u);
  auto url = config::parse_absolute_url(opened[0]);
  ASSERT_TRUE(url) << opened[0];
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->encoded_host(), account_host());
  EXPECT_FALSE(url->has_port());
  EXPECT_EQ(url->encoded_path(), "/login");
  const Pairs outer = config::form_decode(url->encoded_query());
  ASSERT_EQ(outer.size(), 2u) << opened[0];
  EXPECT_EQ(outer[0].first, "next");
  EXPECT_EQ(outer[1], (std::pair<std::string, std::string>{"provider", "github"}));
  const std::string next = outer[0].second;
  const std::string prefix = "/oauth/authorize?";
  const std::string fragment = "#provider=github";
  ASSERT_TRUE(next.starts_with(prefix) && next.ends_with(fragment)) << next;
  const Pairs request = config::form_decode(
      next.substr(prefix.size(), next.size() - prefix.size() - fragment.size()));
  const std::string state = value_of(request, "state");
  const std::string challenge = value_of(request, "code_challenge");
  EXPECT_EQ(request, (Pairs{{"response_type", "code"},
                            {"client_id", "velmora-parlune"},
                            {"redirect_uri", CALLBACK},
                            {"scope", "openid profile email offline_access"},
                            {"state", state},
                            {"code_challenge", challenge},
                            {"code_challenge_method", "S256"}}));
  EXPECT_EQ(state.size(), 43u);
  EXPECT_EQ(challenge.size(), 43u);

  // A return with another attempt's state: no request, the card still waits, the window comes
  // forward all the same.
  std::string other = state;
  other.back() = other.back() == 'A' ? 'B' : 'A';
  ASSERT_TRUE(desktop_.focus_root());
  ASSERT_FALSE(has_focus(app));
  launch_with(CALLBACK + "?state=" + other + "&code=the-code");
  EXPECT_TRUE(focused(app)) << app.diagnostics();
  EXPECT_TRUE(account.server.requests_to(OAUTH_TOKEN_PATH).empty());
  EXPECT_TRUE(app.wait_for(PENDING)) << app.diagnostics();
  EXPECT_EQ(saved_session(), std::nullopt);

  // The real return: the code exchange carries the verifier of the challenge.
  ASSERT_TRUE(desktop_.focus_root());
  ASSERT_FALSE(has_focus(app));
  launch_with(CALLBACK + "?state=" + state + "&code=the-code");
  // The exchange may be over, and the profile fetched, before the second launch has ended.
  ASSERT_TRUE(eventually(20s, [&] {
    return !account.server.requests_to(OAUTH_TOKEN_PATH).empty();
  })) << app.diagnostics();
  ASSERT_TRUE(app.wait_for(WORKSPACE, 30s)) << app.diagnostics();
  const auto exchanges = account.server.requests_to(OAUTH_TOKEN_PATH);
  ASSERT_EQ(exchanges.size(), 1u);
  const Pairs body = config::form_decode(exchanges[0].body);
  ASSERT_EQ(body.size(), 5u) << exchanges[0].body;
  const std::string verifier = value_of(body, "code_verifier");
  EXPECT_EQ(body, (Pairs{{"grant_type", "authorization_code"},
                         {"client_id", "velmora-parlune"},
                         {"code", "the-code"},
                         {"redirect_uri", CALLBACK},
                         {"code_verifier", verifier}}));
  EXPECT_EQ(verifier.size(), 64u);
  EXPECT_EQ(s256(verifier), challenge);
  EXPECT_EQ(account.server.requests_to(USERINFO_PATH).at(0).header("Authorization"),
            "Bearer access-2");

  // The page got "authenticated", the session is saved, the window is in front.
  EXPECT_TRUE(focused(app)) << app.diagnostics();
  EXPECT_TRUE(eventually(10s, [&] { return saved_session().has_value(); }));
  EXPECT_EQ(saved_session(), R"({"version":1,"kind":"o_auth2","refresh_token":"refresh-2"})");
  ASSERT_TRUE(app.click(element_with_text("[role=\"tab\"]", "Settings"))) << app.diagnostics();
  EXPECT_TRUE(app.wait_for(element(".account-section") + "?.textContent.includes(\"" +
                           PROFILE_NAME + "\")"))
      << app.diagnostics();
  app.shoot("browser-sign-in-done.png");
  EXPECT_EQ(lines_of(opened_).size(), 1u);

  app.process().terminate();
  EXPECT_TRUE(app.process().wait(10s).has_value());
}

// How the browser's return reaches the running window: the program that gets the callback link,
// and what its environment goes without.
struct ReturnPath {
  const char* name;
  std::vector<std::string> program;  // the link follows as the last argument
  std::vector<std::string> drop;
};

class BrowserReturn : public BrowserSignIn, public ::testing::WithParamInterface<ReturnPath> {};

TEST_P(BrowserReturn, FinishesTheSignIn) {
  AccountService account;
  AppWindow app(desktop_);
  const auto failed = app.start();
  ASSERT_FALSE(failed) << *failed;
  ASSERT_TRUE(pick_github(app));
  // The sign-in page's address carries the authorization request form-encoded in its own query.
  std::smatch state;
  const std::string opened = lines_of(opened_).at(0);
  ASSERT_TRUE(std::regex_search(opened, state, std::regex("state%3D([A-Za-z0-9_-]{43})")))
      << opened;

  std::vector<std::string> argv = GetParam().program;
  argv.push_back(CALLBACK + "?state=" + state[1].str() + "&code=the-code");
  Child handed(argv, logged_to(desktop_.root() / "return.txt",
                               desktop_.environment(
                                   GetParam().drop,
                                   {"BROWSER=" + (desktop_.root() / "no-browser").string()})));
  EXPECT_TRUE(exited_with(handed.wait(SECOND_LAUNCH_LIMIT), 0))
      << read_file(desktop_.root() / "return.txt") << "\n"
      << read_file(desktop_.root() / "data/applications/com.velmora.parlune.desktop");
  ASSERT_TRUE(app.wait_for(WORKSPACE, 30s)) << app.diagnostics();
  EXPECT_EQ(account.server.requests_to(OAUTH_TOKEN_PATH).size(), 1u);
  EXPECT_TRUE(eventually(10s, [&] { return saved_session().has_value(); }));

  app.process().terminate();
  EXPECT_TRUE(app.process().wait(10s).has_value());
}

// The opener is told of no desktop (as on LXDE, LXQt, tiling window managers, or without
// XDG_CURRENT_DESKTOP), which makes it take its generic handler; the browser it would fall back on
// is not there. A second start without a display (from a terminal outside the desktop session, a
// browser's helper without the variables) reaches the running window over the session bus.
INSTANTIATE_TEST_SUITE_P(
    Paths, BrowserReturn,
    ::testing::Values(ReturnPath{"XdgOpenGenericHandler",
                                 {"xdg-open"},
                                 {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION",
                                  "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                                  "MATE_DESKTOP_SESSION_ID", "XDG_UTILS_DEBUG_LEVEL"}},
                      ReturnPath{"SecondStartWithoutADisplay",
                                 {PARLUNE_EXECUTABLE},
                                 {"DISPLAY", "WAYLAND_DISPLAY"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace parlune::desktop
