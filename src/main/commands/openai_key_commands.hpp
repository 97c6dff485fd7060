// The bodies of the OpenAI API key commands: status, save and delete. Save and delete stop both
// realtime channels before they look at the key. The three commands run one at a time, so each
// answers only after every earlier one has landed in the credential store; a status query's read
// limit counts from its call, its wait for the earlier commands included.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "parlune/realtime/realtime_manager.hpp"
#include "parlune/secret_store/secret_store.hpp"
#include "parlune/shell/shell.hpp"

namespace parlune::main::commands {

// {"configured": bool}: a key that passes secret_store::validate_openai_key is stored.
struct KeyStatus {
  bool configured = false;
};

std::string encode_key_status(KeyStatus status);  // {"configured":true}

// The commands' time limits; the defaults are the real ones, tests pass shorter ones.
struct KeyCommandLimits {
  std::chrono::milliseconds read_timeout = secret_store::CREDENTIAL_READ_TIMEOUT;
  std::chrono::milliseconds stop_reply_timeout = realtime::STOP_REPLY_TIMEOUT;
};

using KeyCommandResult = std::expected<KeyStatus, std::string>;

boost::asio::awaitable<KeyCommandResult> openai_key_status(std::string window,
                                                           secret_store::SecretStore secrets,
                                                           KeyCommandLimits limits = {});
boost::asio::awaitable<KeyCommandResult> openai_key_save(
    std::string window, shell::AppHandle app, secret_store::SecretStore secrets,
    std::shared_ptr<realtime::RealtimeManager> realtime, std::string api_key,
    KeyCommandLimits limits = {});
boost::asio::awaitable<KeyCommandResult> openai_key_delete(
    std::string window, shell::AppHandle app, secret_store::SecretStore secrets,
    std::shared_ptr<realtime::RealtimeManager> realtime, KeyCommandLimits limits = {});

}  // namespace parlune::main::commands
