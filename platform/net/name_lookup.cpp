// Name lookups on a pool of their own, raced against the caller's deadline. The resolver's own
// asynchronous lookups would run one at a time on one thread per io_context, so that a lookup
// the name servers never answer would hold up every later one.
#include "parlune/net/name_lookup.hpp"

#include <boost/asio/io_context.hpp>
#include <utility>

#include "parlune/common/async/reply.hpp"
#include "parlune/common/async/runtime.hpp"
#include "parlune/common/async/select.hpp"

namespace parlune::net {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Found = std::expected<Addresses, boost::system::error_code>;

async::GrowingPool& lookup_pool() {
  return async::runtime().dedicated_pool("name lookups", NAME_LOOKUP_MAX_THREADS);
}

// A synchronous lookup runs on the calling thread; the io_context is only its resolver's home
// and never runs. Never destroyed, as a lookup may still be under way at the end of the process.
asio::io_context& resolver_home() {
  static asio::io_context* const home = new asio::io_context();
  return *home;
}

Found resolve_now(const std::string& host, const std::string& port) {
  tcp::resolver resolver(resolver_home());
  boost::system::error_code error;
  auto found = resolver.resolve(host, port, error);
  if (error) return std::unexpected(error);
  return found;
}

}  // namespace

asio::awaitable<std::expected<Addresses, Failure>> look_up(std::string host, std::uint16_t port,
                                                           Clock::time_point deadline) {
  auto [answer, reply] = async::make_reply<Found>();
  auto lookup = [host = std::move(host), port = std::to_string(port),
                 answer = std::move(answer)]() mutable {
    (void)std::move(answer).send(resolve_now(host, port));
  };
  lookup_pool().post(std::move(lookup));

  async::Deadline limit(deadline);
  auto first = co_await async::select(reply, limit);
  if (first.index() == 1)
    co_return std::unexpected(
        Failure{FailureKind::timed_out, "The name lookup did not end in time"});
  auto found = std::get<0>(std::move(first));
  if (!found)
    co_return std::unexpected(Failure{FailureKind::transport, "The name lookup was abandoned"});
  if (!*found) co_return std::unexpected(Failure{FailureKind::transport, found->error().message()});
  co_return std::move(**found);
}

}  // namespace parlune::net
