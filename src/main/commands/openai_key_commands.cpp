// Bodies of openai_key_status, openai_key_save and openai_key_delete.
#include "commands/openai_key_commands.hpp"

#include <algorithm>

#include "parlune/common/async/one_permit_lock.hpp"
#include "parlune/common/async/timeout.hpp"
#include "parlune/guard/main_window_guard.hpp"
#include "parlune/secret_store/openai_key.hpp"

namespace parlune::main::commands {
namespace {

using secret_store::SecretStore;

// One command at a time across the process, so a delete cannot overtake an earlier save.
// Never destroyed, like the runtime whose tasks wait for it.
async::OnePermitLock& key_commands_lock() {
  // A function-local static is initialised once even when several threads arrive together, and
  // since only the pointer is static, no destructor of the lock runs at exit.
  static async::OnePermitLock* const lock = new async::OnePermitLock();
  return *lock;
}

}  // namespace

std::string encode_key_status(KeyStatus status) {
  return status.configured ? R"({"configured":true})" : R"({"configured":false})";
}

// Answers true only for a stored key that also passes validation. The window check comes before
// the lock, so a refused window neither waits nor delays the others.
boost::asio::awaitable<KeyCommandResult> openai_key_status(std::string window, SecretStore secrets,
                                                           KeyCommandLimits limits) {
  if (!guard::ensure_main_window(window))
    co_return std::unexpected(std::string(guard::WINDOW_REFUSED));
  // The read's limit counts from the call: the wait for an earlier save or delete is part of it.
  const auto deadline = std::chrono::steady_clock::now() + limits.read_timeout;
  // The acquisition is bounded as well, so a save that holds the lock for long cannot keep a
  // status query waiting past its limit.
  auto acquiring = key_commands_lock().acquire();
  auto serialised = co_await async::with_timeout(std::move(acquiring), limits.read_timeout);
  // Giving up on the lock is reported with the same sentence as a read that timed out.
  if (!serialised) co_return std::unexpected(std::string(secret_store::OPENAI_KEY_READ_TIMED_OUT));
  // With a limit of 1000 ms and 300 ms spent waiting for the lock, about 700 ms are left for the
  // read.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // The lock may be won just as the deadline passes, which makes the remainder negative; it is
  // raised to zero.
  auto stored = co_await secret_store::read_openai_key_with_timeout(
      secrets, std::max(left, std::chrono::milliseconds(0)));
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  // No stored key is a normal answer, whereas a stored key that fails validation is an error.
  if (!*stored) co_return KeyStatus{false};
  if (auto key = secret_store::validate_openai_key(**stored); !key)
    co_return std::unexpected(std::move(key.error()));
  co_return KeyStatus{true};
}

// Stops the sessions, validates, then stores, all under the lock. Because the stop comes first, a
// key that fails validation still ends the running sessions, but the stored key stays as it was.
// The wait for the lock has no time limit here; limits only bounds the stop.
boost::asio::awaitable<KeyCommandResult> openai_key_save(
    std::string window, shell::AppHandle app, SecretStore secrets,
    std::shared_ptr<realtime::RealtimeManager> realtime, std::string api_key,
    KeyCommandLimits limits) {
  if (!guard::ensure_main_window(window))
    co_return std::unexpected(std::string(guard::WINDOW_REFUSED));
  auto serialised = co_await key_commands_lock().acquire();
  co_await realtime::stop_realtime_sessions(realtime, app, limits.stop_reply_timeout);
  auto key = secret_store::validate_openai_key(api_key);
  if (!key) co_return std::unexpected(std::move(key.error()));
  // What is stored is the value returned by the validation, not the raw argument.
  if (auto saved = co_await secret_store::save_openai_key(secrets, std::move(*key)); !saved) {
    co_return std::unexpected(std::move(saved.error()));
  }
  co_return KeyStatus{true};
}

// Follows the same order as the save: window check, lock, stop, then the store. A failed deletion
// is returned as an error, so configured = false is only answered once the store has reported
// success.
boost::asio::awaitable<KeyCommandResult> openai_key_delete(
    std::string window, shell::AppHandle app, SecretStore secrets,
    std::shared_ptr<realtime::RealtimeManager> realtime, KeyCommandLimits limits) {
  if (!guard::ensure_main_window(window))
    co_return std::unexpected(std::string(guard::WINDOW_REFUSED));
  auto serialised = co_await key_commands_lock().acquire();
  co_await realtime::stop_realtime_sessions(realtime, app, limits.stop_reply_timeout);
  if (auto deleted = co_await secret_store::delete_openai_key(secrets); !deleted) {
    co_return std::unexpected(std::move(deleted.error()));
  }
  co_return KeyStatus{false};
}

}  // namespace parlune::main::commands
