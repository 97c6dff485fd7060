// Sign-in methods: the answer's two forms, its checks at their limits, the result's form, and
// the request as the service sees it.
#include "parlune/auth/auth_methods.hpp"

#include <gtest/gtest.h>

#include "auth_test_support.hpp"

namespace parlune::auth {
namespace {

using async::testing::run_task;
using peers::HttpsAnswer;
using peers::HttpsServer;
using testing::local_manager;

// Runs the two stages in the order they depend on each other and tells their failures apart:
// "undecodable" when the body does not have the expected shape, an error code when a decoded value
// breaks a rule, and otherwise the serialized result.
std::string methods(std::string_view body) {
  auto response = json::parse_and_decode(body, decode_methods_response);
  if (!response) return "undecodable";
  auto checked = auth_methods_from_response(std::move(*response));
  return checked ? serialize_auth_methods(*checked) : checked.error().code;
}

// An answer with the required keys and `extra` members.
std::string answer(std::string_view extra) {
  // `extra` must begin with a comma. A key that is already written here, such as "country_known",
  // becomes a duplicate when passed again, and the table relies on that for one undecodable case.
  return std::string(
             R"({"email_password_allowed":true,"allowed_oauth_providers":[],"country_known":false,"country_code":"DE")") +
         std::string(extra) + "}";
}

// The service may answer with an object or with an array of exactly six positions; five or seven
// are undecodable. In the object form the client ids and the email domains may be absent and then
// become empty, but null is refused. "country_code" is required on input and never appears in the
// result, and unknown keys are ignored.
TEST(AuthMethods, FormsAndChecks) {
  // One text at each limit and one a byte longer: 512 for a client id and 255 for an email domain.
  const std::string id512(512, 'i'), id513(513, 'i'), domain255(255, 'd'), domain256(256, 'd');
  struct Case {
    std::string body;
    std::string result;
  } cases[] = {
      {answer(""),
       R"({"email_password_allowed":true,"allowed_oauth_providers":[],"oauth_client_ids":{},"country_known":false,"allowed_email_domains":[]})"},
      {R"([false,["yandex","google"],{"yandex":"y-1","github":"g","google":" o "},true,[" a.ru","b.com"],"RU"])",
       R"({"email_password_allowed":false,"allowed_oauth_providers":["yandex","google"],"oauth_client_ids":{"github":"g","google":" o ","yandex":"y-1"},"country_known":true,"allowed_email_domains":[" a.ru","b.com"]})"},
      {answer(R"(,"future_key":{"x":1},"another":null)"),
       R"({"email_password_allowed":true,"allowed_oauth_providers":[],"oauth_client_ids":{},"country_known":false,"allowed_email_domains":[]})"},
      {R"({"email_password_allowed":true,"allowed_oauth_providers":["Google"],"country_known":false,"country_code":"DE"})",
       "invalid_error_response"},
      {R"({"email_password_allowed":true,"allowed_oauth_providers":["apple"],"country_known":false,"country_code":"DE"})",
       "invalid_error_response"},
      {R"({"email_password_allowed":true,"allowed_oauth_providers":["github","github"],"country_known":false,"country_code":"DE"})",
       "invalid_error_response"},
      {answer(R"(,"oauth_client_ids":{"apple":"a"})"), "invalid_error_response"},
      {answer(R"(,"oauth_client_ids":{"google":"  "})"), "invalid_error_response"},
      {answer(R"(,"oauth_client_ids":{"google":"a","google":"b"})"), "invalid_error_response"},
      {answer(R"(,"oauth_client_ids":{"google":")" + id512 + R"("})"), "ok"},
      {answer(R"(,"oauth_client_ids":{"google":")" + id513 + R"("})"), "invalid_error_response"},
      {answer(R"(,"allowed_email_domains":[")" + domain255 + R"("])"), "ok"},
      {answer(R"(,"allowed_email_domains":[")" + domain256 + R"("])"), "invalid_error_response"},
      {answer(R"(,"allowed_email_domains":["  "])"), "invalid_error_response"},
      {answer(R"(,"allowed_email_domains":["a\tb.com"])"), "invalid_error_response"},
      {answer(R"(,"allowed_email_domains":null)"), "undecodable"},
      {answer(R"(,"oauth_client_ids":null)"), "undecodable"},
      {answer(R"(,"oauth_client_ids":{"google":1})"), "undecodable"},
      {answer(R"(,"country_known":true)"), "undecodable"},
      {R"({"email_password_allowed":true,"allowed_oauth_providers":[],"country_known":false})",
       "undecodable"},
      {R"({"email_password_allowed":true,"allowed_oauth_providers":[],"country_known":false,"country_code":null})",
       "undecodable"},
      {R"([true,[],{},false,[]])", "undecodable"},
      {R"([true,[],{},false,[],"DE",1])", "undecodable"},
  };
  for (const auto& c : cases) {
    auto result = methods(c.body);
    if (c.result == "ok") {
      // "ok" stands for any serialized result, to avoid repeating the long text. Neither
      // "undecodable" nor an error code starts with a brace, so a brace at position 0 means
      // success.
      EXPECT_EQ(result.find('{'), 0u) << c.body.substr(0, 120);
    } else {
      EXPECT_EQ(result, c.result) << c.body.substr(0, 120);
    }
  }
}

// Follows the command through a good answer, an error from the service, an unusable answer and a
// refusal made before any request.
TEST(AuthMethods, CommandAsksWithTheOriginAndMapsErrors) {
  HttpsServer service;
  // The three answers are served in turn, one for each call below. The last one names
  // "allowed_oauth_providers" a second time, since `answer` has already written it.
  service.route(
      "GET", "/api/v1/auth/methods/",
      std::vector<HttpsAnswer>{
          HttpsAnswer::json(200, answer("")),
          HttpsAnswer::json(429, R"({"error":{"code":"rate_limited","message":"Slow down."}})"),
          HttpsAnswer::json(200, answer(R"(,"allowed_oauth_providers":["x"])"))});
  auto manager = local_manager(service);
  EXPECT_TRUE(run_task(auth_methods("main", manager)));
  // An error envelope from the service reaches the caller with its own status, code and message.
  auto limited = run_task(auth_methods("main", manager));
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().status, 429);
  EXPECT_EQ(limited.error().code, "rate_limited");
  EXPECT_EQ(limited.error().message, "Slow down.");
  // A 200 answer that cannot be used is reported under the same code as one with a forbidden
  // value; the caller does not see the difference between the two stages.
  EXPECT_EQ(run_task(auth_methods("main", manager)).error().code, "invalid_error_response");

  const auto sent = service.requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].method, "GET");
  // The origin is the scheme, host and port of the service, percent-encoded as one query value:
  // ':' becomes %3A and '/' becomes %2F. With port 8443 it would end in %3A8443.
  EXPECT_EQ(sent[0].target, "/api/v1/auth/methods/?origin=https%3A%2F%2F127.0.0.1%3A" +
                                std::to_string(service.port()));
  EXPECT_EQ(sent[0].header("accept"), "application/json");

  // Only the "main" window may ask. The request count stays at 3, which shows that the refusal
  // comes before any network traffic.
  auto refused = run_task(auth_methods("popup", manager));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "invalid_native_request");
  EXPECT_EQ(service.requests().size(), 3u);
}

}  // namespace
}  // namespace parlune::auth
