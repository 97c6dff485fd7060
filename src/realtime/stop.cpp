// Stopping a channel, stopping both, and sending Stop to a session's controller.
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <utility>

#include "parlune/common/async/timeout.hpp"
#include "parlune/realtime/realtime_manager.hpp"

namespace parlune::realtime {

boost::asio::awaitable<void> send_session_control(std::optional<ActiveSession> session,
                                                  std::chrono::milliseconds reply_timeout) {
  if (!session) co_return;
  auto [reply, answer] = async::make_reply<std::monostate>();
  // Built outside the co_await: g++ 12 mishandles a move-only aggregate temporary inside a
  // co_await expression (the moved-from reply handle is destroyed as if it still owned it).
  ControlCommand stop{Stop{std::move(reply)}};
  // A closed queue (the controller has ended) hands the command back; dropping it releases the
  // reply handle, and there is nothing to wait for.
  auto queued = co_await session->control.send(std::move(stop));
  if (queued) {
    // An answer and an answering end released unanswered end the wait alike. A controller
    // still busy after the limit has its socket shut, so that whatever holds it up fails and
    // it ends, stopping its capture.
    auto answered = co_await async::with_timeout(answer.receive(), reply_timeout);
    if (!answered) session->connection.shut();
  }
  // Leaving releases the waiting end and the session's sender, closing the control queue.
}

boost::asio::awaitable<void> stop_channel(std::shared_ptr<RealtimeManager> manager,
                                          shell::AppHandle app, RealtimeChannel channel,
                                          std::chrono::milliseconds reply_timeout) {
  ChannelSlot& slot = manager->slot(channel);
  const std::uint64_t stop_generation = slot.generation.fetch_add(1) + 1;
  {
    auto routes = co_await manager->routes_lock.acquire();
    // A start that came after this stop's increment has a newer session id; its route stays,
    // so the other channel's audio-loop check still sees it.
    auto route = manager->routes.find(channel);
    if (route != manager->routes.end() && route->second.session_id <= stop_generation) {
      manager->routes.erase(route);
    }
  }
  emit_realtime_status(app, channel, STATUS_STOPPING);
  std::optional<ActiveSession> taken;
  {
    auto guard = co_await slot.lock.acquire();
    taken = std::exchange(slot.active, std::nullopt);
  }
  co_await send_session_control(std::move(taken), reply_timeout);
  emit_realtime_status(app, channel, STATUS_IDLE);
}

boost::asio::awaitable<void> stop_realtime_sessions(std::shared_ptr<RealtimeManager> manager,
                                                    shell::AppHandle app,
                                                    std::chrono::milliseconds reply_timeout) {
  using namespace boost::asio::experimental::awaitable_operators;
  co_await (stop_channel(manager, app, RealtimeChannel::microphone, reply_timeout) &&
            stop_channel(manager, app, RealtimeChannel::system, reply_timeout));
}

}  // namespace parlune::realtime
