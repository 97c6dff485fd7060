// Browser sign-in, the return: the callback deep link read strictly, the pending attempt taken
// by its state (compared in constant time, void after PENDING_AUTHORIZATION_LIFETIME), and the
// code exchanged with the attempt's verifier for the session.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "parlune/auth/auth_manager.hpp"
#include "parlune/auth/browser_sign_in.hpp"
#include "parlune/auth/command_error.hpp"
#include "parlune/auth/session.hpp"

namespace parlune::auth {

inline constexpr std::size_t MAX_AUTHORIZATION_CODE_BYTES = 4096;

struct OAuthCodeCallback {
  std::string code;
  std::string state;
};
// The service reported an error; what it said is not kept.
struct OAuthErrorCallback {
  std::string state;
};
using OAuthCallback = std::variant<OAuthCodeCallback, OAuthErrorCallback>;

// Every failure is 400 "invalid_native_request" with the sentence of the first broken rule.
std::expected<OAuthCallback, CommandError> parse_oauth_callback(std::string_view url);

enum class PendingMatch { matched, expired, no_match };

struct TakenAuthorization {
  PendingMatch match = PendingMatch::no_match;
  std::optional<PendingAuthorization> attempt;  // with `matched` only
};

// Under the state mutex. Another state or none pending changes nothing; an attempt older than
// the lifetime at `now` (exactly the lifetime is still valid) ends in the error phase with
// "Authorization session expired. Try again."; a match is taken out of the state.
TakenAuthorization take_pending_authorization(AuthState& state, std::string_view callback_state,
                                              std::chrono::steady_clock::time_point now);

// POST "auth/oauth2/token/" with the authorization-code grant and the attempt's verifier; the
// answer's tokens checked like a renewal's.
boost::asio::awaitable<std::expected<SessionTokens, CommandError>> exchange_authorization_code(
    AuthManager& manager, std::string code, std::string code_verifier);

}  // namespace parlune::auth
