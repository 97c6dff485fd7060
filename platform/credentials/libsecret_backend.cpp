// Credential store on the Secret Service of the session bus (libsecret): one item per target
// name in the default collection, the secret kept as UTF-8 text. A read that finds the keyring
// locked asks the keyring to unlock it (the keyring's prompt, which waits for the person), one
// prompt at a time for the store's reads; a keyring left locked is reported as a failure, never
// as a missing entry.
#include <libsecret/secret.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "parlune/common/unicode.hpp"
#include "parlune/context/product.hpp"
#include "parlune/credentials/credentials.hpp"
#include "secret_length.hpp"

namespace parlune::credentials {
namespace {

// The name's view is of a string literal: its data ends with a NUL.
const SecretSchema CREDENTIAL_SCHEMA = {
    context::CREDENTIAL_SCHEMA_NAME.data(),
    SECRET_SCHEMA_NONE,
    {{"target", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr};

constexpr const char* LOCKED_MESSAGE = "The keyring that holds the credential is locked";
constexpr const char* NO_ENTRY_MESSAGE = "No matching entry found in secure storage";

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};

struct ItemList {
  GList* items = nullptr;
  ItemList() = default;
  ItemList(const ItemList&) = delete;
  ItemList& operator=(const ItemList&) = delete;
  ~ItemList() { g_list_free_full(items, g_object_unref); }
};

// The bus or the service behind it is gone (as opposed to a refusal by a running service).
bool is_unreachable(const GError* error) {
  if (error->domain == G_IO_ERROR) return true;
  if (error->domain != G_DBUS_ERROR) return false;
  switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_NO_REPLY:
    case G_DBUS_ERROR_FILE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_UNKNOWN_METHOD:
    case G_DBUS_ERROR_UNKNOWN_OBJECT:
      return true;
    default:
      return false;
  }
}

// No reply within the bus's reply limit (a stalled keyring): the call may still be carried out.
bool is_unanswered(const GError* error) {
  return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT);
}

// Turns a libsecret failure into an Error. After an unreachable service the cached proxy is
// dropped, so the next call connects afresh (a keyring that starts later is picked up); an
// unanswered call keeps it, so that later calls queue up behind it on the same connection.
Error to_error(GErrorPtr error) {
  const char* text = error && error->message ? error->message : "Unknown Secret Service error";
  if (error && is_unanswered(error.get())) {
    return Error{ErrorKind::Unavailable,
                 std::string("The Secret Service cannot be reached: ") + text, true};
  }
  if (error && is_unreachable(error.get())) {
    secret_service_disconnect();
    return Error{ErrorKind::Unavailable,
                 std::string("The Secret Service cannot be reached: ") + text};
  }
  return Error{ErrorKind::Failed, text};
}

std::expected<GObjectPtr<SecretService>, Error> connect() {
  GError* raw = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
  if (!service) {
    GErrorPtr error(raw);
    secret_service_disconnect();
    const char* text = error ? error->message : "no connection";
    return std::unexpected(Error{ErrorKind::Unavailable,
                                 std::string("The Secret Service cannot be reached: ") + text});
  }
  return GObjectPtr<SecretService>(service);
}

std::unique_ptr<GHashTable, HashTableUnref> attributes_for(const std::string& target) {
  std::unique_ptr<GHashTable, HashTableUnref> attributes(
      g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
  g_hash_table_insert(attributes.get(), g_strdup("target"), g_strdup(target.c_str()));
  return attributes;
}

// Every item under the target name, locked ones included (their secrets are not loaded).
std::expected<void, Error> find_items(SecretService* service, const std::string& target,
                                      ItemList& found) {
  auto attributes = attributes_for(target);
  GError* raw = nullptr;
  found.items = secret_service_search_sync(
      service, &CREDENTIAL_SCHEMA, attributes.get(),
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      &raw);
  if (raw) return std::unexpected(to_error(GErrorPtr(raw)));
  return {};
}

// The default collection when it is locked; none when it is open or there is none.
std::expected<GObjectPtr<SecretCollection>, Error> locked_default_collection(
    SecretService* service) {
  GError* raw = nullptr;
  GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
  if (raw) return std::unexpected(to_error(GErrorPtr(raw)));
  if (collection && !secret_collection_get_locked(collection.get())) collection.reset();
  return collection;
}

// With no item found: a locked default collection may be hiding it, so that is a failure.
std::expected<void, Error> no_entry_unless_locked(SecretService* service) {
  auto locked = locked_default_collection(service);
  if (!locked) return std::unexpected(locked.error());
  if (*locked) return std::unexpected(Error{ErrorKind::Failed, LOCKED_MESSAGE});
  return std::unexpected(Error{ErrorKind::NoEntry, NO_ENTRY_MESSAGE});
}

// Every item under the target name, or the failure (no entry, locked, unreachable) when none
// can be had.
std::expected<void, Error> find_existing(const std::string& target, ItemList& found) {
  auto service = connect();
  if (!service) return std::unexpected(service.error());
  if (auto searched = find_items(service->get(), target, found); !searched) {
    return std::unexpected(searched.error());
  }
  if (!found.items) return no_entry_unless_locked(service->get());
  return {};
}

// What a read has to have unlocked before it can go on: the item found, when it is locked, or
// the default collection, when nothing was found and it is locked (it may be hiding the item);
// none when nothing is locked.
std::expected<GObjectPtr<GDBusProxy>, Error> locked_part(SecretService* service,
                                                         const ItemList& found) {
  if (found.items) {
    auto* item = static_cast<SecretItem*>(found.items->data);
    if (!secret_item_get_locked(item)) return GObjectPtr<GDBusProxy>();
    return GObjectPtr<GDBusProxy>(G_DBUS_PROXY(g_object_ref(item)));
  }
  auto collection = locked_default_collection(service);
  if (!collection) return std::unexpected(collection.error());
  if (!*collection) return GObjectPtr<GDBusProxy>();
  return GObjectPtr<GDBusProxy>(G_DBUS_PROXY(collection->release()));
}

// The keyring's unlock prompt, one at a time: a call that finds the keyring locked while
// another call's prompt is open waits for that prompt's end and takes its outcome, rather than
// asking for a prompt of its own (the keyring would show it once the first one is dismissed).
class UnlockPrompt {
 public:
  // True when `part` (and with it the keyring) is unlocked now, false when the prompt was
  // dismissed. Waits as long as the prompt is open.
  std::expected<bool, Error> unlock(SecretService* service, GDBusProxy* part) {
    std::unique_lock lock(mutex_);
    if (open_) {
      const std::uint64_t round = rounds_;
      ended_.wait(lock, [&] { return rounds_ != round; });
      return last_;
    }
    open_ = true;
    lock.unlock();
    GList parts{part, nullptr, nullptr};
    GError* raw = nullptr;
    const gint unlocked = secret_service_unlock_sync(service, &parts, nullptr, nullptr, &raw);
    std::expected<bool, Error> outcome = unlocked > 0;
    if (raw) outcome = std::unexpected(to_error(GErrorPtr(raw)));
    if (outcome && *outcome) opened_.fetch_add(1);
    lock.lock();
    open_ = false;
    ++rounds_;
    last_ = outcome;
    ended_.notify_all();
    return outcome;
  }

  std::uint64_t opened() const { return opened_.load(); }

 private:
  std::mutex mutex_;  // guards open_, rounds_ and last_
  std::condition_variable ended_;
  bool open_ = false;
  std::uint64_t rounds_ = 0;  // prompts ended
  std::expected<bool, Error> last_ = false;
  std::atomic<std::uint64_t> opened_{0};
};

class LibsecretStore final : public Store {
 public:
  std::expected<std::string, Error> read(std::string_view target_view) override {
    const std::string target(target_view);
    auto service = connect();
    if (!service) return std::unexpected(service.error());
    ItemList found;
    if (auto searched = find_items(service->get(), target, found); !searched) {
      return std::unexpected(searched.error());
    }
    auto locked = locked_part(service->get(), found);
    if (!locked) return std::unexpected(locked.error());
    if (*locked) {
      auto opened = prompt_.unlock(service->get(), locked->get());
      if (!opened) return std::unexpected(opened.error());
      if (!*opened) return std::unexpected(Error{ErrorKind::Failed, LOCKED_MESSAGE});
      ItemList again;
      if (auto searched = find_items(service->get(), target, again); !searched) {
        return std::unexpected(searched.error());
      }
      std::swap(found.items, again.items);
    }
    if (!found.items) return std::unexpected(Error{ErrorKind::NoEntry, NO_ENTRY_MESSAGE});
    auto* item = static_cast<SecretItem*>(found.items->data);
    if (secret_item_get_locked(item))
      return std::unexpected(Error{ErrorKind::Failed, LOCKED_MESSAGE});
    SecretValue* value = secret_item_get_secret(item);
    if (!value) {
      GError* raw = nullptr;
      if (!secret_item_load_secret_sync(item, nullptr, &raw)) {
        return std::unexpected(to_error(GErrorPtr(raw)));
      }
      value = secret_item_get_secret(item);
      if (!value) return std::unexpected(Error{ErrorKind::Failed, "The credential has no secret"});
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::string secret(bytes, length);
    secret_value_unref(value);
    if (!text::is_valid_utf8(secret)) {
      return std::unexpected(Error{ErrorKind::Failed, "The stored secret is not valid UTF-8 text"});
    }
    return secret;
  }

  std::expected<void, Error> write(std::string_view target_view, std::string_view secret) override {
    if (auto refused = check_secret_length(secret)) return std::unexpected(std::move(*refused));
    const std::string target(target_view);
    auto service = connect();
    if (!service) return std::unexpected(service.error());
    auto attributes = attributes_for(target);
    SecretValue* value =
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    GError* raw = nullptr;
    const gboolean stored =
        secret_service_store_sync(service->get(), &CREDENTIAL_SCHEMA, attributes.get(),
                                  SECRET_COLLECTION_DEFAULT, target.c_str(), value, nullptr, &raw);
    secret_value_unref(value);
    if (!stored) {
      if (!raw) return std::unexpected(Error{ErrorKind::Failed, LOCKED_MESSAGE});
      return std::unexpected(to_error(GErrorPtr(raw)));
    }
    return {};
  }

  std::expected<void, Error> remove(std::string_view target_view) override {
    const std::string target(target_view);
    ItemList found;
    if (auto existing = find_existing(target, found); !existing) {
      return std::unexpected(existing.error());
    }
    for (GList* node = found.items; node; node = node->next) {
      auto* item = static_cast<SecretItem*>(node->data);
      if (secret_item_get_locked(item))
        return std::unexpected(Error{ErrorKind::Failed, LOCKED_MESSAGE});
      GError* raw = nullptr;
      if (!secret_item_delete_sync(item, nullptr, &raw))
        return std::unexpected(to_error(GErrorPtr(raw)));
    }
    return {};
  }

  std::uint64_t unlocks_at_prompt() const override { return prompt_.opened(); }

 private:
  UnlockPrompt prompt_;
};

}  // namespace

std::shared_ptr<Store> make_libsecret_store() { return std::make_shared<LibsecretStore>(); }

}  // namespace parlune::credentials
