// A local stand-in for the Realtime API: a TLS WebSocket server on loopback (certificate from
// the test CA) that plays a script per connection and records every frame it receives.
//
//   RealtimePeer peer;                       // both modes' set-up by default
//   peer.push_script({.steps = {send(created()), expect("session.update"), send(updated())}});
//   ... connect to 127.0.0.1:peer.port() with test_pki().ca_pem as the trust anchor ...
//   peer.wait_for_frame(0, is_type("input_audio_buffer.append"));
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "peers/test_ca.hpp"

namespace parlune::peers {

// One step of a connection's script, run in order once the WebSocket is open.
namespace step {
struct Send {
  std::string text;
};  // a text frame
struct SendBinary {
  std::string bytes;
};  // a binary frame
struct SendPing {
  std::string payload;
};
struct SendRaw {
  std::string bytes;
};                // bytes straight onto the TLS stream
struct Close {};  // a Close frame (code 1000)
struct Drop {};   // the TCP connection shut, no Close, no TLS close
struct Wait {
  std::chrono::milliseconds delay;
};
struct Expect {
  std::string type;
};                      // until a received text frame has this "type"
struct StopReading {};  // read nothing more (the client's sends back up)
}  // namespace step

using Step = std::variant<step::Send, step::SendBinary, step::SendPing, step::SendRaw, step::Close,
                          step::Drop, step::Wait, step::Expect, step::StopReading>;

struct Script {
  // Instead of upgrading: answer the opening handshake with this HTTP status.
  std::optional<int> http_status{};
  // Whole header blocks written first, each on its own, before the answer to the opening
  // request (informational answers such as "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n").
  std::vector<std::string> informational{};
  // Fields added to that answer, the refusal or the switch of protocols.
  std::vector<std::pair<std::string, std::string>> answer_headers{};
  // Before answering the opening handshake; `hang` never answers it at all.
  std::chrono::milliseconds handshake_delay{0};
  bool hang = false;
  std::vector<Step> steps{};
};

// The peer's set-up for the mode the request's path names: session.created, then after the
// client's session.update, session.updated.
Script setup_script(std::vector<Step> then = {});

// Event texts of the Realtime API.
std::string event(std::string_view type, std::string_view members_json = "");  // {"type":..,...}

// A short text frame masked as only a client may send it, for step::SendRaw.
std::string masked_text_frame(std::string_view text);
// A server's Close frame with a status code and a short reason, for step::SendRaw: followed by
// step::Drop, the client sees the Close and then a stream that ends without a TLS close.
std::string close_frame(std::uint16_t code, std::string_view reason);

struct ReceivedFrame {
  enum class Kind { text, binary, ping, pong, close } kind;
  std::string payload;
  std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();  // when read
};

// The opening request as received.
struct HandshakeRecord {
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;        // in order, names as sent
  std::optional<std::string> header(std::string_view name) const;  // case-insensitive
};

class RealtimePeer {
 public:
  explicit RealtimePeer(const ServerIdentity& identity = test_pki().server,
                        const ListenAddress& listen = {});
  ~RealtimePeer();
  RealtimePeer(const RealtimePeer&) = delete;
  RealtimePeer& operator=(const RealtimePeer&) = delete;

  std::uint16_t port() const;

  // Scripts for the next connections, in order; a connection without one gets setup_script().
  void push_script(Script script);

  std::size_t connection_count() const;
  std::optional<HandshakeRecord> handshake(std::size_t connection) const;
  std::vector<ReceivedFrame> frames(std::size_t connection) const;
  // The text frames' "type" members, in order.
  std::vector<std::string> received_types(std::size_t connection) const;
  // True once the connection's TCP stream has ended (the client closed or dropped it).
  bool ended(std::size_t connection) const;

  // Waits until `done` holds for the connection's frames; false after `limit`.
  bool wait_for(std::size_t connection,
                const std::function<bool(const std::vector<ReceivedFrame>&)>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  bool wait_for_type(std::size_t connection, std::string_view type,
                     std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  bool wait_ended(std::size_t connection,
                  std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  bool wait_connections(std::size_t count,
                        std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

  // Sends a text frame on an open connection, outside its script.
  void send(std::size_t connection, std::string text);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace parlune::peers
