// In-memory credential store for tests, with a hook that can delay or fail any call.
#include "parlune/credentials/testing/memory_backend.hpp"

#include "secret_length.hpp"

namespace parlune::credentials::testing {

// Each read, write and remove first goes through run_hook, and an error from the hook ends the
// call before the map is touched. Only then is the mutex taken for the map, so entries may change
// while a hook blocks, and the call acts on them as they are afterwards. set_hook, peek, put and
// erase take the same mutex but run no hook, which lets a test arrange or inspect entries around a
// delayed call.
std::optional<Error> MemoryStore::run_hook(Operation operation, std::string_view target) {
  Hook hook;
  {
    std::lock_guard lock(mutex_);
    // The copy keeps the callable alive for this call even if set_hook replaces it meanwhile.
    hook = hook_;
  }
  // Runs unlocked: a hook that blocks must not hold up peek() or another call's hook.
  return hook ? hook(operation, target) : std::nullopt;
}

std::expected<std::string, Error> MemoryStore::read(std::string_view target) {
  if (auto error = run_hook(Operation::Read, target)) return std::unexpected(std::move(*error));
  std::lock_guard lock(mutex_);
  auto found = entries_.find(target);
  if (found == entries_.end()) {
    return std::unexpected(Error{ErrorKind::NoEntry, "No matching entry found in secure storage"});
  }
  return found->second;
}

std::expected<void, Error> MemoryStore::write(std::string_view target, std::string_view secret) {
  if (auto error = run_hook(Operation::Write, target)) return std::unexpected(std::move(*error));
  // Comes after the hook, so the hook's error wins over a refusal; a refused secret leaves the old
  // entry as it was. put() has no such check.
  if (auto refused = check_secret_length(secret)) return std::unexpected(std::move(*refused));
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(std::string(target), std::string(secret));
  return {};
}

std::expected<void, Error> MemoryStore::remove(std::string_view target) {
  if (auto error = run_hook(Operation::Remove, target)) return std::unexpected(std::move(*error));
  std::lock_guard lock(mutex_);
  auto found = entries_.find(target);
  if (found == entries_.end()) {
    return std::unexpected(Error{ErrorKind::NoEntry, "No matching entry found in secure storage"});
  }
  entries_.erase(found);
  return {};
}

void MemoryStore::set_hook(Hook hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

std::optional<std::string> MemoryStore::peek(std::string_view target) const {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(target);
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

void MemoryStore::put(std::string_view target, std::string secret) {
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(std::string(target), std::move(secret));
}

void MemoryStore::erase(std::string_view target) {
  std::lock_guard lock(mutex_);
  // Unlike in remove(), a missing target is no error here.
  if (auto found = entries_.find(target); found != entries_.end()) entries_.erase(found);
}

}  // namespace parlune::credentials::testing
