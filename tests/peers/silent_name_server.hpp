// A name server on 127.0.0.1:53 that takes every query and never answers, for a private network
// whose lookups go there (PrivateNetwork::name_server_on_loopback): a lookup of any name not in
// its hosts file then waits for the resolver's own, very long, time-out.
//
//   SilentNameServer names;                  // inside the private network only
//   ... start a request to "account.unanswered.test" ...
//   ASSERT_TRUE(names.wait_for_query("account.unanswered.test"));  // under way, and stays so
#pragma once

#include <chrono>
#include <set>
#include <string>
#include <string_view>

namespace parlune::peers {

class SilentNameServer {
 public:
  // Throws std::runtime_error when port 53 cannot be bound (outside a private network).
  SilentNameServer();
  ~SilentNameServer();
  SilentNameServer(const SilentNameServer&) = delete;
  SilentNameServer& operator=(const SilentNameServer&) = delete;

  // True once a query for `name` has arrived (now or before), false when `limit` passed first.
  // Call from one thread at a time.
  bool wait_for_query(std::string_view name,
                      std::chrono::milliseconds limit = std::chrono::seconds(20));

 private:
  int socket_ = -1;
  std::set<std::string, std::less<>> names_;  // of the queries taken so far
};

}  // namespace parlune::peers
