// A name server on 127.0.0.1:53 that takes every query and never answers it, but for the names
// it is given addresses for, for a private network whose lookups go there
// (PrivateNetwork::name_server_on_loopback): a lookup of any other name not in its hosts file
// then waits for the resolver's own, very long, time-out. Another loopback address gives a second
// name server, for a resolv.conf that the test writes itself.
//
//   SilentNameServer names({{"dual.test", {"127.0.0.1", "2001:db8::1"}}});  // private network only
//   ... start a request to "account.unanswered.test" ...
//   ASSERT_TRUE(names.wait_for_query("account.unanswered.test"));  // under way, and stays so
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace parlune::peers {

// A name's addresses (IPv4 answer A queries, IPv6 AAAA queries; a type it has none of gets an
// empty answer).
using AnsweredNames = std::map<std::string, std::vector<std::string>, std::less<>>;

class SilentNameServer {
 public:
  // Throws std::runtime_error when port 53 cannot be bound (outside a private network).
  explicit SilentNameServer(AnsweredNames answered = {}, const char* address = "127.0.0.1");
  ~SilentNameServer();
  SilentNameServer(const SilentNameServer&) = delete;
  SilentNameServer& operator=(const SilentNameServer&) = delete;

  // True once a query for `name` has arrived (now or before), false when `limit` passed first.
  bool wait_for_query(std::string_view name,
                      std::chrono::milliseconds limit = std::chrono::seconds(20));
  // How many queries for `name` have arrived so far, of every type.
  std::size_t queries_for(std::string_view name);

 private:
  void serve();

  int socket_ = -1;
  const AnsweredNames answered_;
  std::mutex mutex_;  // guards queries_
  std::condition_variable arrived_;
  std::map<std::string, std::size_t, std::less<>> queries_;  // per name, of those taken so far
  std::atomic<bool> stopping_{false};
  std::thread server_;
};

}  // namespace parlune::peers
