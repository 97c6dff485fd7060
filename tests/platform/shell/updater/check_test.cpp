// The updater component against a local update host: the manifest check (forms, versions, 204,
// refusals, TLS, time-out) and the download with its callbacks and verification.
#include <gtest/gtest.h>

#include "parlune/shell/updater/updater.hpp"
#include "peers/https_server.hpp"
#include "peers/minisign_signer.hpp"
#include "peers/test_ca.hpp"
#include "support/coroutine_run.hpp"
#include "support/product_versions.hpp"

namespace parlune::shell::updater {
namespace {

using namespace std::chrono_literals;
using peers::HttpsAnswer;
using peers::HttpsServer;
using namespace context::testing;

// The running version in two shapes: CURRENT is what check() compares against, CURRENT_TEXT is
// what the manifests are built from. NEWER and OLDER come from the helpers too, so a new product
// version needs no edit in these tests.
const context::SemanticVersion CURRENT = product_version();
const std::string CURRENT_TEXT(context::PRODUCT_VERSION);
const std::string NEWER = newer_version();
const std::string OLDER = older_version();

// Joins the parts without any JSON escaping, so the arguments must not hold quotes or backslashes.
// For example, manifest("1.0.0", "u", "s") gives {"version":"1.0.0","notes":"New
// things","platforms":{"linux-x86_64":{"url":"u","signature":"s"}}}.
std::string manifest(std::string_view version, std::string_view url, std::string_view signature,
                     std::string_view platform = "linux-x86_64") {
  // A raw string ends at the first parenthesis followed by a quote, so the quote just before that
  // parenthesis is part of the JSON and opens the next value.
  return R"({"version":")" + std::string(version) + R"(","notes":"New things","platforms":{")" +
         std::string(platform) + R"(":{"url":")" + std::string(url) + R"(","signature":")" +
         std::string(signature) + R"("}}})";
}

// Every test gets a fresh host and fresh settings. A test routes an answer or alters the settings,
// then calls check() for the manifest step or serve_installer() and download() for the transfer.
// The two steps are tested apart: download() takes an update built here, not one found by check().
struct UpdateHost : ::testing::Test {
  async::Runtime runtime;
  HttpsServer server;
  // Must be declared after server, because members are initialised in order of declaration and the
  // endpoint is read from the running server.
  UpdaterSettings settings{.endpoints = {server.url("/latest.json")},
                           .pubkey = peers::test_signer().public_key_base64(),
                           .install_mode = "passive",
                           .trusted_ca_pem = peers::test_pki().ca_pem};

  // Builds a new updater from the present settings on each call, so a test may change them between
  // calls. There are three outcomes: an error, a value holding nothing (no update), and a value
  // holding an update. EXPECT_FALSE(check()) therefore asks for an error, while
  // EXPECT_FALSE(*found) asks for a good answer without an update.
  std::expected<std::optional<AvailableUpdate>, std::string> check(
      std::chrono::milliseconds timeout = 20s, context::SemanticVersion current = CURRENT) {
    auto updater = Updater::build(settings, timeout);
    EXPECT_TRUE(updater);
    return async::testing::run_to_end(runtime, updater->check(current));
  }

  // An update for `installer` served at /installer with `answer`'s framing.
  AvailableUpdate serve_installer(const std::string& installer,
                                  HttpsAnswer answer = HttpsAnswer::filler(200, 0)) {
    // Replaces whatever body the answer had, so the caller's answer counts for its status, framing
    // and faults.
    answer.body = installer;
    server.route("GET", "/installer", std::move(answer));
    AvailableUpdate update;
    update.version = NEWER;
    update.download_url = server.url("/installer");
    // Signs the full installer even when the answer will cut it short or carry an error status.
    // Such a download then fails because of the transfer and not because of a wrong signature.
    update.signature = peers::test_signer().signature_base64(installer);
    // The update carries its own copy of the settings, so a test can change update.settings
    // without touching the fixture's.
    update.settings = settings;
    return update;
  }

  // What one download showed: its result, the length and announced total of each chunk callback,
  // and how often the end callback ran. The total is empty when the host announced no length.
  struct Download {
    std::expected<std::vector<std::uint8_t>, std::string> result;
    std::vector<std::pair<std::size_t, std::optional<std::uint64_t>>> chunks;
    int ends = 0;
    std::uint64_t received() const {
      std::uint64_t sum = 0;
      for (const auto& chunk : chunks) sum += chunk.first;
      return sum;
    }
  };
  Download download(const AvailableUpdate& update) {
    Download seen;
    // Both callbacks write to the local seen by reference. That holds because run_to_end gives the
    // result back before this function returns, so seen and the callbacks outlive the download.
    ChunkCallback on_chunk = [&](std::size_t length, std::optional<std::uint64_t> total) {
      seen.chunks.emplace_back(length, total);
    };
    EndCallback on_end = [&] { ++seen.ends; };
    seen.result =
        async::testing::run_to_end(runtime, download_and_verify(update, on_chunk, on_end));
    return seen;
  }
};

// The check passes the entry's URL and signature on as they stand. "c2ln" is no minisign signature
// of anything and is still accepted, since verification belongs to download_and_verify.
TEST_F(UpdateHost, FindsANewerReleaseOfThisPlatform) {
  server.route("GET", "/latest.json",
               HttpsAnswer::json(200, manifest(NEWER, "https://dl.test/p", "c2ln")));
  auto found = check();
  ASSERT_TRUE(found) << found.error();
  // The first assertion rules out an error and this one rules out "no update". Both must hold
  // before the double dereferences below.
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->version, NEWER);
  EXPECT_EQ((*found)->notes, "New things");
  EXPECT_EQ((*found)->target, "linux-x86_64");
  EXPECT_EQ((*found)->download_url, "https://dl.test/p");
  EXPECT_EQ((*found)->signature, "c2ln");
  EXPECT_EQ((*found)->settings.pubkey, settings.pubkey);
  const auto requests = server.requests_to("/latest.json");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  EXPECT_EQ(requests[0].header("User-Agent"), std::string(USER_AGENT));
}

// By semantic versioning a pre-release ranks below its release and build metadata does not count.
// With 1.2.3 running, 1.2.3-rc.1 is older and 1.2.3+build.9 is equal, so neither is offered.
TEST_F(UpdateHost, NoUpdateWhenNotNewerOrOnNoContent) {
  for (const auto& version :
       {CURRENT_TEXT, OLDER, CURRENT_TEXT + "-rc.1", CURRENT_TEXT + "+build.9"}) {
    // Routing the same path again puts the new answer in place of the old one; the loops in this
    // file depend on that.
    server.route("GET", "/latest.json",
                 HttpsAnswer::json(200, manifest(version, "https://dl.test/p", "c2ln")));
    auto found = check();
    ASSERT_TRUE(found) << version << ": " << found.error();
    EXPECT_FALSE(*found) << version;
  }
  // A 204 has no body, so there is no manifest to parse, and the check must succeed with an empty
  // value instead of reporting a broken manifest.
  server.route("GET", "/latest.json", HttpsAnswer{.status = 204});
  auto none = check();
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);
  // A pre-release of the next version is newer than the running one.
  server.route("GET", "/latest.json",
               HttpsAnswer::json(
                   200, manifest(next_patch_version() + "-beta", "https://dl.test/p", "c2ln")));
  EXPECT_TRUE(check().value());
}

// All of these must be errors and not a quiet "no update". The 500 carries a good, newer manifest,
// so its status alone has to refuse it. The older manifest without this platform shows that a
// missing entry is an error even when its version would not be offered anyway.
TEST_F(UpdateHost, FailsOnBadAnswersMissingEntriesAndTimeOuts) {
  struct Case {
    const char* what;
    HttpsAnswer answer;
  } cases[] = {
      {"not found", HttpsAnswer::json(404, "{}")},
      {"server error", HttpsAnswer::json(500, manifest(NEWER, "https://dl.test/p", "c2ln"))},
      {"a redirect", HttpsAnswer{.status = 302, .headers = {{"Location", "https://dl.test/"}}}},
      {"broken manifest", HttpsAnswer::json(200, R"({"version":")" + NEWER + R"(","platforms":)")},
      {"no version", HttpsAnswer::json(200, R"({"url":"u","signature":"s"})")},
      {"other platforms only", HttpsAnswer::json(200, manifest(NEWER, "u", "s", "windows-x86_64"))},
      {"other platforms only, not newer",
       HttpsAnswer::json(200, manifest(OLDER, "u", "s", "darwin-aarch64"))},
      {"body breaks off",
       [] {
         auto answer = HttpsAnswer::json(200, manifest(NEWER, "https://dl.test/p", "c2ln"));
         // The first ten bytes are just {"version" with the colon still to come, so the host
         // closes long before the manifest is complete.
         answer.close_after_body_bytes = 10;
         return answer;
       }()},
  };
  for (const auto& c : cases) {
    server.route("GET", "/latest.json", c.answer);
    EXPECT_FALSE(check()) << c.what;
  }

  // The host accepts the request but stays silent, so nothing except the updater's own time-out
  // can end this check.
  server.route("GET", "/latest.json", HttpsAnswer{.never_answer = true});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(check(300ms));
  // The bound leaves a slow machine ample room over 300 ms, yet stays well below the 20 s default,
  // so a check that ignored the time-out it was given would be caught.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
}

// A bad download URL is refused by the check itself, so the user is not offered an update that
// must fail later.
TEST_F(UpdateHost, RefusesAnEntryWhoseDownloadCanNeverBeFetched) {
  for (const auto* url :
       {"http://dl.test/p", "file:///tmp/installer", "ftp://dl.test/p", "https://dl.test:65536/p",
        "https://dl.test:0/p", "https:///p", "not a url",
        // An authority that ends early, leaving a path that does not start with "/".
        "https://h:443x/", "https://dl.test:8x", "https://dl.test:443:443/p",
        "https://[::2]):8quiet", "https://[::2]x/p", "https://@&@", "https://dl.test@x@y/p"}) {
    // The version is newer and the entry is for this platform, which leaves the URL as the reason
    // for the refusal. The cases cover other schemes, ports outside 1 to 65535, a missing host and
    // malformed authorities.
    server.route("GET", "/latest.json", HttpsAnswer::json(200, manifest(NEWER, url, "c2ln")));
    EXPECT_FALSE(check()) << url;
  }
  // An empty path is the root, also before a query.
  for (const auto* url : {"https://dl.test", "https://dl.test:8443?p=1", "https://[::2]:8/p"}) {
    server.route("GET", "/latest.json", HttpsAnswer::json(200, manifest(NEWER, url, "c2ln")));
    // Asks for a check without an error; it does not look inside the optional.
    EXPECT_TRUE(check()) << url;
  }
  // 65535 is the largest value a 16-bit port can hold. Together with the refused 65536 and 0
  // above, it pins the upper end of the range and the zero case.
  server.route("GET", "/latest.json",
               HttpsAnswer::json(200, manifest(NEWER, "https://dl.test:65535/p", "c2ln")));
  EXPECT_TRUE(check()) << "the highest port";
}

// Each host serves the same valid, newer manifest, so a refusal has to come from the connection
// and not from the content.
TEST_F(UpdateHost, RefusesPeersTheTrustAnchorDoesNotVouchFor) {
  const auto body = manifest(NEWER, "https://dl.test/p", "c2ln");
  // Two more hosts beside the fixture's, each with a certificate that must fail for its own
  // reason: an unknown issuer, and a name that does not fit the address.
  HttpsServer untrusted(peers::test_pki().untrusted);
  HttpsServer wrong_host(peers::test_pki().wrong_host);
  for (auto* host : {&untrusted, &wrong_host})
    host->route("GET", "/latest.json", HttpsAnswer::json(200, body));
  settings.endpoints = {untrusted.url("/latest.json")};
  EXPECT_FALSE(check()) << "certificate of an unknown CA";
  settings.endpoints = {wrong_host.url("/latest.json")};
  EXPECT_FALSE(check()) << "certificate for another host";
  server.route("GET", "/latest.json", HttpsAnswer::json(200, body));
  settings.endpoints = {server.url("/latest.json")};
  // Without an anchor of its own the updater falls back to the system's store. The host is the
  // fixture's good one again, so the missing anchor is the sole difference.
  settings.trusted_ca_pem = std::nullopt;
  EXPECT_FALSE(check()) << "the system's store does not know the test CA";
  // The anchor is put back first, so that the next refusal is about the http scheme and not about
  // trust.
  settings.trusted_ca_pem = peers::test_pki().ca_pem;
  settings.endpoints = {"http://127.0.0.1:" + std::to_string(server.port()) + "/latest.json"};
  EXPECT_FALSE(check()) << "plain HTTP";
  // Fails while building, before there is an updater that could send a request.
  EXPECT_FALSE(Updater::build(UpdaterSettings{}, 20s)) << "no endpoint";
}

TEST_F(UpdateHost, DownloadsWithChunkCallbacksAndVerifies) {
  // 307217 bytes, which is no multiple of the chunk size: 30 chunks of 10000 and a last one of
  // 7217. A lost remainder would show in the length.
  std::string installer(300 * 1024 + 17, '\0');
  // As 7 is odd, the pattern runs through all 256 byte values before it repeats, so zero bytes and
  // high bytes are covered too.
  for (std::size_t i = 0; i < installer.size(); ++i) installer[i] = static_cast<char>(i * 7);
  HttpsAnswer chunked = HttpsAnswer::filler(200, 0);
  chunked.framing = HttpsAnswer::Framing::chunked;
  chunked.chunk_size = 10000;
  for (const auto& [what, answer] :
       {std::pair{"with a length", HttpsAnswer::filler(200, 0)}, {"chunked", chunked}}) {
    // The answer is passed by value, so its framing can still be read below to choose the expected
    // total.
    const auto update = serve_installer(installer, answer);
    const auto seen = download(update);
    ASSERT_TRUE(seen.result) << what << ": " << seen.result.error();
    EXPECT_EQ(std::string(seen.result->begin(), seen.result->end()), installer) << what;
    EXPECT_EQ(seen.received(), installer.size()) << what;
    EXPECT_EQ(seen.ends, 1) << what;
    // Chunked framing announces no length, so each callback must report an empty total. With a
    // length, each one must report 307217, the full size and not what is left.
    const std::optional<std::uint64_t> total = answer.framing == HttpsAnswer::Framing::chunked
                                                   ? std::nullopt
                                                   : std::optional<std::uint64_t>(installer.size());
    for (const auto& chunk : seen.chunks) {
      // A callback with zero bytes would be noise for a progress display, so empty chunks must not
      // be reported.
      EXPECT_GT(chunk.first, 0u);
      EXPECT_EQ(chunk.second, total) << what;
    }
  }
  const auto request = server.requests_to("/installer").back();
  EXPECT_EQ(request.header("Accept"), "application/octet-stream");
  EXPECT_EQ(request.header("User-Agent"), std::string(USER_AGENT));

  // An empty installer signed as such: no chunk, one end.
  const auto empty = download(serve_installer(""));
  EXPECT_TRUE(empty.result);
  EXPECT_TRUE(empty.chunks.empty());
  EXPECT_EQ(empty.ends, 1);
}

TEST_F(UpdateHost, DownloadFailsOnBreaksStatusesAndBadSignatures) {
  const std::string installer(50000, 'i');
  HttpsAnswer breaks = HttpsAnswer::filler(200, 0);
  // The host closes after 20000 of 50000 bytes. Chunks may have been reported by then, but the end
  // callback must not run for an incomplete body.
  breaks.close_after_body_bytes = 20000;
  auto cut = download(serve_installer(installer, breaks));
  EXPECT_FALSE(cut.result);
  EXPECT_EQ(cut.ends, 0);

  // The body is the correctly signed installer, so the status must refuse it, and before a first
  // chunk is reported.
  auto missing = download(serve_installer(installer, HttpsAnswer::filler(404, 0)));
  EXPECT_FALSE(missing.result);
  EXPECT_TRUE(missing.chunks.empty());

  auto update = serve_installer(installer);
  // A second signer with its own key pair, whose signatures are well formed but do not belong to
  // the key in the settings.
  const peers::MinisignSigner other;
  struct Case {
    const char* what;
    std::string signature;
  } signatures[] = {
      {"signature of other bytes", peers::test_signer().signature_base64("other bytes")},
      {"signature by another key", other.signature_base64(installer)},
      {"no signature", ""},
      {"not base64", "!!"},
  };
  // The host keeps serving the intact installer; just the signature changes from case to case. The
  // end callback thus means "all bytes arrived", not "the update is good", and callers must wait
  // for the result.
  for (const auto& c : signatures) {
    update.signature = c.signature;
    auto seen = download(update);
    EXPECT_FALSE(seen.result) << c.what;
    EXPECT_EQ(seen.ends, 1) << c.what << ": the end comes before the verification";
  }
  // The host serves other bytes than were signed.
  update = serve_installer(installer);
  // The filler has the same length as the installer, so a comparison of sizes would not notice the
  // exchange; the signature has to.
  server.route("GET", "/installer", HttpsAnswer::filler(200, installer.size()));
  EXPECT_FALSE(download(update).result) << "tampered installer";
  update.settings.pubkey = other.public_key_base64();
  update.signature = peers::test_signer().signature_base64(installer);
  EXPECT_FALSE(download(update).result) << "another public key";
}

TEST_F(UpdateHost, DownloadKeepsItsOwnAcceptHeaderAndRefusesOversizedBodies) {
  auto update = serve_installer("bytes");
  // Header names are compared without regard to case, so this lower-case "accept" must replace the
  // default application/octet-stream instead of being sent next to it.
  update.request_headers = {{"accept", "application/x-installer"}};
  EXPECT_TRUE(download(update).result);
  EXPECT_EQ(server.requests_to("/installer").back().header("Accept"), "application/x-installer");

  HttpsAnswer huge = HttpsAnswer::filler(200, 0);
  // One byte over the limit, by announcement alone: the body really sent is the five bytes of
  // "bytes", so the test needs no huge transfer.
  huge.announced_length = DOWNLOAD_LIMIT_BYTES + 1;
  auto oversized = download(serve_installer("bytes", huge));
  EXPECT_FALSE(oversized.result);
  EXPECT_EQ(oversized.ends, 0);
}

}  // namespace
}  // namespace parlune::shell::updater
