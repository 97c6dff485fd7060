// A key save while the keyring daemon is stopped past the session bus's reply limit: the answer
// is what the store holds once the daemon runs again. The daemon and its bus are this test's own.
#include <gtest/gtest.h>
#include <signal.h>

#include <condition_variable>
#include <future>
#include <iostream>
#include <mutex>
#include <string>

#include "parlune/credentials/testing/memory_backend.hpp"
#include "parlune/secret_store/secret_store.hpp"
#include "support/private_keyring.hpp"

namespace parlune::secret_store {
namespace {

using namespace std::chrono_literals;
using support::PrivateKeyring;

// The Secret Service store, telling the test when a write comes back.
class WatchedStore final : public credentials::Store {
 public:
  std::expected<std::string, credentials::Error> read(std::string_view target) override {
    return inner_->read(target);
  }
  std::expected<void, credentials::Error> write(std::string_view target,
                                                std::string_view secret) override {
    auto written = inner_->write(target, secret);
    {
      std::lock_guard lock(mutex_);
      first_write_ = written;
    }
    changed_.notify_all();
    return written;
  }
  std::expected<void, credentials::Error> remove(std::string_view target) override {
    return inner_->remove(target);
  }

  std::optional<std::expected<void, credentials::Error>> wait_first_write(
      std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return first_write_.has_value(); });
    return first_write_;
  }

 private:
  std::shared_ptr<credentials::Store> inner_ = credentials::make_libsecret_store();
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::expected<void, credentials::Error>> first_write_;
};

TEST(StalledKeyring, KeySaveAcrossAStoppedDaemonAnswersWhatTheStoreThenHolds) {
  PrivateKeyring keyring;
  ASSERT_GT(keyring.daemon(), 0);
  ASSERT_TRUE(keyring.wait_ready());
  auto watched = std::make_shared<WatchedStore>();
  credentials::set_default_store(watched);
  ASSERT_TRUE(store_credential(OPENAI_KEY_ACCOUNT, "sk-old"));
  watched = std::make_shared<WatchedStore>();
  credentials::set_default_store(watched);

  const pid_t server = keyring.secret_service_pid();
  ASSERT_GT(server, 0) << "nothing answers for the Secret Service on the test's bus";
  if (server != keyring.daemon())
    std::cerr << "the Secret Service is served by " << server << ", not by " << keyring.daemon()
              << "\n";
  ASSERT_EQ(kill(server, SIGSTOP), 0);
  auto saved =
      std::async(std::launch::async, [] { return store_credential(OPENAI_KEY_ACCOUNT, "sk-new"); });
  // The write comes back unanswered once the bus's reply limit has passed ...
  auto first = watched->wait_first_write(60s);
  ASSERT_TRUE(first) << "the write was still waiting after a minute";
  // Judged only while the daemon is still stopped: one that something else resumed (or ended)
  // answers the write in time, and the answer says nothing of a stalled keyring.
  const char state = PrivateKeyring::state(server);
  ASSERT_EQ(state, 'T') << "the keyring daemon " << server
                        << " is no longer stopped: something other than the test resumed or "
                           "ended it (its state is now '"
                        << (state ? std::string(1, state) : "gone") << "')";
  ASSERT_FALSE(*first) << "the write was answered while the daemon that owns the Secret Service "
                          "on the test's bus was stopped: another service answered it";
  EXPECT_TRUE(first->error().unanswered) << first->error().message;
  // ... and the daemon, resumed, carries it out after all.
  ASSERT_EQ(kill(server, SIGCONT), 0);
  const auto answer = saved.get();
  EXPECT_TRUE(answer) << answer.error();
  EXPECT_EQ(read_credential(OPENAI_KEY_ACCOUNT).value(), std::optional<std::string>("sk-new"));
  credentials::set_default_store(std::make_shared<credentials::testing::MemoryStore>());
}

}  // namespace
}  // namespace parlune::secret_store
