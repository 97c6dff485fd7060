// The local Realtime peer: Beast's server-side WebSocket over TLS on its own thread, one
// coroutine per connection that plays the connection's script while a reader records frames.
#include "peers/realtime_peer.hpp"

#include <strings.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "peers/test_ca.hpp"

namespace parlune::peers {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

// Polling period of the script's waits (a frame expected, an injected send).
constexpr auto POLL_INTERVAL = 2ms;
// Far above anything the client under test may send in one message.
constexpr std::size_t PEER_READ_MESSAGE_MAX = 64 * 1024 * 1024;

using Ws = websocket::stream<asio::ssl::stream<beast::tcp_stream>>;

// Gives nullopt alike for text that is not JSON, JSON that is not an object, and a "type" that is
// absent or not a string, so callers never see a parse error.
std::optional<std::string> type_of(const std::string& text) {
  boost::system::error_code error;
  auto value = boost::json::parse(text, error);
  if (error || !value.is_object()) return std::nullopt;
  const auto* type = value.as_object().if_contains("type");
  if (!type || !type->is_string()) return std::nullopt;
  return std::string(type->as_string());
}

}  // namespace

// What the peer knows of one accepted connection. The peer's thread writes it and test threads
// read it, both under State::mutex.
struct ConnectionRecord {
  // Empty until the client's HTTP request has been read in full, so a connection can be counted
  // before it has a handshake.
  std::optional<HandshakeRecord> handshake;
  std::vector<ReceivedFrame> frames;
  // Set once and never cleared, either by the reader when a read fails or by the completion
  // handler of serve().
  bool ended = false;
  std::deque<std::string> injected;  // texts waiting for the script runner
};

// The peer owns its State alone; the coroutines on `io` see it through a plain pointer. Members
// are destroyed bottom to top: the thread has ended, the acceptor goes before the io_context,
// and the io_context, destroying the coroutines it still holds, before what they use.
struct RealtimePeer::State {
  explicit State(const ServerIdentity& identity) : tls(make_server_context(identity)) {}

  std::shared_ptr<asio::ssl::context> tls;

  mutable std::mutex mutex;  // guards the fields below up to `io`
  mutable std::condition_variable changed;
  // Handed out from the front, one per accepted connection.
  std::deque<Script> scripts;
  // Only ever grows, so an index stays valid for the peer's lifetime. A reference does not, since
  // growth may move the records; coroutines therefore look theirs up by index under the lock each
  // time.
  std::vector<ConnectionRecord> connections;

  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;

  // Applies `change` to one record under the lock, then wakes the waiters once the lock is free.
  // The index must exist, as it is not checked, and `change` must not lock the mutex again.
  template <class F>
  void update(std::size_t index, F change) {
    {
      std::lock_guard lock(mutex);
      change(connections[index]);
    }
    changed.notify_all();
  }
};

std::optional<std::string> HandshakeRecord::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // The sizes are compared first, so "Auth" does not match "Authorization"; the bounded
    // comparison is needed because a string_view may lack a terminating null.
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), key.size()) == 0)
      return value;
  }
  return std::nullopt;
}

// Pastes `members_json` in unescaped, so it must be valid JSON members without the braces:
// "session.created" with "event_id":"ev-1" gives {"type":"session.created","event_id":"ev-1"}.
std::string event(std::string_view type, std::string_view members_json) {
  std::string text = R"({"type":")" + std::string(type) + "\"";
  if (!members_json.empty()) text += "," + std::string(members_json);
  return text + "}";
}

// Builds one complete WebSocket text frame with the mask bit set. Only clients may mask, so this
// frame breaks the protocol when the peer sends it. "Hi" becomes 81 82, the mask 11 22 33 44, then
// 59 4b (48^11, 69^22).
std::string masked_text_frame(std::string_view text) {
  std::string frame;
  frame.push_back(static_cast<char>(0x81));
  // The low seven bits hold the length only up to 125; 126 and 127 announce a longer length field,
  // which is not written here.
  frame.push_back(static_cast<char>(0x80 | text.size()));  // short texts only
  const char mask[4] = {0x11, 0x22, 0x33, 0x44};
  frame.append(mask, 4);
  for (std::size_t i = 0; i < text.size(); ++i)
    frame.push_back(static_cast<char>(text[i] ^ mask[i % 4]));
  return frame;
}

// Builds an unmasked close frame by hand, so that a test can choose a code and reason that
// step::Close does not offer. The code goes out high byte first: 1000 is 03 e8. The two code bytes
// count towards the length, which leaves 123 for the reason.
std::string close_frame(std::uint16_t code, std::string_view reason) {
  std::string frame;
  frame.push_back(static_cast<char>(0x88));
  frame.push_back(static_cast<char>(2 + reason.size()));  // short reasons only
  frame.push_back(static_cast<char>(code >> 8));
  frame.push_back(static_cast<char>(code & 0xff));
  frame += reason;
  return frame;
}

// Plays the session opening, then the steps in `then`. The second event waits until the client has
// sent its session.update.
Script setup_script(std::vector<Step> then) {
  Script script;
  script.steps = {step::Send{event("session.created", R"("event_id":"ev-1")")},
                  step::Expect{"session.update"},
                  step::Send{event("session.updated", R"("event_id":"ev-2")")}};
  for (auto& more : then) script.steps.push_back(std::move(more));
  return script;
}

namespace {

// Suspends only the calling coroutine; the peer's single thread goes on serving the others.
asio::awaitable<void> sleep_for(std::chrono::milliseconds delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
}

// One connection after its WebSocket handshake, shared by the reader and the script runner. Both
// run on the io_context's only thread, so `stop_reading` and `expect_cursor` need no lock, while
// the records in `state` do.
struct Session {
  RealtimePeer::State* state;
  std::size_t index;
  std::shared_ptr<Ws> ws;
  bool stop_reading = false;
  // Index of the first recorded frame that no expect() has looked at yet.
  std::size_t expect_cursor = 0;

  bool ended() {
    std::lock_guard lock(state->mutex);
    return state->connections[index].ended;
  }

  void record(ReceivedFrame frame) {
    state->update(index, [&](ConnectionRecord& c) { c.frames.push_back(std::move(frame)); });
  }

  // Records messages until a read fails, which is how a close, a drop and a protocol error all
  // show. Control frames are handled inside these reads too, so none is recorded while reading is
  // paused. The pause is checked between reads only: a read already pending when StopReading runs
  // still records its message.
  asio::awaitable<void> read_loop() {
    for (;;) {
      while (stop_reading && !ended()) co_await sleep_for(POLL_INTERVAL);
      beast::flat_buffer buffer;
      // The error comes back as a value instead of an exception, so the loop always reaches the
      // update that marks the end.
      auto [error, size] = co_await ws->async_read(buffer, asio::as_tuple(asio::use_awaitable));
      (void)size;
      if (error) break;
      record({ws->got_text() ? ReceivedFrame::Kind::text : ReceivedFrame::Kind::binary,
              beast::buffers_to_string(buffer.data())});
    }
    state->update(index, [](ConnectionRecord& c) { c.ended = true; });
  }

  // Waits for the next text frame of the type after those already matched.
  asio::awaitable<void> expect(const std::string& type) {
    // Frames passed over are used up as well: with A, B, A recorded, expecting B and then A
    // matches the third frame, not the first.
    for (;;) {
      {
        std::lock_guard lock(state->mutex);
        const auto& frames = state->connections[index].frames;
        for (; expect_cursor < frames.size(); ++expect_cursor) {
          const auto& frame = frames[expect_cursor];
          if (frame.kind == ReceivedFrame::Kind::text && type_of(frame.payload) == type) {
            ++expect_cursor;
            co_return;
          }
        }
        // Checked after the scan, so a frame that came just before the end still matches.
        // Returning without a match lets the script runner see the end for itself.
        if (state->connections[index].ended) co_return;
      }
      // The lock is released by now; held across the suspension, it would block the reader, which
      // must record the awaited frame on this same thread.
      co_await sleep_for(POLL_INTERVAL);
    }
  }

  // Runs one step to its end. A failed write throws out of here and through serve(), whose
  // completion handler marks the connection ended.
  asio::awaitable<void> run_step(const Step& step) {
    auto& lowest = beast::get_lowest_layer(*ws);
    if (const auto* send = std::get_if<step::Send>(&step)) {
      ws->text(true);
      co_await ws->async_write(asio::buffer(send->text), asio::use_awaitable);
    } else if (const auto* binary = std::get_if<step::SendBinary>(&step)) {
      ws->binary(true);
      co_await ws->async_write(asio::buffer(binary->bytes), asio::use_awaitable);
    } else if (const auto* ping = std::get_if<step::SendPing>(&step)) {
      co_await ws->async_ping(websocket::ping_data(ping->payload), asio::use_awaitable);
    } else if (const auto* raw = std::get_if<step::SendRaw>(&step)) {
      // Written to the TLS layer below the WebSocket stream, so the bytes reach the client without
      // any framing added.
      co_await asio::async_write(ws->next_layer(), asio::buffer(raw->bytes), asio::use_awaitable);
    } else if (std::holds_alternative<step::Close>(step)) {
      co_await ws->async_close(websocket::close_code::normal, asio::use_awaitable);
    } else if (std::holds_alternative<step::Drop>(step)) {
      // Cuts the TCP connection with neither a WebSocket close nor a TLS shutdown. Errors are
      // ignored because the client may have gone first.
      boost::system::error_code ignored;
      lowest.socket().shutdown(tcp::socket::shutdown_both, ignored);
      lowest.socket().close(ignored);
    } else if (const auto* wait = std::get_if<step::Wait>(&step)) {
      co_await sleep_for(wait->delay);
    } else if (const auto* expected = std::get_if<step::Expect>(&step)) {
      co_await expect(expected->type);
    } else if (std::holds_alternative<step::StopReading>(step)) {
      stop_reading = true;
    }
  }

  // After the script: sends what the test injects until the connection ends.
  asio::awaitable<void> serve_injected() {
    // Texts queued while the script was still running wait until here, and those left when the
    // connection ends are not sent.
    while (!ended()) {
      std::optional<std::string> text;
      {
        std::lock_guard lock(state->mutex);
        auto& injected = state->connections[index].injected;
        if (!injected.empty()) {
          text = std::move(injected.front());
          injected.pop_front();
        }
      }
      if (text) {
        // Named first: g++ 12 destroys a temporary made inside the co_await twice.
        Step send = step::Send{std::move(*text)};
        // Sent after the lock is released, so a slow client does not block the test's calls into
        // the peer.
        co_await run_step(send);
      } else {
        co_await sleep_for(POLL_INTERVAL);
      }
    }
  }
};

// The reader keeps its session alive: the script runner may end first (a failed send).
asio::awaitable<void> read_frames(std::shared_ptr<Session> session) {
  co_await session->read_loop();
}

// Takes one connection through TLS, the HTTP request, the scripted answer and then the script's
// steps. `script` is taken by value because the coroutine outlives the accept_loop() turn that
// started it.
asio::awaitable<void> serve(RealtimePeer::State* state, tcp::socket socket, std::size_t index,
                            Script script) {
  auto ws = std::make_shared<Ws>(std::move(socket), *state->tls);
  co_await ws->next_layer().async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  // Read by hand rather than by the WebSocket stream, so the request can be recorded and the
  // script can delay, refuse or ignore it before any upgrade. async_accept() later gets this same
  // request.
  co_await http::async_read(ws->next_layer(), buffer, request, asio::use_awaitable);
  HandshakeRecord record{std::string(request.target()), {}};
  for (const auto& field : request) {
    record.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  state->update(index, [&](ConnectionRecord& c) { c.handshake = std::move(record); });

  if (script.handshake_delay > 0ms) co_await sleep_for(script.handshake_delay);
  if (script.hang) {
    // Keeps the socket open, unanswered, until the client gives up.
    char byte;
    (void)co_await ws->next_layer().async_read_some(asio::buffer(&byte, 1),
                                                    asio::as_tuple(asio::use_awaitable));
    co_return;
  }
  for (const auto& block : script.informational)
    co_await asio::async_write(ws->next_layer(), asio::buffer(block), asio::use_awaitable);
  // A refusal: a plain HTTP answer in place of the upgrade, after which the connection is cut and
  // no step runs.
  if (script.http_status) {
    http::response<http::string_body> response{static_cast<http::status>(*script.http_status),
                                               request.version()};
    for (const auto& [name, value] : script.answer_headers) response.insert(name, value);
    response.set(http::field::content_type, "application/json");
    response.body() = R"({"error":{"message":"refused by the test peer"}})";
    response.prepare_payload();
    co_await http::async_write(ws->next_layer(), response, asio::use_awaitable);
    boost::system::error_code ignored;
    beast::get_lowest_layer(*ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
    co_return;
  }

  ws->read_message_max(PEER_READ_MESSAGE_MAX);
  // Each message goes out as a single frame, whatever its size.
  ws->auto_fragment(false);
  // Must be set before async_accept(), which builds the upgrade response that this adds the
  // script's headers to.
  ws->set_option(websocket::stream_base::decorator(
      [fields = script.answer_headers](websocket::response_type& response) {
        for (const auto& [name, value] : fields) response.insert(name, value);
      }));
  auto session = std::make_shared<Session>(Session{state, index, ws});
  // The session owns the stream and with it this callback, so the callback holds no share of it.
  ws->control_callback(
      [session = session.get()](websocket::frame_type kind, beast::string_view payload) {
        // The callback gets control frames only, so whatever is neither ping nor pong is a close.
        const auto recorded = kind == websocket::frame_type::ping   ? ReceivedFrame::Kind::ping
                              : kind == websocket::frame_type::pong ? ReceivedFrame::Kind::pong
                                                                    : ReceivedFrame::Kind::close;
        session->record({recorded, std::string(payload)});
      });
  co_await ws->async_accept(request, asio::use_awaitable);

  // Runs beside the steps, so frames are recorded while a step waits or writes; expect() depends
  // on that.
  asio::co_spawn(state->io, read_frames(session), asio::detached);
  for (const auto& step : script.steps) {
    // Once the connection has ended, Wait steps still run, and the first step of another kind
    // stops the script.
    if (session->ended() && !std::holds_alternative<step::Wait>(step)) break;
    co_await session->run_step(step);
  }
  // Also keeps this coroutine alive after the last step: returning would run the completion
  // handler, which marks the connection ended while it may still be open.
  co_await session->serve_injected();
}

// Numbers connections in the order of acceptance and gives each the next script, or the plain
// setup_script() when none is queued.
asio::awaitable<void> accept_loop(RealtimePeer::State* state) {
  for (;;) {
    tcp::socket socket = co_await state->acceptor.async_accept(asio::use_awaitable);
    std::size_t index = 0;
    Script script;
    {
      std::lock_guard lock(state->mutex);
      index = state->connections.size();
      state->connections.emplace_back();
      if (!state->scripts.empty()) {
        script = std::move(state->scripts.front());
        state->scripts.pop_front();
      } else {
        script = setup_script();
      }
    }
    // Wakes wait_connections(), which counts a connection from here on, before its TLS handshake.
    state->changed.notify_all();
    asio::co_spawn(state->io, serve(state, std::move(socket), index, std::move(script)),
                   [state, index](std::exception_ptr) {
                     // Runs whether serve() returned or threw, and drops the exception: a client
                     // that breaks off is an ordinary event in a test. Marking an already ended
                     // connection again changes nothing.
                     state->update(index, [](ConnectionRecord& c) { c.ended = true; });
                   });
  }
}

}  // namespace

// Listens before it returns, so a client may connect at once. A bad address or a port in use
// throws here, before the thread exists.
RealtimePeer::RealtimePeer(const ServerIdentity& identity, const ListenAddress& listen)
    : state_(std::make_unique<State>(identity)) {
  const tcp::endpoint endpoint(asio::ip::make_address(listen.address), listen.port);
  state_->acceptor.open(endpoint.protocol());
  state_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  // A small receive window, so a peer that stops reading backs the client's sends up soon.
  state_->acceptor.set_option(asio::socket_base::receive_buffer_size(64 * 1024));
  state_->acceptor.bind(endpoint);
  state_->acceptor.listen();
  // Spawned before the thread starts, since run() returns at once when it has no work; the pending
  // accept then keeps it running.
  asio::co_spawn(state_->io, accept_loop(state_.get()), asio::detached);
  state_->thread = std::thread([state = state_.get()] { state->io.run(); });
}

// stop() makes run() return without waiting for open connections. The join must come before State
// is destroyed, as the coroutines use it through a plain pointer.
RealtimePeer::~RealtimePeer() {
  state_->io.stop();
  state_->thread.join();
}

// Asks the socket, so it gives the real port even when the peer was told to listen on port 0.
std::uint16_t RealtimePeer::port() const { return state_->acceptor.local_endpoint().port(); }

// Call it before the client connects; a connection accepted earlier has already taken its script.
void RealtimePeer::push_script(Script script) {
  std::lock_guard lock(state_->mutex);
  state_->scripts.push_back(std::move(script));
}

std::size_t RealtimePeer::connection_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->connections.size();
}

// Empty both for a connection not yet accepted and for one whose request has not been read.
std::optional<HandshakeRecord> RealtimePeer::handshake(std::size_t connection) const {
  std::lock_guard lock(state_->mutex);
  if (connection >= state_->connections.size()) return std::nullopt;
  return state_->connections[connection].handshake;
}

std::vector<ReceivedFrame> RealtimePeer::frames(std::size_t connection) const {
  std::lock_guard lock(state_->mutex);
  if (connection >= state_->connections.size()) return {};
  return state_->connections[connection].frames;
}

// Parses a copy of the frames, outside the lock. A text frame without a usable type keeps its
// place as "<no type>".
std::vector<std::string> RealtimePeer::received_types(std::size_t connection) const {
  std::vector<std::string> types;
  for (const auto& frame : frames(connection)) {
    if (frame.kind != ReceivedFrame::Kind::text) continue;
    types.push_back(type_of(frame.payload).value_or("<no type>"));
  }
  return types;
}

bool RealtimePeer::ended(std::size_t connection) const {
  std::lock_guard lock(state_->mutex);
  return connection < state_->connections.size() && state_->connections[connection].ended;
}

// `done` runs with the mutex held, so it must not call back into the peer. The connection need not
// exist yet. Its end does not cut the wait short: without a match the call lasts the whole `limit`
// and returns false.
bool RealtimePeer::wait_for(std::size_t connection,
                            const std::function<bool(const std::vector<ReceivedFrame>&)>& done,
                            std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] {
    return connection < state_->connections.size() && done(state_->connections[connection].frames);
  });
}

// Looks at all frames so far, including those from before the call, so a second wait for the same
// type succeeds at once.
bool RealtimePeer::wait_for_type(std::size_t connection, std::string_view type,
                                 std::chrono::milliseconds limit) const {
  return wait_for(
      connection,
      [&](const std::vector<ReceivedFrame>& frames) {
        return std::any_of(frames.begin(), frames.end(), [&](const ReceivedFrame& frame) {
          return frame.kind == ReceivedFrame::Kind::text && type_of(frame.payload) == type;
        });
      },
      limit);
}

bool RealtimePeer::wait_ended(std::size_t connection, std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] {
    return connection < state_->connections.size() && state_->connections[connection].ended;
  });
}

bool RealtimePeer::wait_connections(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] { return state_->connections.size() >= count; });
}

// Only queues the text; the connection's coroutine sends it once its script is done. The
// connection must already be accepted, which wait_connections() can ensure.
void RealtimePeer::send(std::size_t connection, std::string text) {
  state_->update(connection, [&](ConnectionRecord& c) { c.injected.push_back(std::move(text)); });
}

}  // namespace parlune::peers
