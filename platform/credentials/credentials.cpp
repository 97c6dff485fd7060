// Target names and the process's default store.
#include "parlune/credentials/credentials.hpp"

namespace parlune::credentials {

std::string target_name(std::string_view service, std::string_view account) {
  std::string target;
  target.reserve(account.size() + 1 + service.size());
  target.append(account).append(".").append(service);
  return target;
}

namespace {

struct DefaultStore {
  std::mutex mutex;  // guards `store`
  std::shared_ptr<Store> store;
};

// Never destroyed: a credential-pool thread may still be in a call when the process exits.
DefaultStore& default_slot() {
  static DefaultStore* const slot = new DefaultStore();
  return *slot;
}

}  // namespace

std::shared_ptr<Store> default_store() {
  auto& slot = default_slot();
  std::lock_guard lock(slot.mutex);
  if (!slot.store) slot.store = make_libsecret_store();
  return slot.store;
}

void set_default_store(std::shared_ptr<Store> store) {
  auto& slot = default_slot();
  std::lock_guard lock(slot.mutex);
  slot.store = std::move(store);
}

}  // namespace parlune::credentials
