// The process's asynchronous runtime: worker threads over one io_context, and blocking pools.
#include "parlune/common/async/runtime.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <cstdio>
#include <exception>

namespace parlune::async {
namespace {

std::size_t hardware_threads() { return std::max(1u, std::thread::hardware_concurrency()); }

void report_task_failure(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "parlune: an asynchronous task failed: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "parlune: an asynchronous task failed with an unknown exception\n");
  }
}

}  // namespace

Runtime::Runtime(RuntimeOptions options)
    : work_(asio::make_work_guard(io_)),
      blocking_(options.blocking_threads != 0 ? options.blocking_threads
                                              : std::max<std::size_t>(4, hardware_threads())) {
  const std::size_t workers = options.worker_threads != 0
                                  ? options.worker_threads
                                  : std::max<std::size_t>(2, hardware_threads());
  workers_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) {
    workers_.emplace_back([this] {
      // Handlers of our own never throw; this keeps a library's stray exception from ending
      // the thread, and with it the process.
      for (;;) {
        try {
          io_.run();
          return;
        } catch (...) {
          report_task_failure(std::current_exception());
        }
      }
    });
  }
}

Runtime::~Runtime() {
  work_.reset();
  io_.stop();
  for (auto& worker : workers_) worker.join();
  std::lock_guard lock(pools_mutex_);
  for (auto& [name, pool] : pools_) {
    pool->stop();
    pool->join();
  }
  blocking_.stop();
  blocking_.join();
}

GrowingPool& Runtime::dedicated_pool(const std::string& name, std::size_t max_threads) {
  std::lock_guard lock(pools_mutex_);
  auto& pool = pools_[name];
  if (!pool) pool = std::make_unique<GrowingPool>(max_threads);
  return *pool;
}

void Runtime::spawn(asio::awaitable<void> task) {
  spawn_on(asio::make_strand(io_), std::move(task));
}

void spawn_on(const asio::any_io_executor& executor, asio::awaitable<void> task) {
  asio::co_spawn(executor, std::move(task), [](std::exception_ptr failure) {
    if (failure) report_task_failure(failure);
  });
}

Runtime& runtime() {
  // Never destroyed: the process has no shutdown of its own, and a pool thread stuck in an OS
  // call must not hold up the end of the process.
  static Runtime* const instance = new Runtime();
  return *instance;
}

void spawn(asio::awaitable<void> task) { runtime().spawn(std::move(task)); }

}  // namespace parlune::async
