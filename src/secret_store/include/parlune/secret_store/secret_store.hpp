// The two secrets of the application (the saved account session and the OpenAI API key) in the
// OS credential store. Every store call runs on the credential pool, never on a runtime worker
// or the event loop; reads give up after CREDENTIAL_READ_TIMEOUT, writes and deletes do not.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "parlune/context/product.hpp"
#include "parlune/secret_store/stored_session.hpp"

namespace parlune::secret_store {

inline constexpr std::string_view SERVICE = context::PRODUCT_IDENTIFIER;
inline constexpr std::string_view SESSION_ACCOUNT = "auth.refresh-session";
inline constexpr std::string_view OPENAI_KEY_ACCOUNT = "provider.openai.api-key";

inline constexpr std::chrono::milliseconds CREDENTIAL_READ_TIMEOUT = std::chrono::seconds(8);
inline constexpr std::string_view OPENAI_KEY_READ_TIMED_OUT =
    "Timed out while reading the OS credential store.";
inline constexpr std::string_view SESSION_READ_TIMED_OUT =
    "Timed out while reading the saved session from the OS credential store.";

// The managed state "secrets". It has no fields: every operation addresses the fixed service
// above through the process's credential store.
struct SecretStore {};

// Nothing stored, the stored text, or one English sentence.
using CredentialRead = std::expected<std::optional<std::string>, std::string>;
using CredentialWrite = std::expected<void, std::string>;
// Nothing saved, the checked record, or one English sentence.
using SessionRead = std::expected<std::optional<StoredSession>, std::string>;

// Blocking operations, each one call of the credential store; run them on the credential pool.
SessionRead read_stored_session();
CredentialRead read_credential(std::string_view account);
CredentialWrite store_credential(std::string_view account, std::string_view text);
CredentialWrite clear_credential(std::string_view account);  // success also when nothing was stored
CredentialWrite store_session(std::string_view stored_session_json);
CredentialWrite clear_stored_session();

// Runs one blocking write or delete on the credential pool and waits for it without a limit;
// a failure of the task itself becomes "Credential task failed: {}". Pass a function or a named
// callable: a lambda created inside the co_await expression is destroyed twice by g++ 12.
boost::asio::awaitable<CredentialWrite> run_credential_task(SecretStore store,
                                                            std::function<CredentialWrite()> task);

// The OpenAI key as stored, unchecked; "Timed out while reading the OS credential store." when
// the store has not answered within `limit` (its late answer is discarded).
boost::asio::awaitable<CredentialRead> read_openai_key_with_timeout(
    SecretStore store, std::chrono::milliseconds limit = CREDENTIAL_READ_TIMEOUT);
boost::asio::awaitable<CredentialWrite> save_openai_key(SecretStore store, std::string key);
boost::asio::awaitable<CredentialWrite> delete_openai_key(SecretStore store);

// The saved session, checked; "Timed out while reading the saved session from the OS credential
// store." when the store has not answered within `limit`.
boost::asio::awaitable<SessionRead> read_stored_session_with_timeout(
    SecretStore store, std::chrono::milliseconds limit = CREDENTIAL_READ_TIMEOUT);
// The same. A read given up while it waits for the keyring's unlock prompt runs on: when the
// person then unlocks the keyring there, `unlocked_late` is called once, on the credential pool
// or the runtime (it should only hand work on); the read's result is discarded all the same.
boost::asio::awaitable<SessionRead> read_stored_session_with_timeout(
    SecretStore store, std::chrono::milliseconds limit, std::function<void()> unlocked_late);
// The saved session's JSON text, created or replaced; no time limit.
boost::asio::awaitable<CredentialWrite> save_stored_session(SecretStore store,
                                                            std::string stored_session_json);

}  // namespace parlune::secret_store
