// realtime_start's body: from the request's checks through the key, the connection and the
// workers to the controller and "listening". At every supersede point a set-up that a newer
// start or a stop has replaced undoes what it started and ends silently.
#include "parlune/realtime/session_setup.hpp"

#include <utility>

#include "parlune/audio/workers.hpp"
#include "parlune/common/async/reply.hpp"
#include "parlune/common/async/runtime.hpp"
#include "parlune/realtime/controller.hpp"
#include "parlune/realtime/session_connection.hpp"
#include "parlune/realtime/start_checks.hpp"
#include "parlune/secret_store/openai_key.hpp"

namespace parlune::realtime {

namespace asio = boost::asio;
using Result = std::expected<void, std::string>;

namespace {

// Carries one start of a channel from the new session id to a running controller, and undoes it if
// a step fails or a newer start arrives. run() registers the route, ends the previous session,
// then connects, starts the audio workers and hands everything to the controller task. Three
// things are shared with other starts: the generation counter, the routes under routes_lock and
// the active session under the slot's lock. The two locks are taken one after the other, never
// nested. Session ids grow, so comparing them tells whether an entry is older, its own or newer.
Result superseded() { return std::unexpected(std::string(SETUP_SUPERSEDED)); }

// The route the set-up registers for its channel.
ChannelRoute route_of(const RealtimeStartRequest& request, std::uint64_t session_id) {
  // The session id goes into the route so that a later clean-up can tell whose entry it finds.
  return ChannelRoute{request.input_device_id, request.output_device_id, session_id,
                      request.mode == RealtimeMode::translate, request.playback_enabled};
}

// One object serves one start. It lives in the frame of start_realtime_session, which awaits
// run(), so its members stay valid across every suspension. Workers and connection are locals of
// connect_and_start, not members, so each early exit there has to undo what has been started up to
// that point.
class SetUp {
 public:
  SetUp(shell::AppHandle app, secret_store::SecretStore secrets,
        std::shared_ptr<RealtimeManager> manager, RealtimeStartRequest request)
      : app_(std::move(app)),
        secrets_(secrets),
        manager_(std::move(manager)),
        request_(std::move(request)),
        channel_(request_.channel),
        limits_(manager_->settings.limits) {}

  asio::awaitable<Result> run() {
    // fetch_add returns the old value, hence the + 1: with the counter at 4 this session becomes
    // 5. From this moment session 4 is no longer current, even though it is still running.
    session_id_ = slot().generation.fetch_add(1) + 1;
    emit_realtime_status(app_, channel_, STATUS_STARTING);

    const ChannelRoute route = route_of(request_, session_id_);
    std::optional<std::string> loop_failure;
    {
      auto guard = co_await manager_->routes_lock.acquire();
      // The check and the registration happen under one hold of the lock; otherwise two channels
      // starting together could each pass against routes that lack the other.
      auto checked = check_audio_routing(channel_, route, manager_->routes);
      if (checked) {
        // A newer start of the channel may have registered its route already: it stays.
        auto existing = manager_->routes.find(channel_);
        // Session 5 replaces a route of session 4 but leaves one of session 6 alone.
        if (existing == manager_->routes.end() || existing->second.session_id < session_id_) {
          manager_->routes.insert_or_assign(channel_, route);
        }
      } else {
        loop_failure = std::move(checked.error());
      }
    }
    // Called after the lock's scope has ended, because audio_loop_path takes the same lock again.
    if (loop_failure) co_return co_await audio_loop_path(std::move(*loop_failure));

    // The old session is told to stop before the new one opens its connection and devices.
    co_await end_previous_session();
    auto result = co_await connect_and_start();
    if (result) co_return result;
    // Each failure of connect_and_start passes through here, so the route is removed in one place.
    co_return co_await failure_path(std::move(result.error()));
  }

 private:
  ChannelSlot& slot() { return manager_->slot(channel_); }
  bool is_superseded() const { return !manager_->is_current(channel_, session_id_); }

  // The route, and the session it belonged to, are taken away and the error reported; a route
  // or session of a newer start of the channel is left to it.
  asio::awaitable<Result> audio_loop_path(std::string message) {
    {
      auto guard = co_await manager_->routes_lock.acquire();
      auto existing = manager_->routes.find(channel_);
      // The comparison includes older ids, unlike the one in failure_path: the previous session is
      // ended below, so its route has to go too.
      if (existing != manager_->routes.end() && existing->second.session_id <= session_id_) {
        manager_->routes.erase(existing);
      }
    }
    std::optional<ActiveSession> taken;
    {
      auto guard = co_await slot().lock.acquire();
      if (slot().active && slot().active->session_id < session_id_) {
        // Taking the session out under the lock makes this task the only one to stop it. The stop
        // itself is sent after the lock is released, since waiting for the reply may take up to
        // stop_reply and would hold up others that need the slot.
        taken = std::exchange(slot().active, std::nullopt);
      }
    }
    co_await send_session_control(std::move(taken), limits_.stop_reply);
    emit_realtime_error(app_, channel_, message);
    co_return std::unexpected(std::move(message));
  }

  asio::awaitable<void> end_previous_session() {
    std::optional<ActiveSession> previous;
    {
      auto guard = co_await slot().lock.acquire();
      if (slot().active && slot().active->session_id < session_id_) {
        previous = std::exchange(slot().active, std::nullopt);
      }
    }
    co_await send_session_control(std::move(previous), limits_.stop_reply);
  }

  asio::awaitable<Result> connect_and_start() {
    // Ending the previous session may have taken a while, so the test comes before the key is
    // read.
    if (is_superseded()) co_return superseded();
    auto connection = co_await connect();
    if (!connection) co_return std::unexpected(std::move(connection.error()));

    std::optional<audio::PlaybackWorker> playback;
    if (request_.playback_enabled) {
      auto started =
          audio::start_playback_worker(request_.output_device_id, request_.playback_volume_db);
      if (!started) co_return std::unexpected(std::move(started.error()));
      playback.emplace(std::move(*started));
    }
    if (is_superseded()) {
      // Called even when playback was not requested; the optional is then empty.
      co_await stop_playback_worker(playback);
      co_await connection->close();
      co_return superseded();
    }

    // Audio chunks get a bounded queue, level readings an unbounded one. The senders go to the
    // capture worker, the receivers to the controller, which starts later, so early input waits in
    // the queues.
    auto [chunk_sender, chunk_receiver] =
        async::make_bounded_queue<audio::AudioChunk>(AUDIO_CHUNK_QUEUE_CAPACITY);
    auto [level_sender, level_receiver] = async::make_unbounded_queue<audio::InputLevel>();
    auto capture = audio::start_capture_worker(channel_, request_.input_device_id,
                                               std::move(chunk_sender), std::move(level_sender));
    if (!capture) {
      co_await stop_playback_worker(playback);
      co_await connection->close();
      co_return std::unexpected(std::move(capture.error()));
    }
    std::optional<audio::CaptureWorker> capture_worker(std::move(*capture));
    // Opening the input device may take time as well. This is the last exit that undoes by hand;
    // past it the controller owns the workers and the connection.
    if (is_superseded()) {
      co_await stop_capture_worker(capture_worker);
      co_await stop_playback_worker(playback);
      co_await connection->close();
      co_return superseded();
    }

    auto [control_sender, control_receiver] = make_control_queue();
    auto [start_signal, start_wait] = async::make_reply<std::monostate>();
    // The shut handle and the executor are fetched now because the connection is moved into the
    // controller's state just below.
    const ShutHandle shut = connection->shut_handle();
    const auto executor = connection->executor();
    ControllerState state{app_,
                          manager_,
                          session_id_,
                          channel_,
                          request_.mode == RealtimeMode::translate,
                          std::move(*connection),
                          std::move(capture_worker),
                          std::move(playback),
                          request_.output_device_id,
                          request_.playback_volume_db,
                          std::move(chunk_receiver),
                          std::move(level_receiver),
                          std::move(control_receiver)};
    // On the connection's strand: the controller takes the socket over from this task.
    async::spawn_on(executor,
                    run_realtime_controller_task(std::move(state), std::move(start_wait)));

    {
      auto guard = co_await slot().lock.acquire();
      // Under the slot lock: a stop that empties the slot after this test finds the session.
      if (is_superseded()) {
        // The slot is freed before the controller is told to undo, so nobody waits for the lock
        // meanwhile.
        guard.release();
        // Releasing the start signal unsent makes the controller undo by itself.
        { auto unsent = std::move(start_signal); }
        co_return superseded();
      }
      // The session is stored before the start signal goes out, so a running controller can
      // already be reached through the slot.
      slot().active = ActiveSession{std::move(control_sender), session_id_, shut};
    }
    (void)std::move(start_signal).send(std::monostate{});
    // The lock is gone by now and a newer start may have come in between, hence the test before
    // the status.
    emit_status_if_current(*manager_, app_, channel_, session_id_, STATUS_LISTENING);
    co_return Result{};
  }

  // The key (read and checked), then the connection opened and configured; the key is
  // released as soon as the connection is configured.
  asio::awaitable<std::expected<RealtimeConnection, std::string>> connect() {
    auto stored =
        co_await secret_store::read_openai_key_with_timeout(secrets_, limits_.credential_read);
    // The outer result fails when the read itself failed or timed out; the inner optional is empty
    // when no key is stored.
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    if (!*stored) co_return std::unexpected(std::string("OpenAI API key is not configured"));
    auto key = secret_store::validate_openai_key(**stored);
    if (!key) co_return std::unexpected(std::move(key.error()));
    // Reading the key may take up to credential_read, so a replaced set-up stops here before it
    // opens a connection.
    if (is_superseded()) co_return std::unexpected(std::string(SETUP_SUPERSEDED));

    // A reference, not a copy: the waits below poll the live counter. The slot belongs to the
    // manager, which this object keeps alive.
    const auto& generation = slot().generation;
    auto connection = co_await open_realtime_connection(manager_->settings, request_.mode, *key,
                                                        generation, session_id_);
    if (!connection) co_return std::unexpected(std::move(connection.error()));
    auto configured = co_await configure_realtime_session(
        *connection, limits_, request_.mode, request_.target_language, generation, session_id_);
    // A failed configuration releases the connection without a Close frame.
    if (!configured) co_return std::unexpected(std::move(configured.error()));
    co_return std::move(*connection);
  }

  asio::awaitable<Result> failure_path(std::string message) {
    {
      auto guard = co_await manager_->routes_lock.acquire();
      auto existing = manager_->routes.find(channel_);
      // Only its own route is removed. If session 6 has replaced session 5, the entry carries 6
      // and stays when 5 fails.
      if (existing != manager_->routes.end() && existing->second.session_id == session_id_) {
        manager_->routes.erase(existing);
      }
    }
    // A replaced set-up reports success and sends no event, whatever error brought it here, so the
    // user does not see a failure for a start that has been overtaken.
    if (is_superseded()) co_return Result{};
    emit_realtime_error(app_, channel_, message);
    co_return std::unexpected(std::move(message));
  }

  shell::AppHandle app_;
  secret_store::SecretStore secrets_;
  std::shared_ptr<RealtimeManager> manager_;
  RealtimeStartRequest request_;
  // Members are initialised in the order of declaration. This one reads request_ and limits_ reads
  // manager_, so both must stay below their sources; the constructor's parameters have been moved
  // from by then.
  RealtimeChannel channel_;
  RealtimeLimits limits_;
  std::uint64_t session_id_ = 0;
};

}  // namespace

asio::awaitable<Result> start_realtime_session(shell::AppHandle app,
                                               secret_store::SecretStore secrets,
                                               std::shared_ptr<RealtimeManager> manager,
                                               RealtimeStartRequest request) {
  // The request is checked before a SetUp exists, so a refused one leaves the generation alone and
  // a running session of the channel goes on.
  auto checked = validate_start_request(std::move(request));
  if (!checked) co_return std::unexpected(std::move(checked.error()));
  SetUp set_up(std::move(app), secrets, std::move(manager), std::move(*checked));
  co_return co_await set_up.run();
}

}  // namespace parlune::realtime
