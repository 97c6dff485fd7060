// The process's asynchronous runtime: an io_context run by a few worker threads, a blocking pool
// for blocking OS calls, and dedicated pools for callers that must not share it.
//
// Compiler hazard for every coroutine in the project: g++ 12 destroys twice a capturing lambda or
// a brace-initialised aggregate with a non-trivial member when it is a temporary in the same
// full-expression as a co_await, e.g. `co_await run_blocking(pool, [key] { ... })` or
// `co_await tx.send(Message{text})`. Name such values first and move them in:
//   auto call = [key] { ... };
//   auto result = co_await run_blocking(pool, std::move(call));
//
// Cancellation: a wait of these primitives that is cancelled (the loser of with_timeout, or of
// Asio's own operators) ends with a system_error (operation_aborted), as Asio's operations do.
// with_timeout absorbs it; nothing else in the primitives throws.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "parlune/common/async/growing_pool.hpp"

namespace parlune::async {

namespace asio = boost::asio;

struct RuntimeOptions {
  // 0 picks the default: max(2, hardware threads) workers, max(4, hardware threads) for the pool.
  std::size_t worker_threads = 0;
  std::size_t blocking_threads = 0;
};

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Stops the workers, drops the pools' queued calls and waits for their running calls to end.
  ~Runtime();

  [[nodiscard]] asio::io_context::executor_type executor() { return io_.get_executor(); }
  [[nodiscard]] asio::thread_pool& blocking_pool() { return blocking_; }

  // A pool of its own for one kind of blocking call that may hang, created on the first request
  // for `name` and kept until the runtime ends; later requests get the same pool. It starts a
  // thread whenever all of its threads are busy, up to `max_threads` (see GrowingPool).
  GrowingPool& dedicated_pool(const std::string& name, std::size_t max_threads);

  // Runs the task detached, on a strand of its own, so that the task and the operations it
  // races against one another never run at the same time. An exception that ends the task is
  // written to stderr; it never reaches a worker thread.
  void spawn(asio::awaitable<void> task);

  [[nodiscard]] std::size_t worker_count() const { return workers_.size(); }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::thread_pool blocking_;
  std::mutex pools_mutex_;  // guards pools_
  std::map<std::string, std::unique_ptr<GrowingPool>> pools_;
  std::vector<std::thread> workers_;
};

// The process-wide runtime, started on first use and kept to the end of the process.
Runtime& runtime();

// runtime().spawn(task).
void spawn(asio::awaitable<void> task);

// Runs the task detached on `executor`, a strand it shares with the I/O objects it takes over
// from its spawner; an exception that ends it is reported as for spawn().
void spawn_on(const asio::any_io_executor& executor, asio::awaitable<void> task);

}  // namespace parlune::async
