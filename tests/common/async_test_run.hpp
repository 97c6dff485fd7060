// Runs a coroutine on a test runtime and hands its result back to the test's thread.
#pragma once

#include <boost/asio/co_spawn.hpp>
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

template <typename T>
T run_to_end(Runtime& runtime, boost::asio::awaitable<T> task) {
  auto future = boost::asio::co_spawn(boost::asio::make_strand(runtime.executor()),
                                      lifted(std::move(task)), boost::asio::use_future);
  if (future.wait_for(HANG_LIMIT) != std::future_status::ready) {
    std::fprintf(stderr, "coroutine under test did not finish within %lld s\n",
                 static_cast<long long>(HANG_LIMIT.count()));
    std::abort();
  }
  return *future.get();
}

}  // namespace parlune::async::testing
