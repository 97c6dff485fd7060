// The hold on the engine's tooltip between a press and the engine's next tooltip change that
// answers the pointer after it.
#include "tooltip_guard.hpp"

namespace parlune::shell::gtk {
namespace {

// The view's hold, kept on the view itself: none, held since a press, or held with the pointer
// moved since.
enum class Hold { none, held, held_moved };
constexpr const char* HOLD_KEY = "parlune-tooltip-hold";

Hold hold_of(GtkWidget* view) {
  return static_cast<Hold>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(view), HOLD_KEY)));
}

void set_hold(GtkWidget* view, Hold hold) {
  g_object_set_data(G_OBJECT(view), HOLD_KEY, GINT_TO_POINTER(static_cast<int>(hold)));
}

// Runs before the view's own handler, which goes on to handle the press.
gboolean on_press(GtkWidget* view, GdkEvent*, gpointer) {
  set_hold(view, Hold::held);
  return GDK_EVENT_PROPAGATE;
}

gboolean on_motion(GtkWidget* view, GdkEvent*, gpointer) {
  if (hold_of(view) == Hold::held) set_hold(view, Hold::held_moved);
  return GDK_EVENT_PROPAGATE;
}

// The engine turns its tooltip on or off as the text it reports becomes non-empty or empty. Off
// shows nothing, whichever move it answers; on may answer a move made before the press.
void on_tooltip_changed(GtkWidget* view, GParamSpec*, gpointer) {
  if (!gtk_widget_get_has_tooltip(view) || hold_of(view) == Hold::held_moved)
    set_hold(view, Hold::none);
}

// Runs before the engine's own answer, which would show its last text; stopping the emission
// shows nothing.
gboolean on_query_tooltip(GtkWidget* view, gint, gint, gboolean, GtkTooltip*, gpointer) {
  if (hold_of(view) == Hold::none) return FALSE;
  g_signal_stop_emission_by_name(view, "query-tooltip");
  return FALSE;
}

}  // namespace

void guard_tooltips(WebKitWebView* view) {
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_press), nullptr);
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_press), nullptr);
  g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_motion), nullptr);
  g_signal_connect(view, "notify::has-tooltip", G_CALLBACK(on_tooltip_changed), nullptr);
  g_signal_connect(view, "query-tooltip", G_CALLBACK(on_query_tooltip), nullptr);
}

}  // namespace parlune::shell::gtk
