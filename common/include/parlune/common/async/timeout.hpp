// with_timeout(): races an operation against a time limit. The loser is cancelled; a result that
// is ready when the limit passes still wins, and a result that comes later is discarded.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <expected>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace parlune::async {

namespace asio = boost::asio;

struct TimedOut {
  friend bool operator==(TimedOut, TimedOut) = default;
};

namespace detail {

template <typename T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// Runs the operation and keeps its result in a default-constructible form.
template <typename T>
asio::awaitable<std::optional<Stored<T>>> keep_result(asio::awaitable<T> operation) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(operation);
    co_return std::monostate{};
  } else {
    co_return co_await std::move(operation);
  }
}

}  // namespace detail

// Awaits `operation` for at most `limit`, counted from this call. The operation runs on the
// caller's executor, which should be a strand (as under Runtime::spawn) so that the cancellation
// and the operation never run at the same time. An exception thrown by the operation itself (not
// by its cancellation) is rethrown.
template <typename T, typename Rep, typename Period>
asio::awaitable<std::expected<T, TimedOut>> with_timeout(asio::awaitable<T> operation,
                                                         std::chrono::duration<Rep, Period> limit) {
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor,
                           std::chrono::duration_cast<asio::steady_timer::duration>(limit));
  auto group = asio::experimental::make_parallel_group(
      asio::co_spawn(executor, detail::keep_result(std::move(operation)), asio::deferred),
      timer.async_wait(asio::deferred));
  auto race = group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  auto [order, failure, result, timer_error] = co_await std::move(race);
  (void)timer_error;
  if (result) {
    if constexpr (std::is_void_v<T>) {
      co_return std::expected<T, TimedOut>{};
    } else {
      co_return std::move(*result);
    }
  }
  if (order[0] == 0 && failure) std::rethrow_exception(failure);
  co_return std::unexpected(TimedOut{});
}

}  // namespace parlune::async
