// The credential store's test backend.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "parlune/credentials/credentials.hpp"

namespace parlune::credentials::testing {

// In-memory store for tests. A hook, when set, runs before every call (on the calling thread):
// it may sleep or block to delay the call, and an error it returns is the call's result.
class MemoryStore final : public Store {
 public:
  enum class Operation { Read, Write, Remove };
  using Hook = std::function<std::optional<Error>(Operation, std::string_view target)>;

  std::expected<std::string, Error> read(std::string_view target) override;
  std::expected<void, Error> write(std::string_view target, std::string_view secret) override;
  std::expected<void, Error> remove(std::string_view target) override;

  void set_hook(Hook hook);
  // The stored text, bypassing the hook; put and erase bypass it too.
  std::optional<std::string> peek(std::string_view target) const;
  void put(std::string_view target, std::string secret);
  void erase(std::string_view target);

 private:
  std::optional<Error> run_hook(Operation operation, std::string_view target);

  mutable std::mutex mutex_;
  Hook hook_;
  std::map<std::string, std::string, std::less<>> entries_;
};

}  // namespace parlune::credentials::testing
