// Start-up: the setup hook's log lines and shared states, its failure paths, the log file's
// life and modes, and the context thread.
#include <pthread.h>
#include <sys/stat.h>

#include "parlune/auth/auth_manager.hpp"
#include "parlune/main/log_file.hpp"
#include "parlune/realtime/realtime_manager.hpp"
#include "parlune/secret_store/secret_store.hpp"
#include "parlune/update/update_state.hpp"
#include "support/app_run.hpp"

namespace parlune::main {
namespace {

using testing::AppRun;
using testing::DataFolder;

// The lines are compared without the time stamp in front. Tests compare the whole log with this
// list, so an extra line fails them just as a missing one does.
const std::vector<std::string> STARTUP_LINES{"INFO Native application startup began",
                                             "INFO Native application startup completed"};

// The mask keeps the permission bits and drops the file type: a regular file's 0100600 becomes
// 0600.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

// `data` is declared before `run` and so is destroyed after it, which keeps the folder in place
// until the application has ended. The other tests here rely on the same order.
TEST(StartUp, BuiltInEndpointsRegistersEveryStateAndLogsBothLines) {
  DataFolder data;
  AppRun run;
  ASSERT_NE(run.shell(), nullptr);
  auto& states = run.app()->state();
  EXPECT_NE(states.try_get<LogState>(), nullptr);
  EXPECT_NE(states.try_get<secret_store::SecretStore>(), nullptr);
  EXPECT_NE(states.try_get<realtime::RealtimeManager>(), nullptr);
  auto update = states.try_get<update::UpdateState>();
  // ASSERT rather than EXPECT, since the next line dereferences the pointer.
  ASSERT_NE(update, nullptr);
  EXPECT_FALSE(update->found_update());
  auto manager = states.try_get<auth::AuthManager>();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->endpoints.api_base.encoded_path(), "/api/v1/");
  EXPECT_EQ(manager->endpoints.authorize.encoded_path(), "/oauth/authorize");
  EXPECT_EQ(run.app()->scheme_registrations(), 1);
  EXPECT_EQ(data.log_lines(), STARTUP_LINES);
  EXPECT_TRUE(run.finish());
}

TEST(StartUp, ApiBaseVariableWithoutItsSlashGainsIt) {
  DataFolder data;
  // Set before AppRun is built, because the start reads it. The blanks around the value are
  // trimmed and the missing slash is added, so ".../api/v1" becomes ".../api/v1/".
  setenv("VELMORA_API_BASE_URL", " https://account.velmora.com/api/v1 ", 1);
  AppRun run;
  ASSERT_NE(run.shell(), nullptr);
  EXPECT_EQ(run.app()->state().try_get<auth::AuthManager>()->endpoints.api_base.buffer(),
            "https://account.velmora.com/api/v1/");
}

TEST(StartUp, BadEndpointVariableLogsTheFailureAndEndsTheStart) {
  struct Case {
    const char* variable;
    const char* value;
    std::string reason;
  };
  // An empty variable counts as a bad value and not as an unset one. The last URL is absolute and
  // well formed, and fails on its path alone.
  const Case cases[] = {
      {"VELMORA_AUTHORIZE_URL", "oauth/authorize",
       "VELMORA_AUTHORIZE_URL is not a valid absolute URL"},
      {"VELMORA_AUTHORIZE_URL", "", "VELMORA_AUTHORIZE_URL is not a valid absolute URL"},
      {"VELMORA_API_BASE_URL", "https://account.velmora.com/api/v2",
       "VELMORA_API_BASE_URL must use the exact /api/v1 path"},
  };
  for (const auto& c : cases) {
    DataFolder data;
    setenv(c.variable, c.value, 1);
    AppRun run;
    // No shell means that the start broke off; the reason then comes out of finish().
    EXPECT_EQ(run.shell(), nullptr);
    auto result = run.finish();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "error while running Velmora Parlune: " + c.reason);
    // The log ends with the failure in place of the "completed" line, and gives the same reason as
    // the returned error.
    EXPECT_EQ(data.log_lines(),
              (std::vector<std::string>{"INFO Native application startup began",
                                        "ERROR Auth configuration failed: " + c.reason}));
  }
}

// Two faults are set up at once, a blocked log folder and a bad endpoint, and the one that is
// reported shows which step runs first.
TEST(StartUp, UncreatableLogFolderEndsTheStartBeforeTheEndpointsAreRead) {
  DataFolder data;
  // A regular file with the folder's name makes creating the folder fail. The temporary stream
  // closes at the end of the statement, so the file is there before the start.
  std::ofstream(data.root() / "com.velmora.parlune") << "a file where the folder belongs";
  setenv("VELMORA_AUTHORIZE_URL", "relative", 1);
  AppRun run;
  EXPECT_EQ(run.shell(), nullptr);
  auto result = run.finish();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("error while running Velmora Parlune: "))
      << result.error();
  // The search is case-sensitive: the prefix's "Velmora" does not match, while the name of an
  // endpoint variable would.
  EXPECT_EQ(result.error().find("VELMORA"), std::string::npos) << result.error();
  EXPECT_FALSE(std::filesystem::exists(data.log_path()));
}

TEST(StartUp, FailedSchemeRegistrationStillCompletes) {
  DataFolder data;
  // The callback prepares the app before the start, so the one registration attempt meets the
  // error. The failure neither ends the start nor adds a log line.
  AppRun run({}, [](shell::testing::HeadlessApp& app) {
    app.set_scheme_registration_error("no desktop database");
  });
  ASSERT_NE(run.shell(), nullptr);
  EXPECT_EQ(run.app()->scheme_registrations(), 1);
  EXPECT_EQ(data.log_lines(), STARTUP_LINES);
}

TEST(StartUp, LogFileHoldsOnlyTheLatestRunAndIsOwnerOnly) {
  DataFolder data;
  {
    // The first run is destroyed at the end of this scope, before the second one opens the same
    // log file.
    AppRun first;
    ASSERT_NE(first.shell(), nullptr);
    first.call("main", "diagnostics_log_renderer",
               R"({"event":{"level":"info","message":"first run"}})");
  }
  // Two start-up lines and the renderer's one. The second run has to bring this back to two, which
  // shows that the file is emptied and not appended to.
  ASSERT_EQ(data.log_lines().size(), 3u);
  AppRun second;
  ASSERT_NE(second.shell(), nullptr);
  EXPECT_EQ(data.log_lines(), STARTUP_LINES);
  EXPECT_EQ(mode_of(data.log_path()), 0600u);
  EXPECT_EQ(mode_of(data.log_path().parent_path()), 0700u);
  EXPECT_EQ(mode_of(data.root() / "com.velmora.parlune"), 0700u);
}

TEST(StartUp, CallbackUrlOnTheCommandLineReachesTheAccountSubsystem) {
  DataFolder data;
  AppRun run({"com.velmora.parlune://oauth/callback?code=c&state=s"});
  ASSERT_NE(run.shell(), nullptr);
  // The completion brings the main window forward once it has run.
  std::vector<std::string> requests;
  // The completion runs after the start has returned, so its requests are polled for: up to 200
  // waits of 10 ms, about 2 s, ending early once three have come.
  for (int i = 0; i < 200 && requests.size() < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    requests = run.app()->window_requests();
  }
  EXPECT_EQ(requests, (std::vector<std::string>{"show main", "unminimize main", "focus main"}));
}

TEST(ContextThread, RunsTheBuilderOnAnEightMebibyteStack) {
  // Written on the builder's thread and read here once the call has handed back the builder's
  // result, by which time the builder has finished.
  std::size_t stack = 0;
  auto built =
      build_context_on_thread([&stack]() -> std::expected<context::AppContext, std::string> {
        pthread_attr_t attributes;
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &stack);
        pthread_attr_destroy(&attributes);
        context::AppContext context;
        context.product_name = "built";
        return context;
      });
  ASSERT_TRUE(built);
  EXPECT_EQ(built->product_name, "built");
  // At least, not exactly, because the system may give a thread more stack than was asked for.
  EXPECT_GE(stack, CONTEXT_THREAD_STACK_BYTES);
}

// An exception must not leave the thread's function, which would terminate the program. It is
// turned into the same failure value as a returned error, and neither text, "fault" nor "bad
// version", is part of that value.
TEST(ContextThread, ThrowingOrFailingBuilderIsABuilderFailure) {
  auto thrown = build_context_on_thread([]() -> std::expected<context::AppContext, std::string> {
    throw std::runtime_error("fault");
  });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error(), ContextFailure::builder_failed);
  auto failed = build_context_on_thread([]() -> std::expected<context::AppContext, std::string> {
    return std::unexpected("bad version");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), ContextFailure::builder_failed);
}

}  // namespace
}  // namespace parlune::main
