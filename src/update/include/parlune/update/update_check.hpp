// The update check: once in the background UPDATE_CHECK_DELAY after start-up and on every
// check_app_update call. One check or install runs at a time (the state's operation lock); a
// found update is kept in the state and announced with "update:available".
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "parlune/shell/shell.hpp"
#include "parlune/update/update_state.hpp"

namespace parlune::update {

inline constexpr std::chrono::seconds UPDATE_CHECK_DELAY{12};
inline constexpr std::chrono::seconds UPDATE_CHECK_TIMEOUT{20};       // the manifest request
inline constexpr std::chrono::seconds UPDATE_DOWNLOAD_TIMEOUT{1800};  // set on every found update

inline constexpr std::string_view UPDATER_NOT_INITIALIZED = "The updater could not be initialized.";
inline constexpr std::string_view CHECK_FAILED = "Could not check for a signed application update.";

inline constexpr std::string_view UPDATE_AVAILABLE_EVENT = "update:available";
inline constexpr std::string_view UPDATE_ERROR_EVENT = "update:error";

struct UpdateLimits {
  std::chrono::milliseconds check_delay = UPDATE_CHECK_DELAY;
  std::chrono::milliseconds check_timeout = UPDATE_CHECK_TIMEOUT;
  std::chrono::milliseconds download_timeout = UPDATE_DOWNLOAD_TIMEOUT;
};

struct UpdateCheckResult {
  bool available = false;
  std::string current_version;
  std::optional<std::string> version;
  std::optional<std::string> notes;
  friend bool operator==(const UpdateCheckResult&, const UpdateCheckResult&) = default;
};

// {"available","currentVersion","version","notes"}, always all four, in this order.
std::string encode_update_check_result(const UpdateCheckResult& result);

// The routine both share. With `report_errors` a failed check emits "update:error" before the
// error comes back; a failure to build the updater never emits anything.
boost::asio::awaitable<std::expected<UpdateCheckResult, std::string>> check_for_update(
    shell::AppHandle app, std::shared_ptr<UpdateState> state, bool report_errors,
    UpdateLimits limits = {});

// The background check: waits `limits.check_delay`, then checks once without reporting errors.
boost::asio::awaitable<void> run_update_check(shell::AppHandle app, UpdateLimits limits = {});

// Starts run_update_check on the runtime without keeping its handle.
void start_background_update_check(shell::AppHandle app);

// Body of check_app_update.
boost::asio::awaitable<std::expected<UpdateCheckResult, std::string>> check_app_update(
    std::string window, shell::AppHandle app, std::shared_ptr<UpdateState> state,
    UpdateLimits limits = {});

// Emits "update:error" with the message as a JSON string.
void emit_update_error(shell::App& app, std::string_view message);

}  // namespace parlune::update
