// The desktop entry and mimeapps.list lines that make this executable the user's handler of the
// application's URL schemes. Files are written whole through GKeyFile (atomic replacement).
#include "parlune/shell/gtk/url_scheme_registration.hpp"

#include <glib.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "parlune/paths/paths.hpp"

namespace parlune::shell::gtk {
namespace {

using KeyFile = std::unique_ptr<GKeyFile, decltype(&g_key_file_unref)>;

std::string take_error(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

std::expected<void, std::string> save(GKeyFile* file, const std::filesystem::path& path) {
  GError* error = nullptr;
  if (!g_key_file_save_to_file(file, path.c_str(), &error)) {
    return std::unexpected(path.string() + ": " + take_error(error));
  }
  return {};
}

// Whether `path` stands in an Exec line as it is: every character is one that the line does not
// reserve and a shell does not expand, or a UTF-8 character beyond ASCII.
bool runs_unquoted(std::string_view path) {
  constexpr std::string_view PLAIN = "/._-+,:@=";
  return !path.empty() && g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr) &&
         std::ranges::all_of(path, [&](char c) {
           return static_cast<unsigned char>(c) >= 0x80 || g_ascii_isalnum(c) ||
                  PLAIN.find(c) != std::string_view::npos;
         });
}

// Makes `link` name `target`, replacing what was there in one step.
bool point_link(const std::filesystem::path& link, const std::filesystem::path& target) {
  if (!paths::create_private_dirs(link.parent_path())) return false;
  const std::filesystem::path fresh = link.string() + ".new";
  std::error_code error;
  std::filesystem::remove(fresh, error);
  std::filesystem::create_symlink(target, fresh, error);
  if (!error) std::filesystem::rename(fresh, link, error);
  return !error;
}

// The program of the entry's Exec line. xdg-open's generic handler (every desktop but GNOME, KDE,
// XFCE and MATE) takes the line's first word as a command, quote characters and all, and GIO's
// launcher finds no program whose path holds a "%"; so a path that needs quoting is named through
// a link in the application's data folder, and quoted only where that folder's path needs
// quoting too.
std::string exec_program(const SchemeRegistration& registration) {
  if (runs_unquoted(registration.executable.string())) return registration.executable.string();
  const std::filesystem::path link =
      registration.data_home / registration.identifier / "bin" / registration.identifier;
  if (runs_unquoted(link.string()) && point_link(link, registration.executable)) {
    return link.string();
  }
  return desktop_exec_quote(registration.executable.string());
}

}  // namespace

std::string desktop_exec_quote(std::string_view argument) {
  std::string out = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out.push_back('\\');
    if (c == '%') out.push_back('%');  // "%" starts a field code
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::expected<std::filesystem::path, std::string> user_config_home() {
  for (const char* name : {"XDG_CONFIG_HOME", "HOME"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    std::filesystem::path path(value);
    if (!path.is_absolute()) continue;  // relative values are invalid by the XDG rules
    return std::string_view(name) == "HOME" ? path / ".config" : path;
  }
  return std::unexpected(std::string("the user's configuration folder is unknown"));
}

std::expected<void, std::string> register_url_schemes(const SchemeRegistration& registration) {
  const std::filesystem::path applications = registration.data_home / "applications";
  const std::string entry_name = registration.identifier + ".desktop";
  if (auto made = paths::create_private_dirs(applications); !made) return made;
  if (auto made = paths::create_private_dirs(registration.config_home); !made) return made;

  KeyFile entry(g_key_file_new(), &g_key_file_unref);
  constexpr const char* group = G_KEY_FILE_DESKTOP_GROUP;
  g_key_file_set_string(entry.get(), group, G_KEY_FILE_DESKTOP_KEY_TYPE, "Application");
  g_key_file_set_string(entry.get(), group, G_KEY_FILE_DESKTOP_KEY_NAME, registration.name.c_str());
  const std::string exec = exec_program(registration) + " %u";
  g_key_file_set_string(entry.get(), group, G_KEY_FILE_DESKTOP_KEY_EXEC, exec.c_str());
  g_key_file_set_boolean(entry.get(), group, G_KEY_FILE_DESKTOP_KEY_TERMINAL, FALSE);
  g_key_file_set_boolean(entry.get(), group, G_KEY_FILE_DESKTOP_KEY_NO_DISPLAY, TRUE);
  g_key_file_set_string(entry.get(), group, G_KEY_FILE_DESKTOP_KEY_ICON,
                        registration.identifier.c_str());
  g_key_file_set_string(entry.get(), group, G_KEY_FILE_DESKTOP_KEY_STARTUP_WM_CLASS,
                        registration.identifier.c_str());
  std::string mime_types;
  for (const std::string& scheme : registration.schemes) {
    mime_types += "x-scheme-handler/" + scheme + ";";
  }
  g_key_file_set_string(entry.get(), group, G_KEY_FILE_DESKTOP_KEY_MIME_TYPE, mime_types.c_str());
  if (auto saved = save(entry.get(), applications / entry_name); !saved) return saved;

  const std::filesystem::path mimeapps = registration.config_home / "mimeapps.list";
  KeyFile associations(g_key_file_new(), &g_key_file_unref);
  GError* error = nullptr;
  if (!g_key_file_load_from_file(associations.get(), mimeapps.c_str(), G_KEY_FILE_KEEP_COMMENTS,
                                 &error)) {
    if (!g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
      return std::unexpected(mimeapps.string() + ": " + take_error(error));
    }
    g_clear_error(&error);
  }
  for (const std::string& scheme : registration.schemes) {
    const std::string type = "x-scheme-handler/" + scheme;
    g_key_file_set_string(associations.get(), "Default Applications", type.c_str(),
                          entry_name.c_str());
    // Added associations list the entry first, keeping the others the user has.
    gsize count = 0;
    gchar** added = g_key_file_get_string_list(associations.get(), "Added Associations",
                                               type.c_str(), &count, nullptr);
    std::vector<const gchar*> list{entry_name.c_str()};
    for (gsize i = 0; i < count; ++i) {
      if (entry_name != added[i]) list.push_back(added[i]);
    }
    g_key_file_set_string_list(associations.get(), "Added Associations", type.c_str(), list.data(),
                               list.size());
    g_strfreev(added);
  }
  return save(associations.get(), mimeapps);
}

}  // namespace parlune::shell::gtk
