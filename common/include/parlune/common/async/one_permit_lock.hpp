// An asynchronous lock with one permit: waiters are served strictly first come, first served,
// and wait without a time limit, yielding their thread while they wait.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "parlune/common/async/detail/parked.hpp"

namespace parlune::async {

namespace asio = boost::asio;

class OnePermitLock {
  struct State;

 public:
  // Holds the permit; releasing (destroying) it hands the permit to the longest waiter.
  class Guard {
   public:
    Guard(Guard&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard();

    // Gives the permit back before the guard goes out of scope.
    void release();

   private:
    friend class OnePermitLock;
    friend struct OnePermitLock::State;
    explicit Guard(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  OnePermitLock();
  OnePermitLock(const OnePermitLock&) = delete;
  OnePermitLock& operator=(const OnePermitLock&) = delete;

  // Waits for the permit. A waiter that is cancelled leaves the queue; a permit granted to a
  // waiter whose coroutine is destroyed before it resumes goes on to the next waiter.
  asio::awaitable<Guard> acquire();

  // Number of coroutines waiting for the permit (for diagnostics and tests).
  [[nodiscard]] std::size_t waiting() const;

 private:
  struct State : std::enable_shared_from_this<State> {
    // Guards everything below. Held only for a few field operations: never while a waiter is
    // resumed, so a Guard may be released from any thread.
    mutable std::mutex mutex;
    bool held = false;
    std::uint64_t next_id = 0;
    std::deque<std::pair<std::uint64_t, detail::Parked<Guard>>> waiters;

    void release();
    void cancel(std::uint64_t id);
  };

  std::shared_ptr<State> state_;
};

}  // namespace parlune::async
