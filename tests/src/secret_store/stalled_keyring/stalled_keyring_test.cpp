// A key save while the keyring daemon is stopped past the session bus's reply limit: the answer
// is what the store holds once the daemon runs again. The daemon and its bus are this test's own.
#include <gtest/gtest.h>
#include <signal.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "parlune/credentials/testing/memory_backend.hpp"
#include "parlune/secret_store/secret_store.hpp"
#include "support/child_process.hpp"

namespace parlune::secret_store {
namespace {

using namespace std::chrono_literals;

// A session bus and an unlocked keyring daemon on it, in a folder of their own; the process
// talks to this bus from the start.
struct PrivateKeyring {
  std::filesystem::path home;
  pid_t bus = 0;
  pid_t daemon = 0;

  PrivateKeyring() {
    char folder[] = "/tmp/parlune-stalled-keyring.XXXXXX";
    home = mkdtemp(folder);
    // A bus that starts no services: the system's session configuration would start another,
    // locked keyring daemon for the first call that comes before ours has claimed its name.
    const auto config = home / "bus.conf";
    std::ofstream(config)
        << "<busconfig><type>session</type><listen>unix:dir=" << home.string()
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>";
    const std::string bus_lines = support::run_command(
        "dbus-daemon --config-file=" + config.string() + " --fork --print-address=1 --print-pid=1");
    const auto newline = bus_lines.find('\n');
    const std::string address = bus_lines.substr(0, newline);
    bus = std::atoi(bus_lines.c_str() + newline + 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    const std::string h = home.string();
    daemon = std::atoi(
        support::run_command("echo -n parlune-test | HOME=" + h + " XDG_DATA_HOME=" + h +
                             " XDG_RUNTIME_DIR=" + h +
                             " gnome-keyring-daemon --foreground --unlock --components=secrets "
                             ">/dev/null 2>&1 & echo $!")
            .c_str());
  }

  // The daemon takes writes (from another client) once it has opened its login keyring, which
  // may be after it owns its name on the bus.
  bool wait_ready() const {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
      if (support::run_command(
              "echo -n x | timeout 5 secret-tool store --label=ready ready yes 2>&1 && echo stored")
              .ends_with("stored"))
        return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // The process that answers for the Secret Service on this bus: the daemon started above may
  // have handed its work to another process of its own by the time it answers.
  pid_t secret_service_pid() const {
    const std::string reply = support::run_command(
        "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
        "org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets "
        "2>/dev/null");
    const auto number = reply.find("uint32 ");
    return number == std::string::npos ? 0 : std::atoi(reply.c_str() + number + 7);
  }

  // None of the three is this process's child: each is waited for until it is gone (or only a
  // zombie), as the bus removes its socket while it ends, and a removal beside that fails.
  ~PrivateKeyring() {
    std::vector<pid_t> stopped;
    if (const pid_t server = secret_service_pid(); server > 0 && server != daemon) {
      kill(server, SIGKILL);
      stopped.push_back(server);
    }
    if (daemon > 0 && kill(daemon, SIGKILL) == 0) stopped.push_back(daemon);
    if (bus > 0 && kill(bus, SIGTERM) == 0) stopped.push_back(bus);
    const auto until = std::chrono::steady_clock::now() + 10s;
    for (const pid_t pid : stopped) {
      while (running(pid) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    }
    std::error_code error;
    for (;;) {
      std::filesystem::remove_all(home, error);
      if (!error || std::chrono::steady_clock::now() >= until) break;
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_FALSE(error) << home << ": " << error.message();
  }

  static bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto state = line.rfind(") ");
    return state != std::string::npos && line.compare(state + 2, 1, "Z") != 0;
  }
};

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
  ASSERT_GT(keyring.daemon, 0);
  ASSERT_TRUE(keyring.wait_ready());
  auto watched = std::make_shared<WatchedStore>();
  credentials::set_default_store(watched);
  ASSERT_TRUE(store_credential(OPENAI_KEY_ACCOUNT, "sk-old"));
  watched = std::make_shared<WatchedStore>();
  credentials::set_default_store(watched);

  const pid_t server = keyring.secret_service_pid();
  ASSERT_GT(server, 0) << "nothing answers for the Secret Service on the test's bus";
  if (server != keyring.daemon)
    std::cerr << "the Secret Service is served by " << server << ", not by " << keyring.daemon
              << "\n";
  ASSERT_EQ(kill(server, SIGSTOP), 0);
  auto saved =
      std::async(std::launch::async, [] { return store_credential(OPENAI_KEY_ACCOUNT, "sk-new"); });
  // The write comes back unanswered once the bus's reply limit has passed ...
  auto first = watched->wait_first_write(60s);
  ASSERT_TRUE(first) << "the write was still waiting after a minute";
  ASSERT_FALSE(*first);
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
