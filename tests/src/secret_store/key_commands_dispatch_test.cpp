// The key commands through the dispatcher of a running application: answers as the page sees
// them, and the key kept out of every answer and out of the log.
#include <gtest/gtest.h>

#include "parlune/credentials/testing/memory_backend.hpp"
#include "support/app_run.hpp"
#include "support/store_targets.hpp"

namespace parlune::secret_store {
namespace {

using credentials::testing::MemoryStore;
using main::testing::AppRun;
using main::testing::DataFolder;

using testing::KEY_TARGET;

// Sends the key commands by name and JSON text through a running application whose credentials
// live in memory. The store must be the default before the application starts, which the order of
// the members ensures, since they are initialized from top to bottom. Tests then compare the JSON
// answers, look into the store directly and search the log text.
struct KeyDispatch : ::testing::Test {
  std::shared_ptr<MemoryStore> memory = [] {
    auto store = std::make_shared<MemoryStore>();
    credentials::set_default_store(store);
    return store;
  }();
  DataFolder data;
  AppRun run;
  // Leaves a fresh, empty store behind, so later tests in the process do not see this one's
  // entries or hook.
  ~KeyDispatch() override { credentials::set_default_store(std::make_shared<MemoryStore>()); }
};

// The steps build on each other: the refused save leaves the first key in place, and the second
// delete succeeds with nothing left to remove.
TEST_F(KeyDispatch, AnswersAsThePageSeesThem) {
  struct Step {
    const char* name;
    std::string args;
    bool ok;
    std::string json;
  } steps[] = {
      {"openai_key_status", "{}", true, R"({"configured":false})"},
      {"openai_key_save", R"({"apiKey":"  sk-live-SECRET-1  "})", true, R"({"configured":true})"},
      {"openai_key_status", "{}", true, R"({"configured":true})"},
      {"openai_key_save", R"({"apiKey":"sk SECRET-2"})", false,
       R"("OpenAI API key has an invalid format")"},
      {"openai_key_delete", "{}", true, R"({"configured":false})"},
      {"openai_key_delete", "{}", true, R"({"configured":false})"},
  };
  for (const auto& step : steps) {
    auto answer = run.call("main", step.name, step.args);
    EXPECT_EQ(answer.ok, step.ok) << step.name << step.args;
    EXPECT_EQ(answer.json, step.json) << step.name << step.args;
    if (std::string(step.name) == "openai_key_save" && step.ok) {
      // The blanks around the key are trimmed before it is stored.
      EXPECT_EQ(memory->peek(KEY_TARGET), "sk-live-SECRET-1");
    }
  }
}

TEST_F(KeyDispatch, KeyNeverInAnAnswerOrTheLog) {
  // Each key contains "SECRET", so one search finds a leak of any of them.
  const std::string too_long = "sk-SECRET-" + std::string(2000, 'k');
  memory->put(KEY_TARGET, "sk-stored-SECRET-3");
  auto answers = {
      run.call("main", "openai_key_save", R"({"apiKey":")" + too_long + R"("})"),
      run.call("main", "openai_key_save", R"({"apiKey":"sk-\u00e9-SECRET-4"})"),
      run.call("second", "openai_key_save", R"({"apiKey":"sk-SECRET-5"})"),
      run.call("main", "openai_key_status", "{}"),
  };
  for (const auto& answer : answers)
    EXPECT_EQ(answer.json.find("SECRET"), std::string::npos) << answer.json;
  // From here on the store refuses every operation, which tests the failure path of a key that is
  // itself valid.
  memory->set_hook(
      [](MemoryStore::Operation, std::string_view) -> std::optional<credentials::Error> {
        return credentials::Error{credentials::ErrorKind::Failed, "refused by the keyring"};
      });
  auto failed = run.call("main", "openai_key_save", R"({"apiKey":"sk-SECRET-6"})");
  EXPECT_EQ(failed.json, R"("Could not store the credential: refused by the keyring")");
  EXPECT_EQ(data.log_text().find("SECRET"), std::string::npos) << data.log_text();
  // None of the saves, including the one from another window, replaced the entry put in at the
  // start.
  EXPECT_EQ(memory->peek(KEY_TARGET), "sk-stored-SECRET-3");
}

}  // namespace
}  // namespace parlune::secret_store
