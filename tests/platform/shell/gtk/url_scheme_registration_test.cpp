// Scheme registration: the desktop entry that the desktop's launcher reads back, and the user's
// mimeapps.list lines, written without losing what the file held.
#include "parlune/shell/gtk/url_scheme_registration.hpp"

#include <gio/gdesktopappinfo.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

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
  // launcher only starts programs that exist.
  const fs::path executable = root_ / "my apps" / "velmora \"parlune\" \\ $HOME";
  fs::create_directories(executable.parent_path());
  std::ofstream(executable) << "#!/bin/sh\n";
  fs::permissions(executable, fs::perms::owner_all);
  ASSERT_TRUE(register_url_schemes(registration(executable)).has_value());

  const fs::path entry = root_ / "data/applications/com.velmora.parlune.desktop";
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
