// The password reset's input rules, the first broken rule deciding.
#include "parlune/auth/password_reset.hpp"

#include <gtest/gtest.h>

namespace parlune::auth {
namespace {

// Feeds literal emails and confirm requests to the two validators and compares each outcome with
// its row. The accepted email lengths run from 3 to 255: 251 letters plus "@b.c" make 255 and
// pass, 252 make 256 and fail. An "@" is needed but not text on both sides of it, so "@ab" passes.
// Outer whitespace and control characters fail, while an inner space does not.
TEST(PasswordResetEmail, Rule) {
  const std::pair<std::string, bool> cases[] = {
      {"a@", false},
      {"a@b", true},
      {"@ab", true},
      {"ab@", true},
      {"a@@b", true},
      {std::string(251, 'a') + "@b.c", true},
      {std::string(252, 'a') + "@b.c", false},
      {"abc", false},
      {" a@b", false},
      {"a@b ", false},
      {"a@b\xC2\xA0", false},
      {"a b@c", true},
      {" @ ", false},
      {"a\tb@c", false},
      {"a@b\xC2\x85x", false},
  };
  for (const auto& [email, valid] : cases) {
    auto checked = validate_email(email);
    EXPECT_EQ(checked.has_value(), valid) << email;
    if (!checked) {
      EXPECT_EQ(checked.error().status, 400);
      EXPECT_EQ(checked.error().code, "invalid_native_request");
      EXPECT_EQ(checked.error().message, "Email is invalid.");
    }
  }
}

// An empty message marks a row that must pass. Codes of 4 and 32 characters and passwords of 8 and
// 1024 pass, one step outside fails. The last row breaks the email and the code rule at once and
// expects the email's message.
TEST(PasswordResetConfirm, Rules) {
  const std::string email = "user@example.com";
  const std::string password(8, 'p');
  struct Case {
    PasswordResetConfirmRequest request;
    std::string message;
  };
  const Case cases[] = {
      {{email, "1234", password}, ""},
      {{email, std::string(32, '1'), password}, ""},
      {{email, "12 34", password}, ""},
      {{email, "123", password}, "Password reset code is invalid."},
      {{email, std::string(33, '1'), password}, "Password reset code is invalid."},
      {{email, "12\t34", password}, "Password reset code is invalid."},
      {{email, "1234", std::string(7, 'p')}, "New password length is invalid."},
      {{email, "1234", std::string(1024, 'p')}, ""},
      {{email, "1234", std::string(1025, 'p')}, "New password length is invalid."},
      {{email, "1234", "        "}, ""},
      {{email, "1234", "\x01\x02\x03\x04\x05\x06\x07\x08"}, ""},
      {{"bad", "1", password}, "Email is invalid."},
  };
  for (const auto& c : cases) {
    auto checked = validate_password_reset_confirm(c.request);
    if (c.message.empty()) {
      EXPECT_TRUE(checked) << c.request.code << " " << c.request.password.size();
      continue;
    }
    // Stops the test if the request was accepted, since the checks below read an error that would
    // not be there.
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().status, 400);
    EXPECT_EQ(checked.error().message, c.message);
  }
}

}  // namespace
}  // namespace parlune::auth
