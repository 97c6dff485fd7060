// A suspended coroutine parked inside one of the async primitives, and the helper that parks it.
// The primitives keep Parked values under their own mutex and resume them after unlocking.
#pragma once

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <functional>
#include <optional>
#include <utility>

namespace parlune::async::detail {

namespace asio = boost::asio;

// The completion handler of a waiting coroutine, bound to the coroutine's executor. Resuming posts
// the result to that executor, so a primitive never runs the waiter's code on the resuming thread
// (which may be an audio thread) and never under its own lock. While parked, the executor's work
// is counted, so an io_context's run() does not return under a waiting coroutine.
//
// If the posted resumption is destroyed without running (its executor shut down), the result is
// destroyed with it: a result that owns something (a lock guard) gives it back that way.
template <typename R>
class Parked {
 public:
  template <typename Handler>
  explicit Parked(Handler handler) {
    auto executor = asio::prefer(asio::get_associated_executor(handler),
                                 asio::execution::outstanding_work.tracked);
    deliver_ = [handler = std::move(handler),
                executor = std::move(executor)](std::optional<R> result) mutable {
      asio::post(executor, [handler = std::move(handler), result = std::move(result)]() mutable {
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) slot.clear();
        std::move(handler)(std::move(result));
      });
    };
  }

  // Resumes the coroutine with its result.
  void resume(R result) && { std::exchange(deliver_, {})(std::optional<R>{std::move(result)}); }

  // Resumes the coroutine as cancelled: it sees asio::error::operation_aborted.
  void abandon() && { std::exchange(deliver_, {})(std::nullopt); }

 private:
  std::move_only_function<void(std::optional<R>)> deliver_;
};

// Suspends the calling coroutine until the primitive resumes it.
// `park(Parked<R>&&)` runs at once on the calling thread; it either stores the Parked value or
// resumes it straight away (the state may have changed since the caller's own fast-path check).
// `cancel()` runs when the awaiting operation is cancelled (for example the losing side of
// with_timeout); it must take the Parked value back out if it is still stored and
// abandon it, and do nothing otherwise. Cancellation ends the wait with a system_error
// (operation_aborted), as Asio's own operations do.
template <typename R, typename Park, typename Cancel>
asio::awaitable<R> suspend(Park park, Cancel cancel) {
  struct CancelHook {
    explicit CancelHook(Cancel c) : cancel(std::move(c)) {}
    Cancel cancel;
    void operator()(asio::cancellation_type_t type) {
      if (type != asio::cancellation_type::none) cancel();
    }
  };
  auto initiation = [&park, &cancel](auto handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) slot.template emplace<CancelHook>(std::move(cancel));
    park(Parked<R>{std::move(handler)});
  };
  auto initiated = asio::async_initiate<const asio::use_awaitable_t<>&, void(std::optional<R>)>(
      std::move(initiation), asio::use_awaitable);
  std::optional<R> result = co_await std::move(initiated);
  if (!result) throw boost::system::system_error(asio::error::operation_aborted);
  co_return std::move(*result);
}

}  // namespace parlune::async::detail
