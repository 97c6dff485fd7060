// The shell's signed-update component: checks the manifest for a newer release of this
// platform, downloads it with per-chunk and end callbacks, verifies its minisign signature
// against the settings' public key and starts the verified installer, then ends the process.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parlune/context/app_context.hpp"
#include "parlune/context/product.hpp"
#include "parlune/shell/shell.hpp"

namespace parlune::shell::updater {

// This build's platform; it records no installer kind, so only "linux-x86_64" is looked up.
inline constexpr std::string_view OS = "linux";
inline constexpr std::string_view ARCH = "x86_64";
inline constexpr std::optional<std::string_view> INSTALLER_KIND = std::nullopt;

inline constexpr std::string_view USER_AGENT = context::UPDATER_USER_AGENT;
inline constexpr std::uint64_t MANIFEST_LIMIT_BYTES = 1024 * 1024;
inline constexpr std::uint64_t DOWNLOAD_LIMIT_BYTES = 512ull * 1024 * 1024;
// Until the caller sets the download's own limit.
inline constexpr std::chrono::seconds DEFAULT_DOWNLOAD_TIMEOUT{30};

using Headers = std::vector<std::pair<std::string, std::string>>;

// A newer release of this platform, with what its download and install need.
struct AvailableUpdate {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string target;  // the platform entry's name in the manifest
  std::string download_url;
  std::string signature;    // standard base64 of the minisign signature file
  Headers request_headers;  // sent with the download
  std::chrono::milliseconds download_timeout = DEFAULT_DOWNLOAD_TIMEOUT;
  UpdaterSettings settings;  // of the check that found it
};

class Updater {
 public:
  // Fails when the settings name no endpoint.
  static std::expected<Updater, std::string> build(UpdaterSettings settings,
                                                   std::chrono::milliseconds request_timeout);

  // GETs the manifest (the first endpoint that answers with a manifest or 204), requires an
  // entry for this platform, and gives the release when it is newer than `current`. None on
  // 204 or when it is not newer.
  boost::asio::awaitable<std::expected<std::optional<AvailableUpdate>, std::string>> check(
      const context::SemanticVersion& current) const;

 private:
  Updater(UpdaterSettings settings, std::chrono::milliseconds timeout)
      : settings_(std::move(settings)), timeout_(timeout) {}
  UpdaterSettings settings_;
  std::chrono::milliseconds timeout_;
};

// Per received chunk: its length and the response's Content-Length when it had one. Runs on
// the downloading task, before the chunk is appended.
using ChunkCallback =
    std::function<void(std::size_t length, std::optional<std::uint64_t> content_length)>;
// Once the body has been received whole, before verification.
using EndCallback = std::function<void()>;

// The installer's bytes once the whole download verified against the update's signature.
boost::asio::awaitable<std::expected<std::vector<std::uint8_t>, std::string>> download_and_verify(
    const AvailableUpdate& update, ChunkCallback on_chunk, EndCallback on_end);

// Starts the verified installer and then ends the process through `app`; returns success only
// when the app's backend does not end the process, and an error when the installer could not be
// recognised, written or started (the process then goes on).
std::expected<void, std::string> install(App& app, const AvailableUpdate& update,
                                         std::span<const std::uint8_t> verified);

}  // namespace parlune::shell::updater
