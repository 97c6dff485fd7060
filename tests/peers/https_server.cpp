// The scriptable HTTPS server: one thread runs an io_context with one coroutine per connection;
// requests are read with Beast, answers are written as raw bytes so that they can be wrong.
// Texts handed to a co_await are named first (g++ 12 destroys such temporaries twice).
#include "peers/https_server.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace parlune::peers {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Stream = asio::ssl::stream<tcp::socket>;

namespace {

// A held answer rechecks its gate at this interval, so it may leave about 5 ms after the test
// releases it.
constexpr std::chrono::milliseconds GATE_POLL{5};
// 64 MiB (67,108,864 bytes), set in place of Beast's smaller default. A larger body fails the
// read, so the connection ends with the request neither recorded nor answered.
constexpr std::uint64_t REQUEST_BODY_LIMIT = 64u << 20;

// Names of different length compare unequal because both ranges are given in full. The casts
// matter: std::tolower is undefined for a negative char.
bool same_name(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

std::string status_line(const std::string& version, unsigned status) {
  const auto reason = http::obsolete_reason(static_cast<http::status>(status));
  return version + " " + std::to_string(status) + " " + std::string(reason.data(), reason.size()) +
         "\r\n";
}

// While corked, the socket sends only full segments: what is written until uncorked leaves in one
// burst.
void cork(Stream& stream, bool corked) {
  // Clearing the option also pushes out a partial segment still held back, so each cork needs its
  // uncork once the burst is written.
  const int value = corked ? 1 : 0;
  ::setsockopt(stream.next_layer().native_handle(), IPPROTO_TCP, TCP_CORK, &value, sizeof value);
}

// Leaves out the blank line that ends a header block, so that the caller can still add its framing
// header. An empty list gives an empty text.
std::string header_lines(const HeaderList& headers) {
  std::string text;
  for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
  return text;
}

char hex_digit(unsigned value) { return "0123456789abcdef"[value & 15]; }

// Builds the size line of a chunk from the lowest digit up, without leading zeros: 4096 gives "0",
// "00", "000", then "1000". The do-while makes 0 come out as "0" rather than as nothing.
std::string hex(std::size_t value) {
  std::string text;
  do {
    text.insert(text.begin(), hex_digit(static_cast<unsigned>(value)));
    value >>= 4;
  } while (value != 0);
  return text;
}

}  // namespace

// Shared by the test's threads and the server's thread, with the mutex guarding every field. The
// condition variable serves test threads blocked in wait_for_arrivals; held answers poll instead,
// in HttpsServer::State::wait_at.
struct Gate::State {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool opened = false;
  std::size_t passes = 0;  // single waits let through and not yet taken
  std::size_t arrivals = 0;
};

Gate::Gate() : state_(std::make_shared<State>()) {}
Gate::~Gate() = default;

void Gate::open() {
  std::lock_guard lock(state_->mutex);
  state_->opened = true;
  state_->changed.notify_all();
}

// Passes add up and are kept until used: two calls before anyone waits let the next two answers
// through, and a third is held.
void Gate::let_one_pass() {
  std::lock_guard lock(state_->mutex);
  ++state_->passes;
  state_->changed.notify_all();
}

std::size_t Gate::arrivals() const {
  std::lock_guard lock(state_->mutex);
  return state_->arrivals;
}

bool Gate::wait_for_arrivals(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  // The predicate is checked before the first wait and after each wake-up, so arrivals from before
  // the call count and a wake-up by open() or let_one_pass() does not end the wait early.
  return state_->changed.wait_for(lock, limit, [&] { return state_->arrivals >= count; });
}

HttpsAnswer HttpsAnswer::json(unsigned status, std::string body) {
  HttpsAnswer answer;
  answer.status = status;
  answer.headers = {{"Content-Type", "application/json"}};
  answer.body = std::move(body);
  return answer;
}

HttpsAnswer HttpsAnswer::filler(unsigned status, std::size_t size) {
  HttpsAnswer answer;
  answer.status = status;
  answer.headers = {{"Content-Type", "application/octet-stream"}};
  answer.body.assign(size, 'x');
  return answer;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return std::nullopt;
}

std::string RecordedRequest::path() const { return target.substr(0, target.find('?')); }

// What is scripted for one method and path. A set handler takes precedence; without one, `answers`
// must hold at least one entry, and `next` counts those already given out.
struct Route {
  std::vector<HttpsAnswer> answers;
  std::size_t next = 0;
  Handler handler;
};

// Members are destroyed bottom to top: the connections' coroutines (held by the io_context)
// go before the TLS context they use; the acceptor goes before the io_context.
struct HttpsServer::State {
  std::shared_ptr<asio::ssl::context> tls;
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  std::thread thread;

  mutable std::mutex mutex;  // guards everything below
  mutable std::condition_variable changed;
  std::map<std::pair<std::string, std::string>, Route> routes;
  std::vector<RecordedRequest> recorded;
  std::size_t accepted = 0;
  std::size_t closed_after_answer = 0;
  bool stall = false;
  std::optional<std::chrono::milliseconds> idle_limit;

  // Runs on the server's thread and returns a copy, so the test may replace the route while the
  // answer is still being written.
  HttpsAnswer answer_for(const RecordedRequest& request) {
    Handler handler;
    {
      std::lock_guard lock(mutex);
      auto found = routes.find({request.method, request.path()});
      if (found == routes.end()) {
        HttpsAnswer missing;
        missing.status = 404;
        return missing;
      }
      Route& route = found->second;
      if (!route.handler) {
        // With answers A and B, `next` goes 0, 1, 2 and stays there: the first request gets A, the
        // second B, and later ones B again, as the index is clamped to the last entry.
        const std::size_t index = std::min(route.next, route.answers.size() - 1);
        if (route.next < route.answers.size()) ++route.next;
        return route.answers[index];
      }
      // The handler is copied and then called with the mutex released. It may therefore call the
      // server's own methods, such as requests() or route(), which would deadlock on the
      // non-recursive mutex otherwise.
      handler = route.handler;
    }
    return handler(request);
  }

  // The timer is set to a time that never comes. The coroutine stays suspended, with its caller's
  // socket open, until the io_context is destroyed and takes the coroutine frames with it.
  asio::awaitable<void> wait_forever() {
    asio::steady_timer timer(co_await asio::this_coro::executor,
                             asio::steady_timer::time_point::max());
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }

  asio::awaitable<void> pause(std::chrono::milliseconds delay) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }

  // Counts the arrival before looking for a release, so a gate that is already open still counts
  // it. The gate stays alive during the wait because the answer in serve() shares ownership of it.
  asio::awaitable<void> wait_at(Gate::State& gate) {
    {
      std::lock_guard lock(gate.mutex);
      ++gate.arrivals;
      gate.changed.notify_all();
    }
    for (;;) {
      {
        std::lock_guard lock(gate.mutex);
        if (gate.opened) co_return;
        // Taking the pass under the same lock as the check keeps two waiting answers from using
        // one pass.
        if (gate.passes > 0) {
          --gate.passes;
          co_return;
        }
      }
      // Blocking on the condition variable here would stop the single thread that serves all
      // connections. A timer suspends only this coroutine, and the lock is released before it
      // starts.
      co_await pause(GATE_POLL);
    }
  }

  // Writes the answer; false when the connection must end after it.
  asio::awaitable<bool> write_answer(Stream& stream, const HttpsAnswer& answer) {
    boost::system::error_code ec;
    auto send = [&](std::string_view bytes) -> asio::awaitable<bool> {
      co_await asio::async_write(stream, asio::buffer(bytes.data(), bytes.size()),
                                 asio::redirect_error(asio::use_awaitable, ec));
      co_return !ec;
    };
    // The body, or its first `size` bytes, in the answer's pieces.
    auto send_body = [&](std::size_t size) -> asio::awaitable<bool> {
      // A size beyond the body is cut to the body's length by substr, so closing "after" more
      // bytes than there are sends all of it.
      const std::string_view body = std::string_view(answer.body).substr(0, size);
      std::size_t at = 0;
      for (std::size_t i = 0; at < body.size(); ++i) {
        // The first piece never waits. A body of 10 bytes with piece sizes 3 and 4 goes out as 3,
        // 4 and a last 3, with the gate passed twice.
        if (i > 0 && answer.between_pieces) co_await wait_at(*answer.between_pieces->state_);
        const std::size_t piece =
            i < answer.piece_sizes.size() ? answer.piece_sizes[i] : body.size() - at;
        if (!co_await send(body.substr(at, piece))) co_return false;
        at += piece;
      }
      co_return true;
    };
    std::string head = status_line(answer.version, answer.status) + header_lines(answer.headers);
    switch (answer.framing) {
      case HttpsAnswer::Framing::content_length: {
        // The announced length may differ from the body on purpose; only the header changes, never
        // the number of bytes sent.
        const auto length = answer.announced_length.value_or(answer.body.size());
        head += "Content-Length: " + std::to_string(length) + "\r\n\r\n";
        if (!co_await send(head)) co_return false;
        if (answer.close_after_body_bytes) {
          co_await send_body(*answer.close_after_body_bytes);
          // Closing the TCP socket beneath the TLS stream sends no close_notify, so the client
          // sees a truncated stream. The shutdown that serve() still attempts then fails on the
          // closed socket, and its error is ignored.
          stream.next_layer().close(ec);
          co_return false;
        }
        if (!co_await send_body(answer.body.size())) co_return false;
        if (answer.hang_after_body) co_await wait_forever();
        // After a wrong length the client can't tell where the next answer begins, so the
        // connection isn't reused.
        co_return !answer.hang_after_body && length == answer.body.size();
      }
      case HttpsAnswer::Framing::chunked: {
        head += "Transfer-Encoding: chunked\r\n\r\n";
        if (!co_await send(head)) co_return false;
        // At least 1, since a step of 0 would keep the loop below from advancing.
        const std::size_t size = std::max<std::size_t>(1, answer.chunk_size);
        const std::size_t stop = answer.close_after_body_bytes.value_or(answer.body.size());
        for (std::size_t at = 0; at < answer.body.size(); at += size) {
          // Checked only between chunks, so the cut falls on a chunk boundary. With chunks of
          // 4096, a body of 10000 and a stop at 5000, the chunks at 0 and 4096 go out and the
          // connection closes at 8192.
          if (at >= stop) {
            stream.next_layer().close(ec);
            co_return false;
          }
          const auto piece = std::string_view(answer.body).substr(at, size);
          const std::string chunk = hex(piece.size()) + "\r\n" + std::string(piece) + "\r\n";
          if (!co_await send(chunk)) co_return false;
        }
        // The zero-size chunk ends the body; the trailers and a blank line follow it. Without it
        // the client would go on waiting for chunks.
        const std::string last = "0\r\n" + header_lines(answer.trailers) + "\r\n";
        co_return co_await send(last);
      }
      case HttpsAnswer::Framing::until_close:
        head += "\r\n";
        if (co_await send(head)) co_await send_body(answer.body.size());
        // Returning false makes serve() shut down TLS and close, which is what marks the end of
        // this body.
        co_return false;
    }
    co_return false;
  }

  // Reads the next request; after an answer, a connection that waits past the idle limit first
  // is closed.
  asio::awaitable<void> read_request(Stream& stream, boost::beast::flat_buffer& buffer,
                                     http::request_parser<http::string_body>& parser, bool answered,
                                     boost::system::error_code& ec) {
    std::optional<std::chrono::milliseconds> limit;
    {
      std::lock_guard lock(mutex);
      // Read afresh for each request, so a new limit applies from the next wait on and not to one
      // already running.
      limit = idle_limit;
    }
    asio::steady_timer idle(co_await asio::this_coro::executor);
    // Cleared once a request has been read, before the stream may go: a limit that passed in the
    // same turn closes nothing.
    auto waiting = std::make_shared<bool>(true);
    // The first request of a connection has no limit. For later ones the limit covers the whole
    // read, not just the time to its first byte.
    if (answered && limit) {
      idle.expires_after(*limit);
      idle.async_wait([&stream, waiting](boost::system::error_code error) {
        if (!error && *waiting) stream.next_layer().close(error);
      });
    }
    // When the idle timer closes the socket, this read completes with an error in `ec`, and
    // serve() then ends the connection.
    co_await http::async_read(stream, buffer, parser,
                              asio::redirect_error(asio::use_awaitable, ec));
    *waiting = false;
    idle.cancel();
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    bool stalled = false;
    std::size_t connection = 0;
    {
      std::lock_guard lock(mutex);
      connection = accepted++;
      // Taken once, at accept: turning stalling off later doesn't revive connections that are
      // already stalled.
      stalled = stall;
      changed.notify_all();
    }
    if (stalled) {
      co_await wait_forever();
      co_return;
    }
    Stream stream(std::move(socket), *tls);
    boost::system::error_code ec;
    co_await stream.async_handshake(asio::ssl::stream_base::server,
                                    asio::redirect_error(asio::use_awaitable, ec));
    // A failed handshake still counts in connections(), but leaves no recorded request.
    if (ec) co_return;
    // Outlives the single request because a read may take in bytes of the next one; they stay here
    // for the following parser. The parser itself is made anew each time, as it handles one
    // message only.
    boost::beast::flat_buffer buffer;
    for (bool answered = false;; answered = true) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(REQUEST_BODY_LIMIT);
      co_await read_request(stream, buffer, parser, answered, ec);
      if (ec) co_return;
      const auto& message = parser.get();
      RecordedRequest request{std::string(message.method_string()),
                              std::string(message.target()),
                              {},
                              message.body(),
                              connection};
      for (const auto& field : message)
        request.headers.emplace_back(field.name_string(), field.value());
      {
        std::lock_guard lock(mutex);
        // Recorded before the answer is chosen, so wait_for_requests() returns even while the
        // answer is held, and a handler already finds its own request in requests().
        recorded.push_back(request);
        changed.notify_all();
      }
      const HttpsAnswer answer = answer_for(request);
      for (const auto& block : answer.informational) {
        co_await asio::async_write(stream, asio::buffer(block),
                                   asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
      }
      if (answer.delay.count() > 0) co_await pause(answer.delay);
      if (answer.hold) co_await wait_at(*answer.hold->state_);
      if (answer.never_answer) {
        co_await wait_forever();
        co_return;
      }
      if (!answer.after_answer.empty()) cork(stream, true);
      // The answer's framing and the client's wishes must both allow reuse: a request with
      // "Connection: close" ends the connection even after a correct answer.
      bool keep = co_await write_answer(stream, answer) && message.keep_alive();
      if (!answer.after_answer.empty()) {
        co_await asio::async_write(stream, asio::buffer(answer.after_answer),
                                   asio::redirect_error(asio::use_awaitable, ec));
        // Uncorked even if a write failed. The extra bytes are attempted whatever write_answer
        // returned.
        cork(stream, false);
        keep = keep && !ec;
      }
      if (keep && answer.close_after_answer) {
        // Closed before the count goes up, so once wait_for_closes_after_answer() returns true the
        // socket is really closed on this side.
        stream.next_layer().close(ec);
        std::lock_guard lock(mutex);
        ++closed_after_answer;
        changed.notify_all();
        co_return;
      }
      if (!keep) break;
    }
    // Sends close_notify and waits for the client's before the TCP socket is closed; this is the
    // orderly end, unlike the bare closes above.
    co_await stream.async_shutdown(asio::redirect_error(asio::use_awaitable, ec));
    stream.next_layer().close(ec);
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket socket =
          co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      // Each connection gets its own coroutine, so a stalled or held one doesn't keep others from
      // being accepted.
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }
};

HttpsServer::HttpsServer() : HttpsServer(test_pki().server) {}

HttpsServer::HttpsServer(const ServerIdentity& identity, const ListenAddress& listen)
    : state_(std::make_shared<State>()) {
  state_->tls = make_server_context(identity);
  const tcp::endpoint loopback(asio::ip::make_address(listen.address), listen.port);
  state_->acceptor.open(loopback.protocol());
  // Kept from the programs a test starts: a web process of the executable outlives it for a
  // while, and with the listening socket it would keep the address from the next server.
  fcntl(state_->acceptor.native_handle(), F_SETFD, FD_CLOEXEC);
  // Must be set before bind to take effect; it lets a fixed port be bound again while old
  // connections linger in TIME_WAIT.
  state_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  state_->acceptor.bind(loopback);
  state_->acceptor.listen();
  // Queued before the thread starts: run() returns at once when the io_context has no work. The
  // socket is already listening, so clients may connect as soon as the constructor returns.
  asio::co_spawn(state_->io, state_->accept_loop(), asio::detached);
  state_->thread = std::thread([state = state_.get()] { state->io.run(); });
}

HttpsServer::~HttpsServer() {
  // Coroutines are left suspended where they are, not finished. The join must follow before the
  // state is destroyed, since the thread uses it through a plain pointer.
  state_->io.stop();
  state_->thread.join();
}

// Asked of the socket, so a listen port of 0 yields the port the system picked.
std::uint16_t HttpsServer::port() const { return state_->acceptor.local_endpoint().port(); }

std::string HttpsServer::url(std::string_view path) const {
  const auto address = state_->acceptor.local_endpoint().address().to_string();
  return "https://" + address + ":" + std::to_string(port()) + std::string(path);
}

void HttpsServer::route(std::string method, std::string path, HttpsAnswer answer) {
  route(std::move(method), std::move(path), std::vector<HttpsAnswer>{std::move(answer)});
}

void HttpsServer::route(std::string method, std::string path, std::vector<HttpsAnswer> answers) {
  std::lock_guard lock(state_->mutex);
  // Replaces any earlier route for the same method and path, and starts its answers from the first
  // again. The method is matched exactly, case included.
  state_->routes[{std::move(method), std::move(path)}] = Route{std::move(answers), 0, nullptr};
}

void HttpsServer::route(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(state_->mutex);
  state_->routes[{std::move(method), std::move(path)}] = Route{{}, 0, std::move(handler)};
}

void HttpsServer::stall_handshakes(bool stall) {
  std::lock_guard lock(state_->mutex);
  state_->stall = stall;
}

void HttpsServer::close_idle_after(std::chrono::milliseconds limit) {
  std::lock_guard lock(state_->mutex);
  state_->idle_limit = limit;
}

std::vector<RecordedRequest> HttpsServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->recorded;
}

std::vector<RecordedRequest> HttpsServer::requests_to(std::string_view path) const {
  std::lock_guard lock(state_->mutex);
  std::vector<RecordedRequest> found;
  for (const auto& request : state_->recorded) {
    if (request.path() == path) found.push_back(request);
  }
  return found;
}

bool HttpsServer::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  // `changed` also signals accepted connections and closes; the predicate sorts those wake-ups
  // out, and the result says whether the count was reached within the limit.
  return state_->changed.wait_for(lock, limit, [&] { return state_->recorded.size() >= count; });
}

std::size_t HttpsServer::connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->accepted;
}

bool HttpsServer::wait_for_closes_after_answer(std::size_t count,
                                               std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit,
                                  [&] { return state_->closed_after_answer >= count; });
}

}  // namespace parlune::peers
