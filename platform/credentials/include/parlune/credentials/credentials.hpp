// The OS credential store as the application sees it: generic secrets addressed by a target
// name (the account, a full stop, the service), each read, written or removed as one call.
// Backends: the Secret Service (libsecret) for the application, an in-memory map for tests
// (testing/memory_backend.hpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace parlune::credentials {

// The longest secret a credential can hold, in UTF-16 code units.
inline constexpr std::size_t MAX_SECRET_UTF16_UNITS = 1280;

enum class ErrorKind {
  NoEntry,      // nothing is stored under the target name
  Unavailable,  // the store cannot be reached (no Secret Service on the session bus)
  Failed,       // any other failure, a keyring left locked and a too-long secret included
};

struct Error {
  ErrorKind kind = ErrorKind::Failed;
  std::string message;  // the backend's own description, one English sentence
  // The store gave no answer within its reply limit: the call went out and may still be
  // carried out. The store works through one client's calls in order, so a later call's answer
  // shows what became of it.
  bool unanswered = false;
};

// "{account}.{service}", nothing before or after; neither part is checked for the divider.
std::string target_name(std::string_view service, std::string_view account);

// One credential store. Every call blocks until the store has answered; calls may come from
// several threads at once.
class Store {
 public:
  virtual ~Store() = default;
  // A locked store is first asked to unlock, which may wait for a person at its prompt for as
  // long as the prompt is open; one prompt serves every read that comes while it is open.
  virtual std::expected<std::string, Error> read(std::string_view target) = 0;
  // Creates or replaces the secret; refuses a text longer than MAX_SECRET_UTF16_UNITS.
  virtual std::expected<void, Error> write(std::string_view target, std::string_view secret) = 0;
  // A missing entry is the error NoEntry, as for read.
  virtual std::expected<void, Error> remove(std::string_view target) = 0;

  // How many times so far a read found the store locked and the person unlocked it at its
  // prompt: a read that waited for a prompt which opened the store finds the count higher when
  // it returns than when it began. A store without a prompt counts none.
  virtual std::uint64_t unlocks_at_prompt() const { return 0; }
};

// The Secret Service of the user's session bus. A failed connection is tried again on the next
// call, so a keyring that comes up later is used without a restart.
std::shared_ptr<Store> make_libsecret_store();

// The process's store: the Secret Service unless a test installed another one.
std::shared_ptr<Store> default_store();
void set_default_store(std::shared_ptr<Store> store);

}  // namespace parlune::credentials
