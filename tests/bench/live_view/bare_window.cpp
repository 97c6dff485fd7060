// A bare 860 x 680 web view window, painting as the shipped window paints on this machine, that
// shows the page given and calls the page's tick() from this process every TICK_MS milliseconds
// (0: never), as the shell hands the page its events. level_bars.mjs runs it to find what the
// engine alone costs for the level bars' motion.
//
// usage: live_view_bare_window URL TICK_MS
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>

#include "parlune/shell/gtk/web_renderer.hpp"

namespace {

gboolean tick(gpointer view) {
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), "tick()", -1, nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  parlune::shell::gtk::apply_web_renderer();
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("live_view_bare_window: cannot open a display\n", stderr);
    return 1;
  }
  if (argc != 3) {
    std::fputs("usage: live_view_bare_window URL TICK_MS\n", stderr);
    return 2;
  }
  const unsigned tick_ms = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 860, 680);
  WebKitSettings* settings = webkit_settings_new();
  parlune::shell::gtk::apply_web_view_drawing(settings);
  GtkWidget* view = webkit_web_view_new_with_settings(settings);
  g_object_unref(settings);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  if (tick_ms > 0) g_timeout_add(tick_ms, tick, view);
  gtk_main();
  return 0;
}
