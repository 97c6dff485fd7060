// Reads a callback deep link and takes the pending attempt it belongs to.
#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <set>

#include "parlune/auth/oauth_callback.hpp"
#include "parlune/config/url.hpp"

namespace parlune::auth {
namespace {

// Turns a callback URL into either a code or an error form, and decides whether it belongs to the
// pending sign-in. Parsing is strict and touches no shared state: the first rule broken ends it
// with an error. take_pending_authorization then works on the AuthState its caller passes in, and
// removes the attempt it matches, so one attempt can be completed once.
constexpr std::array<std::string_view, 4> CALLBACK_KEYS{"state", "code", "error",
                                                        "error_description"};
constexpr std::string_view EXPIRED = "Authorization session expired. Try again.";

}  // namespace

std::expected<OAuthCallback, CommandError> parse_oauth_callback(std::string_view text) {
  if (text.size() > MAX_CALLBACK_URL_BYTES)
    return std::unexpected(invalid_request("OAuth callback is too long."));
  auto url = config::parse_absolute_url(text);
  if (!url) return std::unexpected(invalid_request("OAuth callback is invalid."));
  if (url->has_fragment())
    return std::unexpected(invalid_request("OAuth callback must not contain a fragment."));

  // With the query removed, the rest must equal the registered redirect URI exactly, so an extra
  // path segment or a different scheme is refused.
  boost::urls::url without_query(*url);
  without_query.remove_query();
  auto registered = config::parse_absolute_url(OAUTH_REDIRECT_URI);
  if (!registered || without_query.buffer() != registered->buffer())
    return std::unexpected(invalid_request("OAuth callback URI is not registered."));

  std::optional<std::string> state, code, error, description;
  std::set<std::string, std::less<>> seen;
  if (url->has_query()) {
    for (auto& [key, value] : config::form_decode(url->encoded_query())) {
      if (std::ranges::find(CALLBACK_KEYS, key) == CALLBACK_KEYS.end())
        return std::unexpected(invalid_request("OAuth callback contains an unexpected parameter."));
      // Keys are compared after decoding, so a repeat spelled with percent escapes is still a
      // duplicate.
      if (!seen.insert(key).second)
        return std::unexpected(invalid_request("OAuth callback contains a duplicate parameter."));
      if (key == "state")
        state = std::move(value);
      else if (key == "code")
        code = std::move(value);
      else if (key == "error")
        error = std::move(value);
      else
        description = std::move(value);
    }
  }
  if (!state) return std::unexpected(invalid_request("OAuth callback state is missing."));
  if (auto valid = validate_oauth_state(*state); !valid) return std::unexpected(valid.error());

  const CommandError parameters_invalid = invalid_request("OAuth callback parameters are invalid.");
  if (code) {
    // A code excludes both error keys: code=abc with error_description=x is refused even without
    // error.
    if (error || description || code->empty() || code->size() > MAX_AUTHORIZATION_CODE_BYTES)
      return std::unexpected(parameters_invalid);
    return OAuthCodeCallback{std::move(*code), std::move(*state)};
  }
  // An error_description alone is not enough; error must be present and non-empty.
  if (!error || error->empty()) return std::unexpected(parameters_invalid);
  return OAuthErrorCallback{std::move(*state)};
}

TakenAuthorization take_pending_authorization(AuthState& state, std::string_view callback_state,
                                              std::chrono::steady_clock::time_point now) {
  if (!state.pending) return {};
  const std::string& expected = state.pending->state;
  // Compared in constant time over the length, so the timing tells nothing of the prefix.
  if (expected.size() != callback_state.size() ||
      CRYPTO_memcmp(expected.data(), callback_state.data(), expected.size()) != 0)
    return {};
  // An attempt exactly as old as the lifetime is still accepted.
  if (now - state.pending->started_at > PENDING_AUTHORIZATION_LIFETIME) {
    state = AuthState{std::nullopt, std::nullopt, std::string(EXPIRED), false};
    return {PendingMatch::expired, std::nullopt};
  }
  TakenAuthorization taken{PendingMatch::matched, std::move(state.pending)};
  // Moving from an optional leaves it engaged, so without the reset a second callback would still
  // see a pending attempt.
  state.pending.reset();
  return taken;
}

}  // namespace parlune::auth
