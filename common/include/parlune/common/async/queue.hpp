// Multi-producer queues with one receiver, bounded or unbounded.
// Sender handles are copyable; when the last one is released the receiver gets every item still
// queued and then sees the queue closed. When the receiver is released, queued items are dropped
// and every later send fails as closed.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "parlune/common/async/detail/parked.hpp"
#include "parlune/common/async/detail/ready_notice.hpp"

namespace parlune::async {

namespace asio = boost::asio;

// The queue has no receiver any more (for a send), or no sender and no item (for a receive).
struct Closed {
  friend bool operator==(Closed, Closed) = default;
};

enum class RejectReason { full, closed };

// A send that did not queue its item hands the item back with the reason.
template <typename T>
struct Rejected {
  T item;
  RejectReason reason;
};

enum class TryReceiveError { empty, closed };

template <typename T>
class Sender;
template <typename T>
class Receiver;

namespace detail {

inline constexpr std::size_t UNBOUNDED = std::numeric_limits<std::size_t>::max();

template <typename T>
struct QueueState {
  // Guards every field below. Held for a few container operations only: never while a waiter
  // is resumed or a watcher fired, never while an item is destroyed, never across a wait.
  // No other lock is taken while it is held.
  std::mutex mutex;
  std::deque<T> items;
  std::size_t capacity;
  std::size_t senders = 1;
  bool receiver_alive = true;
  std::uint64_t next_id = 0;
  // The receiver's parked receive; only ever present while `items` is empty.
  std::optional<std::pair<std::uint64_t, Parked<std::expected<T, Closed>>>> receiving;
  struct WaitingSend {
    std::uint64_t id;
    T item;
    Parked<std::expected<void, Rejected<T>>> parked;
  };
  // Sends waiting for room, oldest first; only ever non-empty while `items` is full.
  std::deque<WaitingSend> sending;
  Watchers watchers;

  explicit QueueState(std::size_t capacity_) : capacity(capacity_) {}

  bool ready_locked() const { return !items.empty() || senders == 0; }

  // Takes the oldest item and lets the oldest waiting send into the freed place.
  // The returned Parked (if any) must be resumed after unlocking.
  std::pair<T, std::optional<Parked<std::expected<void, Rejected<T>>>>> take_locked() {
    T item = std::move(items.front());
    items.pop_front();
    std::optional<Parked<std::expected<void, Rejected<T>>>> admitted;
    if (!sending.empty()) {
      items.push_back(std::move(sending.front().item));
      admitted.emplace(std::move(sending.front().parked));
      sending.pop_front();
    }
    return {std::move(item), std::move(admitted)};
  }

  static void resume_admitted(std::optional<Parked<std::expected<void, Rejected<T>>>> admitted) {
    if (admitted) std::move(*admitted).resume({});
  }

  // Queues the item if there is room.
  std::expected<void, Rejected<T>> offer(T item) {
    std::unique_lock lock(mutex);
    if (!receiver_alive) return std::unexpected(Rejected<T>{std::move(item), RejectReason::closed});
    if (items.size() >= capacity) {
      return std::unexpected(Rejected<T>{std::move(item), RejectReason::full});
    }
    put_and_unlock(lock, std::move(item));
    return {};
  }

  // Queues the item if there is room, else parks the send until a place frees up.
  void offer_or_wait(T item, std::uint64_t id, Parked<std::expected<void, Rejected<T>>> parked) {
    std::unique_lock lock(mutex);
    if (!receiver_alive) {
      lock.unlock();
      std::move(parked).resume(std::unexpected(Rejected<T>{std::move(item), RejectReason::closed}));
    } else if (items.size() >= capacity) {
      sending.push_back({id, std::move(item), std::move(parked)});
    } else {
      put_and_unlock(lock, std::move(item));
      std::move(parked).resume({});
    }
  }

  // With the lock held and a free place: hands the item to a parked receive or queues it and
  // wakes the watchers. Unlocks.
  void put_and_unlock(std::unique_lock<std::mutex>& lock, T item) {
    if (receiving) {
      auto parked = std::move(receiving->second);
      receiving.reset();
      lock.unlock();
      std::move(parked).resume(std::move(item));
      return;
    }
    items.push_back(std::move(item));
    auto to_fire = watchers.take();
    lock.unlock();
    to_fire.fire_all();
  }

  void add_sender() {
    std::lock_guard lock(mutex);
    ++senders;
  }

  void release_sender() {
    std::unique_lock lock(mutex);
    if (--senders != 0) return;
    std::optional<Parked<std::expected<T, Closed>>> closed_receive;
    if (receiving) {
      closed_receive.emplace(std::move(receiving->second));
      receiving.reset();
    }
    auto to_fire = watchers.take();
    lock.unlock();
    if (closed_receive) std::move(*closed_receive).resume(std::unexpected(Closed{}));
    to_fire.fire_all();
  }

  void release_receiver() {
    std::unique_lock lock(mutex);
    receiver_alive = false;
    auto dropped = std::exchange(items, {});
    auto refused = std::exchange(sending, {});
    lock.unlock();
    for (auto& send : refused) {
      std::move(send.parked)
          .resume(std::unexpected(Rejected<T>{std::move(send.item), RejectReason::closed}));
    }
  }

  void cancel_send(std::uint64_t id) {
    std::unique_lock lock(mutex);
    for (auto it = sending.begin(); it != sending.end(); ++it) {
      if (it->id != id) continue;
      auto send = std::move(*it);
      sending.erase(it);
      lock.unlock();
      std::move(send.parked).abandon();
      return;
    }
  }

  void cancel_receive(std::uint64_t id) {
    std::unique_lock lock(mutex);
    if (!receiving || receiving->first != id) return;
    auto parked = std::move(receiving->second);
    receiving.reset();
    lock.unlock();
    std::move(parked).abandon();
  }
};

}  // namespace detail

// A sending end. Copies share the queue; the queue closes for the receiver when the last copy is
// released (after the receiver has taken every queued item).
template <typename T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) state_->add_sender();
  }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() {
    if (state_) state_->release_sender();
  }

  // Queues the item without waiting, from any thread, including a real-time audio thread: it
  // takes the queue's short lock and, when the receiver waits (in receive() or select()), posts
  // one resumption to the receiver's executor (a small allocation and the executor's own short
  // lock). It never waits for room. A full or closed queue hands the item back.
  std::expected<void, Rejected<T>> try_send(T item) const { return state_->offer(std::move(item)); }

  // Queues the item, waiting (without a time limit) for a free place. Fails only when the
  // queue is closed, handing the item back. Waiting sends are admitted in the order they came.
  asio::awaitable<std::expected<void, Rejected<T>>> send(T item) const {
    auto offered = state_->offer(std::move(item));
    if (offered || offered.error().reason == RejectReason::closed) co_return offered;
    auto state = state_;
    std::uint64_t id = 0;
    {
      std::lock_guard lock(state->mutex);
      id = state->next_id++;
    }
    auto park = [&](detail::Parked<std::expected<void, Rejected<T>>>&& parked) {
      state->offer_or_wait(std::move(offered.error().item), id, std::move(parked));
    };
    auto cancel = [weak = std::weak_ptr(state), id] {
      if (auto s = weak.lock()) s->cancel_send(id);
    };
    auto waiting =
        detail::suspend<std::expected<void, Rejected<T>>>(std::move(park), std::move(cancel));
    co_return co_await std::move(waiting);
  }

  // True once the receiver has been released: every send fails from then on.
  [[nodiscard]] bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> make_bounded_queue(std::size_t capacity);
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> make_unbounded_queue();
  explicit Sender(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::QueueState<T>> state_;
};

// The one receiving end, used by one coroutine at a time (receive() or select(), not both at
// once). Releasing it closes the queue for every sender and drops queued items.
template <typename T>
class Receiver {
 public:
  Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)) {}
  Receiver& operator=(Receiver other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  ~Receiver() {
    if (state_) state_->release_receiver();
  }

  // Waits for the next item, or for Closed once every sender is gone and every item taken.
  asio::awaitable<std::expected<T, Closed>> receive() {
    if (auto item = try_receive())
      co_return std::move(*item);
    else if (item.error() == TryReceiveError::closed)
      co_return std::unexpected(Closed{});
    auto state = state_;
    std::uint64_t id = 0;
    {
      std::lock_guard lock(state->mutex);
      id = state->next_id++;
    }
    auto park = [&](detail::Parked<std::expected<T, Closed>>&& parked) {
      std::unique_lock lock(state->mutex);
      if (!state->items.empty()) {
        auto [item, admitted] = state->take_locked();
        lock.unlock();
        detail::QueueState<T>::resume_admitted(std::move(admitted));
        std::move(parked).resume(std::move(item));
      } else if (state->senders == 0) {
        lock.unlock();
        std::move(parked).resume(std::unexpected(Closed{}));
      } else {
        assert(!state->receiving && "one receive at a time");
        state->receiving.emplace(id, std::move(parked));
      }
    };
    auto cancel = [weak = std::weak_ptr(state), id] {
      if (auto s = weak.lock()) s->cancel_receive(id);
    };
    auto waiting = detail::suspend<std::expected<T, Closed>>(std::move(park), std::move(cancel));
    co_return co_await std::move(waiting);
  }

  // Takes the next item without waiting. Safe from any thread; takes the queue's short lock and,
  // when a send waits for room, posts one resumption to that sender's executor.
  std::expected<T, TryReceiveError> try_receive() {
    std::unique_lock lock(state_->mutex);
    if (state_->items.empty()) {
      return std::unexpected(state_->senders == 0 ? TryReceiveError::closed
                                                  : TryReceiveError::empty);
    }
    auto [item, admitted] = state_->take_locked();
    lock.unlock();
    detail::QueueState<T>::resume_admitted(std::move(admitted));
    return std::move(item);
  }

  // Used by select(): a closed queue counts as ready and yields Closed.
  using select_result = std::expected<T, Closed>;
  std::optional<select_result> select_try_take() {
    auto item = try_receive();
    if (item) return std::optional<select_result>(std::in_place, std::move(*item));
    if (item.error() == TryReceiveError::closed) {
      return std::optional<select_result>(std::in_place, std::unexpect, Closed{});
    }
    return std::nullopt;
  }
  bool select_watch(const std::shared_ptr<detail::ReadyNotice>& notice,
                    const asio::any_io_executor&) {
    std::lock_guard lock(state_->mutex);
    if (state_->ready_locked()) return false;
    state_->watchers.add(notice);
    return true;
  }
  void select_unwatch(const std::shared_ptr<detail::ReadyNotice>& notice) {
    std::lock_guard lock(state_->mutex);
    state_->watchers.remove(notice);
  }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> make_bounded_queue(std::size_t capacity);
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> make_unbounded_queue();
  explicit Receiver(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::QueueState<T>> state_;
};

// A queue with room for `capacity` items (at least 1).
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_bounded_queue(std::size_t capacity) {
  assert(capacity > 0);
  auto state = std::make_shared<detail::QueueState<T>>(capacity);
  return {Sender<T>{state}, Receiver<T>{state}};
}

// A queue without a limit: try_send fails only when the queue is closed, send never waits.
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_unbounded_queue() {
  auto state = std::make_shared<detail::QueueState<T>>(detail::UNBOUNDED);
  return {Sender<T>{state}, Receiver<T>{state}};
}

}  // namespace parlune::async
