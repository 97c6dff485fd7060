// The OpenAI key commands: key rules, order of steps, serialisation and what an error may show.
#include "commands/openai_key_commands.hpp"

#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <optional>
#include <thread>

#include "parlune/credentials/testing/memory_backend.hpp"
#include "parlune/secret_store/openai_key.hpp"
#include "support/coroutine_run.hpp"
#include "support/fake_session.hpp"
#include "support/store_targets.hpp"

namespace parlune::secret_store {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using async::testing::run_to_end;
using credentials::Error;
using credentials::testing::MemoryStore;
using main::commands::encode_key_status;
using main::commands::KeyCommandLimits;
using main::commands::KeyCommandResult;
using main::commands::openai_key_delete;
using main::commands::openai_key_save;
using main::commands::openai_key_status;
using realtime::RealtimeChannel;
using realtime::testing::FakeController;
using realtime::testing::statuses;
using Strings = std::vector<std::string>;

using testing::KEY_TARGET;
// Expected from the validator itself and also from a save or a status that meets a malformed key,
// so one text has to come out of all three paths.
constexpr const char* INVALID = "OpenAI API key has an invalid format";
constexpr const char* WRONG_WINDOW = "This command is not available to the current window.";

// The commands get a SecretStore{} built without arguments, so the store behind it is chosen
// through the process-wide default that SetUp sets. `memory` is that same store, which lets a test
// plant, read and block entries behind the commands' backs.
struct KeyCommandsTest : ::testing::Test {
  asio::io_context io;
  std::shared_ptr<MemoryStore> memory = std::make_shared<MemoryStore>();
  std::shared_ptr<shell::testing::HeadlessApp> app =
      std::make_shared<shell::testing::HeadlessApp>();
  std::shared_ptr<realtime::RealtimeManager> manager = realtime::new_realtime_manager();
  // A read gets its real limit, so that a loaded machine cannot time out a read that answers;
  // the tests of the limit itself pass `fast`.
  const KeyCommandLimits limits{CREDENTIAL_READ_TIMEOUT, 200ms};
  const KeyCommandLimits fast{200ms, 200ms};

  void SetUp() override { credentials::set_default_store(memory); }
  // A fresh empty store replaces this test's one, so a key or a blocking hook left behind cannot
  // reach the next test.
  void TearDown() override { credentials::set_default_store(std::make_shared<MemoryStore>()); }

  // An empty `within` means the patient `limits`; a test of the time-out passes `fast`. Neither
  // the app nor the manager is handed over, since a status query ends no session.
  KeyCommandResult status(std::string window = "main",
                          std::optional<KeyCommandLimits> within = std::nullopt) {
    return run_to_end(io, openai_key_status(window, SecretStore{}, within.value_or(limits)));
  }
  // `app` is read at the moment of the call, so a test that puts another app into the fixture has
  // its events recorded there.
  KeyCommandResult save(std::string key, std::string window = "main") {
    return run_to_end(io, openai_key_save(window, app, SecretStore{}, manager, key, limits));
  }
  KeyCommandResult remove(std::string window = "main") {
    return run_to_end(io, openai_key_delete(window, app, SecretStore{}, manager, limits));
  }
};

// Pins the production values, because the fixture passes limits of its own and a changed default
// would go unnoticed by the tests that use it.
TEST(KeyCommandLimits, DefaultsAreTheRealValues) {
  EXPECT_EQ(KeyCommandLimits{}.read_timeout, 8s);
  EXPECT_EQ(KeyCommandLimits{}.stop_reply_timeout, 5s);
  EXPECT_EQ(OPENAI_KEY_MAX_BYTES, 8192u);
}

// The length counts after trimming: 8192 characters between two blanks are 8194 bytes and pass,
// while 8193 without blanks fail. "!" (0x21) and "~" (0x7E) are the ends of the accepted range,
// and 0x7F lies just past it. The NUL case gives its length of 4 explicitly, as a plain literal
// would stop at the NUL and test "sk-" instead.
TEST(KeyValidation, TrimsAndAcceptsPrintableAsciiOnly) {
  struct Case {
    std::string key;
    std::optional<std::string> expected;  // none: refused
  } cases[] = {
      {"sk-abc", "sk-abc"},
      {" sk-abc ", "sk-abc"},
      {"\u3000\tsk-abc\r\n\u00A0", "sk-abc"},
      {"!~", "!~"},
      {std::string(8192, 'k'), std::string(8192, 'k')},
      {" " + std::string(8192, 'k') + " ", std::string(8192, 'k')},
      {std::string(8193, 'k'), std::nullopt},
      {"", std::nullopt},
      {"    ", std::nullopt},
      {"sk abc", std::nullopt},
      {"sk\tabc", std::nullopt},
      {"sk-\u00E9", std::nullopt},
      {"sk-\x7F", std::nullopt},
      {std::string("sk-\0", 4), std::nullopt},
  };
  // An accepted key is compared in its trimmed form, which is what callers go on to store; a
  // refused one has to give the fixed text, which says nothing about the key.
  for (const auto& c : cases) {
    auto checked = validate_openai_key(c.key);
    if (c.expected) {
      ASSERT_TRUE(checked) << c.key;
      EXPECT_EQ(*checked, *c.expected);
    } else {
      ASSERT_FALSE(checked) << c.key;
      EXPECT_EQ(checked.error(), INVALID);
    }
  }
  // Compared as exact text, so the field name and the lack of blanks are part of what is tested.
  EXPECT_EQ(encode_key_status({true}), R"({"configured":true})");
  EXPECT_EQ(encode_key_status({false}), R"({"configured":false})");
}

TEST_F(KeyCommandsTest, SaveStatusDeleteRoundTrip) {
  EXPECT_FALSE(status().value().configured);
  EXPECT_FALSE(remove().value().configured);  // nothing to delete is fine

  // The blanks around the key are gone before it is written: the store holds the nine characters
  // "sk-live-1".
  EXPECT_TRUE(save("  sk-live-1  ").value().configured);
  EXPECT_EQ(memory->peek(KEY_TARGET), "sk-live-1");
  EXPECT_TRUE(status().value().configured);

  EXPECT_FALSE(remove().value().configured);
  EXPECT_FALSE(memory->peek(KEY_TARGET));
  EXPECT_FALSE(status().value().configured);
}

// The four keys fail at two different stages. The first three are stopped by validation; the last
// passes it with exactly 8192 bytes and is refused by the store, since that many ASCII characters
// are 8192 UTF-16 units against a limit of 1280. Either way the old entry has to survive.
TEST_F(KeyCommandsTest, RefusedSaveKeepsThePreviousKey) {
  ASSERT_TRUE(save("sk-old"));
  struct Case {
    std::string key;
    std::string prefix;
  } cases[] = {
      {"sk new", INVALID},
      {"", INVALID},
      {std::string(8193, 'k'), INVALID},
      // Passes the format check, but the store holds at most 1280 UTF-16 units.
      {std::string(8192, 'k'), "Could not store the credential: "},
  };
  for (const auto& c : cases) {
    auto saved = save(c.key);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with(c.prefix)) << saved.error();
    // The error must not quote the key. An empty key would be "found" at position 0 of any text,
    // so a control character that the message does not contain is searched for instead.
    EXPECT_EQ(saved.error().find(c.key.empty() ? "\x01" : c.key), std::string::npos);
    EXPECT_EQ(memory->peek(KEY_TARGET), "sk-old");
  }
}

// put() writes past the validation of a save. Status checks what it reads and reports the format
// error, but leaves the entry in place for the user to replace or delete.
TEST_F(KeyCommandsTest, MalformedStoredKeyFailsStatusAndStays) {
  memory->put(KEY_TARGET, "sk bad");
  EXPECT_EQ(status().error(), INVALID);
  EXPECT_EQ(memory->peek(KEY_TARGET), "sk bad");
}

TEST_F(KeyCommandsTest, StoreFailuresArePassedOnUnchanged) {
  // The read answers only once the status has given up on it, however late the limit fires.
  std::promise<void> release_read;
  // The hook fails each operation with the same error, but a read first waits for the promise. The
  // 30 s cap lets a broken test end instead of hanging.
  memory->set_hook([read_released = release_read.get_future().share()](
                       MemoryStore::Operation op, std::string_view) -> std::optional<Error> {
    if (op == MemoryStore::Operation::Read) read_released.wait_for(30s);
    return Error{credentials::ErrorKind::Unavailable, "no bus"};
  });
  // With `fast` the 200 ms limit runs out while the hook still blocks, so the time-out text wins
  // over the "no bus" error that the read would return later.
  EXPECT_EQ(status("main", fast).error(), "Timed out while reading the OS credential store.");
  // Frees the read that the status gave up on, so it does not sit out its 30 s behind the next two
  // commands.
  release_read.set_value();
  EXPECT_EQ(save("sk-x").error(), "OS credential store is unavailable: no bus");
  EXPECT_EQ(remove().error(), "OS credential store is unavailable: no bus");
}

// "mainx" shows that the whole window name has to match, not just its beginning. `mic` keeps the
// receiving end of the installed session alive while the commands run.
TEST_F(KeyCommandsTest, OtherWindowStopsNothing) {
  auto mic = realtime::testing::install_session(*manager, RealtimeChannel::microphone);
  for (auto result : {status("settings"), save("sk-1", "settings"), remove("mainx")}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), WRONG_WINDOW);
  }
  EXPECT_TRUE(app->events().empty());
  // A generation still at 1 and a filled slot show that the refusal came before any stop.
  EXPECT_EQ(manager->slot(RealtimeChannel::microphone).generation.load(), 1u);
  EXPECT_TRUE(manager->slot(RealtimeChannel::microphone).active);
  EXPECT_FALSE(memory->peek(KEY_TARGET));
}

// The stop comes before the key is looked at: an invalid key still ends both sessions.
TEST_F(KeyCommandsTest, SaveAndDeleteStopBothChannelsFirst) {
  for (bool saving : {true, false}) {
    auto app = std::make_shared<shell::testing::HeadlessApp>();
    // save() and remove() use the member, so it has to be replaced along with the local. A new app
    // in each round starts with no events, which keeps the first round's statuses out of the
    // second round's comparison.
    this->app = app;
    FakeController mic{app, RealtimeChannel::microphone};
    FakeController sys{app, RealtimeChannel::system};
    // Spawning only queues the controllers; they start once save() or remove() below runs `io`.
    asio::co_spawn(
        io, mic.run(realtime::testing::install_session(*manager, RealtimeChannel::microphone)),
        asio::detached);
    asio::co_spawn(io,
                   sys.run(realtime::testing::install_session(*manager, RealtimeChannel::system)),
                   asio::detached);
    auto result = saving ? save("not a key") : remove();
    // "not a key" contains blanks and is refused, while deleting an absent key succeeds, so the
    // result is the opposite of `saving`. The statuses below must be the same in both rounds.
    EXPECT_EQ(result.has_value(), !saving);
    for (auto channel : realtime::ALL_CHANNELS) {
      EXPECT_EQ(statuses(*app, channel), (Strings{"stopping", "stopping", "idle"}));
      EXPECT_FALSE(manager->slot(channel).active);
    }
    EXPECT_TRUE(mic.answered && sys.answered);
  }
}

// A delete issued while an earlier save is still writing answers only after that save, so the
// key is gone at the end; unserialised, the delete would find nothing and the save land last.
TEST_F(KeyCommandsTest, CommandsRunOneAtATime) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Just the write blocks, which holds the save in the middle of its work while the delete is
  // already under way. The shared future is copied into the hook, so repeated calls can wait on
  // it.
  memory->set_hook([released](MemoryStore::Operation op, std::string_view) -> std::optional<Error> {
    if (op == MemoryStore::Operation::Write) released.wait();
    return std::nullopt;
  });
  std::vector<std::string> finished;
  // `finished` is filled on the loop's thread while the test's thread looks at it.
  std::mutex finished_mutex;
  auto note = [&](std::string what) {
    std::lock_guard lock(finished_mutex);
    finished.push_back(std::move(what));
  };
  // Named, because a coroutine lambda's captures live in the closure, not in the frame.
  auto save_task = [&]() -> asio::awaitable<void> {
    auto saved = co_await openai_key_save("main", app, SecretStore{}, manager, "sk-1", fast);
    note(saved ? "save" : "save failed");
  };
  auto delete_task = [&]() -> asio::awaitable<void> {
    auto deleted = co_await openai_key_delete("main", app, SecretStore{}, manager, fast);
    note(deleted ? "delete" : "delete failed");
  };
  // The save is queued first and therefore starts first; the other way round the delete would find
  // nothing and the expected order would not hold.
  asio::co_spawn(io, save_task(), asio::detached);
  asio::co_spawn(io, delete_task(), asio::detached);
  std::thread loop([&] { io.run(); });
  // Time for both commands to get as far as they can. An empty list then means that the save is
  // stuck in its write and the delete has not overtaken it.
  std::this_thread::sleep_for(150ms);
  {
    // The inner scope gives the mutex back before the join. Held any longer, it would block note()
    // and the loop's thread would never end.
    std::lock_guard lock(finished_mutex);
    EXPECT_TRUE(finished.empty());
  }
  release.set_value();
  // run() returns when no work is left, so after the join both commands are done and `finished`
  // can be read without the lock.
  loop.join();
  EXPECT_EQ(finished, (Strings{"save", "delete"}));
  EXPECT_FALSE(memory->peek(KEY_TARGET));
}

// A status query behind a save whose write hangs answers at its read limit, counted from the
// call; the save still lands afterwards.
TEST_F(KeyCommandsTest, StatusBehindAHungSaveKeepsItsLimit) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  memory->set_hook([released](MemoryStore::Operation op, std::string_view) -> std::optional<Error> {
    if (op == MemoryStore::Operation::Write) released.wait();
    return std::nullopt;
  });
  auto save_task = [&]() -> asio::awaitable<KeyCommandResult> {
    co_return co_await openai_key_save("main", app, SecretStore{}, manager, "sk-1", fast);
  };
  auto status_task = [&]() -> asio::awaitable<std::optional<KeyCommandResult>> {
    co_return co_await openai_key_status("main", SecretStore{}, fast);
  };
  auto saved = asio::co_spawn(io, save_task(), asio::use_future);
  // Taken before the status is spawned, so `took` includes any time the query spends waiting
  // behind the save.
  auto started = std::chrono::steady_clock::now();
  auto status = asio::co_spawn(io, status_task(), asio::use_future);
  std::thread loop([&] { io.run(); });
  // A bounded wait, so a status that never answers fails the test instead of hanging it.
  const bool answered = status.wait_for(5s) == std::future_status::ready;
  const auto took = std::chrono::steady_clock::now() - started;
  // The write is released and the thread joined before the first ASSERT, because returning from
  // the test with a joinable std::thread would end the whole program.
  release.set_value();
  loop.join();
  ASSERT_TRUE(answered);
  EXPECT_LT(took, 2s);  // the limit is 200 ms
  EXPECT_EQ(status.get()->error(), "Timed out while reading the OS credential store.");
  // The query's time-out must not cancel the save: once released, its write finishes and the key
  // is stored.
  EXPECT_TRUE(saved.get().value().configured);
  EXPECT_EQ(memory->peek(KEY_TARGET), "sk-1");
}

}  // namespace
}  // namespace parlune::secret_store
