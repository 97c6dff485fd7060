// Name lookups with c-ares on one thread of their own: every query of the process is a request in
// flight on that resolver, with no thread of its own, so that any number of queries the name
// servers never answer hold nothing that a later lookup needs. The resolver reads /etc/hosts,
// /etc/resolv.conf and the host lookup order of /etc/nsswitch.conf as the C library does, sorts
// the addresses as RFC 6724 asks, and is made anew for later lookups when resolv.conf changes
// (a new network); the one it replaces ends once its last lookup has. c-ares reads resolv.conf's
// options by names the C library does not know ("retrans:", "retry:") and not by those it does
// ("timeout:", "attempts:", "use-vc", "edns0"), and tries twice as often by default: the options
// are read here as the C library reads them and given to c-ares, which then ignores its own.
// No attempts, which c-ares would take as one, leave the name servers out of the lookup order.
#include "parlune/net/name_lookup.hpp"

#include <ares.h>
#include <poll.h>
#include <sys/stat.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <list>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <tuple>
#include <utility>

#include "parlune/common/async/reply.hpp"
#include "parlune/common/async/select.hpp"
#include "resolver_options.hpp"

namespace parlune::net {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Found = std::expected<Addresses, std::string>;
using Answer = async::ReplySender<Found>;

constexpr const char* RESOLVER_CONFIGURATION = "/etc/resolv.conf";

// What tells one version of a file from another.
using FileStamp = std::tuple<dev_t, ino_t, off_t, std::int64_t, long>;

FileStamp stamp_of(const char* path) {
  struct stat status {};
  if (stat(path, &status) != 0) return {};
  return {status.st_dev, status.st_ino, status.st_size, status.st_mtim.tv_sec,
          status.st_mtim.tv_nsec};
}

std::string text_of(const char* path) {
  std::ostringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

Addresses addresses_of(const ares_addrinfo* found) {
  Addresses addresses;
  for (const auto* node = found ? found->nodes : nullptr; node; node = node->ai_next) {
    tcp::endpoint endpoint;
    if ((node->ai_family != AF_INET && node->ai_family != AF_INET6) ||
        node->ai_addrlen > endpoint.capacity())
      continue;
    std::memcpy(endpoint.data(), node->ai_addr, node->ai_addrlen);
    endpoint.resize(node->ai_addrlen);
    addresses.push_back(endpoint);
  }
  return addresses;
}

// One c-ares channel and the sockets it asks to have watched. Lives on the lookup thread only;
// the waits it starts hold it weakly, as they may end after it.
class Channel : public std::enable_shared_from_this<Channel> {
 public:
  Channel(asio::io_context& io, const detail::ResolverOptions& settings) : io_(io), timer_(io) {
    ares_options options{};
    options.sock_state_cb = &Channel::on_socket_state;
    options.sock_state_cb_data = this;
    options.timeout = settings.timeout_seconds * 1000;
    options.tries = settings.attempts;
    options.ndots = settings.ndots;
    options.flags = (settings.use_vc ? ARES_FLAG_USEVC : 0) | (settings.edns0 ? ARES_FLAG_EDNS : 0);
    const int chosen = ARES_OPT_SOCK_STATE_CB | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES |
                       ARES_OPT_NDOTS | ARES_OPT_FLAGS |
                       (settings.rotate ? ARES_OPT_ROTATE : ARES_OPT_NOROTATE);
    status_ = ares_init_options(&channel_, &options, chosen);
    if (status_ != ARES_SUCCESS || settings.attempts > 0) return;
    // The lookup order c-ares took from nsswitch.conf, without the name servers ('b').
    std::string without_name_servers = lookup_order();
    std::erase(without_name_servers, 'b');
    ares_destroy(channel_);
    options.lookups = without_name_servers.data();
    status_ = ares_init_options(&channel_, &options, chosen | ARES_OPT_LOOKUPS);
  }
  ~Channel() {
    if (status_ == ARES_SUCCESS) ares_destroy(channel_);
  }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  void look_up(const std::string& host, const std::string& port, std::unique_ptr<Answer> answer) {
    if (status_ != ARES_SUCCESS) {
      (void)std::move(*answer).send(std::unexpected(std::string(ares_strerror(status_))));
      return;
    }
    ares_addrinfo_hints hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = ARES_AI_NUMERICSERV;
    ++pending_;
    ares_getaddrinfo(channel_, host.c_str(), port.c_str(), &hints, &Channel::on_found,
                     new Lookup{this, std::move(answer)});
    arm_timer();
  }

  [[nodiscard]] bool idle() const { return pending_ == 0; }

 private:
  std::string lookup_order() {
    ares_options saved{};
    int mask = 0;
    if (ares_save_options(channel_, &saved, &mask) != ARES_SUCCESS) return {};
    std::string order = saved.lookups != nullptr ? saved.lookups : "";
    ares_destroy_options(&saved);
    return order;
  }

  struct Lookup {
    Channel* channel;
    std::unique_ptr<Answer> answer;
  };
  struct Watched {
    Watched(asio::io_context& io, int fd, std::uint64_t generation)
        : descriptor(io, fd), generation(generation) {}
    ~Watched() {
      boost::system::error_code ignored;
      descriptor.cancel(ignored);
      (void)descriptor.release();  // the socket is c-ares's to close
    }
    asio::posix::stream_descriptor descriptor;
    std::uint64_t generation;
    bool read = false;
    bool write = false;
    bool reading = false;
    bool writing = false;
  };

  static void on_found(void* argument, int status, int /*timeouts*/, ares_addrinfo* found) {
    std::unique_ptr<Lookup> lookup(static_cast<Lookup*>(argument));
    --lookup->channel->pending_;
    Found result = status == ARES_SUCCESS ? Found(addresses_of(found))
                                          : std::unexpected(std::string(ares_strerror(status)));
    if (found) ares_freeaddrinfo(found);
    if (result && result->empty()) result = std::unexpected(std::string("The name has no address"));
    (void)std::move(*lookup->answer).send(std::move(result));
  }

  static void on_socket_state(void* data, ares_socket_t fd, int read, int write) {
    auto& self = *static_cast<Channel*>(data);
    if (!read && !write) {
      self.watched_.erase(fd);
      return;
    }
    auto [at, added] = self.watched_.try_emplace(fd, nullptr);
    if (added) at->second = std::make_unique<Watched>(self.io_, fd, ++self.generations_);
    at->second->read = read;
    at->second->write = write;
    self.watch(fd);
  }

  void watch(int fd) {
    auto at = watched_.find(fd);
    if (at == watched_.end()) return;
    Watched& w = *at->second;
    auto wait = [&](asio::posix::descriptor_base::wait_type type, bool read) {
      w.descriptor.async_wait(type, [self = weak_from_this(), fd, generation = w.generation,
                                     read](boost::system::error_code error) {
        if (auto channel = self.lock()) channel->ready(fd, generation, error, read);
      });
    };
    if (w.read && !w.reading) {
      w.reading = true;
      wait(asio::posix::descriptor_base::wait_read, true);
    }
    if (w.write && !w.writing) {
      w.writing = true;
      wait(asio::posix::descriptor_base::wait_write, false);
    }
    // The reactor reports a socket's readiness once, as it changes: what arrived before the
    // waits above were queued is looked at now.
    pollfd now{fd, static_cast<short>((w.read ? POLLIN : 0) | (w.write ? POLLOUT : 0)), 0};
    if (poll(&now, 1, 0) <= 0) return;
    asio::post(io_, [self = weak_from_this(), fd, generation = w.generation, events = now.revents] {
      auto channel = self.lock();
      if (!channel) return;
      auto at = channel->watched_.find(fd);
      if (at == channel->watched_.end() || at->second->generation != generation) return;
      const bool readable = (events & (POLLIN | POLLERR | POLLHUP)) != 0;
      channel->process(fd, readable ? fd : ARES_SOCKET_BAD,
                       (events & POLLOUT) ? fd : ARES_SOCKET_BAD);
    });
  }

  void ready(int fd, std::uint64_t generation, boost::system::error_code error, bool read) {
    auto at = watched_.find(fd);
    if (at == watched_.end() || at->second->generation != generation) return;
    (read ? at->second->reading : at->second->writing) = false;
    if (error) return;
    process(fd, read ? fd : ARES_SOCKET_BAD, read ? ARES_SOCKET_BAD : fd);
  }

  void process(int fd, ares_socket_t readable, ares_socket_t writable) {
    ares_process_fd(channel_, readable, writable);
    watch(fd);
    arm_timer();
  }

  // Wakes when c-ares next has a time-out to act on (a retry, a query given up).
  void arm_timer() {
    timeval limit{};
    if (!ares_timeout(channel_, nullptr, &limit)) {
      timer_.cancel();
      return;
    }
    timer_.expires_after(std::chrono::seconds(limit.tv_sec) +
                         std::chrono::microseconds(limit.tv_usec));
    timer_.async_wait([self = weak_from_this()](boost::system::error_code error) {
      auto channel = self.lock();
      if (!channel || error) return;
      ares_process_fd(channel->channel_, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
      channel->arm_timer();
    });
  }

  asio::io_context& io_;
  ares_channel channel_ = nullptr;
  int status_ = ARES_ENOTINITIALIZED;
  asio::steady_timer timer_;
  std::map<int, std::unique_ptr<Watched>> watched_;
  std::uint64_t generations_ = 0;
  std::size_t pending_ = 0;
};

// The lookup thread and its channels: the current one, and those replaced by a change of
// resolv.conf until their lookups have ended.
class Resolver {
 public:
  Resolver() : work_(io_.get_executor()) {
    ares_library_init(ARES_LIB_INIT_ALL);
    std::thread([this] { io_.run(); }).detach();  // serves to the end of the process
  }

  void look_up(std::string host, std::string port, Answer answer) {
    asio::post(io_, [this, host = std::move(host), port = std::move(port),
                     answer = std::make_unique<Answer>(std::move(answer))]() mutable {
      current().look_up(host, port, std::move(answer));
    });
  }

 private:
  Channel& current() {
    std::erase_if(retired_, [](const auto& channel) { return channel->idle(); });
    const auto stamp = stamp_of(RESOLVER_CONFIGURATION);
    if (!channel_ || stamp != stamp_) {
      if (channel_) retired_.push_back(std::move(channel_));
      channel_ = std::make_shared<Channel>(
          io_,
          detail::resolver_options(text_of(RESOLVER_CONFIGURATION), std::getenv("RES_OPTIONS")));
      stamp_ = stamp;
    }
    return *channel_;
  }

  asio::io_context io_{1};
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::shared_ptr<Channel> channel_;
  FileStamp stamp_{};
  std::list<std::shared_ptr<Channel>> retired_;
};

// Never destroyed: its thread serves lookups to the end of the process.
Resolver& resolver() {
  static Resolver* const shared = new Resolver();
  return *shared;
}

}  // namespace

asio::awaitable<std::expected<Addresses, Failure>> look_up(std::string host, std::uint16_t port,
                                                           Clock::time_point deadline) {
  // An IP literal is its own address (c-ares would send an IPv4 one to the name servers).
  boost::system::error_code not_literal;
  const auto literal = asio::ip::make_address(host, not_literal);
  if (!not_literal) co_return Addresses{tcp::endpoint(literal, port)};

  auto [answer, reply] = async::make_reply<Found>();
  resolver().look_up(std::move(host), std::to_string(port), std::move(answer));

  async::Deadline limit(deadline);
  auto first = co_await async::select(reply, limit);
  if (first.index() == 1)
    co_return std::unexpected(
        Failure{FailureKind::timed_out, "The name lookup did not end in time"});
  auto found = std::get<0>(std::move(first));
  if (!found)
    co_return std::unexpected(Failure{FailureKind::transport, "The name lookup was abandoned"});
  if (!*found) co_return std::unexpected(Failure{FailureKind::transport, found->error()});
  co_return std::move(**found);
}

}  // namespace parlune::net
