// The race runs on a strand of its own: the coroutine that starts the attempts and every
// attempt's completion take turns there, so the race's state needs no lock. The coroutine sleeps
// on a timer that an attempt's end cancels, so that it wakes at the next attempt's time, the
// deadline, as soon as an attempt has ended, or when the caller stops the race.
#include "connection_race.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/error.hpp>
#include <memory>
#include <optional>

#include "beast_failure.hpp"

namespace parlune::net::detail {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Connected = std::expected<tcp::socket, Failure>;

struct Race {
  Race(const asio::any_io_executor& executor, std::size_t size)
      : strand(asio::make_strand(executor)), wake(strand) {
    attempts.reserve(size);  // never moved while their connects are under way
  }

  asio::strand<asio::any_io_executor> strand;
  asio::steady_timer wake;
  std::vector<tcp::socket> attempts;
  std::size_t running = 0;
  std::optional<std::size_t> winner;
  boost::system::error_code last_failure;
  bool stopped = false;
  std::optional<Connected> outcome;  // set when the race has ended
};

void start_attempt(const std::shared_ptr<Race>& race, const asio::any_io_executor& executor,
                   const tcp::endpoint& address) {
  const std::size_t index = race->attempts.size();
  auto& socket = race->attempts.emplace_back(executor);
  ++race->running;
  socket.async_connect(
      address, asio::bind_executor(race->strand, [race, index](boost::system::error_code error) {
        --race->running;
        if (!error && !race->winner) {
          race->winner = index;
        } else if (error && error != asio::error::operation_aborted) {
          race->last_failure = error;
        }
        race->wake.cancel();
      }));
}

Connected outcome_of(Race& race, Clock::time_point deadline) {
  if (race.stopped)
    return std::unexpected(Failure{FailureKind::transport, "The connection attempts were stopped"});
  if (race.winner) return std::move(race.attempts[*race.winner]);
  if (race.running > 0 || Clock::now() >= deadline) return failed(boost::beast::error::timeout);
  return failed(race.last_failure);
}

asio::awaitable<void> run_race(std::shared_ptr<Race> race, asio::any_io_executor executor,
                               std::vector<tcp::endpoint> order, Clock::time_point deadline) {
  // A stop wakes the wait below, as an attempt's end does, and is told apart from it here.
  co_await asio::this_coro::throw_if_cancelled(false);
  std::size_t next = 0;
  std::size_t ended_before = 0;
  auto next_start = Clock::now();
  while (!race->winner && Clock::now() < deadline) {
    const std::size_t ended = race->attempts.size() - race->running;
    const bool one_failed = ended > ended_before;
    ended_before = ended;
    if (next < order.size() && (one_failed || Clock::now() >= next_start)) {
      start_attempt(race, executor, order[next++]);
      next_start = Clock::now() + CONNECTION_ATTEMPT_DELAY;
    } else if (next == order.size() && race->running == 0) {
      break;  // every attempt failed
    }
    race->wake.expires_at(next < order.size() ? std::min(deadline, next_start) : deadline);
    co_await race->wake.async_wait(asio::as_tuple(asio::use_awaitable));
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) {
      race->stopped = true;
      break;
    }
  }
  for (std::size_t i = 0; i < race->attempts.size(); ++i) {
    if (race->winner == i && !race->stopped) continue;
    boost::system::error_code ignored;
    race->attempts[i].close(ignored);  // its connect ends as aborted
  }
  race->outcome = outcome_of(*race, deadline);
}

}  // namespace

std::vector<tcp::endpoint> attempt_order(const std::vector<tcp::endpoint>& addresses) {
  std::vector<tcp::endpoint> first_family;
  std::vector<tcp::endpoint> other_family;
  for (const auto& address : addresses)
    (address.protocol() == addresses.front().protocol() ? first_family : other_family)
        .push_back(address);
  std::vector<tcp::endpoint> order;
  order.reserve(addresses.size());
  for (std::size_t i = 0; i < std::max(first_family.size(), other_family.size()); ++i) {
    if (i < first_family.size()) order.push_back(first_family[i]);
    if (i < other_family.size()) order.push_back(other_family[i]);
  }
  return order;
}

asio::awaitable<Connected> race_connect(asio::any_io_executor executor,
                                        std::vector<tcp::endpoint> addresses,
                                        Clock::time_point deadline, asio::cancellation_slot stop) {
  if (addresses.empty())
    co_return std::unexpected(Failure{FailureKind::transport, "The name has no address"});
  auto race = std::make_shared<Race>(executor, addresses.size());
  auto racing = run_race(race, executor, attempt_order(addresses), deadline);
  // Without a stop of its own the race takes the caller's cancellation.
  if (stop.is_connected()) {
    co_await asio::co_spawn(race->strand, std::move(racing),
                            asio::bind_cancellation_slot(stop, asio::use_awaitable));
  } else {
    co_await asio::co_spawn(race->strand, std::move(racing), asio::use_awaitable);
  }
  co_return std::move(*race->outcome);
}

}  // namespace parlune::net::detail
