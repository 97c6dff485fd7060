// The install of the kept update: the lock, the download's progress events, verification,
// the installer's start, and the one failure event.
#include "parlune/update/update_install.hpp"

#include <atomic>
#include <boost/json/object.hpp>
#include <limits>

#include "parlune/common/json_writer.hpp"
#include "parlune/guard/main_window_guard.hpp"
#include "parlune/update/update_check.hpp"

namespace parlune::update {
namespace {

namespace asio = boost::asio;

// Installs the update that an earlier check kept. install_app_update copies it from the shared
// state under the operation lock, and download_and_install fetches it, has it verified and starts
// the installer. As data arrives, one callback adds up the chunk lengths and emits progress, and a
// second emits the closing event from the same counter. Component errors, returned or thrown, end
// up as the single INSTALL_FAILED text and event.
constexpr std::uint64_t MAX_COUNT = std::numeric_limits<std::uint64_t>::max();

boost::json::value optional_number(const std::optional<std::uint64_t>& number) {
  return number ? boost::json::value(*number) : boost::json::value(nullptr);
}

// Tests by division because a wrapped product could not be recognised afterwards: a * b is too
// large exactly when a exceeds MAX_COUNT / b rounded down. The zero test comes first to guard that
// division.
std::uint64_t saturating_multiply(std::uint64_t a, std::uint64_t b) {
  return b != 0 && a > MAX_COUNT / b ? MAX_COUNT : a * b;
}

// Download, verification and install; the component's own error texts stay here.
asio::awaitable<std::expected<void, std::string>> download_and_install(shell::AppHandle app,
                                                                       AvailableUpdate update) {
  // Both callbacks run on this task; the counter is shared between them all the same.
  auto downloaded = std::make_shared<std::atomic<std::uint64_t>>(0);
  shell::updater::ChunkCallback on_chunk =
      [app, downloaded](std::size_t length, std::optional<std::uint64_t> content_length) {
        auto previous = downloaded->load();
        // A failed exchange reloads `previous`, so the sum is built again from the current count.
        // After success `previous` is still the count before this chunk, hence the second addition
        // for the event: 1000 counted and a chunk of 500 store and report 1500.
        while (!downloaded->compare_exchange_weak(previous, saturating_add(previous, length))) {
        }
        app->emit(UPDATE_PROGRESS_EVENT, encode_update_progress(chunk_progress(
                                             saturating_add(previous, length), content_length)));
      };
  shell::updater::EndCallback on_end = [app, downloaded] {
    app->emit(UPDATE_PROGRESS_EVENT, encode_update_progress(final_progress(downloaded->load())));
  };
  try {
    auto verified = co_await shell::updater::download_and_verify(update, std::move(on_chunk),
                                                                 std::move(on_end));
    // Returning here on a failed download or verification means install is reached only with a
    // verified result.
    if (!verified) co_return std::unexpected(std::move(verified.error()));
    co_return shell::updater::install(*app, update, *verified);
  } catch (const std::exception& failure) {
    co_return std::unexpected(std::string(failure.what()));
  }
}

}  // namespace

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Compares with the room left above b, since a + b might already have wrapped; MAX_COUNT - b
  // itself cannot go below zero.
  return a > MAX_COUNT - b ? MAX_COUNT : a + b;
}

UpdateProgress chunk_progress(std::uint64_t downloaded,
                              std::optional<std::uint64_t> content_length) {
  std::optional<std::uint64_t> percent;
  // A missing or zero length leaves the percent empty, which is encoded as null, and avoids a
  // division by zero. 300 of 900 bytes give 30000 / 900 = 33; 1000 of 900 give 111, cut to 100.
  if (content_length && *content_length != 0)
    percent = std::min<std::uint64_t>(100, saturating_multiply(downloaded, 100) / *content_length);
  return {downloaded, content_length, percent};
}

UpdateProgress final_progress(std::uint64_t downloaded) { return {downloaded, std::nullopt, 100}; }

std::string encode_update_progress(const UpdateProgress& progress) {
  return json::write(boost::json::object{{"downloadedBytes", progress.downloaded_bytes},
                                         {"totalBytes", optional_number(progress.total_bytes)},
                                         {"percent", optional_number(progress.percent)}});
}

asio::awaitable<std::expected<void, std::string>> install_app_update(
    std::string window, shell::AppHandle app, std::shared_ptr<UpdateState> state) {
  if (!guard::ensure_main_window(window))
    co_return std::unexpected(std::string(guard::UPDATE_WINDOW_REFUSED));
  auto serialised = co_await state->operation_lock.acquire();
  // Read only once the lock is held, so a check that was still running has finished changing the
  // slot.
  auto update = state->found_update();
  if (!update) co_return std::unexpected(std::string(NO_UPDATE_READY));

  // The move empties only the local copy. After a failure the slot still holds the update, so the
  // install can be tried again without a new check.
  if (auto installed = co_await download_and_install(app, std::move(*update)); !installed) {
    emit_update_error(*app, INSTALL_FAILED);
    co_return std::unexpected(std::string(INSTALL_FAILED));
  }
  state->set_found_update(std::nullopt);
  co_return std::expected<void, std::string>{};
}

}  // namespace parlune::update
