// The callback deep link read strictly, and the pending attempt taken by its state and age.
#include "parlune/auth/oauth_callback.hpp"

#include <gtest/gtest.h>

namespace parlune::auth {
namespace {

// Covers the two steps that turn a callback link into a usable sign-in attempt. The parser accepts
// a link carrying a state with either a code or an error, and refuses others with one fixed
// message per fault. The state it returns is the key for the second step, which compares it with
// the pending attempt and removes that attempt on a match. The current time is passed in as an
// argument, so expiry is tested without waiting. This state has 43 characters, and several cases
// cut or alter it.
const std::string STATE = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFG";
const std::string BASE = "com.velmora.parlune://oauth/callback";

TEST(OAuthCallbackParse, CodeAndErrorForms) {
  // Values are decoded as form data: "%2B" becomes a plus and a bare "+" becomes a space, so
  // "c%2Bd+e" is read as "c+d e".
  auto code = parse_oauth_callback(BASE + "?state=" + STATE + "&code=c%2Bd+e");
  ASSERT_TRUE(code) << code.error().message;
  auto* granted = std::get_if<OAuthCodeCallback>(&*code);
  ASSERT_NE(granted, nullptr);
  EXPECT_EQ(granted->code, "c+d e");
  EXPECT_EQ(granted->state, STATE);

  // The state may come last, and a description is accepted here because an error goes with it;
  // without one it is refused below.
  auto denied =
      parse_oauth_callback(BASE + "?error=access_denied&error_description=No&state=" + STATE);
  ASSERT_TRUE(denied) << denied.error().message;
  EXPECT_EQ(std::get<OAuthErrorCallback>(*denied).state, STATE);

  // A percent-encoded state is decoded before it is checked; empty pieces are skipped.
  auto encoded = parse_oauth_callback(BASE + "?&state=" + STATE.substr(0, 42) + "%2E&&code=x");
  ASSERT_TRUE(encoded) << encoded.error().message;
  EXPECT_EQ(std::get<OAuthCodeCallback>(*encoded).state, STATE.substr(0, 42) + ".");

  // The limit on the code is inclusive; one byte more is refused in the table below.
  auto longest = parse_oauth_callback(BASE + "?state=" + STATE +
                                      "&code=" + std::string(MAX_AUTHORIZATION_CODE_BYTES, 'c'));
  EXPECT_TRUE(longest);
}

TEST(OAuthCallbackParse, EveryRefusal) {
  const std::string state = "state=" + STATE;
  struct Case {
    std::string url, message;
  };
  // Where a link has several faults, the message shows which check wins. The code of 8192 letters
  // is too long in itself, yet the length of the whole link is reported. The link with both an
  // extra key and a repeated state is refused for the extra key. A fragment is refused even when
  // empty, and "/callback/" is not the registered path. Exactly one of code and error must be
  // present and not empty.
  const Case cases[] = {
      {BASE + "?" + state + "&code=" + std::string(8192, 'c'), "OAuth callback is too long."},
      {"not a url", "OAuth callback is invalid."},
      {"", "OAuth callback is invalid."},
      {"com.velmora.parlune://@/callback?" + state + "&code=c", "OAuth callback is invalid."},
      {BASE + "?" + state + "&code=c#", "OAuth callback must not contain a fragment."},
      {BASE + "?" + state + "&code=c#x", "OAuth callback must not contain a fragment."},
      {BASE + "/?" + state + "&code=c", "OAuth callback URI is not registered."},
      {"com.velmora.parlune://other/callback?" + state + "&code=c",
       "OAuth callback URI is not registered."},
      {"https://oauth/callback?" + state + "&code=c", "OAuth callback URI is not registered."},
      {BASE + "?" + state + "&code=c&extra=1", "OAuth callback contains an unexpected parameter."},
      {BASE + "?extra=1&" + state + "&" + state,
       "OAuth callback contains an unexpected parameter."},
      {BASE + "?" + state + "&code=c&code=d", "OAuth callback contains a duplicate parameter."},
      {BASE + "?code=c", "OAuth callback state is missing."},
      {BASE, "OAuth callback state is missing."},
      {BASE + "?state=" + STATE.substr(0, 15) + "&code=c", "OAuth state is invalid."},
      {BASE + "?state=" + STATE.substr(0, 20) + "+x&code=c", "OAuth state is invalid."},
      {BASE + "?" + state + "&code=c&error_description=d",
       "OAuth callback parameters are invalid."},
      {BASE + "?" + state + "&code=c&error=e", "OAuth callback parameters are invalid."},
      {BASE + "?" + state + "&code=", "OAuth callback parameters are invalid."},
      {BASE + "?" + state + "&code=" + std::string(MAX_AUTHORIZATION_CODE_BYTES + 1, 'c'),
       "OAuth callback parameters are invalid."},
      {BASE + "?" + state + "&error=", "OAuth callback parameters are invalid."},
      {BASE + "?" + state + "&error_description=d", "OAuth callback parameters are invalid."},
      {BASE + "?" + state, "OAuth callback parameters are invalid."},
  };
  for (const auto& c : cases) {
    auto parsed = parse_oauth_callback(c.url);
    // The link is cut to 120 characters in the failure text because some cases run to thousands.
    ASSERT_FALSE(parsed) << c.url.substr(0, 120);
    EXPECT_EQ(parsed.error().status, 400);
    EXPECT_EQ(parsed.error().code, "invalid_native_request");
    EXPECT_EQ(parsed.error().message, c.message) << c.url.substr(0, 120);
  }
}

TEST(PendingAuthorizationTake, StateAndAge) {
  // An invented moment, one hour after the clock's epoch. The ages below are offsets from it, so
  // the real clock plays no part.
  const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  // Taking an attempt changes the state it is given, so each scenario starts from a fresh one.
  auto pending = [&] {
    AuthState state;
    state.pending = PendingAuthorization{STATE, std::string(64, 'v'), start};
    return state;
  };

  AuthState none;
  EXPECT_EQ(take_pending_authorization(none, STATE, start).match, PendingMatch::no_match);

  AuthState other = pending();
  // Same length as the real state and different only in its last character; the next call tries a
  // prefix of 42. Both must fail, so the comparison covers the full value.
  std::string near = STATE;
  near.back() = 'X';
  EXPECT_EQ(take_pending_authorization(other, near, start).match, PendingMatch::no_match);
  EXPECT_EQ(take_pending_authorization(other, STATE.substr(0, 42), start).match,
            PendingMatch::no_match);
  // A wrong state leaves the attempt pending, so a stray link cannot use up a sign-in that is
  // still under way.
  ASSERT_TRUE(other.pending);

  AuthState at_limit = pending();
  // The limit is inclusive: at 600 s the attempt still matches, at 601 s it has expired.
  auto taken = take_pending_authorization(at_limit, STATE, start + std::chrono::seconds(600));
  EXPECT_EQ(taken.match, PendingMatch::matched);
  ASSERT_TRUE(taken.attempt);
  EXPECT_EQ(taken.attempt->code_verifier, std::string(64, 'v'));
  EXPECT_FALSE(at_limit.pending);
  // The first take removed the attempt, so the same link finds nothing the second time, even at an
  // age of zero.
  EXPECT_EQ(take_pending_authorization(at_limit, STATE, start).match, PendingMatch::no_match);

  AuthState late = pending();
  // A session and the bootstrapping flag are set only so that the checks below can see them
  // cleared.
  late.session = AuthSession{"access", {}, SessionKind::password};
  late.bootstrapping = true;
  auto expired = take_pending_authorization(late, STATE, start + std::chrono::seconds(601));
  // Expiry is told apart from no match, and it does more than drop the attempt: the session and
  // the flag are reset and a message is left in last_error. No attempt is handed back, so its
  // verifier cannot be used.
  EXPECT_EQ(expired.match, PendingMatch::expired);
  EXPECT_FALSE(expired.attempt);
  EXPECT_FALSE(late.pending);
  EXPECT_FALSE(late.session);
  EXPECT_FALSE(late.bootstrapping);
  EXPECT_EQ(late.last_error, "Authorization session expired. Try again.");
}

}  // namespace
}  // namespace parlune::auth
