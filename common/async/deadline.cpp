// Deadline as a select source, and the random start of select().
#include <boost/asio/steady_timer.hpp>
#include <random>

#include "parlune/common/async/select.hpp"

namespace parlune::async {

// Readiness is decided by the clock alone, so it holds whether or not a timer was ever armed.
std::optional<Deadline::Expired> Deadline::select_try_take() const {
  if (std::chrono::steady_clock::now() >= at_) return Expired{};
  return std::nullopt;
}

// False means the time has already passed and no timer was armed for this notice.
bool Deadline::select_watch(const std::shared_ptr<detail::ReadyNotice>& notice,
                            const asio::any_io_executor& executor) {
  if (std::chrono::steady_clock::now() >= at_) return false;
  if (!timer_) timer_.emplace(executor);
  timer_->expires_at(at_);
  // Cancelling or re-arming the timer ends this wait with an error, which must not count as
  // reaching the deadline.
  timer_->async_wait([notice](const boost::system::error_code& error) {
    if (!error) notice->fire();
  });
  return true;
}

void Deadline::select_unwatch(const std::shared_ptr<detail::ReadyNotice>&) {
  if (timer_) timer_->cancel();
}

namespace detail {

// `count` must be at least 1, since 0 would wrap `count - 1` round to the largest size_t.
std::size_t random_start(std::size_t count) {
  thread_local std::minstd_rand generator{std::random_device{}()};
  return std::uniform_int_distribution<std::size_t>{0, count - 1}(generator);
}

}  // namespace detail
}  // namespace parlune::async
