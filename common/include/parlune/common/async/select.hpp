// select(): waits for the first of several sources to yield, starting each time at a randomly
// chosen source so that a busy source cannot starve the others, and takes one item in all.
//
//   auto input = co_await select(control_rx, chunk_rx, level_rx, socket_rx);
//   switch (input.index()) { case 0: handle(std::get<0>(input)); ... }
//
// Sources: Receiver<T> (yields std::expected<T, Closed>), ReplyReceiver<T> (yields
// std::expected<T, Dropped>) and Deadline (yields Deadline::Expired). A source is any type with
//   using select_result = ...;
//   std::optional<select_result> select_try_take();   // take one item now, if it has one
//   bool select_watch(notice, executor);              // false if ready now, else fire it later
//   void select_unwatch(notice);
#pragma once

#include <array>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <variant>

#include "parlune/common/async/detail/ready_notice.hpp"

namespace parlune::async {

namespace asio = boost::asio;

template <typename S>
concept SelectSource = requires(S& source, const std::shared_ptr<detail::ReadyNotice>& notice,
                                const asio::any_io_executor& executor) {
  typename S::select_result;
  { source.select_try_take() } -> std::same_as<std::optional<typename S::select_result>>;
  { source.select_watch(notice, executor) } -> std::same_as<bool>;
  source.select_unwatch(notice);
};

// A point in time as a select source: ready from then on, yielding Expired each time.
class Deadline {
 public:
  struct Expired {
    friend bool operator==(Expired, Expired) = default;
  };

  explicit Deadline(std::chrono::steady_clock::time_point at) : at_(at) {}
  static Deadline after(std::chrono::steady_clock::duration delay) {
    return Deadline{std::chrono::steady_clock::now() + delay};
  }
  [[nodiscard]] std::chrono::steady_clock::time_point at() const { return at_; }

  using select_result = Expired;
  std::optional<Expired> select_try_take() const;
  bool select_watch(const std::shared_ptr<detail::ReadyNotice>& notice,
                    const asio::any_io_executor& executor);
  void select_unwatch(const std::shared_ptr<detail::ReadyNotice>& notice);

 private:
  std::chrono::steady_clock::time_point at_;
  // Created on the first wait, on the selecting coroutine's executor; only that coroutine
  // touches it.
  std::optional<asio::steady_timer> timer_;
};

namespace detail {

// A uniformly chosen index in [0, count), from a per-thread generator.
std::size_t random_start(std::size_t count);

// Tries the sources in cyclic order from `start`; the first that yields decides.
template <typename Result, std::size_t... I, typename... S>
std::optional<Result> try_take_from(std::size_t start, std::index_sequence<I...>,
                                    std::tuple<S&...> sources) {
  constexpr std::size_t count = sizeof...(S);
  using TakeFn = std::optional<Result> (*)(std::tuple<S&...>&);
  static constexpr std::array<TakeFn, count> take = {+[](std::tuple<S&...>& all) {
    if (auto item = std::get<I>(all).select_try_take()) {
      return std::optional<Result>{std::in_place, std::in_place_index<I>, std::move(*item)};
    }
    return std::optional<Result>{};
  }...};
  for (std::size_t step = 0; step < count; ++step) {
    if (auto result = take[(start + step) % count](sources)) return result;
  }
  return std::nullopt;
}

// Removes the notice from every source it was given to, also when the wait is cancelled.
template <typename... S>
class WatchScope {
 public:
  WatchScope(std::tuple<S&...> sources, std::shared_ptr<ReadyNotice> notice)
      : sources_(sources), notice_(std::move(notice)) {}
  WatchScope(const WatchScope&) = delete;
  WatchScope& operator=(const WatchScope&) = delete;
  ~WatchScope() {
    std::apply([this](auto&... source) { (source.select_unwatch(notice_), ...); }, sources_);
  }
  // Hands the notice to each source in turn; false as soon as one is ready already.
  bool watch_all(const asio::any_io_executor& executor) {
    return std::apply(
        [&](auto&... source) { return (source.select_watch(notice_, executor) && ...); }, sources_);
  }

 private:
  std::tuple<S&...> sources_;
  std::shared_ptr<ReadyNotice> notice_;
};

}  // namespace detail

// Waits until one source yields and returns its item as the variant alternative of the same
// index. Other sources keep their items. Cancelling the wait leaves every source untouched.
template <SelectSource... S>
requires(sizeof...(S) >
         0) asio::awaitable<std::variant<typename S::select_result...>> select(S&... sources) {
  using Result = std::variant<typename S::select_result...>;
  const std::tuple<S&...> all{sources...};
  const auto executor = co_await asio::this_coro::executor;
  for (;;) {
    const std::size_t start = detail::random_start(sizeof...(S));
    if (auto result = detail::try_take_from<Result>(start, std::index_sequence_for<S...>{}, all)) {
      co_return std::move(*result);
    }
    auto notice = std::make_shared<detail::ReadyNotice>();
    detail::WatchScope<S...> scope{all, notice};
    if (scope.watch_all(executor)) co_await notice->wait();
  }
}

}  // namespace parlune::async
