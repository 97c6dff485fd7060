// The thirteen account commands. Each body opens with the main-window guard.
#include <boost/asio/awaitable.hpp>

#include "commands/commands.hpp"
#include "parlune/auth/auth_manager.hpp"
#include "parlune/auth/auth_methods.hpp"
#include "parlune/auth/browser_sign_in.hpp"
#include "parlune/auth/legal_documents.hpp"
#include "parlune/auth/password_login.hpp"
#include "parlune/auth/password_reset.hpp"
#include "parlune/auth/requests.hpp"
#include "parlune/auth/session_commands.hpp"
#include "parlune/auth/sign_out.hpp"
#include "parlune/common/json_writer.hpp"
#include "parlune/main/main_window_guard.hpp"
#include "parlune/realtime/realtime_manager.hpp"

namespace parlune::main::commands {
namespace {

namespace asio = boost::asio;

using auth::AuthManager;
using auth::CommandError;

// A plain function that answers without awaiting anything, registered as an event-loop command;
// the coroutine handlers are registered as task commands.
std::expected<auth::AuthSnapshot, CommandError> auth_status(std::string window,
                                                            std::shared_ptr<AuthManager> manager) {
  if (!ensure_main_window(window)) return std::unexpected(account_window_refused());
  return auth::auth_snapshot(*manager);
}

// Checks the window before the URL is looked at. The URL is the caller's text, and the outcome of
// auth::open_legal_document is returned unchanged.
std::expected<void, CommandError> auth_open_legal_document(std::string window, shell::AppHandle app,
                                                           std::string url) {
  if (!ensure_main_window(window)) return std::unexpected(account_window_refused());
  return auth::open_legal_document(*app, url);
}

// Sign-out stops both realtime channels first; a refused window stops nothing.
asio::awaitable<std::expected<void, CommandError>> auth_logout(
    std::string window, shell::AppHandle app, std::shared_ptr<AuthManager> manager,
    std::shared_ptr<realtime::RealtimeManager> realtime) {
  // auth::auth_logout makes the same check, but only after the realtime stop below, so without
  // this line a refused window would still end running sessions.
  if (!ensure_main_window(window)) co_return std::unexpected(account_window_refused());
  // Awaited to its end before the tokens are revoked and the state is cleared. It is not undone:
  // if the credential store then refuses the deletion, the user stays signed in with the realtime
  // sessions stopped. `app` is passed without a move because the next call still needs it.
  co_await realtime::stop_realtime_sessions(std::move(realtime), app);
  co_return co_await auth::auth_logout(std::move(window), std::move(app), std::move(manager));
}

// Turns the snapshot into the command's result text. It serves the status and bootstrap commands
// as well as both OAuth commands, so a change here alters all four answers.
std::string encode_auth_snapshot(const auth::AuthSnapshot& snapshot) {
  return auth::serialize_auth_snapshot(snapshot);
}

// The profile object with its keys in byte order at every level.
std::string encode_profile(const auth::Profile& profile) { return json::write_sorted(profile); }

// Gives the table a function that takes exactly the handler's result type and leaves the format to
// the auth module.
std::string encode_legal_documents(const std::vector<auth::LegalDocument>& documents) {
  return auth::serialize_legal_documents(documents);
}

std::string encode_auth_methods(const auth::AuthMethods& methods) {
  return auth::serialize_auth_methods(methods);
}

}  // namespace

// Builds the table that ties each command name to its arguments, its handler and the encoder of
// its result. A new command needs all four, and its handler has to check the window itself, since
// the table only supplies the window as an argument.
std::vector<CommandEntry> account_commands() {
  // The two shared-state arguments are described once and reused in the entries below.
  // "auth_logout" is the only entry that takes the realtime manager, and
  // "auth_open_legal_document" the only one that does without the account manager.
  auto manager = state_arg<AuthManager>("manager");
  auto realtime = state_arg<realtime::RealtimeManager>("realtime");
  // Arguments are listed in the order of the handler's parameters, so reordering one side means
  // reordering the other. The unqualified auth_logout is the wrapper above with four parameters;
  // naming auth::auth_logout instead would leave out the realtime stop. Commands that answer with
  // nothing but success or an error use no_result as their encoder.
  return {
      event_loop_command("auth_status", arguments(window_arg(), manager), auth_status,
                         encode_auth_snapshot),
      task_command("auth_bootstrap", arguments(window_arg(), app_arg(), manager),
                   auth::auth_bootstrap, encode_auth_snapshot),
      task_command("auth_login",
                   arguments(window_arg(), app_arg(), manager,
                             json_arg("request", auth::decode_login_request)),
                   auth::auth_login, encode_profile),
      task_command("auth_me", arguments(window_arg(), app_arg(), manager), auth::auth_me,
                   encode_profile),
      task_command("auth_refresh", arguments(window_arg(), app_arg(), manager), auth::auth_refresh,
                   encode_profile),
      task_command("auth_logout", arguments(window_arg(), app_arg(), manager, realtime),
                   auth_logout, no_result),
      task_command("auth_methods", arguments(window_arg(), manager), auth::auth_methods,
                   encode_auth_methods),
      task_command("auth_legal_documents",
                   arguments(window_arg(), manager, json_arg("language", json::decode_string)),
                   auth::auth_legal_documents, encode_legal_documents),
      event_loop_command("auth_open_legal_document",
                         arguments(window_arg(), app_arg(), json_arg("url", json::decode_string)),
                         auth_open_legal_document, no_result),
      task_command("auth_password_reset_request",
                   arguments(window_arg(), manager, json_arg("email", json::decode_string)),
                   auth::auth_password_reset_request, no_result),
      task_command("auth_password_reset_confirm",
                   arguments(window_arg(), manager,
                             json_arg("request", auth::decode_password_reset_confirm_request)),
                   auth::auth_password_reset_confirm, no_result),
      task_command("auth_begin_oauth",
                   arguments(window_arg(), app_arg(), manager,
                             json_arg("provider", auth::decode_oauth_provider)),
                   auth::auth_begin_oauth, encode_auth_snapshot),
      task_command("auth_cancel_oauth", arguments(window_arg(), app_arg(), manager),
                   auth::auth_cancel_oauth, encode_auth_snapshot),
  };
}

}  // namespace parlune::main::commands
