// Process start-up: the shell builder with its components and hooks, the application context
// built on a thread of its own with an 8 MiB stack, and the setup hook that opens the log
// file, reads the sign-in endpoints and registers the shared states.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "parlune/context/app_context.hpp"
#include "parlune/shell/shell.hpp"

namespace parlune::main {

inline constexpr std::size_t CONTEXT_THREAD_STACK_BYTES = 8 * 1024 * 1024;
inline constexpr int CONTEXT_FAILURE_EXIT_CODE = 101;

// Runs once on the event loop before any command: the log file ("diagnostics"), the sign-in
// endpoints, the AuthManager, SecretStore, RealtimeManager and UpdateState, the deep-link
// scheme and the callback URLs that came before, then the background update check. An error
// ends the start-up.
std::expected<void, std::string> setup_app(const shell::AppHandle& app);

// Single instance, the system-browser opener for links, `setup_app`, `dispatch_command` and
// `on_page_gone`.
shell::Builder make_builder();

// Why the context thread gave no context.
enum class ContextFailure { thread_not_started, builder_failed };

// Runs `build` on a new thread with CONTEXT_THREAD_STACK_BYTES of stack and joins it; a thrown
// exception or an error value is `builder_failed`.
std::expected<context::AppContext, ContextFailure> build_context_on_thread(
    std::function<std::expected<context::AppContext, std::string>()> build);

// Ends the process with `code` at once: the standard streams flushed (the log file has no buffer
// of its own), and no exit handler run. The runtime's and the audio threads still run then, and
// the static destructors would free what they use; sessions end with the process.
[[noreturn]] void end_process(int code);

// The whole start: lets the shell prepare the process (before any thread), builds the context
// from `assets` (exits the process with CONTEXT_FAILURE_EXIT_CODE when the builder fails), then
// runs the shell until its event loop ends. Errors: "unable to create thread with 8MiB stack",
// "error while running Velmora Parlune: {}".
std::expected<void, std::string> run_application(const context::AssetTable& assets,
                                                 std::vector<std::string> args);

}  // namespace parlune::main
