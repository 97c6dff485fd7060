// The application's icon in the icon theme's sizes, PNG files built into the executable: put into
// the user's icon theme, where a desktop entry's Icon key finds them (on Wayland the dock shows
// that icon, there is no other), and handed to the window on X11, whose panels take the size they
// draw from the window itself.
#pragma once

#include <gtk/gtk.h>

#include <array>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace parlune::shell::gtk {

struct AppIcon {
  int size;  // width and height in pixels
  std::span<const unsigned char> png;
};

inline constexpr std::size_t APP_ICON_COUNT = 6;
// Smallest first: 16, 32, 48, 64, 128 and 256 pixels.
extern const std::array<AppIcon, APP_ICON_COUNT> APP_ICONS;

// Writes every icon as "<data_home>/icons/hicolor/<size>x<size>/apps/<name>.png", each file
// replaced in one step; the first failure, after trying them all.
std::expected<void, std::string> install_theme_icons(const std::filesystem::path& data_home,
                                                     const std::string& name);

// Gives `window` the icons in every size, with `default_icon` (the caller's; none is fine) in
// place of the built-in one of its size.
void set_window_icons(GtkWindow* window, GdkPixbuf* default_icon);

}  // namespace parlune::shell::gtk
