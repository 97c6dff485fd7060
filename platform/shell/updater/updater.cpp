// The update component's check and download: the manifest request, the choice of this
// platform's entry and the version comparison; the installer's download and its verification.
#include "parlune/shell/updater/updater.hpp"

#include "https_get.hpp"
#include "parlune/shell/updater/manifest.hpp"
#include "parlune/shell/updater/minisign.hpp"

namespace parlune::shell::updater {
namespace {

namespace asio = boost::asio;

// Finds a newer release through the configured endpoints, then downloads its installer and checks
// the signature. Updater::check fills the placeholders of an endpoint, fetches the manifest text,
// parses it, picks the platform's entry and compares versions. The AvailableUpdate it returns
// carries a copy of the settings, so download_and_verify works with the same certificate and
// public key as the check. Both requests go through https_get, which delivers the body piecewise
// to a callback, and the downloaded bytes are handed out only after verification.
void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
  for (auto at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size()))
    text.replace(at, placeholder.size(), value);
}

std::string endpoint_url(std::string endpoint, const context::SemanticVersion& current) {
  replace_all(endpoint, "{{current_version}}", context::format_semantic_version(current));
  // With these values a path of "/{{target}}/{{arch}}" becomes "/linux/x86_64".
  replace_all(endpoint, "{{target}}", OS);
  replace_all(endpoint, "{{arch}}", ARCH);
  replace_all(endpoint, "{{bundle_type}}", INSTALLER_KIND.value_or(""));
  return endpoint;
}

bool has_header(const Headers& headers, std::string_view name) {
  return std::ranges::any_of(headers, [&](const auto& header) {
    // equal compares lengths too, so "accept" matches "Accept" but "Accept-Language" does not. The
    // unsigned parameters keep tolower within its defined range.
    return std::ranges::equal(header.first, name, [](unsigned char a, unsigned char b) {
      return std::tolower(a) == std::tolower(b);
    });
  });
}

// One endpoint's manifest text; none on 204.
asio::awaitable<std::expected<std::optional<std::string>, std::string>> fetch_manifest(
    std::string url, const UpdaterSettings& settings, std::chrono::milliseconds timeout) {
  std::string body;
  // The lambda refers to body in this coroutine's frame, so body must not be moved out before
  // https_get has finished.
  auto collect = [&body](const ResponseHead&, std::span<const std::uint8_t> piece) {
    body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
  };
  HttpsGet request{.url = std::move(url),
                   .headers = {{"Accept", "application/json"}},
                   .timeout = timeout,
                   .trust = settings.trusted_ca_pem,
                   .body_limit = MANIFEST_LIMIT_BYTES,
                   .unreadable_length_is_absent = false};
  auto head = co_await https_get(std::move(request), std::move(collect));
  if (!head) co_return std::unexpected(head.error());
  // 204 lies within the accepted 200 to 299 range, so it must be picked out first; otherwise its
  // missing body would go to the JSON parser.
  if (head->status == 204) co_return std::nullopt;
  if (head->status < 200 || head->status > 299)
    co_return std::unexpected("the manifest host answered with status " +
                              std::to_string(head->status));
  co_return std::move(body);
}

}  // namespace

std::expected<Updater, std::string> Updater::build(UpdaterSettings settings,
                                                   std::chrono::milliseconds request_timeout) {
  if (settings.endpoints.empty())
    return std::unexpected(std::string("no update endpoint is configured"));
  return Updater(std::move(settings), request_timeout);
}

// The updater and current are used by reference across suspensions, so both must outlive the
// awaitable.
asio::awaitable<std::expected<std::optional<AvailableUpdate>, std::string>> Updater::check(
    const context::SemanticVersion& current) const {
  std::string last_failure;
  for (const auto& endpoint : settings_.endpoints) {
    auto text = co_await fetch_manifest(endpoint_url(endpoint, current), settings_, timeout_);
    if (!text) {
      // A failed fetch moves on to the next endpoint, whereas a fetched manifest that is
      // unreadable or has no matching entry ends the whole check with an error.
      last_failure = std::move(text.error());
      continue;
    }
    if (!*text) co_return std::nullopt;
    auto manifest = parse_manifest(**text);
    if (!manifest) co_return std::unexpected("unreadable manifest: " + manifest.error());
    auto entry = find_platform_entry(*manifest, OS, ARCH, INSTALLER_KIND);
    if (!entry)
      co_return std::unexpected("the manifest has no entry for " + std::string(OS) + "-" +
                                std::string(ARCH));
    if (auto fetchable = check_fetchable(entry->second.url); !fetchable)
      co_return std::unexpected("the manifest's download URL cannot be fetched: " +
                                fetchable.error());
    // With 1.4.0 running, a manifest for 1.4.0 or 1.3.9 gives none and one for 1.4.1 goes on. The
    // entry and URL tests come earlier, so a manifest that fails them is an error even when it is
    // not newer.
    if (compare_precedence(manifest->version, current) <= 0) co_return std::nullopt;
    co_return AvailableUpdate{.version = context::format_semantic_version(manifest->version),
                              .notes = std::move(manifest->notes),
                              .pub_date = std::move(manifest->pub_date),
                              .target = std::move(entry->first),
                              .download_url = std::move(entry->second.url),
                              .signature = std::move(entry->second.signature),
                              .request_headers = {},
                              .download_timeout = DEFAULT_DOWNLOAD_TIMEOUT,
                              .settings = settings_};
  }
  // Reached only when the fetch failed for each endpoint; build refuses an empty list, so a
  // failure has been recorded by now.
  co_return std::unexpected(std::move(last_failure));
}

asio::awaitable<std::expected<std::vector<std::uint8_t>, std::string>> download_and_verify(
    const AvailableUpdate& update, ChunkCallback on_chunk, EndCallback on_end) {
  std::vector<std::uint8_t> bytes;
  auto append = [&](const ResponseHead& head, std::span<const std::uint8_t> piece) {
    // Called without a test, so an empty on_chunk would throw std::bad_function_call; the same
    // goes for on_end below.
    on_chunk(piece.size(), head.content_length);
    bytes.insert(bytes.end(), piece.begin(), piece.end());
  };
  HttpsGet request{.url = update.download_url,
                   .headers = update.request_headers,
                   .timeout = update.download_timeout,
                   .trust = update.settings.trusted_ca_pem,
                   .body_limit = DOWNLOAD_LIMIT_BYTES,
                   // The progress then has no total; the signature vouches for the bytes.
                   .unreadable_length_is_absent = true};
  // Must come before request is moved away. An Accept header already in the update is kept,
  // whatever its case.
  if (!has_header(request.headers, "Accept"))
    request.headers.emplace_back("Accept", "application/octet-stream");
  auto head = co_await https_get(std::move(request), std::move(append));
  if (!head) co_return std::unexpected(head.error());
  if (head->status < 200 || head->status > 299)
    co_return std::unexpected("the download host answered with status " +
                              std::to_string(head->status));
  // Signals that the body arrived, not that it is good: verification can still fail afterwards,
  // and the caller then gets the error without the bytes.
  on_end();
  if (auto verified = minisign::verify_encoded(update.settings.pubkey, update.signature, bytes);
      !verified)
    co_return std::unexpected(verified.error());
  co_return std::move(bytes);
}

}  // namespace parlune::shell::updater
