// The OpenAI key commands: status, save and delete of the key in the credential store.
#include <boost/asio/awaitable.hpp>

#include "commands/commands.hpp"
#include "commands/openai_key_commands.hpp"
#include "parlune/realtime/realtime_manager.hpp"
#include "parlune/secret_store/secret_store.hpp"

namespace parlune::main::commands {
namespace {

namespace asio = boost::asio;

using secret_store::SecretStore;
using RealtimeHandle = std::shared_ptr<realtime::RealtimeManager>;

// Adapts the key command bodies to the dispatcher and lists them as tasks. The takers hand over
// shared pointers, while the bodies take the SecretStore by value, so each lambda dereferences its
// pointer. That copy matters: the lambda returns before the coroutine has finished, and its own
// pointer is gone by then. The lambdas leave out the limits argument, so the defaults of
// KeyCommandLimits apply.
auto status_body = [](std::string window, std::shared_ptr<SecretStore> secrets) {
  return openai_key_status(std::move(window), *secrets);
};

auto save_body = [](std::string window, shell::AppHandle app, std::shared_ptr<SecretStore> secrets,
                    RealtimeHandle realtime, std::string api_key) {
  return openai_key_save(std::move(window), std::move(app), *secrets, std::move(realtime),
                         std::move(api_key));
};

auto delete_body = [](std::string window, shell::AppHandle app,
                      std::shared_ptr<SecretStore> secrets, RealtimeHandle realtime) {
  return openai_key_delete(std::move(window), std::move(app), *secrets, std::move(realtime));
};

auto key_status = [](const KeyStatus& status) { return encode_key_status(status); };

}  // namespace

std::vector<CommandEntry> key_commands() {
  // Building the table looks nothing up. The takers search the app's state on each call, so the
  // store and the manager may be registered after this function has run.
  auto secrets = state_arg<secret_store::SecretStore>("secrets");
  auto realtime = state_arg<realtime::RealtimeManager>("realtime");
  // A missing or undecodable apiKey is rejected while the arguments are taken, before save_body
  // runs, so such a call stops no realtime session.
  return {
      task_command("openai_key_status", arguments(window_arg(), secrets), status_body, key_status),
      task_command("openai_key_save",
                   arguments(window_arg(), app_arg(), secrets, realtime,
                             json_arg("apiKey", json::decode_string)),
                   save_body, key_status),
      task_command("openai_key_delete", arguments(window_arg(), app_arg(), secrets, realtime),
                   delete_body, key_status),
  };
}

}  // namespace parlune::main::commands
