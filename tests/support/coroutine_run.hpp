// Runs a coroutine to its end and hands its result back to the test's thread: on a runtime's
// threads (guarded by a hang limit), or on this thread through an I/O context.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>

#include "parlune/common/async/runtime.hpp"

namespace parlune::async::testing {

// A test that hangs is a failure of the primitive under test: stop the whole run loudly rather
// than wait for the test command's own time-out.
inline constexpr std::chrono::seconds HANG_LIMIT{10};

// co_spawn hands results over default-constructed; optional lifts that need from T.
template <typename T>
boost::asio::awaitable<std::optional<T>> lifted(boost::asio::awaitable<T> task) {
  co_return co_await std::move(task);
}

// Starts `task` on a strand of the runtime; its result, once it has ended.
template <typename T>
std::future<std::optional<T>> start_on(Runtime& runtime, boost::asio::awaitable<T> task) {
  return boost::asio::co_spawn(boost::asio::make_strand(runtime.executor()),
                               lifted(std::move(task)), boost::asio::use_future);
}

// Runs `task` on a strand of the runtime and waits for it, at most HANG_LIMIT.
template <typename T>
T run_to_end(Runtime& runtime, boost::asio::awaitable<T> task) {
  auto future = start_on(runtime, std::move(task));
  if (future.wait_for(HANG_LIMIT) != std::future_status::ready) {
    std::fprintf(stderr, "coroutine under test did not finish within %lld s\n",
                 static_cast<long long>(HANG_LIMIT.count()));
    std::abort();
  }
  return *future.get();
}

// Runs `task` and everything it spawns on `io`, on this thread, until no work is left.
template <class T>
T run_to_end(boost::asio::io_context& io, boost::asio::awaitable<T> task) {
  auto result = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  io.restart();
  io.run();
  return result.get();
}

// Runs `task` on a strand of an I/O context of its own (as the runtime runs command tasks), on
// this thread, until it ends.
template <class T>
T run_task(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  auto result =
      boost::asio::co_spawn(boost::asio::make_strand(io), std::move(task), boost::asio::use_future);
  io.run();
  return result.get();
}

}  // namespace parlune::async::testing
