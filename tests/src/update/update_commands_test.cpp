// The update check and install as the page sees them, against a local update host: results,
// events, the kept update, the lock between checks and installs, and a verified installer that
// really starts.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "parlune/guard/main_window_guard.hpp"
#include "parlune/shell/testing/headless_shell.hpp"
#include "parlune/update/update_check.hpp"
#include "parlune/update/update_install.hpp"
#include "peers/https_server.hpp"
#include "peers/minisign_signer.hpp"
#include "peers/test_ca.hpp"
#include "support/coroutine_run.hpp"
#include "support/product_versions.hpp"

namespace parlune::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using peers::HttpsAnswer;
using peers::HttpsServer;
using shell::testing::RecordedEvent;
using namespace context::testing;

// Adds the quotes without escaping anything, so it suits only text that holds no quotes,
// backslashes or control characters.
std::string json_text(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Error events carry the message as a JSON string, while the commands return the same message as
// plain text; the tests compare each with its own form.
const std::string CHECK_FAILED_EVENT = json_text(CHECK_FAILED);
const std::string INSTALL_FAILED_EVENT = json_text(INSTALL_FAILED);

// Binary mode keeps the bytes exact, which the signatures depend on. A file that cannot be opened
// reads as an empty string, so a missing marker shows up as a failed comparison.
std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

// run_to_end hands back values; the background task has none.
boost::asio::awaitable<bool> to_end(boost::asio::awaitable<void> task) {
  co_await std::move(task);
  co_return true;
}

using CheckOutcome = std::expected<UpdateCheckResult, std::string>;
using InstallOutcome = std::expected<void, std::string>;

// The application's update state and a test shell whose updater points at the local host.
struct UpdateCommands : ::testing::Test {
  // Members are destroyed in reverse order, so the runtime, declared first, goes after the server
  // and the fixture's references to the app and the state.
  async::Runtime runtime;
  HttpsServer server;
  std::shared_ptr<shell::testing::HeadlessApp> app =
      std::make_shared<shell::testing::HeadlessApp>();
  std::shared_ptr<UpdateState> state = std::make_shared<UpdateState>();
  // The process id keeps test processes running at the same time out of each other's folders.
  fs::path root = fs::temp_directory_path() / ("parlune-update-test-" + std::to_string(getpid()));
  // Taken before the constructor body overwrites TMPDIR, so the destructor can put back the
  // caller's value, or its absence.
  std::optional<std::string> tmpdir =
      std::getenv("TMPDIR") ? std::optional<std::string>(std::getenv("TMPDIR")) : std::nullopt;

  UpdateCommands() {
    // These settings go to the first app only. Tests that later swap in a new HeadlessApp for an
    // install do not set them again; they install the update that `state` already keeps.
    app->set_updater_settings({.endpoints = {server.url("/latest.json")},
                               .pubkey = peers::test_signer().public_key_base64(),
                               .install_mode = "passive",
                               .trusted_ca_pem = peers::test_pki().ca_pem});
    // A process id can be reused, so a folder left by an earlier run is cleared first; an old
    // marker would look like an installer that had started.
    fs::remove_all(root);
    fs::create_directories(root);
    setenv("TMPDIR", root.c_str(), 1);  // where an installer's folder is made
    setenv("PARLUNE_TEST_INSTALLER_MARKER", (root / "marker").c_str(), 1);
  }
  // TMPDIR must be restored before the next fixture is built: its `root` comes from
  // temp_directory_path(), which would otherwise point into the folder removed here.
  ~UpdateCommands() override {
    if (tmpdir)
      setenv("TMPDIR", tmpdir->c_str(), 1);
    else
      unsetenv("TMPDIR");
    unsetenv("PARLUNE_TEST_INSTALLER_MARKER");
    fs::remove_all(root);
  }

  // Serves a manifest of `version` whose entry points at /installer, signed for `signed_bytes`.
  void publish(std::string_view version, const std::string& signed_bytes) {
    // The signature covers `signed_bytes`, whatever /installer later serves. That separation lets
    // a test offer altered bytes under a signature that was made for the right ones.
    const std::string manifest =
        R"({"version":")" + std::string(version) +
        R"(","notes":"Faster start","platforms":{"linux-x86_64":{"url":")" +
        server.url("/installer") + R"(","signature":")" +
        peers::test_signer().signature_base64(signed_bytes) + R"("}}})";
    server.route("GET", "/latest.json", HttpsAnswer::json(200, manifest));
  }
  // Only the body of `answer` is replaced; its status, framing, pieces and gates stay as the
  // caller set them.
  void serve_installer(std::string bytes, HttpsAnswer answer = HttpsAnswer::filler(200, 0)) {
    answer.body = std::move(bytes);
    server.route("GET", "/installer", std::move(answer));
  }

  // check() and install() block until the command has finished. Tests that need two commands under
  // way at once use start() instead.
  CheckOutcome check(std::string window = "main") {
    return async::testing::run_to_end(runtime, check_app_update(std::move(window), app, state));
  }
  InstallOutcome install(std::string window = "main") {
    return async::testing::run_to_end(runtime, install_app_update(std::move(window), app, state));
  }
  // The future yields an optional around the command's own result, which is why the tests
  // dereference get() before comparing it.
  template <class T>
  std::future<std::optional<T>> start(boost::asio::awaitable<T> task) {
    return async::testing::start_on(runtime, std::move(task));
  }

  std::vector<RecordedEvent> events_named(std::string_view name) const {
    std::vector<RecordedEvent> found;
    for (auto& event : app->events())
      if (event.event == name) found.push_back(event);
    return found;
  }
  std::vector<std::string> progress_payloads() const {
    std::vector<std::string> payloads;
    for (const auto& event : events_named(UPDATE_PROGRESS_EVENT)) payloads.push_back(event.payload);
    return payloads;
  }
  // True once `count` progress events have come, false after 20 s.
  bool wait_for_progress(std::size_t count) const {
    for (int i = 0; i < 4000; ++i) {
      if (events_named(UPDATE_PROGRESS_EVENT).size() >= count) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
};

// Order matters here: FOUND and NONE copy these strings during initialization, so CURRENT and
// NEWER have to be defined above them.
const std::string CURRENT(context::PRODUCT_VERSION);
const std::string NEWER = newer_version();
const UpdateCheckResult FOUND{true, CURRENT, NEWER, "Faster start"};
const UpdateCheckResult NONE{false, CURRENT, std::nullopt, std::nullopt};

TEST(UpdateLimits, DefaultsAreTheRealValues) {
  // Other tests pass a shorter check_delay, so the values used by default are pinned here.
  const UpdateLimits limits;
  EXPECT_EQ(limits.check_delay, 12s);
  EXPECT_EQ(limits.check_timeout, 20s);
  EXPECT_EQ(limits.download_timeout, 1800s);
}

TEST(UpdateCheckResult, EncodesAllFourKeysInOrder) {
  EXPECT_EQ(encode_update_check_result(FOUND), R"({"available":true,"currentVersion":")" + CURRENT +
                                                   R"(","version":")" + NEWER +
                                                   R"(","notes":"Faster start"})");
  // Absent values are written as null and their keys stay in place.
  EXPECT_EQ(encode_update_check_result(NONE), R"({"available":false,"currentVersion":")" + CURRENT +
                                                  R"(","version":null,"notes":null})");
}

TEST_F(UpdateCommands, ANewerReleaseIsKeptAndAnnounced) {
  // Nothing is served at /installer in this test, as a check needs only the manifest; the string
  // merely gives the signer something to sign.
  publish(NEWER, "installer");
  EXPECT_EQ(check(), FOUND);
  const auto announced = events_named(UPDATE_AVAILABLE_EVENT);
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0].window, "");
  // The announcement carries the same encoding as the command's result, so the page can treat both
  // alike.
  EXPECT_EQ(announced[0].payload, encode_update_check_result(FOUND));
  const auto kept = state->found_update();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->version, NEWER);
  EXPECT_EQ(kept->download_timeout, UPDATE_DOWNLOAD_TIMEOUT);

  // Without notes the notes are null.
  server.route("GET", "/latest.json",
               HttpsAnswer::json(200, R"({"version":")" + newer_version(2) + R"(","url":")" +
                                          server.url("/installer") + R"(","signature":"c2ln"})"));
  // This manifest also has no `platforms` table: url and signature stand at the top level and are
  // accepted there. The extra parentheses keep the macro from splitting the braced value at its
  // commas.
  EXPECT_EQ(check(), (UpdateCheckResult{true, CURRENT, newer_version(2), std::nullopt}));
}

TEST_F(UpdateCommands, NoNewerReleaseForgetsTheKeptUpdateSilently) {
  publish(NEWER, "installer");
  // Gives the later checks an update to forget, and accounts for the single announcement counted
  // at the end.
  ASSERT_TRUE(check());
  for (const auto& version : {CURRENT, older_version()}) {
    publish(version, "installer");
    EXPECT_EQ(check(), NONE) << version;
  }
  // An answer of 204 has no manifest at all and counts as "no newer release", not as a failed
  // check.
  server.route("GET", "/latest.json", HttpsAnswer{.status = 204});
  EXPECT_EQ(check(), NONE);
  EXPECT_FALSE(state->found_update());
  EXPECT_EQ(events_named(UPDATE_AVAILABLE_EVENT).size(), 1u);
  EXPECT_TRUE(events_named(UPDATE_ERROR_EVENT).empty());
}

TEST_F(UpdateCommands, AFailedCheckReportsOnceAndKeepsTheEarlierUpdate) {
  publish(NEWER, "installer");
  ASSERT_TRUE(check());
  // The last manifest names an older version, which alone would mean "no update"; lacking an entry
  // for this platform still makes the check fail.
  const HttpsAnswer failures[] = {
      HttpsAnswer::json(500, "{}"),
      HttpsAnswer::json(200, "{broken"),
      HttpsAnswer::json(200,
                        R"({"version":")" + older_version() +
                            R"(","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})"),
  };
  for (const auto& answer : failures) {
    server.route("GET", "/latest.json", answer);
    EXPECT_EQ(check(), CheckOutcome(std::unexpected(std::string(CHECK_FAILED))));
  }
  const auto errors = events_named(UPDATE_ERROR_EVENT);
  ASSERT_EQ(errors.size(), std::size(failures));
  for (const auto& error : errors) EXPECT_EQ(error.payload, CHECK_FAILED_EVENT);
  // A failed check says nothing about which releases exist, so the update found earlier stays
  // installable, unlike after a successful check that finds none.
  ASSERT_TRUE(state->found_update());
  EXPECT_EQ(state->found_update()->version, NEWER);

  // The background form reports nothing.
  auto quiet = async::testing::run_to_end(runtime, check_for_update(app, state, false));
  EXPECT_EQ(quiet, CheckOutcome(std::unexpected(std::string(CHECK_FAILED))));
  EXPECT_EQ(events_named(UPDATE_ERROR_EVENT).size(), std::size(failures));
}

TEST_F(UpdateCommands, AnUpdaterThatCannotBeBuiltNeverEmits) {
  // Empty settings stop the check before any request goes out, and the error differs from that of
  // a check that failed on its way.
  app->set_updater_settings({});
  EXPECT_EQ(check(), CheckOutcome(std::unexpected(std::string(UPDATER_NOT_INITIALIZED))));
  EXPECT_TRUE(app->events().empty());
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(UpdateCommands, OtherWindowsAreRefusedAtOnceEvenWhileTheLockIsHeld) {
  // `held` keeps the operation lock until the test ends. Were the window examined only after
  // taking the lock, these calls would wait on it instead of returning the refusal. The names also
  // show that the match is exact, including case.
  auto held = async::testing::run_to_end(runtime, state->operation_lock.acquire());
  for (const char* window : {"second", "Main", ""}) {
    EXPECT_EQ(check(window),
              CheckOutcome(std::unexpected(std::string(guard::UPDATE_WINDOW_REFUSED))));
    EXPECT_EQ(install(window),
              InstallOutcome(std::unexpected(std::string(guard::UPDATE_WINDOW_REFUSED))));
  }
  EXPECT_TRUE(app->events().empty());
}

TEST_F(UpdateCommands, TheBackgroundCheckWaitsThenAnnounces) {
  publish(NEWER, "installer");
  // run_update_check is given only the app, so it has to find the update state among the app's
  // managed states.
  app->state().manage(state);
  const auto started = std::chrono::steady_clock::now();
  async::testing::run_to_end(runtime,
                             to_end(run_update_check(app, UpdateLimits{.check_delay = 300ms})));
  // Only the lower bound is tested, since a busy machine may take any amount longer.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  ASSERT_EQ(events_named(UPDATE_AVAILABLE_EVENT).size(), 1u);
  EXPECT_TRUE(state->found_update());

  // Without a registered state the task ends quietly.
  auto bare = std::make_shared<shell::testing::HeadlessApp>();
  async::testing::run_to_end(runtime,
                             to_end(run_update_check(bare, UpdateLimits{.check_delay = 0ms})));
  EXPECT_TRUE(bare->events().empty());
}

TEST_F(UpdateCommands, InstallWithoutAKeptUpdateRejectsSilently) {
  // With no update kept there is nothing to download, so the caller gets the reason and the page
  // gets no error event.
  EXPECT_EQ(install(), InstallOutcome(std::unexpected(std::string(NO_UPDATE_READY))));
  EXPECT_TRUE(app->events().empty());
}

TEST_F(UpdateCommands, AVerifiedInstallerReallyStartsWithItsArguments) {
  // The same bytes are signed and served, so the signature check passes and the install goes on to
  // start the program.
  const std::string installer = read_file(PARLUNE_MARKER_INSTALLER);
  publish(NEWER, installer);
  serve_installer(installer);
  ASSERT_TRUE(check());
  EXPECT_EQ(install(), InstallOutcome{});

  const auto marker = root / "marker";
  // The installer is a process of its own and may write its marker after install() has returned,
  // so the test polls for up to 600 × 50 ms = 30 s.
  for (int i = 0; i < 600 && !fs::exists(marker); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(read_file(marker), "/P\n/R\n/UPDATE\n/ARGS\n");
  // The test shell records the exit request without exiting, which lets the rest of the test run.
  EXPECT_EQ(app->exit_requests(), std::vector<int>{0});
  EXPECT_FALSE(state->found_update()) << "the test shell went on, so the kept update is cleared";

  const auto progress = progress_payloads();
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.back(), encode_update_progress(final_progress(installer.size())));
  EXPECT_TRUE(events_named(UPDATE_ERROR_EVENT).empty());
}

TEST_F(UpdateCommands, ProgressCountsEveryChunkThenEndsAtOneHundred) {
  const std::string bytes(1000, 'b');
  publish(NEWER, bytes);
  ASSERT_TRUE(check());
  // Without a Content-Length the total is unknown, so progress events from this answer have no
  // total and no percentage. The 1000 bytes go out in chunks of at most 300.
  HttpsAnswer chunked = HttpsAnswer::filler(200, 0);
  chunked.framing = HttpsAnswer::Framing::chunked;
  chunked.chunk_size = 300;
  for (const auto& answer : {HttpsAnswer::filler(200, 0), chunked}) {
    const bool known = answer.framing == HttpsAnswer::Framing::content_length;
    // A new app starts with no events, so each round counts its own. `state` is kept: the failed
    // install of the first round leaves the update in place for the second.
    app = std::make_shared<shell::testing::HeadlessApp>();
    serve_installer(bytes, answer);
    // The bytes are signed but no installer: the download succeeds, the install step fails.
    EXPECT_EQ(install(), InstallOutcome(std::unexpected(std::string(INSTALL_FAILED))));
    const auto progress = progress_payloads();
    ASSERT_GE(progress.size(), 2u);
    std::uint64_t previous = 0;
    // The last event is left out, as the final one has its own form. How many come before it
    // depends on how the bytes arrive, so the test asks for growth and a full sum, not a fixed
    // number.
    for (std::size_t i = 0; i + 1 < progress.size(); ++i) {
      // `downloadedBytes` is the first key, so its number starts after the first colon, and stoull
      // stops at the comma: `{"downloadedBytes":300,...` gives 300.
      const auto downloaded_at = progress[i].find(':') + 1;
      const auto downloaded = std::stoull(progress[i].substr(downloaded_at));
      EXPECT_GT(downloaded, previous);
      previous = downloaded;
      const auto expected =
          known ? chunk_progress(downloaded, 1000) : chunk_progress(downloaded, std::nullopt);
      EXPECT_EQ(progress[i], encode_update_progress(expected));
    }
    EXPECT_EQ(previous, 1000u);
    // The final event has a null total even when the length was known, so that round goes from
    // 1000 of 1000 at 100 percent to 1000 of null at 100 percent.
    EXPECT_EQ(progress.back(), R"({"downloadedBytes":1000,"totalBytes":null,"percent":100})");
    ASSERT_EQ(events_named(UPDATE_ERROR_EVENT).size(), 1u);
    EXPECT_EQ(events_named(UPDATE_ERROR_EVENT)[0].payload, INSTALL_FAILED_EVENT);
  }
}

// Every piece is counted as it arrives, each written by the host only once the event of the one
// before has come; a body that breaks off keeps the events of its pieces, without a final one; a
// Content-Length that is not a number leaves the total unknown and the download goes on; an
// informational answer before the download's answer is read past whatever its fields say.
TEST_F(UpdateCommands, ProgressComesForEachPieceAsItArrives) {
  const std::string bytes(1000, 'b');
  publish(NEWER, bytes);
  ASSERT_TRUE(check());
  // The gate holds the host between pieces until the test lets one pass, so neighbouring pieces
  // cannot merge into one event.
  auto in_pieces = [](std::vector<std::size_t> sizes) {
    HttpsAnswer answer = HttpsAnswer::filler(200, 0);
    answer.piece_sizes = std::move(sizes);
    answer.between_pieces = std::make_shared<peers::Gate>();
    return answer;
  };
  // The two pieces add up to 500, so the connection closes right after the second, with half of
  // the 1000 bytes still owed.
  HttpsAnswer broken = in_pieces({300, 200});
  broken.close_after_body_bytes = 500;
  HttpsAnswer no_number = in_pieces({400, 600});
  no_number.headers.emplace_back("Content-Length", "about a kilobyte");
  // With no usable length, the end of the connection marks the end of the body.
  no_number.framing = HttpsAnswer::Framing::until_close;
  HttpsAnswer hinted = in_pieces({300, 300, 400});
  hinted.informational = {"HTTP/1.1 103 Early Hints\r\nContent-Length: abc\r\n\r\n"};
  struct Case {
    const char* what;
    HttpsAnswer answer;
    std::vector<UpdateProgress> events;
  } cases[] = {
      {"300, 300 and 400 of 1000 bytes",
       in_pieces({300, 300, 400}),
       {{300, 1000, 30}, {600, 1000, 60}, {1000, 1000, 100}, final_progress(1000)}},
      {"broken off after 300 and 200 of 1000 bytes", broken, {{300, 1000, 30}, {500, 1000, 50}}},
      {"a Content-Length that is no number",
       no_number,
       {{400, std::nullopt, std::nullopt},
        {1000, std::nullopt, std::nullopt},
        final_progress(1000)}},
      {"after a 103 whose Content-Length is no number",
       hinted,
       {{300, 1000, 30}, {600, 1000, 60}, {1000, 1000, 100}, final_progress(1000)}},
  };
  for (const auto& c : cases) {
    app = std::make_shared<shell::testing::HeadlessApp>();
    serve_installer(bytes, c.answer);
    auto installing = start(install_app_update("main", app, state));
    // Three pieces have two gaps, so the loop starts at 1 and stops short of the piece count: wait
    // for one event, release the second piece, wait for two, release the third. If events came
    // only at the end of the download, the first wait would time out.
    for (std::size_t seen = 1; seen < c.answer.piece_sizes.size(); ++seen) {
      ASSERT_TRUE(wait_for_progress(seen)) << c.what << ": no event for piece " << seen;
      c.answer.between_pieces->let_one_pass();
    }
    ASSERT_EQ(installing.wait_for(20s), std::future_status::ready) << c.what;
    // The bytes are signed but no installer, so a whole download fails at the install step.
    EXPECT_EQ(*installing.get(), InstallOutcome(std::unexpected(std::string(INSTALL_FAILED))))
        << c.what;
    // As the pieces arrive apart, the whole list of events can be compared exactly, unlike in the
    // test above. With a known total, 300 of 1000 bytes makes 30 percent.
    std::vector<std::string> expected;
    for (const auto& event : c.events) expected.push_back(encode_update_progress(event));
    EXPECT_EQ(progress_payloads(), expected) << c.what;
    EXPECT_EQ(events_named(UPDATE_ERROR_EVENT).size(), 1u) << c.what;
  }
}

TEST_F(UpdateCommands, FailedDownloadsReportOnceAndCanBeTriedAgain) {
  const std::string installer = read_file(PARLUNE_MARKER_INSTALLER);
  publish(NEWER, installer);
  ASSERT_TRUE(check());
  HttpsAnswer breaks = HttpsAnswer::filler(200, 0);
  breaks.close_after_body_bytes = installer.size() / 2;
  // The tampered installer keeps its length, so its download completes and the signature check is
  // what refuses it. The empty body also arrives whole, which is why a final event is expected for
  // it.
  struct Case {
    const char* what;
    std::string bytes;
    HttpsAnswer answer;
    bool ends;  // the body arrived whole, so the final progress event came
  } cases[] = {
      {"a body that breaks off", installer, breaks, false},
      {"not found", installer, HttpsAnswer::filler(404, 0), false},
      {"a tampered installer", installer.substr(0, installer.size() - 1) + "!",
       HttpsAnswer::filler(200, 0), true},
      {"an empty body", "", HttpsAnswer::filler(200, 0), true},
  };
  for (const auto& c : cases) {
    app = std::make_shared<shell::testing::HeadlessApp>();
    serve_installer(c.bytes, c.answer);
    EXPECT_EQ(install(), InstallOutcome(std::unexpected(std::string(INSTALL_FAILED)))) << c.what;
    const auto progress = progress_payloads();
    // A null total together with 100 percent marks the final event: chunk events either have a
    // total or have a null percentage.
    const bool final_seen =
        !progress.empty() && progress.back().ends_with(R"("totalBytes":null,"percent":100})");
    EXPECT_EQ(final_seen, c.ends) << c.what;
    ASSERT_EQ(events_named(UPDATE_ERROR_EVENT).size(), 1u) << c.what;
    // The kept update survives each failure, so the next case can install without another check.
    EXPECT_TRUE(state->found_update()) << c.what;
  }
  // One request for each case: a failed download is not repeated until install is called again.
  EXPECT_EQ(server.requests_to("/installer").size(), std::size(cases));
  EXPECT_FALSE(fs::exists(root / "marker"));
  EXPECT_TRUE(app->exit_requests().empty());

  // A release signed by another key is refused the same way.
  const peers::MinisignSigner other;
  // The signature is replaced directly in the kept update. It is made over the right bytes, so
  // only the key differs from the one in the updater settings.
  auto update = *state->found_update();
  update.signature = other.signature_base64(installer);
  state->set_found_update(update);
  serve_installer(installer);
  EXPECT_EQ(install(), InstallOutcome(std::unexpected(std::string(INSTALL_FAILED))));
  EXPECT_FALSE(fs::exists(root / "marker"));
}

TEST_F(UpdateCommands, ChecksAndInstallsRunOneAfterTheOther) {
  const std::string bytes(1000, 'b');
  publish(NEWER, bytes);
  ASSERT_TRUE(check());
  auto gate = std::make_shared<peers::Gate>();
  HttpsAnswer held = HttpsAnswer::filler(200, 0);
  held.hold = gate;
  serve_installer(bytes, held);

  auto installing = start(install_app_update("main", app, state));
  // The request reaching the host proves that the install already holds the operation lock.
  // Starting the check earlier could let it take the lock first and turn the order round.
  ASSERT_TRUE(gate->wait_for_arrivals(1));
  auto checking = start(check_app_update("main", app, state));
  // The refused window gets its answer while the install still holds the lock, as the window is
  // examined before the wait.
  auto refused = start(check_app_update("second", app, state));
  ASSERT_EQ(refused.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(refused.get()->has_value());
  // Leaves time for a check that did not wait to reach the host; the single manifest request
  // counted below is the one made before the install.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(checking.wait_for(0s), std::future_status::timeout)
      << "the check waits for the install";
  EXPECT_EQ(server.requests_to("/latest.json").size(), 1u);

  // The download now finishes, the install fails because the bytes are no installer, and releasing
  // the lock lets the waiting check run.
  gate->open();
  ASSERT_EQ(installing.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(*installing.get(), InstallOutcome(std::unexpected(std::string(INSTALL_FAILED))));
  ASSERT_EQ(checking.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(*checking.get(), FOUND);
  // The check's event came after the install had failed.
  const auto events = app->events();
  ASSERT_GE(events.size(), 2u);
  // Progress events come before these two, so the order is read from the end of the list.
  EXPECT_EQ(events[events.size() - 2].event, UPDATE_ERROR_EVENT);
  EXPECT_EQ(events.back().event, UPDATE_AVAILABLE_EVENT);
}

TEST_F(UpdateCommands, TwoChecksTogetherEachMakeTheirOwnRequest) {
  // The lock makes the checks take turns but does not share a result between them: the second asks
  // the host again and announces the same release a second time.
  publish(NEWER, "installer");
  auto first = start(check_app_update("main", app, state));
  auto second = start(check_app_update("main", app, state));
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(*first.get(), FOUND);
  EXPECT_EQ(*second.get(), FOUND);
  EXPECT_EQ(server.requests_to("/latest.json").size(), 2u);
  EXPECT_EQ(events_named(UPDATE_AVAILABLE_EVENT).size(), 2u);
}

}  // namespace
}  // namespace parlune::update
