// One-shot reply: a single-use cell with one answering end and one waiting end. The waiting end
// learns at once when the answering end is released without an answer; an answer given after
// the waiting end is gone is discarded. For a signal without a value use std::monostate.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cassert>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "parlune/common/async/detail/parked.hpp"
#include "parlune/common/async/detail/ready_notice.hpp"

namespace parlune::async {

namespace asio = boost::asio;

// The answering end was released without an answer (or the answer was already taken).
struct Dropped {
  friend bool operator==(Dropped, Dropped) = default;
};

// The waiting end was gone when the answer was given; the answer was discarded.
struct ReceiverGone {
  friend bool operator==(ReceiverGone, ReceiverGone) = default;
};

template <typename T>
class ReplySender;
template <typename T>
class ReplyReceiver;

namespace detail {

template <typename T>
struct ReplyState {
  // Guards every field below; held for a few field operations only, never while the waiter is
  // resumed, a watcher fired or a value destroyed.
  std::mutex mutex;
  std::optional<T> value;
  bool sender_alive = true;
  bool receiver_alive = true;
  std::uint64_t next_id = 0;
  std::optional<std::pair<std::uint64_t, Parked<std::expected<T, Dropped>>>> waiting;
  Watchers watchers;

  bool ready_locked() const { return value.has_value() || !sender_alive; }

  // The sender's one action: an answer, or its release without one.
  std::expected<void, ReceiverGone> finish(std::optional<T> answer) {
    std::unique_lock lock(mutex);
    sender_alive = false;
    if (!receiver_alive) {
      lock.unlock();
      return std::unexpected(ReceiverGone{});
    }
    if (waiting) {
      auto parked = std::move(waiting->second);
      waiting.reset();
      lock.unlock();
      if (answer) {
        std::move(parked).resume(std::move(*answer));
      } else {
        std::move(parked).resume(std::unexpected(Dropped{}));
      }
      return {};
    }
    value = std::move(answer);
    auto to_fire = watchers.take();
    lock.unlock();
    to_fire.fire_all();
    return {};
  }

  std::optional<std::expected<T, Dropped>> take_locked() {
    if (value) return std::exchange(value, std::nullopt).value();
    if (!sender_alive) return std::unexpected(Dropped{});
    return std::nullopt;
  }

  void cancel(std::uint64_t id) {
    std::unique_lock lock(mutex);
    if (!waiting || waiting->first != id) return;
    auto parked = std::move(waiting->second);
    waiting.reset();
    lock.unlock();
    std::move(parked).abandon();
  }
};

}  // namespace detail

// The answering end. Answering consumes it; releasing it unanswered tells the waiting end.
template <typename T>
class ReplySender {
 public:
  ReplySender(ReplySender&& other) noexcept : state_(std::move(other.state_)) {}
  ReplySender& operator=(ReplySender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ReplySender(const ReplySender&) = delete;
  ~ReplySender() {
    if (state_) state_->finish(std::nullopt);
  }

  // Delivers the answer; safe from any thread. Fails, discarding the value, when the waiting end
  // has been released.
  std::expected<void, ReceiverGone> send(T value) && {
    return std::exchange(state_, nullptr)->finish(std::move(value));
  }

 private:
  template <typename U>
  friend std::pair<ReplySender<U>, ReplyReceiver<U>> make_reply();
  explicit ReplySender(std::shared_ptr<detail::ReplyState<T>> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::ReplyState<T>> state_;
};

// The waiting end.
template <typename T>
class ReplyReceiver {
 public:
  ReplyReceiver(ReplyReceiver&& other) noexcept : state_(std::move(other.state_)) {}
  ReplyReceiver& operator=(ReplyReceiver other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ReplyReceiver(const ReplyReceiver&) = delete;
  ~ReplyReceiver() {
    if (!state_) return;
    std::unique_lock lock(state_->mutex);
    state_->receiver_alive = false;
    // An answer nobody will take is destroyed after the lock is let go.
    [[maybe_unused]] auto discarded = std::move(state_->value);
    lock.unlock();
  }

  // Waits for the answer; Dropped when the answering end was released without one. Once the
  // answer has been taken, a further receive yields Dropped.
  asio::awaitable<std::expected<T, Dropped>> receive() {
    auto state = state_;
    std::uint64_t id = 0;
    {
      std::unique_lock lock(state->mutex);
      if (auto taken = state->take_locked()) {
        lock.unlock();
        co_return std::move(*taken);
      }
      id = state->next_id++;
    }
    auto park = [&](detail::Parked<std::expected<T, Dropped>>&& parked) {
      std::unique_lock lock(state->mutex);
      if (auto taken = state->take_locked()) {
        lock.unlock();
        std::move(parked).resume(std::move(*taken));
      } else {
        assert(!state->waiting && "one receive at a time");
        state->waiting.emplace(id, std::move(parked));
      }
    };
    auto cancel = [weak = std::weak_ptr(state), id] {
      if (auto s = weak.lock()) s->cancel(id);
    };
    auto waiting = detail::suspend<std::expected<T, Dropped>>(std::move(park), std::move(cancel));
    co_return co_await std::move(waiting);
  }

  // Used by select(): a released answering end counts as ready and yields Dropped.
  using select_result = std::expected<T, Dropped>;
  std::optional<select_result> select_try_take() {
    std::lock_guard lock(state_->mutex);
    return state_->take_locked();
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
  friend std::pair<ReplySender<U>, ReplyReceiver<U>> make_reply();
  explicit ReplyReceiver(std::shared_ptr<detail::ReplyState<T>> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::ReplyState<T>> state_;
};

template <typename T>
std::pair<ReplySender<T>, ReplyReceiver<T>> make_reply() {
  auto state = std::make_shared<detail::ReplyState<T>>();
  return {ReplySender<T>{state}, ReplyReceiver<T>{state}};
}

}  // namespace parlune::async
