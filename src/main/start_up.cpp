// Start-up: the context thread, the shell builder and the setup hook, step by step.
#include "parlune/main/start_up.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <thread>

#include "parlune/auth/auth_manager.hpp"
#include "parlune/common/async/runtime.hpp"
#include "parlune/config/endpoints.hpp"
#include "parlune/main/deep_links.hpp"
#include "parlune/main/dispatch.hpp"
#include "parlune/main/log_file.hpp"
#include "parlune/main/page_gone.hpp"
#include "parlune/realtime/realtime_manager.hpp"
#include "parlune/secret_store/secret_store.hpp"
#include "parlune/update/update_check.hpp"
#include "parlune/update/update_state.hpp"

namespace parlune::main {
namespace {

using ContextBuild = std::function<std::expected<context::AppContext, std::string>()>;

// What the context thread hands back through its join.
struct ContextJob {
  ContextBuild build;
  std::optional<context::AppContext> context;
};

void* run_context_job(void* raw) {
  auto* job = static_cast<ContextJob*>(raw);
  pthread_setname_np(pthread_self(), "create-context");
  try {
    if (auto built = job->build()) job->context = std::move(*built);
  } catch (...) {
    job->context.reset();
  }
  return nullptr;
}

// The runtime starts its worker and blocking threads, a dozen or more, when it is first used,
// which would be the setup hook's update check on the event-loop thread. They are started on a
// thread of their own instead, while the shell starts; without that thread the first use starts
// them as before.
void start_runtime_early() {
  try {
    std::thread([] { (void)async::runtime(); }).detach();
  } catch (const std::system_error&) {
  }
}

}  // namespace

std::expected<void, std::string> setup_app(const shell::AppHandle& app) {
  auto opened = init_log_file();
  if (!opened) return std::unexpected(opened.error());
  auto log = std::make_shared<LogState>(std::move(*opened));
  app->state().manage(log);

  auto endpoints = config::read_auth_endpoints();
  if (!endpoints) {
    write_log_line(*log, LogLevel::error, "Auth configuration failed: " + endpoints.error());
    return std::unexpected(endpoints.error());
  }
  auto manager = auth::new_auth_manager(std::move(*endpoints));
  app->state().manage(manager);
  app->state().manage(std::make_shared<secret_store::SecretStore>());
  app->state().manage(realtime::new_realtime_manager());
  app->state().manage(std::make_shared<update::UpdateState>());

  // A scheme that cannot be registered leaves callbacks to the links already registered.
  static_cast<void>(app->register_url_scheme());
  dispatch_startup_deep_links(app, manager);
  drain_pending_deep_links(app, manager);
  update::start_background_update_check(app);

  write_log_line(*log, LogLevel::info, "Native application startup completed");
  return {};
}

shell::Builder make_builder() {
  shell::Builder builder;
  builder.on_second_instance = on_second_instance;
  builder.open_links_in_browser = true;
  builder.setup = setup_app;
  builder.dispatch = dispatch_command;
  builder.on_page_gone = on_page_gone;
  return builder;
}

std::expected<context::AppContext, ContextFailure> build_context_on_thread(ContextBuild build) {
  ContextJob job{std::move(build), std::nullopt};
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0)
    return std::unexpected(ContextFailure::thread_not_started);
  pthread_t thread;
  bool started = pthread_attr_setstacksize(&attributes, CONTEXT_THREAD_STACK_BYTES) == 0 &&
                 pthread_create(&thread, &attributes, run_context_job, &job) == 0;
  pthread_attr_destroy(&attributes);
  if (!started) return std::unexpected(ContextFailure::thread_not_started);
  pthread_join(thread, nullptr);
  if (!job.context) return std::unexpected(ContextFailure::builder_failed);
  return std::move(*job.context);
}

void end_process(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

std::expected<void, std::string> run_application(const context::AssetTable& assets,
                                                 std::vector<std::string> args) {
  // Before any thread: the shell may set what its libraries read from the environment.
  shell::prepare_process();
  shell::Builder builder = make_builder();
  start_runtime_early();
  auto context = build_context_on_thread([&assets] { return context::build_app_context(assets); });
  if (!context && context.error() == ContextFailure::thread_not_started)
    return std::unexpected(std::string("unable to create thread with 8MiB stack"));
  if (!context) {
    std::fputs("the generated application context failed during its creation\n", stderr);
    end_process(CONTEXT_FAILURE_EXIT_CODE);
  }
  if (auto ran = shell::run(std::move(builder), std::move(*context), std::move(args)); !ran)
    return std::unexpected("error while running Velmora Parlune: " + ran.error());
  return {};
}

}  // namespace parlune::main
