// run_blocking(): runs a blocking call on a thread pool and awaits its result from a coroutine,
// without holding up a runtime worker thread. The awaiting coroutine may be cancelled (for
// example by with_timeout); the call then runs to its end on its pool thread and its result is
// discarded. Pass the callable as a named value, not a lambda written inside the co_await
// expression (see the g++ 12 note in runtime.hpp).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <exception>
#include <expected>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "parlune/common/async/growing_pool.hpp"
#include "parlune/common/async/reply.hpp"

namespace parlune::async {

namespace asio = boost::asio;

// The blocking task did not return normally: it threw, or the pool was stopped before it ran.
struct BlockingError {
  std::string message;
  friend bool operator==(const BlockingError&, const BlockingError&) = default;
};

inline constexpr const char* BLOCKING_TASK_ABANDONED =
    "the blocking task was abandoned by its pool";

template <typename F>
using BlockingResult = std::expected<std::invoke_result_t<F&>, BlockingError>;

namespace detail {

template <typename F>
BlockingResult<F> call_catching(F& call) noexcept {
  using R = std::invoke_result_t<F&>;
  try {
    if constexpr (std::is_void_v<R>) {
      std::invoke(call);
      return {};
    } else {
      return std::invoke(call);
    }
  } catch (const std::exception& error) {
    return std::unexpected(BlockingError{error.what()});
  } catch (...) {
    return std::unexpected(BlockingError{"unknown exception"});
  }
}

// Hands `call` to `post` (which runs it on some other thread, or drops it) and returns its value
// (moved back), or the exception's description.
template <typename F, typename Post>
asio::awaitable<BlockingResult<F>> run_posted(Post post, F call) {
  auto [answer, reply] = make_reply<BlockingResult<F>>();
  post([call = std::move(call), answer = std::move(answer)]() mutable {
    (void)std::move(answer).send(call_catching(call));
  });
  auto result = co_await reply.receive();
  if (!result) co_return std::unexpected(BlockingError{BLOCKING_TASK_ABANDONED});
  co_return std::move(*result);
}

}  // namespace detail

// Runs `call` on `pool` and returns its value (moved back), or the exception's description.
template <typename Executor, typename F>
requires asio::execution::is_executor_v<Executor> && std::is_invocable_v<F&>
    asio::awaitable<BlockingResult<F>> run_blocking(Executor pool_executor, F call) {
  auto post = [pool_executor](auto task) { asio::post(pool_executor, std::move(task)); };
  return detail::run_posted(std::move(post), std::move(call));
}

template <typename F>
requires std::is_invocable_v<F&> asio::awaitable<BlockingResult<F>> run_blocking(
    asio::thread_pool& pool, F call) {
  return run_blocking(pool.get_executor(), std::move(call));
}

template <typename F>
requires std::is_invocable_v<F&> asio::awaitable<BlockingResult<F>> run_blocking(GrowingPool& pool,
                                                                                 F call) {
  auto post = [&pool](auto task) { pool.post(std::move(task)); };
  return detail::run_posted(std::move(post), std::move(call));
}

}  // namespace parlune::async
