// The built-in icons written into the user's hicolor theme, and decoded for the window.
#include "app_icons.hpp"

#include <glib.h>

#include "parlune/paths/paths.hpp"

namespace parlune::shell::gtk {

// Takes the built-in PNG icons to the two places where the desktop looks: as files in the icon
// theme below the data folder, and as decoded images on a window. Both functions go through the
// same table, and one bad icon does not stop the others. Failures to write are reported, while an
// icon that cannot be decoded is just left out.
std::expected<void, std::string> install_theme_icons(const std::filesystem::path& data_home,
                                                     const std::string& name) {
  std::expected<void, std::string> result;
  for (const AppIcon& icon : APP_ICONS) {
    const std::string folder = std::to_string(icon.size) + "x" + std::to_string(icon.size);
    const std::filesystem::path apps = data_home / "icons" / "hicolor" / folder / "apps";
    const std::filesystem::path file = apps / (name + ".png");
    GError* error = nullptr;
    if (auto made = paths::create_private_dirs(apps); !made) {
      // Only the first failure is kept; later ones find `result` already holding an error.
      if (result) result = std::unexpected(apps.string() + ": " + made.error());
    } else if (!g_file_set_contents(file.c_str(), reinterpret_cast<const gchar*>(icon.png.data()),
                                    static_cast<gssize>(icon.png.size()), &error)) {
      if (result) result = std::unexpected(file.string() + ": " + error->message);
      g_clear_error(&error);
    }
  }
  return result;
}

void set_window_icons(GtkWindow* window, GdkPixbuf* default_icon) {
  GList* icons = nullptr;
  // The list owns one reference to each image, so the caller's icon gets an extra one that the
  // final free gives back.
  if (default_icon != nullptr) icons = g_list_append(icons, g_object_ref(default_icon));
  for (const AppIcon& icon : APP_ICONS) {
    if (default_icon != nullptr && gdk_pixbuf_get_width(default_icon) == icon.size) continue;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr) continue;
    const bool written = gdk_pixbuf_loader_write(loader, icon.png.data(), icon.png.size(), nullptr);
    // Closed in any case: a loader must be closed before it goes.
    const bool decoded = gdk_pixbuf_loader_close(loader, nullptr) && written;
    // The loader owns the decoded image, so the list needs its own reference before the loader is
    // released.
    if (GdkPixbuf* pixbuf = decoded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr)
      icons = g_list_append(icons, g_object_ref(pixbuf));
    g_object_unref(loader);
  }
  gtk_window_set_icon_list(window, icons);
  g_list_free_full(icons, g_object_unref);
}

}  // namespace parlune::shell::gtk
