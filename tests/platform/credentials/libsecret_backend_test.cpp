// The Secret Service backend against a real keyring daemon on a private session bus (started by
// scripts/with-test-services.sh).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "parlune/credentials/credentials.hpp"
#include "support/child_process.hpp"

namespace parlune::credentials {
namespace {

constexpr const char* SERVICE = "com.velmora.parlune";

// These tests write and delete the application's real entries, so they run only on the private
// bus and keyring of scripts/with-test-services.sh, never on the keyring of whoever runs them.
void require_session_bus() {
  ASSERT_NE(std::getenv("PARLUNE_TEST_SERVICES"), nullptr)
      << "needs the private session bus and unlocked keyring of scripts/with-test-services.sh";
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr)
      << "needs a session bus with an unlocked keyring: run under scripts/with-test-services.sh";
}

// What another Secret Service client sees under the attribute target=<name>.
std::string lookup_with_secret_tool(const std::string& target) {
  return support::run_command("secret-tool lookup target '" + target + "' 2>/dev/null");
}

TEST(LibsecretStore, StoresReadsReplacesAndDeletesBothEntries) {
  require_session_bus();
  auto store = make_libsecret_store();
  struct Entry {
    const char* account;
    const char* expected_target;
    std::string first;
    std::string second;
  } entries[] = {
      {"auth.refresh-session", "auth.refresh-session.com.velmora.parlune",
       R"({"version":1,"kind":"password","refresh_token":"rt-1"})",
       R"({"version":1,"kind":"o_auth2","refresh_token":"rt-2"})"},
      {"provider.openai.api-key", "provider.openai.api-key.com.velmora.parlune", "sk-first",
       "sk-second-\xC3\xA9"},
  };
  for (const auto& entry : entries) {
    const auto target = target_name(SERVICE, entry.account);
    ASSERT_EQ(target, entry.expected_target);
    (void)store->remove(target);

    EXPECT_EQ(store->read(target).error().kind, ErrorKind::NoEntry) << target;
    ASSERT_TRUE(store->write(target, entry.first)) << target;
    EXPECT_EQ(store->read(target).value(), entry.first);
    EXPECT_EQ(lookup_with_secret_tool(target), entry.first);

    ASSERT_TRUE(store->write(target, entry.second));
    EXPECT_EQ(store->read(target).value(), entry.second);

    ASSERT_TRUE(store->remove(target));
    EXPECT_EQ(store->read(target).error().kind, ErrorKind::NoEntry);
    EXPECT_EQ(store->remove(target).error().kind, ErrorKind::NoEntry);
  }
}

TEST(LibsecretStore, LimitIsCheckedBeforeTheKeyringIsTouched) {
  require_session_bus();
  auto store = make_libsecret_store();
  const auto target = target_name(SERVICE, "limit-test");
  (void)store->remove(target);
  ASSERT_TRUE(store->write(target, std::string(MAX_SECRET_UTF16_UNITS, 'a')));
  const auto refused = store->write(target, std::string(MAX_SECRET_UTF16_UNITS + 1, 'b'));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("too long"), std::string::npos);
  EXPECT_EQ(store->read(target).value(), std::string(MAX_SECRET_UTF16_UNITS, 'a'));
  EXPECT_TRUE(store->remove(target));
}

// A fresh process (threadsafe death-test style) whose first call finds no bus: the call is
// "unavailable", and once the bus is back the same store works without a restart.
TEST(LibsecretStoreDeathTest, UnreachableServiceIsUnavailableAndRecovers) {
  require_session_bus();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string real_bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  EXPECT_EXIT(
      {
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/parlune-test-bus", 1);
        auto store = make_libsecret_store();
        const auto target = target_name(SERVICE, "recovery-test");
        auto first = store->read(target);
        if (first || first.error().kind != ErrorKind::Unavailable) std::_Exit(2);
        auto write = store->write(target, "x");
        if (write || write.error().kind != ErrorKind::Unavailable) std::_Exit(3);
        setenv("DBUS_SESSION_BUS_ADDRESS", real_bus.c_str(), 1);
        if (!store->write(target, "later")) std::_Exit(4);
        auto again = store->read(target);
        if (!again || *again != "later") std::_Exit(5);
        if (!store->remove(target)) std::_Exit(6);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace parlune::credentials
