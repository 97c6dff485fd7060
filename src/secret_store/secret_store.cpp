// The six credential operations and their asynchronous wrappers. Store calls run on a pool of
// their own, so a hung keyring holds up credential calls only, never the runtime's other work.
#include "parlune/secret_store/secret_store.hpp"

#include <memory>
#include <mutex>

#include "parlune/common/async/run_blocking.hpp"
#include "parlune/common/async/runtime.hpp"
#include "parlune/common/async/timeout.hpp"
#include "parlune/credentials/credentials.hpp"

// Closures and other aggregates handed to a coroutine are named first and then moved: g++ 12
// destroys such a temporary twice when it is created inside a co_await expression.
namespace parlune::secret_store {
namespace {

// A thread for every call that finds the others busy: calls that hang in the keyring (and were
// given up at their limit) never hold up later ones. The cap is far above what hung calls pile
// up in use.
constexpr std::size_t CREDENTIAL_POOL_MAX_THREADS = 128;
constexpr std::string_view UNAVAILABLE = "OS credential store is unavailable: ";

async::GrowingPool& credential_pool() {
  return async::runtime().dedicated_pool("credentials", CREDENTIAL_POOL_MAX_THREADS);
}

std::string target(std::string_view account) { return credentials::target_name(SERVICE, account); }

std::string failure(const credentials::Error& error, std::string_view otherwise) {
  const auto prefix = error.kind == credentials::ErrorKind::Unavailable ? UNAVAILABLE : otherwise;
  return std::string(prefix) + error.message;
}

CredentialRead read_text(std::string_view account, std::string_view read_failure) {
  auto read = credentials::default_store()->read(target(account));
  if (read) return std::optional<std::string>(std::move(*read));
  if (read.error().kind == credentials::ErrorKind::NoEntry) return std::optional<std::string>();
  return std::unexpected(failure(read.error(), read_failure));
}

// What the store holds once it answers again: a write or delete it left unanswered may still
// be carried out, and it is, if at all, before a later call of ours is answered.
std::expected<std::optional<std::string>, credentials::Error> held_once_answered(
    const std::string& target) {
  for (;;) {
    auto read = credentials::default_store()->read(target);
    if (read) return std::optional<std::string>(std::move(*read));
    if (read.error().kind == credentials::ErrorKind::NoEntry) return std::optional<std::string>();
    if (!read.error().unanswered) return std::unexpected(std::move(read.error()));
  }
}

CredentialWrite write_text(std::string_view account, std::string_view text,
                           std::string_view write_failure) {
  const std::string entry = target(account);
  auto written = credentials::default_store()->write(entry, text);
  if (written) return {};
  if (written.error().unanswered) {
    auto held = held_once_answered(entry);
    if (held && *held == text) return {};
  }
  return std::unexpected(failure(written.error(), write_failure));
}

CredentialWrite remove_entry(std::string_view account, std::string_view remove_failure) {
  const std::string entry = target(account);
  auto removed = credentials::default_store()->remove(entry);
  if (removed || removed.error().kind == credentials::ErrorKind::NoEntry) return {};
  if (removed.error().unanswered) {
    auto held = held_once_answered(entry);
    if (held && !*held) return {};
  }
  return std::unexpected(failure(removed.error(), remove_failure));
}

// Runs one blocking operation on the credential pool; a failure of the task itself (it threw,
// or the pool dropped it) becomes the task-failure message.
template <class Result, class Blocking>
boost::asio::awaitable<Result> on_credential_pool(Blocking blocking) {
  auto done = co_await async::run_blocking(credential_pool(), std::move(blocking));
  if (!done) co_return Result(std::unexpect, "Credential task failed: " + done.error().message);
  co_return std::move(*done);
}

// A read its caller may give up on at the limit: when the caller has, and the read ends having
// waited for the person to unlock the keyring at its prompt, `unlocked_late` is called once, on
// the thread that saw the later of the two (the read's pool thread, or the caller's when the
// read ended just as the limit passed).
class LateUnlock {
 public:
  explicit LateUnlock(std::function<void()> unlocked_late) : call_(std::move(unlocked_late)) {}

  void read_ended(bool unlocked) {
    settle([&] {
      ended_ = true;
      unlocked_ = unlocked;
    });
  }
  void caller_gave_up() {
    settle([&] { gave_up_ = true; });
  }

 private:
  template <class Step>
  void settle(Step step) {
    std::function<void()> due;
    {
      std::lock_guard lock(mutex_);
      step();
      if (gave_up_ && ended_ && unlocked_) std::swap(due, call_);
    }
    if (due) due();
  }

  std::mutex mutex_;  // guards the fields below
  std::function<void()> call_;
  bool gave_up_ = false;
  bool ended_ = false;
  bool unlocked_ = false;
};

// The limit starts now; when it passes first, the blocking read runs on and its result is
// discarded (a person who unlocks the keyring for it later is told to `unlocked_late`).
template <class Result, class Blocking>
boost::asio::awaitable<Result> read_with_limit(Blocking blocking, std::chrono::milliseconds limit,
                                               std::string_view timeout_message,
                                               std::function<void()> unlocked_late) {
  auto late = std::make_shared<LateUnlock>(std::move(unlocked_late));
  auto watched = [blocking = std::move(blocking), late] {
    const auto store = credentials::default_store();
    const auto unlocks = store->unlocks_at_prompt();
    auto result = blocking();
    late->read_ended(store->unlocks_at_prompt() != unlocks);
    return result;
  };
  auto raced = co_await async::with_timeout(on_credential_pool<Result>(std::move(watched)), limit);
  if (raced) co_return std::move(*raced);
  late->caller_gave_up();
  co_return Result(std::unexpect, std::string(timeout_message));
}

}  // namespace

SessionRead read_stored_session() {
  auto text = read_text(SESSION_ACCOUNT, "Could not read the stored session: ");
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return std::optional<StoredSession>();
  auto session = deserialize_stored_session(**text);
  if (!session) return std::unexpected(std::string("Stored session is invalid"));
  if (session->version != 1)
    return std::unexpected(std::string("Stored session version is invalid"));
  if (auto token = validate_stored_refresh_token(session->refresh_token); !token) {
    return std::unexpected(std::move(token.error()));
  }
  return std::optional<StoredSession>(std::move(*session));
}

CredentialRead read_credential(std::string_view account) {
  return read_text(account, "Could not read the stored credential: ");
}

CredentialWrite store_credential(std::string_view account, std::string_view text) {
  return write_text(account, text, "Could not store the credential: ");
}

CredentialWrite clear_credential(std::string_view account) {
  return remove_entry(account, "Could not clear the stored credential: ");
}

CredentialWrite store_session(std::string_view stored_session_json) {
  return write_text(SESSION_ACCOUNT, stored_session_json, "Could not store the session: ");
}

CredentialWrite clear_stored_session() {
  return remove_entry(SESSION_ACCOUNT, "Could not clear the stored session: ");
}

boost::asio::awaitable<CredentialWrite> run_credential_task(SecretStore,
                                                            std::function<CredentialWrite()> task) {
  co_return co_await on_credential_pool<CredentialWrite>(std::move(task));
}

boost::asio::awaitable<SessionRead> read_stored_session_with_timeout(
    SecretStore store, std::chrono::milliseconds limit) {
  std::function<void()> nobody;
  co_return co_await read_stored_session_with_timeout(store, limit, std::move(nobody));
}

boost::asio::awaitable<SessionRead> read_stored_session_with_timeout(
    SecretStore, std::chrono::milliseconds limit, std::function<void()> unlocked_late) {
  auto read = [] { return read_stored_session(); };
  co_return co_await read_with_limit<SessionRead>(std::move(read), limit, SESSION_READ_TIMED_OUT,
                                                  std::move(unlocked_late));
}

boost::asio::awaitable<CredentialWrite> save_stored_session(SecretStore,
                                                            std::string stored_session_json) {
  auto write = [json = std::move(stored_session_json)] { return store_session(json); };
  co_return co_await on_credential_pool<CredentialWrite>(std::move(write));
}

boost::asio::awaitable<CredentialRead> read_openai_key_with_timeout(
    SecretStore, std::chrono::milliseconds limit) {
  auto read = [] { return read_credential(OPENAI_KEY_ACCOUNT); };
  std::function<void()> nobody;
  co_return co_await read_with_limit<CredentialRead>(std::move(read), limit,
                                                     OPENAI_KEY_READ_TIMED_OUT, std::move(nobody));
}

boost::asio::awaitable<CredentialWrite> save_openai_key(SecretStore, std::string key) {
  auto write = [key = std::move(key)] { return store_credential(OPENAI_KEY_ACCOUNT, key); };
  co_return co_await on_credential_pool<CredentialWrite>(std::move(write));
}

boost::asio::awaitable<CredentialWrite> delete_openai_key(SecretStore) {
  auto remove = [] { return clear_credential(OPENAI_KEY_ACCOUNT); };
  co_return co_await on_credential_pool<CredentialWrite>(std::move(remove));
}

}  // namespace parlune::secret_store
