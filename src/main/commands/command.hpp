// How a command is declared: its name, its argument takers in the order they are taken, where
// it runs, its body and its result encoder. The error form follows from the body's error type:
// a std::string is sent as a JSON string, an auth::CommandError as its JSON object.
//
//   const CommandEntry entry = task_command(
//       "realtime_stop", arguments(window_arg(), app_arg(), state_arg<RealtimeManager>("realtime"),
//                                  json_arg("channel", realtime::decode_realtime_channel)),
//       realtime_stop_body, no_result);
//
// Bodies take their arguments by value. An event-loop body returns std::expected<R, E>; a task
// body returns asio::awaitable<std::expected<R, E>> (R may be void, answered as null).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "parlune/auth/command_error.hpp"
#include "parlune/common/async/runtime.hpp"
#include "parlune/common/json_reader.hpp"
#include "parlune/shell/shell.hpp"

namespace parlune::main::commands {

enum class RunsOn { event_loop, task };

// One call while its arguments are taken.
struct CallInput {
  shell::AppHandle app;
  std::string name;
  std::string window;
  std::optional<json::Value> args;  // none when the argument text is not JSON
};

struct CommandEntry {
  std::string_view name;
  RunsOn runs_on = RunsOn::event_loop;
  std::function<void(CallInput, shell::Respond)> invoke;
};

// "invalid args `{key}` for command `{command}`: {reason}".
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

// Error encodings, and the error a call gets when its body fails unexpectedly.
std::string encode_error(const std::string& message);
std::string encode_error(const auth::CommandError& error);
template <class E>
E unexpected_failure();
template <>
std::string unexpected_failure<std::string>();
template <>
auth::CommandError unexpected_failure<auth::CommandError>();

// ---- Argument takers. Each has `type` and `take(input)`, whose error is the whole rejection.

struct WindowArg {
  using type = std::string;
  std::expected<type, std::string> take(const CallInput& in) const { return in.window; }
};

struct AppArg {
  using type = shell::AppHandle;
  std::expected<type, std::string> take(const CallInput& in) const { return in.app; }
};

template <class T>
struct StateArg {
  using type = std::shared_ptr<T>;
  std::string_view key;
  std::expected<type, std::string> take(const CallInput& in) const {
    if (auto state = in.app->state().try_get<T>()) return state;
    return std::unexpected(invalid_args(key, in.name, "state not managed"));
  }
};

template <class F>
struct JsonArg {
  using type = json::Decoded<F>;
  std::string_view key;
  F decode;
  std::expected<type, std::string> take(const CallInput& in) const {
    const json::Value* value = in.args ? json::find_argument(*in.args, key) : nullptr;
    if (value == nullptr)
      return std::unexpected(invalid_args(
          key, in.name, "command " + in.name + " missing required key " + std::string(key)));
    auto decoded = std::invoke(decode, *value);
    if (!decoded) return std::unexpected(invalid_args(key, in.name, decoded.error()));
    return std::move(*decoded);
  }
};

inline WindowArg window_arg() { return {}; }
inline AppArg app_arg() { return {}; }
template <class T>
StateArg<T> state_arg(std::string_view key) {
  return {key};
}
template <class F>
JsonArg<F> json_arg(std::string_view key, F decode) {
  return {key, std::move(decode)};
}

template <class... A>
std::tuple<A...> arguments(A... takers) {
  return {std::move(takers)...};
}

// Takes the arguments in order; the first failure ends the taking.
template <class... A>
std::expected<std::tuple<typename A::type...>, std::string> take_arguments(
    const CallInput& in, const std::tuple<A...>& takers) {
  std::optional<std::string> failure;
  auto take_one = [&](const auto& taker) {
    using T = typename std::decay_t<decltype(taker)>::type;
    std::optional<T> taken;
    if (failure) return taken;
    auto result = taker.take(in);
    if (result)
      taken = std::move(*result);
    else
      failure = std::move(result.error());
    return taken;
  };
  // Braced initialisation evaluates the takers left to right.
  auto taken = std::apply(
      [&](const auto&... each) {
        return std::tuple<std::optional<typename A::type>...>{take_one(each)...};
      },
      takers);
  if (failure) return std::unexpected(std::move(*failure));
  return std::apply(
      [](auto&&... each) { return std::tuple<typename A::type...>{std::move(*each)...}; },
      std::move(taken));
}

// Result encoder of the commands that answer null.
struct NoResult {};
inline constexpr NoResult no_result{};

template <class R, class E, class Encode>
shell::Answer encode_outcome(const std::expected<R, E>& outcome, const Encode& encode) {
  if (!outcome) return {false, encode_error(outcome.error())};
  if constexpr (std::is_void_v<R>)
    return {true, "null"};
  else
    return {true, encode(*outcome)};
}

// Answers once: a later answer is dropped, and a call left unanswered when the last copy goes
// away gets the fallback error.
class Responder {
 public:
  Responder(shell::Respond respond, std::string fallback)
      : respond_(std::move(respond)), fallback_(std::move(fallback)) {}
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder() { answer({false, std::move(fallback_)}); }

  void answer(shell::Answer answer) {
    std::call_once(answered_, [&] { respond_(std::move(answer)); });
  }
  void fail() { answer({false, fallback_}); }

 private:
  shell::Respond respond_;
  std::string fallback_;
  std::once_flag answered_;
};

template <class... A, class Body, class Encode>
CommandEntry event_loop_command(std::string_view name, std::tuple<A...> takers, Body body,
                                Encode encode) {
  using Outcome = std::invoke_result_t<Body, typename A::type...>;
  using E = typename Outcome::error_type;
  return {name, RunsOn::event_loop, [takers, body, encode](CallInput in, shell::Respond respond) {
            Responder responder(std::move(respond), encode_error(unexpected_failure<E>()));
            try {
              auto args = take_arguments(in, takers);
              if (!args) return responder.answer({false, encode_error(args.error())});
              responder.answer(encode_outcome(std::apply(body, std::move(*args)), encode));
            } catch (const std::exception&) {
              responder.fail();
            }
          }};
}

// The task of one call: takes the arguments, runs the body, answers.
template <class... A, class Body, class Encode>
boost::asio::awaitable<void> run_command_task(CallInput in, std::tuple<A...> takers, Body body,
                                              Encode encode, std::shared_ptr<Responder> responder) {
  try {
    auto args = take_arguments(in, takers);
    if (!args) {
      responder->answer({false, encode_error(args.error())});
      co_return;
    }
    auto outcome = co_await std::apply(body, std::move(*args));
    responder->answer(encode_outcome(outcome, encode));
  } catch (const std::exception&) {
    responder->fail();
  }
}

template <class... A, class Body, class Encode>
CommandEntry task_command(std::string_view name, std::tuple<A...> takers, Body body,
                          Encode encode) {
  using Outcome = typename std::invoke_result_t<Body, typename A::type...>::value_type;
  using E = typename Outcome::error_type;
  return {
      name, RunsOn::task, [takers, body, encode](CallInput in, shell::Respond respond) {
        auto responder =
            std::make_shared<Responder>(std::move(respond), encode_error(unexpected_failure<E>()));
        async::spawn(run_command_task(std::move(in), takers, body, encode, std::move(responder)));
      }};
}

}  // namespace parlune::main::commands
