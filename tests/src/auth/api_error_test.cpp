// The mapping of the account service's error answers: unreadable bodies, the envelope's checks
// at their limits, and what a valid error keeps.
#include "parlune/auth/api_error.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "parlune/common/json_writer.hpp"

namespace parlune::auth {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// An envelope whose payload has a valid code and message plus `extra` members.
std::string envelope(std::string_view extra = "") {
  // `extra` is pasted straight behind the message, so it has to start with a comma and be valid
  // JSON text itself. With `,"params":null` the result is
  // {"error":{"code":"bad_thing","message":"It failed.","params":null}}; the last two braces close
  // the payload and the top object.
  return std::string(R"({"error":{"code":"bad_thing","message":"It failed.")") +
         std::string(extra) + "}}";
}

// {"p0":0,"p1":1,...} with `count` entries.
std::string params_object(int count) {
  std::string text = "{";
  // The comma goes in front of each entry except the first, so two entries give {"p0":0,"p1":1}.
  // The names differ because a repeated name is refused on its own account and would hide the
  // check of the count.
  for (int i = 0; i < count; ++i)
    text += (i ? ",\"p" : "\"p") + std::to_string(i) + "\":" + std::to_string(i);
  return text + "}";
}

// Takes the whole payload as raw JSON text, for the cases that vary the code or the message, which
// `envelope` keeps fixed.
std::string with_payload(std::string_view payload) {
  return "{\"error\":" + std::string(payload) + "}";
}

// Comparing the serialized text checks the set of keys, their sorted order and the values in one
// step, so an unexpected extra key fails a test as well.
std::string text_of(const CommandError& error) {
  return json::write(serialize_command_error(error));
}

// Nested objects `levels` deep below the top object of "details".
std::string nested_details(int levels) {
  // Wraps the number 1 from the inside out. Three levels give {"a":{"a":{"a":{"a":1}}}}, which is
  // the top object and three more below it; that is the deepest form the limit table accepts.
  std::string text = "1";
  for (int i = 0; i < levels; ++i) text = R"({"a":)" + text + "}";
  return R"(,"details":{"a":)" + text + "}";
}

// These bodies are not JSON or have the wrong structure: trailing text, unknown or repeated
// members, a missing message, a wrong type. They become "http_error" and keep the HTTP status of
// the answer. A body with the right structure but a forbidden value is a different case, answered
// with status 502 in the next test.
TEST(ApiError, UnreadableBodiesAreHttpErrorsWithTheStatus) {
  const std::string unreadable[] = {
      "<html>Service Unavailable</html>",
      "",
      envelope() + " x",
      R"({"error":{"code":"c","message":"m"},"extra":1})",
      R"({"error":{"code":"c","message":"m"},"error":{"code":"c","message":"m"}})",
      R"({"error":{"code":"c","message":"m","code":"d"}})",
      R"({"error":{"code":"c"}})",
      R"({"error":{"code":"c","message":"m","unknown":1}})",
      R"({"error":{"code":"c","message":"m","fields":null}})",
      R"({"error":{"code":"c","message":"m","fields":[{"code":"x","path":null}]}})",
      R"({"error":{"code":"c","message":"m","fields":[{"code":"x","other":1}]}})",
      R"({"error":{"code":"c","message":"m","params":[1]}})",
      R"({"error":{"code":5,"message":"m"}})",
      R"({"error":["c","m"]})",
      R"(["c","m"])",
  };
  for (const auto& body : unreadable) {
    // The status is only passed through, so a redirect, a client error and a server error must
    // give the same text apart from the number.
    for (std::uint16_t status : {302, 404, 503}) {
      EXPECT_EQ(
          text_of(api_error_from_response(status, body)),
          R"({"code":"http_error","fields":[],"message":"Velmora rejected the authentication request.","status":)" +
              std::to_string(status) + "}")
          << body;
    }
  }
}

// Most limits come as a pair, the last accepted size and the first refused one. In the lists a
// repeated piece ends in a comma and one last element follows, so 63 repeats make 64 fields, 15
// make a path of 16 elements and 32 make an array of 33. Numbers are held to plus or minus
// 9007199254740991, the range in which a double represents each integer exactly.
TEST(ApiError, ChecksAtTheirLimits) {
  struct Case {
    std::string body;
    bool valid;
  } cases[] = {
      {with_payload(R"({"code":")" + repeat("c", 128) + R"(","message":"m"})"), true},
      {with_payload(R"({"code":")" + repeat("c", 129) + R"(","message":"m"})"), false},
      {with_payload(R"({"code":"a b","message":"m"})"), false},
      {with_payload(R"({"code":"","message":"m"})"), false},
      {with_payload(R"({"code":"A-z.0:9_","message":"m"})"), true},
      {with_payload(R"({"code":"c","message":")" + repeat("m", 2048) + R"("})"), true},
      {with_payload(R"({"code":"c","message":")" + repeat("m", 2049) + R"("})"), false},
      {with_payload(R"({"code":"c","message":")" + repeat("\u00e9", 1025) + R"("})"),
       false},  // 2050 bytes
      {with_payload(R"({"code":"c","message":"   "})"), false},
      {with_payload(R"({"code":"c","message":"a\tb\nc\r"})"), true},
      {with_payload(R"({"code":"c","message":"a\u0085b"})"), false},
      {with_payload(R"({"code":"c","message":"a\u0000b"})"), false},
      {envelope(R"(,"fields":[)" + repeat(R"({"code":"f"},)", 63) + R"({"code":"f"}])"), true},
      {envelope(R"(,"fields":[)" + repeat(R"({"code":"f"},)", 64) + R"({"code":"f"}])"), false},
      {envelope(R"(,"fields":[{"code":"f","path":[)" + repeat("1,", 15) + "1]}]"), true},
      {envelope(R"(,"fields":[{"code":"f","path":[)" + repeat("1,", 16) + "1]}]"), false},
      {envelope(R"(,"fields":[{"code":"f","path":[-3,"  ",9007199254740991,-9007199254740991]}])"),
       true},
      {envelope(R"(,"fields":[{"code":"f","path":[1.5]}])"), false},
      {envelope(R"(,"fields":[{"code":"f","path":[1e2]}])"), false},
      {envelope(R"(,"fields":[{"code":"f","path":[9007199254740992]}])"), false},
      {envelope(R"(,"fields":[{"code":"f","path":[""]}])"), false},
      {envelope(R"(,"fields":[{"code":"f","path":[")" + repeat("p", 129) + R"("]}])"), false},
      {envelope(R"(,"fields":[{"code":"f","path":[true]}])"), false},
      {envelope(R"(,"fields":[{"code":"f f"}])"), false},
      {envelope(R"(,"fields":[{"code":"f","message":" "}])"), false},
      {envelope(R"(,"fields":[{"code":"f","message":null,"params":null}])"), true},
      {envelope(R"(,"fields":[{"code":"f","params":{"a":[]}}])"), false},
      {envelope(R"(,"params":{"a":""})"), true},
      {envelope(",\"params\":" + params_object(32)), true},
      {envelope(",\"params\":" + params_object(33)), false},
      {envelope(R"(,"params":{"a":[1]})"), false},
      {envelope(R"(,"params":{"a":{}})"), false},
      {envelope(R"(,"params":{"a":1,"a":2})"), false},
      {envelope(R"(,"params":{"":1})"), false},
      {envelope(R"(,"params":{"a":9007199254740992})"), false},
      {envelope(R"(,"params":{"a":-9007199254740991,"b":9.0e15,"c":null,"d":false})"), true},
      {envelope(R"(,"params":{"a":1e300})"), false},
      {envelope(R"(,"params":{"a":")" + repeat("v", 512) + R"("})"), true},
      {envelope(R"(,"params":{"a":")" + repeat("v", 513) + R"("})"), false},
      {envelope(R"(,"params":{"a":"x\ty"})"), false},
      {envelope(R"(,"params":null)"), true},
      {envelope(R"(,"request_id":"")"), false},
      {envelope(R"(,"request_id":"a\tb")"), false},
      {envelope(R"(,"request_id":")" + repeat("r", 256) + R"(")"), true},
      {envelope(R"(,"request_id":")" + repeat("r", 257) + R"(")"), false},
      {envelope(R"(,"request_id":null)"), true},
      {envelope(R"(,"details":null)"), true},
      {envelope(R"(,"details":[])"), false},
      {envelope(R"(,"details":"text")"), false},
      {envelope(nested_details(3)), true},
      {envelope(nested_details(4)), false},
      {envelope(R"(,"details":{"a":1,"a":2})"), false},
      {envelope(R"(,"details":{"":1})"), false},
      {envelope(R"(,"details":{"a":1.5,"b":[true,null,"s"]})"), true},
      {envelope(R"(,"details":{"a":[)" + repeat("1,", 32) + "1]}"), false},
  };
  for (const auto& c : cases) {
    // 422 differs from the 502 of a refused envelope, so the status alone shows whether the
    // service's own answer was replaced.
    auto error = api_error_from_response(422, c.body);
    if (c.valid) {
      // Some bodies are over two thousand bytes long, so a failure prints just the first 200.
      EXPECT_EQ(error.status, 422) << c.body.substr(0, 200);
      EXPECT_NE(error.code, "invalid_error_response") << c.body.substr(0, 200);
    } else {
      // A refused envelope loses everything it carried: code, message and status are all replaced
      // by fixed values, so no part of the refused text reaches the caller.
      EXPECT_EQ(
          text_of(error),
          R"({"code":"invalid_error_response","fields":[],"message":"Velmora returned an invalid authentication response.","status":502})")
          << c.body.substr(0, 200);
    }
  }
}

// The limit counts values over the whole "details" tree. Each array here stays below the 33
// elements that are refused for one array, and the nesting is shallow, so the total is the one
// thing that can decide.
TEST(ApiError, NodeCountSpansTheWholeWalk) {
  // The top object, 8 arrays and 31 numbers in each: 1 + 8 * 32 = 257 values.
  std::string arrays;
  // Keys k0 to k7 are distinct because repeated keys in "details" are refused. 30 repeats of "1,"
  // and a final 1 give the 31 numbers.
  for (int i = 0; i < 8; ++i)
    arrays +=
        std::string(i ? "," : "") + "\"k" + std::to_string(i) + "\":[" + repeat("1,", 30) + "1]";
  EXPECT_EQ(api_error_from_response(400, envelope(",\"details\":{" + arrays + "}")).status, 502);
  // One number fewer: 256 values pass.
  arrays.erase(arrays.size() - 3, 2);
  // The text ended in ",1]" and the erase took the comma and the digit, leaving valid JSON with 30
  // numbers in the last array.
  EXPECT_EQ(api_error_from_response(400, envelope(",\"details\":{" + arrays + "}")).status, 400);
}

// Shows what is carried over and what is not. The message keeps its leading spaces and the fields
// keep their order, while "details" is checked but left out of the result.
TEST(ApiError, ValidErrorKeepsWhatTheServiceSent) {
  // The members are deliberately not in the order of the output, so the input order cannot matter
  // to the result.
  const std::string body =
      R"({"error":{"message":"  Too short.","code":"validation_failed","request_id":"req-7",)"
      R"("details":{"hint":"not shown"},"params":{"max":2,"ratio":1.25,"whole":2.0,"name":"x"},)"
      R"("fields":[{"path":["items",-3],"code":"too_short","params":{"min":1}},)"
      R"({"code":"required","message":"Needed."}]}})";
  auto error = api_error_from_response(422, body);
  // "request_id" comes out as "requestId", and the params are sorted by name. A field sent without
  // a path gets an empty one, whereas an absent message or params is simply left out.
  EXPECT_EQ(
      text_of(error),
      R"({"code":"validation_failed","fields":[{"code":"too_short","params":{"min":1},"path":["items",-3]},)"
      R"({"code":"required","message":"Needed.","path":[]}],"message":"  Too short.",)"
      R"("params":{"max":2,"name":"x","ratio":1.25,"whole":2.0},"requestId":"req-7","status":422})");
  // The written form decides the type: 2.0 is held as a double and written back as 2.0, while 2 is
  // held as an integer. Merging the two would change the text the caller sees.
  EXPECT_TRUE(std::holds_alternative<double>(error.params->at("whole")));
  EXPECT_TRUE(std::holds_alternative<std::int64_t>(error.params->at("max")));
  // With neither params nor a request id, exactly four keys.
  EXPECT_EQ(text_of(api_error_from_response(429, envelope())),
            R"({"code":"bad_thing","fields":[],"message":"It failed.","status":429})");
}

// The second argument is the greatest accepted length: "ok" fits into 2 and "ok!" does not.
TEST(ApiError, MessageRuleHelper) {
  EXPECT_TRUE(is_valid_message_text("ok", 2));
  EXPECT_FALSE(is_valid_message_text("ok!", 2));
  // This character takes three bytes in UTF-8, well within 10, so the refusal comes from the white
  // space rule, which is not limited to ASCII.
  EXPECT_FALSE(is_valid_message_text("\u2003", 10));  // white space only
  // A no-break space is fine as soon as visible text stands beside it.
  EXPECT_TRUE(is_valid_message_text("a\u00a0b", 10));
  // DEL counts as a control character, although tab, line feed and carriage return are accepted in
  // messages.
  EXPECT_FALSE(is_valid_message_text("a\x7f", 10));
}

}  // namespace
}  // namespace parlune::auth
