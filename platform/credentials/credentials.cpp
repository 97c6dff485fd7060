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

std::mutex default_mutex;
std::shared_ptr<Store> default_instance;

}  // namespace

std::shared_ptr<Store> default_store() {
  std::lock_guard lock(default_mutex);
  if (!default_instance) default_instance = make_libsecret_store();
  return default_instance;
}

void set_default_store(std::shared_ptr<Store> store) {
  std::lock_guard lock(default_mutex);
  default_instance = std::move(store);
}

}  // namespace parlune::credentials
