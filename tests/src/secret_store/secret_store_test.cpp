// The credential store over the in-memory backend: results, messages, time limits and the
// credential pool.
#include "parlune/secret_store/secret_store.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <stdexcept>
#include <thread>

#include "parlune/common/async/run_blocking.hpp"
#include "parlune/common/async/runtime.hpp"
#include "parlune/credentials/testing/memory_backend.hpp"
#include "support/coroutine_run.hpp"
#include "support/store_targets.hpp"

namespace parlune::secret_store {
namespace {

using namespace std::chrono_literals;
using async::testing::run_to_end;
using credentials::Error;
using credentials::ErrorKind;
using credentials::testing::MemoryStore;

using testing::KEY_TARGET;
using testing::SESSION_TARGET;

// Exercises the credential functions at two levels: called directly, for results and messages, and
// as coroutines on the test's io_context, for time limits and threads. All of them reach the
// process-wide default store, which is replaced with an in-memory one before each test. A hook on
// that store decides what happens to an operation: returning nothing lets it go ahead, returning
// an error fails it, and sleeping, waiting or throwing imitates a slow, hung or crashing keyring.
// The hook runs on the thread that makes the store call, so blocking in it occupies that thread.
struct SecretStoreTest : ::testing::Test {
  boost::asio::io_context io;
  std::shared_ptr<MemoryStore> memory = std::make_shared<MemoryStore>();
  void SetUp() override { credentials::set_default_store(memory); }
  // Installs an empty store, so a hook set by one test cannot act on the next.
  void TearDown() override { credentials::set_default_store(std::make_shared<MemoryStore>()); }

  // Every call for `target` and `operation` waits `delay`, then fails with `error` if given.
  void script(MemoryStore::Operation operation, std::chrono::milliseconds delay,
              std::optional<Error> error = std::nullopt) {
    // Everything is captured by copy, because the hook is called after this function has returned.
    // Setting a hook replaces the one before it.
    memory->set_hook([=](MemoryStore::Operation op, std::string_view) -> std::optional<Error> {
      if (op != operation) return std::nullopt;
      std::this_thread::sleep_for(delay);
      return error;
    });
  }
};

TEST(CredentialLimits, DefaultReadLimitIsEightSeconds) { EXPECT_EQ(CREDENTIAL_READ_TIMEOUT, 8s); }

// Reading an absent entry succeeds with an empty value, and deleting one succeeds as well, so
// callers need no check beforehand.
TEST_F(SecretStoreTest, NothingStoredIsNotAnError) {
  EXPECT_EQ(run_to_end(io, read_openai_key_with_timeout(SecretStore{})).value(), std::nullopt);
  EXPECT_EQ(run_to_end(io, read_stored_session_with_timeout(SecretStore{})).value(), std::nullopt);
  EXPECT_TRUE(run_to_end(io, delete_openai_key(SecretStore{})));
  EXPECT_TRUE(run_to_end(io, run_credential_task(SecretStore{}, clear_stored_session)));
}

// The entries are checked with peek under their literal targets as well as by reading back; a
// consistent mistake in the names would pass a round trip alone.
TEST_F(SecretStoreTest, WritesUnderTheTargetNamesAndReadsBack) {
  ASSERT_TRUE(run_to_end(io, save_openai_key(SecretStore{}, "sk-1")));
  // The kind is spelled "o_auth2" in the stored text. Sessions saved earlier depend on that
  // spelling and on the field names.
  const std::string session = R"({"version":1,"kind":"o_auth2","refresh_token":"rt"})";
  ASSERT_TRUE(run_to_end(io, save_stored_session(SecretStore{}, session)));
  EXPECT_EQ(memory->peek(KEY_TARGET), "sk-1");
  EXPECT_EQ(memory->peek(SESSION_TARGET), session);

  EXPECT_EQ(run_to_end(io, read_openai_key_with_timeout(SecretStore{})).value(), "sk-1");
  auto read = run_to_end(io, read_stored_session_with_timeout(SecretStore{})).value();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->kind, SessionKind::o_auth2);
  EXPECT_EQ(read->refresh_token, "rt");

  ASSERT_TRUE(run_to_end(io, run_credential_task(SecretStore{}, clear_stored_session)));
  ASSERT_TRUE(run_to_end(io, delete_openai_key(SecretStore{})));
  EXPECT_FALSE(memory->peek(KEY_TARGET));
  EXPECT_FALSE(memory->peek(SESSION_TARGET));
}

TEST_F(SecretStoreTest, BadSavedSessionsAreRefusedAndLeftInPlace) {
  struct Case {
    const char* text;
    // Null marks text that must be accepted. In this table that is the last row, where whitespace
    // around the JSON does no harm, unlike the other text after the object in the " x" row.
    const char* message;
  } cases[] = {
      {"not json", "Stored session is invalid"},
      {R"({"version":1,"kind":"password"})", "Stored session is invalid"},
      {R"({"version":1,"kind":"password","refresh_token":"rt","extra":1})",
       "Stored session is invalid"},
      {R"({"version":1,"kind":"password","refresh_token":"rt"} x)", "Stored session is invalid"},
      {R"({"version":2,"kind":"password","refresh_token":"rt"})",
       "Stored session version is invalid"},
      {R"({"version":1,"kind":"password","refresh_token":" rt"})",
       "Stored refresh token is invalid"},
      {"\t{\"version\":1,\"kind\":\"password\",\"refresh_token\":\"rt\"}\r\n", nullptr},
  };
  // The version and the token have messages of their own. Bad syntax, a missing field and an
  // unknown field share the general one.
  for (const auto& c : cases) {
    memory->put(SESSION_TARGET, c.text);
    auto read = read_stored_session();
    if (c.message) {
      ASSERT_FALSE(read) << c.text;
      EXPECT_EQ(read.error(), c.message) << c.text;
    } else {
      ASSERT_TRUE(read) << c.text << ": " << read.error();
      EXPECT_TRUE(*read);
    }
    // A refused session must not be erased or rewritten by the read.
    EXPECT_EQ(memory->peek(SESSION_TARGET), c.text);
  }
}

// A Failed error gets a prefix that names the operation and the entry, while Unavailable gives the
// same text for all of them. Removing an entry that does not exist is the one error turned into
// success.
TEST_F(SecretStoreTest, StoreFailuresCarryTheBackendsText) {
  using Op = MemoryStore::Operation;
  const Error refused{ErrorKind::Failed, "the keyring is locked"};
  const Error gone{ErrorKind::Unavailable, "no bus"};
  const std::string unavailable = "OS credential store is unavailable: no bus";
  struct Case {
    Op operation;
    Error error;
    std::function<std::string()> call;  // the failure message, or "ok"
    std::string message;
  };
  // A generic lambda, since reads and writes return different result types; only the error text
  // matters here.
  auto message_of = [](auto result) { return result ? std::string("ok") : result.error(); };
  const std::vector<Case> cases = {
      {Op::Read, refused, [&] { return message_of(read_credential(OPENAI_KEY_ACCOUNT)); },
       "Could not read the stored credential: the keyring is locked"},
      {Op::Read, gone, [&] { return message_of(read_credential(OPENAI_KEY_ACCOUNT)); },
       unavailable},
      {Op::Read, refused, [&] { return message_of(read_stored_session()); },
       "Could not read the stored session: the keyring is locked"},
      {Op::Read, gone, [&] { return message_of(read_stored_session()); }, unavailable},
      {Op::Write, refused, [&] { return message_of(store_credential(OPENAI_KEY_ACCOUNT, "k")); },
       "Could not store the credential: the keyring is locked"},
      {Op::Write, gone, [&] { return message_of(store_credential(OPENAI_KEY_ACCOUNT, "k")); },
       unavailable},
      {Op::Write, refused, [&] { return message_of(store_session("{}")); },
       "Could not store the session: the keyring is locked"},
      {Op::Remove, refused, [&] { return message_of(clear_credential(OPENAI_KEY_ACCOUNT)); },
       "Could not clear the stored credential: the keyring is locked"},
      {Op::Remove, gone, [&] { return message_of(clear_credential(OPENAI_KEY_ACCOUNT)); },
       unavailable},
      {Op::Remove, refused, [&] { return message_of(clear_stored_session()); },
       "Could not clear the stored session: the keyring is locked"},
      {Op::Remove, Error{ErrorKind::NoEntry, "none"},
       [&] { return message_of(clear_stored_session()); }, "ok"},
  };
  for (const auto& c : cases) {
    // Only the operation under test fails; the others go through to the store.
    script(c.operation, 0ms, c.error);
    EXPECT_EQ(c.call(), c.message);
  }
}

// A write or delete the store leaves unanswered (a stalled keyring past the bus's reply limit)
// may still be carried out: the answer is what the store holds once it answers a read again.
TEST_F(SecretStoreTest, UnansweredWritesAndDeletesAnswerWhatTheStoreThenHolds) {
  using Op = MemoryStore::Operation;
  const std::string unavailable = "OS credential store is unavailable: Timeout was reached";
  struct Case {
    std::string name;
    Op operation;
    // Whether the store applies the change although the caller is told that it timed out.
    bool carried_out;
    int unanswered_reads;  // reads that time out too before one is answered
    std::function<CredentialWrite()> call;
    const char* target;
    std::string message;              // or "ok"
    std::optional<std::string> held;  // the entry afterwards
  };
  const std::vector<Case> cases = {
      {"key saved late", Op::Write, true, 0,
       [] { return store_credential(OPENAI_KEY_ACCOUNT, "sk-new"); }, KEY_TARGET, "ok", "sk-new"},
      {"key saved after more stalls", Op::Write, true, 3,
       [] { return store_credential(OPENAI_KEY_ACCOUNT, "sk-new"); }, KEY_TARGET, "ok", "sk-new"},
      {"key never saved", Op::Write, false, 1,
       [] { return store_credential(OPENAI_KEY_ACCOUNT, "sk-new"); }, KEY_TARGET, unavailable,
       "old"},
      {"session saved late", Op::Write, true, 0, [] { return store_session("sk-new"); },
       SESSION_TARGET, "ok", "sk-new"},
      {"session never saved", Op::Write, false, 0, [] { return store_session("sk-new"); },
       SESSION_TARGET, unavailable, "old"},
      {"key deleted late", Op::Remove, true, 2, [] { return clear_credential(OPENAI_KEY_ACCOUNT); },
       KEY_TARGET, "ok", std::nullopt},
      {"key never deleted", Op::Remove, false, 0,
       [] { return clear_credential(OPENAI_KEY_ACCOUNT); }, KEY_TARGET, unavailable, "old"},
      {"session deleted late", Op::Remove, true, 0, [] { return clear_stored_session(); },
       SESSION_TARGET, "ok", std::nullopt},
  };
  for (const auto& c : cases) {
    // With "old" in place, a write that was lost can be told from one that landed, and a delete
    // that was lost from one that worked.
    memory->put(c.target, "old");
    // Shared ownership keeps the counter alive for the hook as well as for the check after the
    // call.
    auto reads_left = std::make_shared<std::atomic<int>>(c.unanswered_reads);
    memory->set_hook([&, reads_left](Op op, std::string_view target) -> std::optional<Error> {
      // The third member marks the call as unanswered, as opposed to refused; no other error in
      // these tests sets it.
      const Error unanswered{ErrorKind::Unavailable, "Timeout was reached", true};
      // fetch_sub returns the value before subtracting. With 3 planned stalls the reads see 3, 2
      // and 1 and time out, the fourth sees 0 and is answered, and the counter ends at -1.
      if (op == Op::Read)
        return reads_left->fetch_sub(1) > 0 ? std::optional(unanswered) : std::nullopt;
      if (op != c.operation) return std::nullopt;
      // Makes the change behind the caller's back and then still reports a timeout below. Both
      // targets use the text "sk-new", so one hook serves keys and sessions.
      if (c.carried_out && op == Op::Write) memory->put(target, "sk-new");
      if (c.carried_out && op == Op::Remove) memory->erase(target);
      return unanswered;
    });
    auto result = c.call();
    EXPECT_EQ(result ? std::string("ok") : result.error(), c.message) << c.name;
    EXPECT_EQ(memory->peek(c.target), c.held) << c.name;
    // Zero or less means that all planned stalls were used up. A positive rest would show that the
    // function stopped asking too early.
    EXPECT_LE(reads_left->load(), 0) << c.name << ": the read-back gave up while the store stalled";
    // The hook refers to the current case, so it is removed before the loop moves on.
    memory->set_hook(nullptr);
  }
}

// The limit lies between 1280 characters, which are stored, and 1281, which are refused. The
// refusal must leave the old entry untouched.
TEST_F(SecretStoreTest, TooLongTextIsRefusedByTheStore) {
  memory->put(KEY_TARGET, "old");
  auto refused = store_credential(OPENAI_KEY_ACCOUNT, std::string(1281, 'k'));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Could not store the credential: "));
  EXPECT_NE(refused.error().find("too long"), std::string::npos);
  EXPECT_EQ(memory->peek(KEY_TARGET), "old");
  EXPECT_TRUE(store_session(std::string(1280, 's')));
}

TEST_F(SecretStoreTest, ReadsGiveUpAtTheirLimitWritesDoNot) {
  memory->put(KEY_TARGET, "sk-1");
  // Four times the 100 ms limit used below, which leaves room to tell giving up from waiting for
  // the store.
  script(MemoryStore::Operation::Read, 400ms);
  auto started = std::chrono::steady_clock::now();
  auto key = run_to_end(io, read_openai_key_with_timeout(SecretStore{}, 100ms));
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(key.error(), "Timed out while reading the OS credential store.");
  EXPECT_GE(took, 100ms);
  // Returning before 400 ms proves that the read did not wait for the store call, which is still
  // sleeping on its own thread.
  EXPECT_LT(took, 400ms);

  auto session = run_to_end(io, read_stored_session_with_timeout(SecretStore{}, 100ms));
  EXPECT_EQ(session.error(),
            "Timed out while reading the saved session from the OS credential store.");

  // The store is as slow as before, but 2 s is enough, so the earlier failures came from the limit
  // and not from the store.
  EXPECT_EQ(run_to_end(io, read_openai_key_with_timeout(SecretStore{}, 2s)).value(), "sk-1");

  // This replaces the hook for reads, so they are fast again.
  script(MemoryStore::Operation::Write, 300ms);
  started = std::chrono::steady_clock::now();
  EXPECT_TRUE(run_to_end(io, save_openai_key(SecretStore{}, "sk-2")));
  // The save waited for the store to finish. Giving up on a write would leave the caller not
  // knowing whether the key was stored.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  EXPECT_EQ(memory->peek(KEY_TARGET), "sk-2");
}

TEST_F(SecretStoreTest, FailedTaskIsReportedAsSuch) {
  // An exception thrown during the store call must come back as an error result and not escape
  // through the coroutine.
  memory->set_hook([](MemoryStore::Operation, std::string_view) -> std::optional<Error> {
    throw std::runtime_error("backend crashed");
  });
  EXPECT_EQ(run_to_end(io, read_openai_key_with_timeout(SecretStore{})).error(),
            "Credential task failed: backend crashed");
  EXPECT_EQ(run_to_end(io, save_openai_key(SecretStore{}, "k")).error(),
            "Credential task failed: backend crashed");
}

// Credential calls hung in the keyring leave the runtime's shared blocking pool free.
TEST_F(SecretStoreTest, HungKeyringDoesNotStarveTheBlockingPool) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The hook owns a copy of the shared future, because the hung calls outlive the reads that
  // started them.
  memory->set_hook([released](MemoryStore::Operation, std::string_view) -> std::optional<Error> {
    released.wait();
    return std::nullopt;
  });
  // Scaled with the machine so that the hung calls would fill a pool sized by its cores. The
  // minimum of 8 also covers hardware_concurrency returning 0 when it is unknown.
  const unsigned hung = std::max(8u, 2 * std::thread::hardware_concurrency());
  for (unsigned i = 0; i < hung; ++i) {
    boost::asio::co_spawn(
        io,
        []() -> boost::asio::awaitable<void> {
          (void)co_await read_openai_key_with_timeout(SecretStore{}, 50ms);
        },
        boost::asio::detached);
  }
  io.run();  // every read has timed out; the store calls are still hung
  // If the hung store calls sat in the shared pool, this small task would find no free thread and
  // never finish.
  auto other =
      run_to_end(io, async::run_blocking(async::runtime().blocking_pool(), [] { return 7; }));
  EXPECT_EQ(other.value(), 7);
  // Lets the hung calls return, so their threads can end.
  release.set_value();
}

// Reads hung in the keyring and given up at their limit hold no thread that a later call needs:
// a read whose own store call is instant, and a save, still answer at once.
TEST_F(SecretStoreTest, HungReadsDoNotHoldUpLaterCalls) {
  memory->put(KEY_TARGET, "sk-1");
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Counts the reads that have reached the store, which may happen later than the timeout of the
  // read itself.
  auto hung = std::make_shared<std::atomic<int>>(0);
  constexpr int HUNG_READS = 8;
  memory->set_hook(
      [released, hung](MemoryStore::Operation op, std::string_view) -> std::optional<Error> {
        // fetch_add returns the earlier count, so the reads that see 0 to 7 block and the ninth
        // sees 8 and passes. Writes fail the first condition and neither count nor block.
        if (op == MemoryStore::Operation::Read && hung->fetch_add(1) < HUNG_READS) released.wait();
        return std::nullopt;
      });
  for (int i = 0; i < HUNG_READS; ++i) {
    boost::asio::co_spawn(
        io,
        []() -> boost::asio::awaitable<void> {
          (void)co_await read_openai_key_with_timeout(SecretStore{}, 50ms);
        },
        boost::asio::detached);
  }
  io.run();  // every read has timed out; their store calls are still hung
  // A read can time out after 50 ms before its thread has entered the hook, so this waits up to 5
  // s for all eight to get there. Without it the next read could be counted among the first eight
  // and hang.
  for (auto waited = 0ms; hung->load() < HUNG_READS && waited < 5s; waited += 10ms) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(hung->load(), HUNG_READS) << "every hung read has a thread of its own";

  // The ninth read. Its 5 s limit turns a missing thread into an error instead of a hang.
  EXPECT_EQ(run_to_end(io, read_openai_key_with_timeout(SecretStore{}, 5s)).value(), "sk-1");
  // Only creates the coroutine; nothing is saved until it is spawned and the io_context runs.
  auto save = save_openai_key(SecretStore{}, "sk-2");
  auto saved = boost::asio::co_spawn(io, std::move(save), boost::asio::use_future);
  // The earlier run ended for lack of work and left the io_context stopped, and run would return
  // at once without this.
  io.restart();
  // A save has no limit of its own, so it runs on a second thread while this one waits for at most
  // 5 s.
  std::thread loop([&] { io.run(); });
  const bool answered = saved.wait_for(5s) == std::future_status::ready;
  // Released before the join and before the assertion: a save stuck behind the hung reads can then
  // finish, and a failing assertion cannot leave the function with the thread still joinable.
  release.set_value();
  loop.join();
  ASSERT_TRUE(answered);
  EXPECT_TRUE(saved.get());
  EXPECT_EQ(memory->peek(KEY_TARGET), "sk-2");
}

}  // namespace
}  // namespace parlune::secret_store
