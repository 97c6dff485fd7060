// A fake running session whose controller the test drives (it answers Stop, drops the reply, or
// never answers), and the statuses the application reported for a channel.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "parlune/realtime/realtime_manager.hpp"
#include "parlune/shell/testing/headless_shell.hpp"

namespace parlune::realtime::testing {

// The "status" of every recorded "realtime:event" for the channel, in order.
inline std::vector<std::string> statuses(const shell::testing::HeadlessApp& app,
                                         RealtimeChannel channel) {
  std::vector<std::string> found;
  const std::string channel_key =
      std::string(R"("channel":")") + std::string(channel_text(channel)) + "\"";
  for (const auto& event : app.events()) {
    if (event.event != REALTIME_EVENT || event.payload.find(channel_key) == std::string::npos)
      continue;
    const auto at = event.payload.find(R"("status":")");
    if (at == std::string::npos) continue;
    const auto start = at + 10;
    found.push_back(event.payload.substr(start, event.payload.find('"', start) - start));
  }
  return found;
}

enum class OnStop { answer, drop_reply, never_answer };

// Installs a session on the channel the way a finished set-up does (its id is a fresh
// generation, its route in the table) and returns the controller's end of the control queue.
inline ControlReceiver install_session(RealtimeManager& manager, RealtimeChannel channel,
                                       ChannelRoute route = {}) {
  auto [control, receiver] = make_control_queue();
  const auto id = manager.slot(channel).generation.fetch_add(1) + 1;
  route.session_id = id;
  manager.routes[channel] = route;
  manager.slot(channel).active = ActiveSession{std::move(control), id, {}};
  return std::move(receiver);
}

// A controller that takes one command and reacts to Stop as told; a reply it never answers is
// kept in `held` until the controller object goes away.
struct FakeController {
  shell::AppHandle app;
  RealtimeChannel channel;
  OnStop on_stop = OnStop::answer;
  std::optional<async::ReplySender<std::monostate>> held{};
  bool answered = false;  // the answer reached a waiting stop

  boost::asio::awaitable<void> run(ControlReceiver receiver) {
    auto command = co_await receiver.receive();
    if (!command) co_return;
    auto* stop = std::get_if<Stop>(&*command);
    if (!stop) co_return;
    emit_realtime_status(app, channel, STATUS_STOPPING);
    switch (on_stop) {
      case OnStop::answer:
        answered = std::move(stop->reply).send(std::monostate{}).has_value();
        break;
      case OnStop::drop_reply:
        break;
      case OnStop::never_answer:
        held.emplace(std::move(stop->reply));
        break;
    }
  }
};

}  // namespace parlune::realtime::testing
