// The dispatcher's own failure handling: a body that throws or a call whose answer is dropped
// is still answered once, in the command's error form.
#include "commands/command.hpp"

#include <gtest/gtest.h>

#include <future>

#include "parlune/shell/testing/headless_shell.hpp"

namespace parlune::main::commands {
namespace {

namespace asio = boost::asio;

// Waits on the calling thread for up to five seconds, so an entry may answer inline or from
// another thread. If no answer comes, the result is a failed one reading "<no answer>", which
// makes the caller's comparison fail instead of hanging the test.
shell::Answer invoke(const CommandEntry& entry, std::string args = "{}") {
  auto promise = std::make_shared<std::promise<shell::Answer>>();
  auto future = promise->get_future();
  // The callback shares ownership of the promise and the counter, so an answer that arrives after
  // the timeout still finds them alive.
  auto calls = std::make_shared<int>(0);
  entry.invoke(CallInput{std::make_shared<shell::testing::HeadlessApp>(), std::string(entry.name),
                         "main", json::parse(args).value()},
               [promise, calls](shell::Answer answer) {
                 // A second set_value would throw, so later answers are ignored here; the
                 // Responder test below is the one that checks for a single answer.
                 if ((*calls)++ == 0) promise->set_value(std::move(answer));
               });
  if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
    return {false, "<no answer>"};
  return future.get();
}

// The unreachable co_return is what makes this lambda a coroutine, so the exception is raised when
// the task runs, not when the lambda is called.
auto throwing_task = [](std::string) -> asio::awaitable<std::expected<void, std::string>> {
  throw std::runtime_error("boom");
  co_return std::expected<void, std::string>{};
};

// Differs from throwing_task only in its error type, which selects the structured JSON error
// instead of a plain JSON string.
auto throwing_account_task =
    [](std::string) -> asio::awaitable<std::expected<void, auth::CommandError>> {
  throw std::runtime_error("boom");
  co_return std::expected<void, auth::CommandError>{};
};

std::expected<int, std::string> throwing_body(std::string) { throw std::runtime_error("boom"); }

std::string encode_int(const int& value) { return std::to_string(value); }

TEST(Command, ThrowingBodiesAnswerWithTheirErrorForm) {
  EXPECT_EQ(invoke(task_command("t", arguments(window_arg()), throwing_task, no_result)).json,
            R"("The command failed unexpectedly.")");
  EXPECT_EQ(
      invoke(task_command("t", arguments(window_arg()), throwing_account_task, no_result)).json,
      R"({"code":"internal_error","fields":[],"message":"The command failed unexpectedly.","status":500})");
  auto sync = invoke(event_loop_command("s", arguments(window_arg()), throwing_body, encode_int));
  EXPECT_FALSE(sync.ok);
  EXPECT_EQ(sync.json, R"("The command failed unexpectedly.")");
}

TEST(Command, TaskTakesArgumentsAndEncodesTheResult) {
  auto body = [](std::string window,
                 int number) -> asio::awaitable<std::expected<int, std::string>> {
    // The window comes from the call's own label, "main" in invoke, as the JSON arguments carry
    // none.
    if (window != "main") co_return std::unexpected(std::string("no"));
    co_return number * 2;
  };
  auto entry = task_command("double", arguments(window_arg(), json_arg("n", json::decode_i32)),
                            body, encode_int);
  EXPECT_EQ(entry.runs_on, RunsOn::task);
  // The unknown key is skipped, and 21 doubled is encoded as 42.
  auto answer = invoke(entry, R"({"n":21,"ignored":true})");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, "42");
  EXPECT_EQ(invoke(entry, R"({"n":"x"})").json,
            R"("invalid args `n` for command `double`: invalid type: string \"x\", expected i32")");
}

TEST(Responder, AnswersOnceAndFallsBackWhenDropped) {
  std::vector<shell::Answer> answers;
  {
    // The inner scope destroys the responder before the checks: having answered "1", it adds
    // neither "2" nor the fallback.
    Responder responder([&](shell::Answer a) { answers.push_back(std::move(a)); }, R"("fallback")");
    responder.answer({true, "1"});
    responder.answer({true, "2"});
  }
  {
    Responder dropped([&](shell::Answer a) { answers.push_back(std::move(a)); }, R"("fallback")");
  }
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].json, "1");
  EXPECT_FALSE(answers[1].ok);
  EXPECT_EQ(answers[1].json, R"("fallback")");
}

}  // namespace
}  // namespace parlune::main::commands
