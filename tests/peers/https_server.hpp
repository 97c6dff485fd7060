// A scriptable HTTPS server on loopback for the tests of HTTP clients: a route table of
// scripted answers (status, headers, body, wrong or chunked length, delay, no answer, a close in
// the middle of the body, an answer held until the test releases it, bytes beyond the answer), a
// mode that never completes the TLS handshake, an idle limit for kept connections, and a record
// of every request as it arrived.
//
//   HttpsServer server;                      // the test CA's certificate for 127.0.0.1
//   server.route("POST", "/api/v1/auth/token/login/", HttpsAnswer::json(200, R"({"a":1})"));
//   ... client.send(server.url("/api/v1/auth/token/login/")) ...
//   EXPECT_EQ(server.requests().at(0).body, R"({"username":"u"})");
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "peers/test_ca.hpp"

namespace parlune::peers {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Answers wait on a gate until the test opens it, or lets single waits pass; arrivals are
// counted so the test knows when a request is being held.
class Gate {
 public:
  Gate();
  ~Gate();
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  // Lets every held answer and every later one go.
  void open();
  // Lets one more wait pass, now or when it comes.
  void let_one_pass();
  // How many answers have reached the gate so far.
  std::size_t arrivals() const;
  // True once `count` answers have reached the gate, false when `limit` passed first.
  bool wait_for_arrivals(std::size_t count,
                         std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

  struct State;

 private:
  friend class HttpsServer;
  std::shared_ptr<State> state_;
};

// One scripted answer. The body goes out with its exact Content-Length unless told otherwise.
// With piece sizes the body is written piece by piece (what is left after them as a last piece),
// each after the first only once `between_pieces` lets it pass, so that the client sees every
// piece arrive on its own.
struct HttpsAnswer {
  enum class Framing {
    content_length,  // Content-Length: announced_length, or the body's size
    chunked,         // Transfer-Encoding: chunked, in pieces of chunk_size, then the trailers
    until_close,     // no length: the body ends when the server closes the connection
  };

  unsigned status = 200;
  std::string version = "HTTP/1.1";  // of the status line
  HeaderList headers{};              // sent after the status line, before the framing header
  std::string body{};
  Framing framing = Framing::content_length;
  std::optional<std::uint64_t> announced_length{};  // a Content-Length that need not match the body
  std::size_t chunk_size = 4096;
  HeaderList trailers{};
  std::chrono::milliseconds delay{0};  // before the status line
  // Whole header blocks sent first, each in a write of its own, before any delay, hold or
  // silence (informational answers such as "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n").
  std::vector<std::string> informational{};
  bool never_answer = false;     // keep the connection open and silent
  bool hang_after_body = false;  // send the header and body, then stay open and silent
  // Drop the connection mid-body, with no TLS close.
  std::optional<std::size_t> close_after_body_bytes{};
  // After the whole answer, close the connection without a word (no TLS close), as a server does
  // whose idle limit has passed; the answer itself announces no close.
  bool close_after_answer = false;
  // Bytes no request asked for, in a TLS record of their own after the answer's last one, in the
  // same burst (the socket is corked across both, so they reach the client together).
  std::string after_answer{};
  std::shared_ptr<Gate> hold{};            // wait for the gate before answering
  std::vector<std::size_t> piece_sizes{};  // not with chunked framing
  std::shared_ptr<Gate> between_pieces{};

  // A JSON body with "Content-Type: application/json".
  static HttpsAnswer json(unsigned status, std::string body);
  // A body of `size` bytes of filler with "Content-Type: application/octet-stream".
  static HttpsAnswer filler(unsigned status, std::size_t size);
};

struct RecordedRequest {
  std::string method;
  std::string target;          // as on the request line, query included
  HeaderList headers;          // in the order sent, names as sent
  std::string body;            // the raw bytes after the header
  std::size_t connection = 0;  // the TCP connection it came on, counted from 0 as accepted

  // The first header of that name (compared without regard to case), if any.
  std::optional<std::string> header(std::string_view name) const;
  // The target without its query.
  std::string path() const;
};

using Handler = std::function<HttpsAnswer(const RecordedRequest&)>;

class HttpsServer {
 public:
  // Serves with the test CA's certificate for 127.0.0.1, or with `identity`, on `listen`.
  HttpsServer();
  explicit HttpsServer(const ServerIdentity& identity, const ListenAddress& listen = {});
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  std::uint16_t port() const;
  // "https://{address}:{port}" followed by `path`.
  std::string url(std::string_view path = "") const;

  // Answers `method` and `path` (the target without its query) with `answer`, every time.
  void route(std::string method, std::string path, HttpsAnswer answer);
  // With the answers in turn; the last one repeats.
  void route(std::string method, std::string path, std::vector<HttpsAnswer> answers);
  // With whatever the handler makes of the request (it runs on the server's thread).
  void route(std::string method, std::string path, Handler handler);
  // Requests without a route are answered 404 with an empty body.

  // Accepts connections but never takes part in the TLS handshake (from now on, or no longer).
  void stall_handshakes(bool stall);
  // Closes a connection without a word (no TLS close) once it has waited `limit` for its next
  // request after an answer, as servers end idle connections; from now on.
  void close_idle_after(std::chrono::milliseconds limit);

  // Every complete request so far, in arrival order.
  std::vector<RecordedRequest> requests() const;
  // Requests for that path (the target without its query), in arrival order.
  std::vector<RecordedRequest> requests_to(std::string_view path) const;
  // True once `count` requests have arrived, false when `limit` passed first.
  bool wait_for_requests(std::size_t count,
                         std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  // TCP connections accepted so far (handshakes stalled or not).
  std::size_t connections() const;
  // True once `count` connections have been closed after their answer (close_after_answer),
  // false when `limit` passed first.
  bool wait_for_closes_after_answer(
      std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace parlune::peers
