// The prompter: a thread of its own runs a GLib main loop on a private connection to the bus,
// serves org.gnome.keyring.internal.Prompter there and calls each daemon back on its
// org.gnome.keyring.internal.Prompter.Callback object. The password travels in the prompter's
// secret exchange ("sx-aes-1": Diffie-Hellman over the 1536-bit IKE group, a transport key made
// with HKDF-SHA256, AES-128-CBC with PKCS#7 padding), done here with OpenSSL.
#include "peers/system_prompter.hpp"

#include <gio/gio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <array>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace parlune::peers {
namespace {

// Plays the prompter's side of the keyring protocol on a GLib loop thread, with the test deciding
// the outcome. A daemon's BeginPrompting puts it in line; when its turn comes it gets PromptReady
// with our public key, and its PerformPrompt brings its own key back. A second PromptReady then
// carries the reply, with the encrypted password if there is one, and StopPrompting frees the
// place for the next caller. The line and the shown prompt belong to the loop thread alone, so the
// test's thread changes only the mutex-guarded mode and password and has the loop act on them.
constexpr const char* PROMPTER_NAME = "org.gnome.keyring.SystemPrompter";
constexpr const char* PROMPTER_PATH = "/org/gnome/keyring/Prompter";
constexpr const char* CALLBACK_INTERFACE = "org.gnome.keyring.internal.Prompter.Callback";
constexpr const char* EXCHANGE_GROUP = "sx-aes-1";
constexpr std::size_t KEY_BYTES = 16;
constexpr std::size_t IV_BYTES = 16;
constexpr std::size_t SHA256_BYTES = 32;
// With this flag the bus refuses a name that is already taken instead of putting us in its queue,
// so connect can report the failure at once.
constexpr guint32 NAME_DO_NOT_QUEUE = 4;
constexpr guint32 NAME_PRIMARY_OWNER = 1;

// GDBus checks incoming calls against this description before method_call sees them, so the
// handlers can rely on the argument types and on there being just these three methods.
constexpr const char* PROMPTER_XML = R"(<node>
  <interface name="org.gnome.keyring.internal.Prompter">
    <method name="BeginPrompting"><arg name="callback" type="o" direction="in"/></method>
    <method name="PerformPrompt">
      <arg name="callback" type="o" direction="in"/>
      <arg name="type" type="s" direction="in"/>
      <arg name="properties" type="a{sv}" direction="in"/>
      <arg name="exchange" type="s" direction="in"/>
    </method>
    <method name="StopPrompting"><arg name="callback" type="o" direction="in"/></method>
  </interface>
</node>)";

struct BignumFree {
  // Clears the memory before freeing it, as private keys and shared secrets are held this way.
  void operator()(BIGNUM* number) const { BN_clear_free(number); }
};
using Bignum = std::unique_ptr<BIGNUM, BignumFree>;
struct BnContextFree {
  void operator()(BN_CTX* context) const { BN_CTX_free(context); }
};
struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
struct KdfContextFree {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct KeyFileFree {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};

using Bytes = std::vector<unsigned char>;

std::string base64(const Bytes& bytes) {
  gchar* text = g_base64_encode(bytes.data(), bytes.size());
  std::string encoded(text);
  g_free(text);
  return encoded;
}

// Big-endian and without leading zeros, so the length follows the value: 255 gives one byte, 256
// gives two (01 00).
Bytes bytes_of(const BIGNUM* number) {
  Bytes bytes(static_cast<std::size_t>(BN_num_bytes(number)));
  BN_bn2bin(number, bytes.data());
  return bytes;
}

// Our side of one exchange: a key pair, and the transport key once the other side's public key
// has come.
class SecretExchange {
 public:
  SecretExchange() : prime_(BN_get_rfc3526_prime_1536(nullptr)) {
    std::unique_ptr<BN_CTX, BnContextFree> context(BN_CTX_new());
    Bignum generator(BN_new());
    BN_set_word(generator.get(), 2);
    // Below half the prime, and never zero.
    while (BN_is_zero(private_.get()))
      BN_rand(private_.get(), BN_num_bits(prime_.get()) - 1, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
    // The public key is 2^private mod prime. In small numbers, with prime 23 and private key 3, it
    // is 8.
    BN_mod_exp(public_.get(), generator.get(), private_.get(), prime_.get(), context.get());
  }

  // Takes the other side's public key from its message; false when it has none.
  bool receive(const std::string& message) {
    // The message is key-file text with a base64 "public" value in the exchange's group. Text that
    // does not parse, or lacks that value, leaves the transport key as it was.
    std::unique_ptr<GKeyFile, KeyFileFree> file(g_key_file_new());
    if (!g_key_file_load_from_data(file.get(), message.c_str(), message.size(), G_KEY_FILE_NONE,
                                   nullptr))
      return false;
    gchar* text = g_key_file_get_value(file.get(), EXCHANGE_GROUP, "public", nullptr);
    if (!text) return false;
    gsize length = 0;
    guchar* peer_bytes = g_base64_decode(text, &length);
    g_free(text);
    Bignum peer(BN_bin2bn(peer_bytes, static_cast<int>(length), nullptr));
    g_free(peer_bytes);
    std::unique_ptr<BN_CTX, BnContextFree> context(BN_CTX_new());
    Bignum shared(BN_new());
    // Both sides reach the same number from opposite halves: with prime 23, our private 3 and the
    // peer's 5, the public keys are 8 and 9, and 9^3 and 8^5 both give 16.
    if (!peer || !BN_mod_exp(shared.get(), peer.get(), private_.get(), prime_.get(), context.get()))
      return false;
    return derive_key(bytes_of(shared.get()));
  }

  // Our public key, and the secret when there is one.
  std::string message(const std::string* secret) const {
    // A secret may be passed only after receive has succeeded, since it is encrypted with the key
    // derived there. Without one, the text holds just the public key.
    std::string text =
        std::string("[") + EXCHANGE_GROUP + "]\npublic=" + base64(bytes_of(public_.get())) + "\n";
    if (secret) {
      Bytes iv(IV_BYTES);
      // A fresh IV for each message, so the same password sent twice under one key does not give
      // the same ciphertext.
      RAND_bytes(iv.data(), static_cast<int>(iv.size()));
      text += "secret=" + base64(encrypted(*secret, iv)) + "\niv=" + base64(iv) + "\n";
    }
    return text;
  }

 private:
  bool derive_key(const Bytes& shared) {
    std::unique_ptr<EVP_PKEY_CTX, KdfContextFree> kdf(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
    const std::array<unsigned char, SHA256_BYTES> salt{};
    std::size_t length = key_.size();
    // Each call is compared with zero because these functions can also report failure with a
    // negative number, which would count as true. `length` goes in as the room in `key_` and comes
    // back as the bytes written, which must be all 16.
    return kdf && EVP_PKEY_derive_init(kdf.get()) > 0 &&
           EVP_PKEY_CTX_set_hkdf_md(kdf.get(), EVP_sha256()) > 0 &&
           EVP_PKEY_CTX_set1_hkdf_salt(kdf.get(), salt.data(), salt.size()) > 0 &&
           EVP_PKEY_CTX_set1_hkdf_key(kdf.get(), shared.data(), static_cast<int>(shared.size())) >
               0 &&
           EVP_PKEY_derive(kdf.get(), key_.data(), &length) > 0 && length == key_.size();
  }

  Bytes encrypted(const std::string& secret, const Bytes& iv) const {
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> cipher(EVP_CIPHER_CTX_new());
    // Padding adds 1 to 16 bytes, so one extra block is always enough. A 20-byte secret gets 36
    // bytes of room; the update writes 16, the final call 16 more, and the result is cut to 32.
    Bytes out(secret.size() + IV_BYTES);
    int written = 0;
    int last = 0;
    EVP_EncryptInit_ex(cipher.get(), EVP_aes_128_cbc(), nullptr, key_.data(), iv.data());
    EVP_EncryptUpdate(cipher.get(), out.data(), &written,
                      reinterpret_cast<const unsigned char*>(secret.data()),
                      static_cast<int>(secret.size()));
    EVP_EncryptFinal_ex(cipher.get(), out.data() + written, &last);
    out.resize(static_cast<std::size_t>(written + last));
    return out;
  }

  Bignum prime_;
  Bignum private_{BN_new()};
  Bignum public_{BN_new()};
  std::array<unsigned char, KEY_BYTES> key_{};
};

// A daemon's callback object for one prompting.
struct Caller {
  std::string name;
  std::string path;
  // Both parts count: one daemon may have several callback objects, each with a prompting of its
  // own.
  bool operator==(const Caller&) const = default;
};

// The exchange lives as long as the prompting, so every message to this caller carries the same
// public key.
struct ShownPrompt {
  Caller caller;
  SecretExchange exchange;
  bool awaiting_reply = false;  // a password prompt is open and not yet answered
};

// What settle does with an open password prompt: reply "yes" with the password, reply "no" without
// one, or send nothing yet.
enum class Mode { answer, dismiss, hold };

}  // namespace

struct SystemPrompter::State {
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  GDBusConnection* connection = nullptr;
  guint registration = 0;
  std::thread thread;

  mutable std::mutex mutex;  // guards mode, password and prompts
  mutable std::condition_variable shown;
  Mode mode = Mode::hold;
  std::string password;
  std::size_t prompts = 0;

  // The loop thread's alone.
  std::deque<Caller> waiting;
  // Set by show_next and kept after the reply, until the same caller's StopPrompting clears it.
  std::optional<ShownPrompt> active;

  ~State() {
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }

  void serve(const std::string& address, std::promise<std::string>& started) {
    // GDBus delivers method calls to the context that is the thread's default when the object is
    // registered, so this must come before connect for the handlers to run on this loop.
    g_main_context_push_thread_default(context);
    const std::string failure = connect(address);
    // The promise is a local of the constructor, which may return as soon as the value is set, so
    // `started` is not touched after this.
    started.set_value(failure);
    if (failure.empty()) g_main_loop_run(loop);
    if (connection) {
      if (registration) g_dbus_connection_unregister_object(connection, registration);
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    g_main_context_pop_thread_default(context);
  }

  // Empty once the prompter's object is registered and its name owned.
  std::string connect(const std::string& address) {
    // The object is registered before the name is requested, so a daemon that finds the name also
    // finds the object. An early return leaves `connection` set for serve to close.
    GError* error = nullptr;
    connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection) return taken(error);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(PROMPTER_XML, &error);
    if (!node) return taken(error);
    static const GDBusInterfaceVTable vtable{method_call, nullptr, nullptr, {}};
    registration = g_dbus_connection_register_object(connection, PROMPTER_PATH, node->interfaces[0],
                                                     &vtable, this, nullptr, &error);
    g_dbus_node_info_unref(node);
    if (!registration) return taken(error);
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", PROMPTER_NAME, NAME_DO_NOT_QUEUE),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) return taken(error);
    guint32 outcome = 0;
    g_variant_get(reply, "(u)", &outcome);
    g_variant_unref(reply);
    return outcome == NAME_PRIMARY_OWNER ? "" : std::string(PROMPTER_NAME) + " has another owner";
  }

  // Takes over the error and frees it; a null one gives a general message.
  static std::string taken(GError* error) {
    std::string message = error ? error->message : "unknown failure";
    if (error) g_error_free(error);
    return message;
  }

  static void method_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                          const gchar* method, GVariant* parameters,
                          GDBusMethodInvocation* invocation, gpointer self) {
    static_cast<State*>(self)->on_call(Caller{sender, object_path_of(parameters)}, method,
                                       parameters, invocation);
  }

  static std::string object_path_of(GVariant* parameters) {
    GVariant* first = g_variant_get_child_value(parameters, 0);
    // Copied into a string because the text belongs to the variant released on the next line.
    std::string path = g_variant_get_string(first, nullptr);
    g_variant_unref(first);
    return path;
  }

  void on_call(Caller caller, std::string_view method, GVariant* parameters,
               GDBusMethodInvocation* invocation) {
    if (method == "BeginPrompting") {
      // Returned before show_next, so that the daemon's call is answered ahead of the PromptReady
      // that may follow on the same connection.
      g_dbus_method_invocation_return_value(invocation, nullptr);
      waiting.push_back(std::move(caller));
      show_next();
    } else if (method == "PerformPrompt") {
      perform(caller, parameters, invocation);
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
      stop(caller);
    }
  }

  // One prompt at a time: the next caller in line is told its prompt is ready.
  void show_next() {
    // Called after each change to the line; it does nothing while a prompt is shown, so callers
    // need not check first.
    if (active || waiting.empty()) return;
    active.emplace(ShownPrompt{waiting.front(), SecretExchange(), false});
    waiting.pop_front();
    send_ready("", active->exchange.message(nullptr));
  }

  void perform(const Caller& caller, GVariant* parameters, GDBusMethodInvocation* invocation) {
    const gchar* type = nullptr;
    const gchar* exchange = nullptr;
    // The & formats lend pointers into `parameters`, so there is nothing to free; the null
    // arguments skip the callback path and the properties.
    g_variant_get(parameters, "(&o&s@a{sv}&s)", nullptr, &type, nullptr, &exchange);
    // Refused when no prompting is active, when another caller's is, or when this caller's
    // password prompt is still open.
    if (!active || active->caller != caller || active->awaiting_reply) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                 "Not prompting for this prompt callback");
      return;
    }
    // Comes before any reply, because settle may encrypt the password with the derived key
    // straight away.
    if (!active->exchange.receive(exchange)) {
      g_dbus_method_invocation_return_dbus_error(
          invocation, "org.freedesktop.DBus.Error.InvalidArgs", "Invalid secret exchange received");
      return;
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // Other kinds of prompt are agreed to at once, whatever the mode, and are not counted.
    if (std::string_view(type) != "password") {
      send_ready("yes", active->exchange.message(nullptr));
      return;
    }
    {
      std::lock_guard lock(mutex);
      ++prompts;
    }
    shown.notify_all();
    // Set before settle, which does nothing without it. If a woken test changes the mode in the
    // meantime, settle either sees the new mode here or runs again from the loop once this handler
    // has returned.
    active->awaiting_reply = true;
    settle();
  }

  // Answers the open password prompt as the test has said, unless it says to hold it.
  void settle() {
    if (!active || !active->awaiting_reply) return;
    // Mode and password are read under one lock so that they belong to the same set_mode call; the
    // lock is released before anything is encrypted or sent.
    std::unique_lock lock(mutex);
    if (mode == Mode::hold) return;
    const bool answer = mode == Mode::answer;
    const std::string secret = password;
    lock.unlock();
    // Cleared so that a later settle sends no second reply and the caller may ask again with
    // another PerformPrompt.
    active->awaiting_reply = false;
    send_ready(answer ? "yes" : "no", active->exchange.message(answer ? &secret : nullptr));
  }

  // With A shown and B and C waiting, a stop from A sends it PromptDone and then PromptReady to B.
  // A stop from C merely takes it out of the line.
  void stop(const Caller& caller) {
    if (active && active->caller == caller) {
      call_back(caller, "PromptDone", nullptr);
      active.reset();
    }
    std::erase(waiting, caller);
    show_next();
  }

  void send_ready(const char* reply, const std::string& exchange) {
    // The element type is given outright because an empty array has no element to infer it from.
    GVariant* no_properties = g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
    call_back(active->caller, "PromptReady",
              g_variant_new("(s@a{sv}s)", reply, no_properties, exchange.c_str()));
  }

  void call_back(const Caller& caller, const char* method, GVariant* arguments) {
    // Sent without waiting and with no reply handler, so a daemon that has gone away cannot hold
    // up the loop. A null `arguments` means the method takes none.
    g_dbus_connection_call(connection, caller.name.c_str(), caller.path.c_str(), CALLBACK_INTERFACE,
                           method, arguments, G_VARIANT_TYPE("()"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                           -1, nullptr, nullptr, nullptr);
  }

  void set_mode(Mode next, std::string next_password = {}) {
    {
      std::lock_guard lock(mutex);
      mode = next;
      password = std::move(next_password);
    }
    // Called on the test's thread, while `active` belongs to the loop's, so settle is queued
    // there. The new mode is stored first, so that the queued call finds it.
    g_main_context_invoke(
        context,
        [](gpointer self) {
          static_cast<State*>(self)->settle();
          return gboolean{G_SOURCE_REMOVE};
        },
        this);
  }
};

SystemPrompter::SystemPrompter(const std::string& bus_address) : state_(std::make_shared<State>()) {
  std::promise<std::string> started;
  auto failure = started.get_future();
  state_->thread = std::thread(
      [state = state_.get(), bus_address, &started] { state->serve(bus_address, started); });
  if (const std::string message = failure.get(); !message.empty()) {
    // The destructor does not run when the constructor throws, and destroying a thread that is
    // still joinable would end the program.
    state_->thread.join();
    throw std::runtime_error("the system prompter cannot start: " + message);
  }
}

SystemPrompter::~SystemPrompter() {
  // Run by the loop itself: a quit before the loop runs would be lost.
  g_main_context_invoke(
      state_->context,
      [](gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return gboolean{G_SOURCE_REMOVE};
      },
      state_->loop);
  // After this, serve has closed the connection and left the context, so the state can release
  // both loop and context.
  state_->thread.join();
}

void SystemPrompter::answer_with(std::string password) {
  state_->set_mode(Mode::answer, std::move(password));
}

// The default argument also empties the stored password, so none is left from an earlier
// answer_with.
void SystemPrompter::dismiss() { state_->set_mode(Mode::dismiss); }

void SystemPrompter::hold() { state_->set_mode(Mode::hold); }

std::size_t SystemPrompter::prompts() const {
  std::lock_guard lock(state_->mutex);
  return state_->prompts;
}

bool SystemPrompter::wait_for_prompts(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  // Compares the total since the start, not since this call: to wait for a second prompt, pass 2.
  return state_->shown.wait_for(lock, limit, [&] { return state_->prompts >= count; });
}

}  // namespace parlune::peers
