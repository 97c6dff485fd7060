// Scheme registration: the desktop entry that the desktop's launchers read back (GIO's, and
// Debian's xdg-open with its generic handler), and the user's mimeapps.list lines, written without
// losing what the file held.
#include "parlune/shell/gtk/url_scheme_registration.hpp"

#include <gio/gdesktopappinfo.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "parlune/shell/gtk/browser_opener.hpp"

namespace parlune::shell::gtk {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class SchemeRegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/parlune-scheme-XXXXXX";
    root_ = mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(root_); }

  SchemeRegistration registration(fs::path executable) const {
    return {.data_home = root_ / "data",
            .config_home = root_ / "config",
            .identifier = "com.velmora.parlune",
            .name = "Velmora Parlune",
            .executable = std::move(executable),
            .schemes = {"com.velmora.parlune"}};
  }

  fs::path root_;
};

TEST_F(SchemeRegistrationTest, DesktopEntryStartsTheExecutableWithTheUrl) {
  // A path with blanks, quotes, a backslash and a dollar sign must come back unchanged; the
  // launcher only starts programs that exist. The data folder's path needs quoting too, so that
  // no link stands in for the executable and the entry quotes its path.
  const fs::path executable = root_ / "my apps" / "velmora \"parlune\" \\ $HOME";
  fs::create_directories(executable.parent_path());
  std::ofstream(executable) << "#!/bin/sh\n";
  fs::permissions(executable, fs::perms::owner_all);
  SchemeRegistration quoted = registration(executable);
  quoted.data_home = root_ / "my data";
  ASSERT_TRUE(register_url_schemes(quoted).has_value());

  const fs::path entry = root_ / "my data/applications/com.velmora.parlune.desktop";
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
  ASSERT_NE(info, nullptr) << read(entry);
  EXPECT_TRUE(g_app_info_supports_uris(G_APP_INFO(info)));
  char* mime = g_desktop_app_info_get_string(info, "MimeType");
  EXPECT_STREQ(mime, "x-scheme-handler/com.velmora.parlune;");
  g_free(mime);

  char** argv = nullptr;
  char* exec = g_desktop_app_info_get_string(info, "Exec");
  ASSERT_TRUE(g_shell_parse_argv(exec, nullptr, &argv, nullptr)) << exec;
  g_free(exec);
  ASSERT_EQ(g_strv_length(argv), 2u);
  EXPECT_EQ(argv[0], executable.string());
  EXPECT_STREQ(argv[1], "%u");
  g_strfreev(argv);
  g_object_unref(info);
}

// Where the program lies, and whether xdg-open's generic handler (which takes the Exec line's
// first word as a command, quote characters and all) can start it from there.
struct OpenerCase {
  const char* name;
  const char* program;      // below the test's folder
  const char* data_folder;  // the user's data folder, below the test's folder
  bool generic_handler;
};

class OpenersStartTheEntry : public SchemeRegistrationTest,
                             public ::testing::WithParamInterface<OpenerCase> {
 protected:
  static constexpr auto LAUNCH_LIMIT = std::chrono::seconds(10);
  static constexpr const char* URL = "com.velmora.parlune://oauth/callback?code=c&state=s";

  // What the probe got: its arguments, one a line.
  fs::path opened() const { return root_ / "opened.txt"; }

  // A program that writes its arguments into `opened()`.
  void install_probe(const fs::path& program) const {
    fs::create_directories(program.parent_path());
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << opened().string() << "'\n";
    fs::permissions(program, fs::perms::owner_all);
  }

  // Runs an opener to its end in the test's folders, with no desktop named (xdg-open takes its
  // generic handler then) and no browser to fall back on; its exit status.
  int run_opener(std::vector<std::string> argv) const {
    const fs::path data = root_ / GetParam().data_folder;
    std::vector<std::string> environment{
        "PATH=" + std::string(g_getenv("PATH")),
        "HOME=" + root_.string(),
        "XDG_DATA_HOME=" + data.string(),
        "XDG_CONFIG_HOME=" + (root_ / "config").string(),
        "XDG_DATA_DIRS=" + (root_ / "system").string(),
        "XDG_CONFIG_DIRS=" + (root_ / "system").string(),
        "WAYLAND_DISPLAY=parlune-test-display",  // a display is there, as far as xdg-open asks
        "BROWSER=" + (root_ / "no-browser").string()};
    std::vector<char*> args, envp;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    int status = -1;
    EXPECT_TRUE(g_spawn_sync(nullptr, args.data(), envp.data(), G_SPAWN_SEARCH_PATH_FROM_ENVP,
                             nullptr, nullptr, nullptr, nullptr, &status, nullptr))
        << argv.front();
    return status;
  }

  // Whether the probe got exactly the URL (a launcher may start it after its own end).
  bool probe_got_url() const {
    const auto deadline = std::chrono::steady_clock::now() + LAUNCH_LIMIT;
    while (read(opened()).empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return read(opened()) == std::string(URL) + "\n";
  }
};

TEST_P(OpenersStartTheEntry, WithTheUrl) {
  const fs::path program = root_ / GetParam().program;
  install_probe(program);
  SchemeRegistration wanted = registration(program);
  wanted.data_home = root_ / GetParam().data_folder;
  ASSERT_TRUE(register_url_schemes(wanted).has_value());
  const fs::path entry = wanted.data_home / "applications/com.velmora.parlune.desktop";

  if (GetParam().generic_handler) {
    EXPECT_EQ(run_opener({"xdg-open", URL}), 0) << read(entry);
    EXPECT_TRUE(probe_got_url()) << read(opened()) << "\n" << read(entry);
    fs::remove(opened());
  }
  EXPECT_EQ(run_opener({"gio", "open", URL}), 0) << read(entry);
  EXPECT_TRUE(probe_got_url()) << read(opened()) << "\n" << read(entry);
}

// A program whose path needs quoting is named through a link in the user's data folder, unless
// that folder's path needs quoting too; then the entry quotes the program's path, which GIO's
// launcher (GNOME's and most others') reads and xdg-open's generic handler cannot.
INSTANTIATE_TEST_SUITE_P(
    Paths, OpenersStartTheEntry,
    ::testing::Values(OpenerCase{"Plain", "bin/velmora-parlune", "data", true},
                      OpenerCase{"Blank", "my apps/velmora-parlune", "data", true},
                      OpenerCase{"ReservedCharacters", "100% \"sure\" $(x) `y` \\z/velmora-parlune",
                                 "data", true},
                      OpenerCase{"BlankInTheDataFolderToo", "my apps/velmora-parlune", "my data",
                                 false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DesktopExecQuoting, EscapesWhatTheExecKeyReserves) {
  EXPECT_EQ(desktop_exec_quote("/opt/app"), "\"/opt/app\"");
  // "%" starts a field code and is doubled; quote, backquote, dollar and backslash get a backslash.
  EXPECT_EQ(desktop_exec_quote("/a b/100%\"`$\\"), "\"/a b/100%%\\\"\\`\\$\\\\\"");
}

TEST_F(SchemeRegistrationTest, MimeappsKeepsOtherEntriesAndListsOursOnce) {
  fs::create_directories(root_ / "config");
  std::ofstream(root_ / "config/mimeapps.list")
      << "# the user's own\n[Default Applications]\ntext/html=firefox.desktop\n"
         "[Added Associations]\nx-scheme-handler/com.velmora.parlune=other.desktop;\n";
  ASSERT_TRUE(register_url_schemes(registration("/usr/bin/velmora-parlune")).has_value());
  ASSERT_TRUE(register_url_schemes(registration("/usr/bin/velmora-parlune")).has_value());

  GKeyFile* file = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_file(file, (root_ / "config/mimeapps.list").c_str(),
                                        G_KEY_FILE_NONE, nullptr));
  auto value = [&](const char* group, const char* key) {
    char* text = g_key_file_get_value(file, group, key, nullptr);
    std::string out = text != nullptr ? text : "<none>";
    g_free(text);
    return out;
  };
  EXPECT_EQ(value("Default Applications", "x-scheme-handler/com.velmora.parlune"),
            "com.velmora.parlune.desktop");
  EXPECT_EQ(value("Default Applications", "text/html"), "firefox.desktop");
  EXPECT_EQ(value("Added Associations", "x-scheme-handler/com.velmora.parlune"),
            "com.velmora.parlune.desktop;other.desktop;");
  g_key_file_unref(file);
  EXPECT_NE(read(root_ / "config/mimeapps.list").find("# the user's own"), std::string::npos);
}

TEST_F(SchemeRegistrationTest, LeavesAnUnreadableMimeappsAlone) {
  fs::create_directories(root_ / "config");
  const std::string broken = "this is [not a key file\n";
  std::ofstream(root_ / "config/mimeapps.list") << broken;
  auto result = register_url_schemes(registration("/usr/bin/velmora-parlune"));
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("mimeapps.list"), std::string::npos);
  EXPECT_EQ(read(root_ / "config/mimeapps.list"), broken);
}

TEST(BrowserOpener, OpensOnlyHttpAndHttpsUrlsWithAHost) {
  for (const char* url : {"https://velmora.example/legal/terms", "http://127.0.0.1:8080/x?y#z",
                          "HTTPS://VELMORA.EXAMPLE/"}) {
    EXPECT_TRUE(check_browser_url(url).has_value()) << url;
  }
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "mailto:a@b.example",
                          "com.velmora.parlune://oauth/callback", "/relative/path", "https://",
                          "https:///no-host", "", "https://exa mple.com/", "-https://x.example/"}) {
    EXPECT_FALSE(check_browser_url(url).has_value()) << url;
  }
}

}  // namespace
}  // namespace parlune::shell::gtk
