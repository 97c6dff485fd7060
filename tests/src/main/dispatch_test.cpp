// The command surface through the dispatcher: unknown names, argument errors (taken before the
// guard, in table order), the guard's four forms, the answers of the commands built and of
// those not built yet, and that argument values never reach the log.
#include "parlune/credentials/testing/memory_backend.hpp"
#include "support/app_run.hpp"

namespace parlune::main {
namespace {

using testing::AppRun;
using testing::DataFolder;

std::string json_text(std::string_view text) { return "\"" + std::string(text) + "\""; }

const std::string ACCOUNT_REFUSED =
    R"({"code":"invalid_native_request","fields":[],"message":"This command is not available to the current window.","status":400})";
const std::string SIGNED_OUT = R"({"phase":"signedOut","profile":null,"message":null})";
const std::string NOT_AUTHENTICATED =
    R"({"code":"not_authenticated","fields":[],"message":"Sign in to continue.","status":401})";
std::string account_invalid(std::string_view message) {
  return R"({"code":"invalid_native_request","fields":[],"message":")" + std::string(message) +
         R"(","status":400})";
}
const std::string REFUSED = json_text("This command is not available to the current window.");
const std::string UPDATE_REFUSED = json_text("This command is not available to the current window");
const std::string DIAGNOSTICS_REFUSED =
    json_text("Diagnostics are not available to the current window");

const std::string START_REQUEST =
    R"({"request":{"channel":"microphone","mode":"transcribe","playbackEnabled":false,"playbackVolumeDb":0}})";

// All 27 commands with arguments they accept, the answer from another window and from "main"
// ("" where the answer from "main" is not this test's: the key and realtime bodies, which reach
// the credential store and the sessions, the device listing, which reaches the sound server,
// the account commands that would reach the account service, and the log path checked below).
// An unknown name would answer "not found".
struct Surface {
  std::string name, args, refused, from_main;
};

const Surface SURFACE[] = {
    {"auth_status", "{}", ACCOUNT_REFUSED, SIGNED_OUT},
    // Nothing is saved: these answer without reaching the account service; sign-in and the
    // methods would reach it and are left out.
    {"auth_bootstrap", "{}", ACCOUNT_REFUSED, SIGNED_OUT},
    {"auth_login", R"({"request":{"username":"u","password":"p"}})", ACCOUNT_REFUSED, ""},
    {"auth_me", "{}", ACCOUNT_REFUSED, NOT_AUTHENTICATED},
    {"auth_refresh", "{}", ACCOUNT_REFUSED, NOT_AUTHENTICATED},
    {"auth_logout", "{}", ACCOUNT_REFUSED, "null"},
    {"auth_methods", "{}", ACCOUNT_REFUSED, ""},
    // Input the checks refuse before any request; the browser sign-in opens the headless opener.
    {"auth_legal_documents", R"({"language":"EN"})", ACCOUNT_REFUSED,
     account_invalid("Legal document language is invalid.")},
    {"auth_open_legal_document", R"({"url":"https://example.com/terms"})", ACCOUNT_REFUSED,
     account_invalid("Legal document URL is not allowed.")},
    {"auth_password_reset_request", R"({"email":"ab"})", ACCOUNT_REFUSED,
     account_invalid("Email is invalid.")},
    {"auth_password_reset_confirm", R"({"request":["a@b.c","123","pw"]})", ACCOUNT_REFUSED,
     account_invalid("Password reset code is invalid.")},
    {"auth_begin_oauth", R"({"provider":"github"})", ACCOUNT_REFUSED, ""},
    {"auth_cancel_oauth", "{}", ACCOUNT_REFUSED, SIGNED_OUT},
    {"openai_key_status", "{}", REFUSED, ""},
    {"openai_key_save", R"({"apiKey":"sk-test"})", REFUSED, ""},
    {"openai_key_delete", "{}", REFUSED, ""},
    {"realtime_start", START_REQUEST, REFUSED, ""},
    {"realtime_stop", R"({"channel":"system"})", REFUSED, "null"},
    {"realtime_stop_all", "{}", REFUSED, "null"},
    {"realtime_set_playback_enabled", R"({"channel":"system","enabled":true})", REFUSED, ""},
    {"realtime_set_playback_volume", R"({"channel":"microphone","volumeDb":-3.5})", REFUSED, ""},
    {"audio_list_devices", "{}", REFUSED, ""},
    // The test shell's updater settings name no endpoint, and nothing was found.
    {"check_app_update", "{}", UPDATE_REFUSED, json_text("The updater could not be initialized.")},
    {"install_app_update", "{}", UPDATE_REFUSED,
     json_text("There is no verified update ready to download.")},
    {"diagnostics_log_path", "{}", DIAGNOSTICS_REFUSED, ""},
    {"diagnostics_log_renderer", R"({"event":{"level":"info","message":"m"}})", DIAGNOSTICS_REFUSED,
     "null"},
    {"diagnostics_open_devtools", "{}", DIAGNOSTICS_REFUSED, "null"},
};

// The key commands reach the credential store: keep them off the keyring of whoever runs this.
struct MemoryCredentials {
  MemoryCredentials() {
    credentials::set_default_store(std::make_shared<credentials::testing::MemoryStore>());
  }
};

class Dispatch : public ::testing::Test {
 protected:
  MemoryCredentials credentials;
  DataFolder data;
  AppRun run;
};

TEST_F(Dispatch, OtherWindowsGetTheirGroupsRefusal) {
  for (const char* window : {"second", "Main", "main ", ""}) {
    for (const auto& s : SURFACE) {
      auto answer = run.call(window, s.name, s.args);
      EXPECT_FALSE(answer.ok) << s.name;
      EXPECT_EQ(answer.json, s.refused) << s.name << " from '" << window << "'";
    }
  }
  EXPECT_TRUE(run.app()->devtools_opened().empty());
  EXPECT_EQ(data.log_lines().size(), 2u);
}

TEST_F(Dispatch, MainWindowGetsResultsOrTheNotYetAnswerNeverAFakeSuccess) {
  for (const auto& s : SURFACE) {
    if (s.from_main.empty()) continue;
    auto answer = run.call("main", s.name, s.args);
    bool success = s.from_main == "null" || s.from_main.starts_with(R"({"phase")");
    EXPECT_EQ(answer.ok, success) << s.name;
    EXPECT_EQ(answer.json, s.from_main) << s.name;
  }
}

// Sign-out stops both realtime channels before it signs out; a refused window stops nothing.
TEST_F(Dispatch, SignOutStopsBothChannelsFirst) {
  const auto before = run.app()->events().size();
  auto new_events = [&] {
    std::vector<std::string> names;
    const auto events = run.app()->events();
    for (auto event = events.begin() + before; event != events.end(); ++event)
      names.push_back(event->event);
    return names;
  };
  EXPECT_EQ(run.call("second", "auth_logout").json, ACCOUNT_REFUSED);
  EXPECT_TRUE(new_events().empty());

  EXPECT_EQ(run.call("main", "auth_logout").json, "null");
  const std::string status = "realtime:event";  // "stopping" and "idle" of each channel
  EXPECT_EQ(new_events(),
            (std::vector<std::string>{status, status, status, status, "auth:changed"}));
}

TEST_F(Dispatch, DiagnosticsCommandsFromMain) {
  auto path = run.call("main", "diagnostics_log_path");
  EXPECT_TRUE(path.ok);
  EXPECT_EQ(path.json, json_text(data.log_path().string()));

  auto devtools = run.call("main", "diagnostics_open_devtools");
  EXPECT_TRUE(devtools.ok);
  EXPECT_EQ(devtools.json, "null");
  EXPECT_EQ(run.app()->devtools_opened(), std::vector<std::string>{"main"});
}

TEST_F(Dispatch, UnknownNamesAreLeftToTheShell) {
  for (const char* name : {"Auth_status", "auth_status ", " auth_status", "auth", ""}) {
    auto answer = run.call("main", name);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, json_text("Command " + std::string(name) + " not found"));
  }
}

TEST_F(Dispatch, ArgumentErrorsComeBeforeTheGuardAsPlainText) {
  struct Case {
    std::string window, name, args, reason;
  };
  const Case cases[] = {
      {"main", "realtime_stop", "{}",
       "invalid args `channel` for command `realtime_stop`: command realtime_stop missing required "
       "key channel"},
      {"main", "realtime_stop", "[]",
       "invalid args `channel` for command `realtime_stop`: command realtime_stop missing required "
       "key channel"},
      {"main", "realtime_stop", "not json",
       "invalid args `channel` for command `realtime_stop`: command realtime_stop missing required "
       "key channel"},
      {"main", "realtime_stop", R"({"channel":"Microphone"})",
       "invalid args `channel` for command `realtime_stop`: unknown variant `Microphone`, expected "
       "`microphone` or `system`"},
      {"second", "realtime_set_playback_enabled", R"({"enabled":1})",
       "invalid args `channel` for command `realtime_set_playback_enabled`: command "
       "realtime_set_playback_enabled missing required key channel"},
      {"main", "realtime_set_playback_enabled", R"({"channel":"system","enabled":1})",
       "invalid args `enabled` for command `realtime_set_playback_enabled`: invalid type: integer "
       "`1`, expected "
       "a boolean"},
      {"second", "auth_login", R"({"request":{"username":"u"}})",
       "invalid args `request` for command `auth_login`: missing field `password`"},
      {"second", "auth_begin_oauth", R"({"provider":"Google"})",
       "invalid args `provider` for command `auth_begin_oauth`: unknown variant `Google`, expected "
       "one of "
       "`google`, `github`, `yandex`"},
      {"main", "openai_key_save", R"({"apikey":"sk"})",
       "invalid args `apiKey` for command `openai_key_save`: command openai_key_save missing "
       "required key apiKey"},
      {"main", "realtime_start", R"({"request":5})",
       "invalid args `request` for command `realtime_start`: invalid type: integer `5`, expected "
       "struct "
       "RealtimeStartRequest"},
      {"second", "diagnostics_log_renderer",
       R"({"event":{"level":"info","message":"m","extra":1}})",
       "invalid args `event` for command `diagnostics_log_renderer`: unknown field `extra`, "
       "expected one of "
       "`level`, `message`, `stack`, `source`, `line`, `column`"},
      {"main", "diagnostics_log_renderer", R"({"event":["info","m",null,null,null]})",
       "invalid args `event` for command `diagnostics_log_renderer`: invalid length 5, expected "
       "struct "
       "RendererDiagnosticEvent with 6 elements"},
  };
  for (const auto& c : cases) {
    auto answer = run.call(c.window, c.name, c.args);
    EXPECT_FALSE(answer.ok) << c.args;
    EXPECT_EQ(answer.json, json_text(c.reason)) << c.args;
  }
  EXPECT_EQ(data.log_lines().size(), 2u) << "a refused event must not be logged";
}

TEST_F(Dispatch, ArgumentValuesNeverReachTheLog) {
  // The key is saved only from "second": from "main" it would reach the credential store.
  run.call("second", "openai_key_save", R"({"apiKey":"sk-live-SECRET-1"})");
  run.call("main", "openai_key_save", R"({"apiKey":"sk-live-SECRET-1","apiKey":5})");
  for (const char* window : {"main", "second"}) {
    // A user name with a tab fails the check before any request: from "main" a valid one would
    // reach the account service.
    run.call(window, "auth_login",
             R"({"request":{"username":"SECRET\tuser","password":"SECRET-2"}})");
    run.call(window, "auth_password_reset_confirm",
             R"({"request":["a@b.c","SECRET-3","SECRET-4"]})");
    run.call(window, "auth_login", R"({"request":{"username":"u","password":"SECRET-5","x":1}})");
  }
  EXPECT_EQ(data.log_text().find("SECRET"), std::string::npos) << data.log_text();
}

TEST_F(Dispatch, RendererRecords) {
  struct Case {
    std::string event,
        line;  // line "" when the call must fail with "Unsupported diagnostics level"
  };
  const std::string long_message(8192, 'm');
  const Case cases[] = {
      {R"({"level":"info","message":"hello"})", "INFO Renderer: hello"},
      {R"({"level":"warning","message":"w"})", "WARN Renderer: w"},
      {R"({"level":"error","message":"e","source":"app.js","line":10,"column":5})",
       "ERROR Renderer: e | source=app.js:10:5"},
      {R"({"level":"info","message":"c","source":"app.js","column":5})",
       "INFO Renderer: c | source=app.js:5"},
      {R"({"level":"info","message":"l","source":"app.js","line":7,"column":null})",
       "INFO Renderer: l | source=app.js:7"},
      {R"({"level":"info","message":"s","source":"","line":10,"column":5})", "INFO Renderer: s"},
      {R"({"level":"error","message":"x","stack":"a\nb\r\nc"})",
       "ERROR Renderer: x | stack=a b  c"},
      {R"(["info","array",null,"src.js",1,2])", "INFO Renderer: array | source=src.js:1:2"},
      {R"({"level":"info","message":"\u00e9\r\u00e9"})", "INFO Renderer: \u00e9 \u00e9"},
      {R"({"level":"info","message":")" + long_message + R"(","stack":"lost"})",
       "INFO Renderer: " + long_message.substr(0, 8192 - 10)},
      {R"({"level":"Warning","message":"no"})", ""},
      {R"({"level":"warn","message":"no"})", ""},
  };
  std::vector<std::string> expected_lines = data.log_lines();
  for (const auto& c : cases) {
    auto answer = run.call("main", "diagnostics_log_renderer", R"({"event":)" + c.event + "}");
    if (c.line.empty()) {
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.json, json_text("Unsupported diagnostics level"));
    } else {
      EXPECT_TRUE(answer.ok) << c.event << answer.json;
      EXPECT_EQ(answer.json, "null");
      expected_lines.push_back(c.line);
    }
  }
  EXPECT_EQ(data.log_lines(), expected_lines);
}

}  // namespace
}  // namespace parlune::main
