// The hold on the engine's tooltip between a press and the engine's next tooltip change.
#include "tooltip_guard.hpp"

namespace parlune::shell::gtk {
namespace {

// Whether the view's tooltip is held, kept on the view itself.
constexpr const char* HELD_KEY = "parlune-tooltip-held";

bool held(GtkWidget* view) { return g_object_get_data(G_OBJECT(view), HELD_KEY) != nullptr; }

void set_held(GtkWidget* view, bool value) {
  g_object_set_data(G_OBJECT(view), HELD_KEY, value ? GINT_TO_POINTER(1) : nullptr);
}

// Runs before the view's own handler, which goes on to handle the press.
gboolean on_press(GtkWidget* view, GdkEvent*, gpointer) {
  set_held(view, true);
  return GDK_EVENT_PROPAGATE;
}

// The engine turns its tooltip on or off as the text it reports becomes non-empty or empty.
void on_tooltip_changed(GtkWidget* view, GParamSpec*, gpointer) { set_held(view, false); }

// Runs before the engine's own answer, which would show its last text; stopping the emission
// shows nothing.
gboolean on_query_tooltip(GtkWidget* view, gint, gint, gboolean, GtkTooltip*, gpointer) {
  if (!held(view)) return FALSE;
  g_signal_stop_emission_by_name(view, "query-tooltip");
  return FALSE;
}

}  // namespace

void guard_tooltips(WebKitWebView* view) {
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_press), nullptr);
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_press), nullptr);
  g_signal_connect(view, "notify::has-tooltip", G_CALLBACK(on_tooltip_changed), nullptr);
  g_signal_connect(view, "query-tooltip", G_CALLBACK(on_query_tooltip), nullptr);
}

}  // namespace parlune::shell::gtk
