// The CommandError's JSON form: members in ascending key order at every level.
#include "parlune/auth/command_error.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

namespace parlune::auth {
namespace {

// An unset request id and unset params are left out instead of being written as null, while an
// empty list of fields is still written as [].
TEST(CommandError, NativeErrorHasExactlyFourKeys) {
  auto text = boost::json::serialize(
      serialize_command_error(new_command_error(400, "invalid_native_request", "Not here.")));
  EXPECT_EQ(text,
            R"({"code":"invalid_native_request","fields":[],"message":"Not here.","status":400})");
}

TEST(CommandError, EveryLevelInKeyOrder) {
  CommandError error = new_command_error(422, "validation", "Bad.");
  error.request_id = "req-1";
  // The keys are given out of order here and in the field's params below, so the sorted text shows
  // that serialization orders them. A null param is kept, unlike an unset member.
  error.params = ErrorParams{{"zeta", nullptr}, {"alpha", std::int64_t{2}}, {"mid", true}};
  error.fields.push_back(FieldError{{std::string("items"), std::int64_t{-3}},
                                    "too_long",
                                    "Long.",
                                    ErrorParams{{"b", std::string("x")}, {"a", std::int64_t{1}}}});
  // A field error without message and params shrinks to code and path, and its empty path is still
  // written.
  error.fields.push_back(FieldError{{}, "required", std::nullopt, std::nullopt});
  auto text = boost::json::serialize(serialize_command_error(error));
  EXPECT_EQ(
      text,
      R"({"code":"validation","fields":[{"code":"too_long","message":"Long.","params":{"a":1,"b":"x"},)"
      R"("path":["items",-3]},{"code":"required","path":[]}],"message":"Bad.",)"
      R"("params":{"alpha":2,"mid":true,"zeta":null},"requestId":"req-1","status":422})");
}

// The kinds are checked on the JSON value, so 2.0 turned into the integer 2 would fail although
// the numbers are equal.
TEST(CommandError, FloatingParamsStayFloating) {
  CommandError error = new_command_error(400, "c", "m");
  error.params = ErrorParams{{"f", 2.0}, {"i", std::int64_t{2}}};
  auto value = serialize_command_error(error);
  EXPECT_TRUE(value.at("params").at("f").is_double());
  EXPECT_TRUE(value.at("params").at("i").is_int64());
}

}  // namespace
}  // namespace parlune::auth
