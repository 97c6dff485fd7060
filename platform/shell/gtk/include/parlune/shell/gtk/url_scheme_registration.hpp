// Registers the application as the current user's handler of its URL schemes: a desktop entry
// in the user's applications folder, which is also the entry of the application's window, and
// the default-handler lines of the user's mimeapps.list.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace parlune::shell::gtk {

struct SchemeRegistration {
  std::filesystem::path data_home;    // $XDG_DATA_HOME or ~/.local/share
  std::filesystem::path config_home;  // $XDG_CONFIG_HOME or ~/.config
  // Names the desktop entry "<identifier>.desktop", its icon in the icon theme and the window
  // class it stands for (the window's app id on Wayland, its WM_CLASS on X11).
  std::string identifier;
  std::string name;  // the entry's display name
  std::filesystem::path executable;
  std::vector<std::string> schemes;
};

// Writes "<data_home>/applications/<identifier>.desktop" (Exec: the executable and "%u"; an
// executable whose path needs quoting is named through the link
// "<data_home>/<identifier>/bin/<identifier>" where that path needs none; Icon and
// StartupWMClass: the identifier) and
// makes it the default for "x-scheme-handler/<scheme>" of every scheme in
// "<config_home>/mimeapps.list", keeping what else that file holds. A mimeapps.list that does
// not parse is left alone and reported.
std::expected<void, std::string> register_url_schemes(const SchemeRegistration& registration);

// The current user's folders by the XDG rules.
std::expected<std::filesystem::path, std::string> user_config_home();

// `argument` quoted for an Exec line of a desktop entry (before the entry's own string escapes).
std::string desktop_exec_quote(std::string_view argument);

}  // namespace parlune::shell::gtk
