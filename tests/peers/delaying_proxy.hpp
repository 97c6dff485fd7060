// A TCP relay on loopback that holds what passes it for a while in each direction, as a network
// path with a round trip does: bytes, the end of a direction and a reset each reach the other
// side `delay` after they left, in order. Loopback alone delivers a server's close before any
// later request can leave; behind the relay the two cross on the way.
//
//   HttpsServer server;
//   DelayingProxy path(server.port(), 20ms);  // a 40 ms round trip
//   ... connect to 127.0.0.1:path.port() instead of the server ...
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

namespace parlune::peers {

class DelayingProxy {
 public:
  // Relays every connection to 127.0.0.1:`target_port`.
  DelayingProxy(std::uint16_t target_port, std::chrono::milliseconds delay);
  ~DelayingProxy();
  DelayingProxy(const DelayingProxy&) = delete;
  DelayingProxy& operator=(const DelayingProxy&) = delete;

  // On 127.0.0.1.
  std::uint16_t port() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace parlune::peers
