// The shared realtime state and the helpers that send "realtime:event" to the window "main".
#include "parlune/realtime/realtime_manager.hpp"

#include "parlune/guard/main_window_guard.hpp"

namespace parlune::realtime {

// Decides whether a session still owns its channel and sends what the realtime code reports to the
// window. A session is current while the generation of its channel's slot equals its id, so
// raising that counter makes older sessions stale without touching them. The status and error
// helpers fill only the event fields they need and pass through emit_realtime_event, which does
// the encoding and the sending.
bool RealtimeManager::is_current(RealtimeChannel channel, std::uint64_t session_id) const {
  return slots[static_cast<std::size_t>(channel)].generation.load() == session_id;
}

std::shared_ptr<RealtimeManager> new_realtime_manager(RealtimeSettings settings) {
  auto manager = std::make_shared<RealtimeManager>();
  manager->settings = std::move(settings);
  return manager;
}

std::pair<ControlSender, ControlReceiver> make_control_queue() {
  return async::make_bounded_queue<ControlCommand>(CONTROL_QUEUE_CAPACITY);
}

void emit_realtime_event(const shell::AppHandle& app, const RealtimeEvent& event) {
  app->emit_to(guard::MAIN_WINDOW, REALTIME_EVENT, encode_realtime_event(event));
}

void emit_realtime_status(const shell::AppHandle& app, RealtimeChannel channel,
                          std::string_view status) {
  RealtimeEvent event;
  event.channel = channel;
  event.kind = RealtimeEventKind::status;
  event.status = std::string(status);
  emit_realtime_event(app, event);
}

void emit_realtime_error(const shell::AppHandle& app, RealtimeChannel channel,
                         std::string_view message) {
  RealtimeEvent event;
  event.channel = channel;
  event.kind = RealtimeEventKind::error;
  event.status = std::string(STATUS_ERROR);
  // Error texts may come from the server or the network, so they are flattened and shortened
  // before they reach the window.
  event.message = normalize_message(message);
  emit_realtime_event(app, event);
}

void emit_status_if_current(const RealtimeManager& manager, const shell::AppHandle& app,
                            RealtimeChannel channel, std::uint64_t session_id,
                            std::string_view status) {
  // A replaced session stays silent, so its late status does not cover that of the newer one.
  if (manager.is_current(channel, session_id)) emit_realtime_status(app, channel, status);
}

}  // namespace parlune::realtime
