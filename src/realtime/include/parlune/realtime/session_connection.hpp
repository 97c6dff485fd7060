// The set-up's two connection stages: opening the mode's endpoint with the API key as bearer
// token, then the confirmations around the one "session.update". Every long wait is raced
// against the set-up being superseded.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/json/object.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "parlune/realtime/realtime_connection.hpp"
#include "parlune/realtime/realtime_settings.hpp"
#include "parlune/realtime/realtime_types.hpp"

namespace parlune::realtime {

inline constexpr std::string_view TRANSCRIBE_TARGET = "/v1/realtime";
inline constexpr std::string_view TRANSLATE_TARGET =
    "/v1/realtime/translations?model=gpt-realtime-translate";

inline constexpr std::string_view SETUP_SUPERSEDED = "Realtime setup was superseded";

std::string_view endpoint_target(RealtimeMode mode);

// The set-up being superseded, as a select source: ready once the channel's generation differs
// from the session id; while waiting it re-reads the generation every poll interval.
class SupersedeWatch {
 public:
  SupersedeWatch(const std::atomic<std::uint64_t>& generation, std::uint64_t session_id,
                 std::chrono::milliseconds poll)
      : generation_(generation), session_id_(session_id), poll_(poll) {}

  [[nodiscard]] bool superseded() const { return generation_.load() != session_id_; }

  struct Superseded {};
  using select_result = Superseded;
  std::optional<Superseded> select_try_take() const;
  bool select_watch(const std::shared_ptr<async::detail::ReadyNotice>& notice,
                    const boost::asio::any_io_executor& executor);
  void select_unwatch(const std::shared_ptr<async::detail::ReadyNotice>& notice);

 private:
  const std::atomic<std::uint64_t>& generation_;
  std::uint64_t session_id_;
  std::chrono::milliseconds poll_;
  std::optional<boost::asio::steady_timer> timer_;
};

// The message for a failed connect.
std::string map_connect_error(const ConnectFailure& failure);

// The "session.update" of the mode: "Translation target language is required" when translating
// without one. Sent with every object's keys sorted.
std::expected<boost::json::object, std::string> build_session_update(
    RealtimeMode mode, const std::optional<std::string>& target_language);

// Connects to the mode's endpoint within limits.connect, unless superseded first.
boost::asio::awaitable<std::expected<RealtimeConnection, std::string>> open_realtime_connection(
    const RealtimeSettings& settings, RealtimeMode mode, std::string_view key,
    const std::atomic<std::uint64_t>& generation, std::uint64_t session_id);

// Waits for "session.created", sends the update, waits for "session.updated"; each wait at most
// limits.setup_confirm and abandoned when superseded. Pings are answered meanwhile.
boost::asio::awaitable<std::expected<void, std::string>> configure_realtime_session(
    RealtimeConnection& connection, const RealtimeLimits& limits, RealtimeMode mode,
    std::optional<std::string> target_language, const std::atomic<std::uint64_t>& generation,
    std::uint64_t session_id);

}  // namespace parlune::realtime
