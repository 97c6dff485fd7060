// install_app_update: downloads the kept update with "update:progress" events, has it verified
// and hands it to the installer, which ends the process. The operation lock is held from the
// start to the end, so checks and other installs wait for it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "parlune/shell/shell.hpp"
#include "parlune/update/update_state.hpp"

namespace parlune::update {

inline constexpr std::string_view NO_UPDATE_READY =
    "There is no verified update ready to download.";
inline constexpr std::string_view INSTALL_FAILED =
    "The signed update could not be downloaded or installed.";
inline constexpr std::string_view UPDATE_PROGRESS_EVENT = "update:progress";

struct UpdateProgress {
  std::uint64_t downloaded_bytes = 0;
  std::optional<std::uint64_t> total_bytes;
  std::optional<std::uint64_t> percent;  // 0 to 100
  friend bool operator==(const UpdateProgress&, const UpdateProgress&) = default;
};

// The event of a received chunk: `downloaded` counts the chunk already. The percent is known
// for a non-zero content length; it is the downloaded count times 100 over the length, rounded
// down, at most 100, with the multiplication saturating.
UpdateProgress chunk_progress(std::uint64_t downloaded,
                              std::optional<std::uint64_t> content_length);

// The event once the body has ended: the total is never given, the percent is 100.
UpdateProgress final_progress(std::uint64_t downloaded);

// a + b, at most the largest 64-bit value.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

// {"downloadedBytes","totalBytes","percent"}, always all three, in this order.
std::string encode_update_progress(const UpdateProgress& progress);

// Body of install_app_update. Resolves only when the installer started without the process
// ending (the test shell); the kept update then is cleared.
boost::asio::awaitable<std::expected<void, std::string>> install_app_update(
    std::string window, shell::AppHandle app, std::shared_ptr<UpdateState> state);

}  // namespace parlune::update
