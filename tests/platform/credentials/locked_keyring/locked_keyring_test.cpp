// The Secret Service backend's reads of a locked keyring: a private keyring daemon, locked through
// the Secret Service, whose unlock prompt the test's own system prompter answers, dismisses or
// holds open.
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>

#include "parlune/credentials/credentials.hpp"
#include "peers/system_prompter.hpp"
#include "support/program_keyring.hpp"

namespace parlune::credentials {
namespace {

using namespace std::chrono_literals;
using support::PrivateKeyring;

constexpr const char* LOCKED = "The keyring that holds the credential is locked";

struct LockedKeyring : ::testing::Test {
  PrivateKeyring* keyring = support::program_keyring();
  std::shared_ptr<Store> store = make_libsecret_store();
  std::optional<peers::SystemPrompter> prompter;
  const std::string key = target_name("com.velmora.parlune", "provider.openai.api-key");
  const std::string session = target_name("com.velmora.parlune", "auth.refresh-session");

  std::size_t baseline = 0;

  // An earlier test may have left the keyring locked: the set-up's write may be asked for it.
  void SetUp() override {
    ASSERT_NE(keyring, nullptr);
    prompter.emplace(keyring->bus_address());
    prompter->answer_with(PrivateKeyring::PASSWORD);
    ASSERT_TRUE(store->write(key, "sk-locked-away"));
    static_cast<void>(store->remove(session));
    ASSERT_TRUE(keyring->lock());
    baseline = prompter->prompts();
  }

  // Prompts shown since the set-up.
  std::size_t prompts() const { return prompter->prompts() - baseline; }

  std::future<std::expected<std::string, Error>> read_in_background(const std::string& target) {
    return std::async(std::launch::async, [this, target] { return store->read(target); });
  }
};

TEST_F(LockedKeyring, ReadAsksForTheKeyringAndTheAnswerOpensIt) {
  struct Case {
    const char* name;
    std::string target;
    std::optional<std::string> secret;  // nothing: no entry
  } cases[] = {
      {"a stored key", key, "sk-locked-away"},
      // A locked keyring may hide an entry: it is opened before the read says there is none.
      {"no saved session", session, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(keyring->lock());
    const auto before = prompts();
    const auto read = store->read(c.target);
    if (c.secret) {
      ASSERT_TRUE(read) << read.error().message;
      EXPECT_EQ(*read, *c.secret);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().kind, ErrorKind::NoEntry) << read.error().message;
    }
    EXPECT_EQ(prompts(), before + 1);
    EXPECT_FALSE(keyring->locked());
    // Open now: the next read asks nobody.
    EXPECT_EQ(store->read(key).value_or("<failed>"), "sk-locked-away");
    EXPECT_EQ(prompts(), before + 1);
  }
}

TEST_F(LockedKeyring, DismissedPromptLeavesTheReadLocked) {
  prompter->dismiss();
  const auto read = store->read(key);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, ErrorKind::Failed);
  EXPECT_EQ(read.error().message, LOCKED);
  EXPECT_EQ(prompts(), 1u);
  EXPECT_TRUE(keyring->locked());
}

// Reads that find the keyring locked while its prompt is open wait for that prompt: dismissed,
// it fails them all, and nobody is asked a second time.
TEST_F(LockedKeyring, ReadsWhileThePromptIsOpenShareIt) {
  prompter->hold();
  auto first = read_in_background(key);
  ASSERT_TRUE(prompter->wait_for_prompts(baseline + 1));
  auto second = read_in_background(session);
  auto third = read_in_background(key);
  EXPECT_EQ(second.wait_for(1s), std::future_status::timeout);
  prompter->dismiss();
  for (auto* read : {&first, &second, &third}) {
    ASSERT_EQ(read->wait_for(20s), std::future_status::ready);
    const auto outcome = read->get();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, LOCKED);
  }
  EXPECT_EQ(prompts(), 1u);

  // Answered, a held prompt serves every read that waited for it.
  prompter->hold();
  first = read_in_background(key);
  ASSERT_TRUE(prompter->wait_for_prompts(baseline + 2));
  second = read_in_background(key);
  prompter->answer_with(PrivateKeyring::PASSWORD);
  EXPECT_EQ(first.get().value_or("<failed>"), "sk-locked-away");
  EXPECT_EQ(second.get().value_or("<failed>"), "sk-locked-away");
  EXPECT_EQ(prompts(), 2u);
}

}  // namespace
}  // namespace parlune::credentials
