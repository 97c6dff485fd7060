// The update check: the lock, the component's check, the kept update and the check's events.
#include "parlune/update/update_check.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>

#include "parlune/common/async/runtime.hpp"
#include "parlune/common/json_writer.hpp"
#include "parlune/guard/main_window_guard.hpp"

namespace parlune::update {
namespace {

namespace asio = boost::asio;

// Runs one update check from the lock to the emitted events and offers it in two ways: a delayed
// background run that drops the result, and a command that checks the calling window first and
// reports a failed check. Both go through check_for_update, which holds the operation lock until
// it returns, so a check and an install never work on the kept update together. A found update is
// stored in the shared state, from where the install takes a copy. Results are encoded as JSON in
// which a missing text is null.
boost::json::value optional_text(const std::optional<std::string>& text) {
  return text ? boost::json::value(boost::json::string(*text)) : boost::json::value(nullptr);
}

// The component's check; an exception inside it counts as a failed check.
asio::awaitable<std::expected<std::optional<AvailableUpdate>, std::string>> run_component_check(
    const shell::updater::Updater& updater, const context::SemanticVersion& current) {
  try {
    co_return co_await updater.check(current);
  } catch (const std::exception& failure) {
    co_return std::unexpected(std::string(failure.what()));
  }
}

}  // namespace

std::string encode_update_check_result(const UpdateCheckResult& result) {
  return json::write(boost::json::object{{"available", result.available},
                                         {"currentVersion", result.current_version},
                                         {"version", optional_text(result.version)},
                                         {"notes", optional_text(result.notes)}});
}

void emit_update_error(shell::App& app, std::string_view message) {
  app.emit(UPDATE_ERROR_EVENT, json::write(boost::json::string(message)));
}

asio::awaitable<std::expected<UpdateCheckResult, std::string>> check_for_update(
    shell::AppHandle app, std::shared_ptr<UpdateState> state, bool report_errors,
    UpdateLimits limits) {
  const auto current = app->package_version();
  const auto current_text = context::format_semantic_version(current);
  // Has to stay a named local: the permit is kept until the coroutine ends, on each of the return
  // paths below.
  auto serialised = co_await state->operation_lock.acquire();

  auto updater = shell::updater::Updater::build(app->updater_settings(), limits.check_timeout);
  if (!updater) co_return std::unexpected(std::string(UPDATER_NOT_INITIALIZED));

  auto found = co_await run_component_check(*updater, current);
  // A failed check puts CHECK_FAILED in place of the component's own text and leaves the slot
  // alone, so an update kept by an earlier check can still be installed.
  if (!found) {
    if (report_errors) emit_update_error(*app, CHECK_FAILED);
    co_return std::unexpected(std::string(CHECK_FAILED));
  }
  // The outer expected was tested above; the inner optional is empty when there is no newer
  // release. Clearing the slot then stops a later install from using an earlier find.
  if (!*found) {
    state->set_found_update(std::nullopt);
    co_return UpdateCheckResult{false, current_text, std::nullopt, std::nullopt};
  }
  auto update = std::move(**found);
  update.download_timeout = limits.download_timeout;
  // Version and notes are copied before the update is moved into the slot; in the other order they
  // would be read from a moved-from object.
  UpdateCheckResult result{true, current_text, update.version, update.notes};
  state->set_found_update(std::move(update));
  // Emitted after the slot is filled, so an install requested in reply to the event finds the
  // update once it gets the lock.
  app->emit(UPDATE_AVAILABLE_EVENT, encode_update_check_result(result));
  co_return result;
}

asio::awaitable<void> run_update_check(shell::AppHandle app, UpdateLimits limits) {
  asio::steady_timer delay(co_await asio::this_coro::executor, limits.check_delay);
  co_await delay.async_wait(asio::use_awaitable);
  // Looked up only after the delay; without a registered UpdateState the run ends without a check
  // or an event.
  auto state = app->state().try_get<UpdateState>();
  if (!state) co_return;
  static_cast<void>(co_await check_for_update(std::move(app), std::move(state), false, limits));
}

void start_background_update_check(shell::AppHandle app) {
  async::spawn(run_update_check(std::move(app)));
}

asio::awaitable<std::expected<UpdateCheckResult, std::string>> check_app_update(
    std::string window, shell::AppHandle app, std::shared_ptr<UpdateState> state,
    UpdateLimits limits) {
  // Tested before the lock is awaited, so a refused window gets its answer at once instead of
  // queueing behind a running check or install.
  if (!guard::ensure_main_window(window))
    co_return std::unexpected(std::string(guard::UPDATE_WINDOW_REFUSED));
  co_return co_await check_for_update(std::move(app), std::move(state), true, limits);
}

}  // namespace parlune::update
