// Session establishment: saving the refresh token, fetching and checking the profile.
#include "parlune/auth/session.hpp"

#include <boost/json/value.hpp>

#include "parlune/auth/account_client.hpp"
#include "parlune/common/unicode.hpp"
#include "parlune/secret_store/secret_store.hpp"

namespace parlune::auth {
namespace {

// Turns a token pair into a signed-in session. establish_session saves the refresh token first,
// then fetches the profile with the access token, and marks the manager authenticated only when
// both succeed. Profiles from the two sign-in kinds are brought to one form, with an "id" and a
// non-blank "username". Both sign-in flows call it with the operation lock held, which keeps the
// stored record and the state in memory in step.
bool is_non_blank_string(const boost::json::value* value) {
  return value != nullptr && value->is_string() &&
         !text::trim_white_space(value->get_string()).empty();
}

std::expected<Profile, CommandError> password_profile(Profile profile) {
  const boost::json::value* id = profile.if_contains("id");
  // A number or a non-empty string will do as the id; the profile is passed on unchanged.
  const bool id_ok =
      id != nullptr && (id->is_number() || (id->is_string() && !id->get_string().empty()));
  if (!id_ok || !is_non_blank_string(profile.if_contains("username")))
    return std::unexpected(invalid_response_error());
  return profile;
}

std::expected<Profile, CommandError> oauth_profile(Profile profile) {
  const boost::json::value* sub = profile.if_contains("sub");
  if (!is_non_blank_string(sub)) return std::unexpected(invalid_response_error());
  // The id is copied out before the profile is written to, because inserting a key can move the
  // object's storage and leave sub dangling.
  boost::json::string id = sub->get_string();
  boost::json::string username = id;
  for (std::string_view key : {"preferred_username", "email"}) {
    if (const auto* candidate = profile.if_contains(key); is_non_blank_string(candidate)) {
      username = candidate->get_string();
      break;
    }
  }
  // Overwrites an "id" or "username" the service may have sent itself.
  profile["id"] = std::move(id);
  profile["username"] = std::move(username);
  return profile;
}

CommandError store_refused() {
  return new_command_error(500, "credential_store_unavailable",
                           "The renewed session could not be stored securely.");
}

}  // namespace

std::expected<SessionTokens, CommandError> session_tokens_from_response(std::string access_token,
                                                                        std::string refresh_token) {
  if (!secret_store::is_valid_token_text(access_token) ||
      !secret_store::is_valid_token_text(refresh_token))
    return std::unexpected(invalid_response_error());
  return SessionTokens{std::move(access_token), std::move(refresh_token)};
}

boost::asio::awaitable<std::expected<void, std::string>> save_stored_session(
    AuthManager& manager, secret_store::StoredSession record) {
  // Only version 1 records are written, the version establish_session creates.
  if (record.version != 1)
    co_return std::unexpected(std::string("Stored session version is invalid"));
  if (auto token = secret_store::validate_stored_refresh_token(record.refresh_token); !token)
    co_return std::unexpected(std::move(token.error()));
  co_return co_await secret_store::save_stored_session(
      manager.secrets, secret_store::serialize_stored_session(record));
}

boost::asio::awaitable<std::expected<void, std::string>> forget_stored_session(
    AuthManager& manager) {
  std::function<secret_store::CredentialWrite()> clear = secret_store::clear_stored_session;
  co_return co_await secret_store::run_credential_task(manager.secrets, std::move(clear));
}

std::expected<Profile, CommandError> normalize_profile(SessionKind kind, const json::Value& value) {
  // Checked first because as_object below throws for a value that is not an object.
  if (value.if_object() == nullptr) return std::unexpected(invalid_response_error());
  Profile profile = json::to_boost_value(value).as_object();
  return kind == SessionKind::password ? password_profile(std::move(profile))
                                       : oauth_profile(std::move(profile));
}

boost::asio::awaitable<std::expected<Profile, CommandError>> fetch_auth_profile(
    AuthManager& manager, std::string access_token, SessionKind kind) {
  const auto path = kind == SessionKind::o_auth2 ? OAUTH_USERINFO_PATH : PROFILE_PATH;
  auto request = get_request(api_endpoint_url(manager, path), access_token);
  auto answer = co_await fetch_auth_answer(manager, std::move(request));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  // The error built from the answer is what lets callers tell a 401 from other failures.
  if (!answer->is_success()) co_return std::unexpected(error_from_answer(*answer));
  auto value = json::parse(answer->body);
  if (!value) co_return std::unexpected(invalid_response_error());
  co_return normalize_profile(kind, *value);
}

boost::asio::awaitable<std::expected<Profile, CommandError>> establish_session(AuthManager& manager,
                                                                               SessionTokens tokens,
                                                                               SessionKind kind) {
  // save_stored_session makes the same check, but its failure would be reported as an unavailable
  // store; checking here blames the service's response instead.
  if (!secret_store::validate_stored_refresh_token(tokens.refresh_token))
    co_return std::unexpected(invalid_response_error());
  secret_store::StoredSession record{1, kind, std::move(tokens.refresh_token)};
  // Saving comes before the profile request, so a session that can't be stored is never shown as
  // signed in.
  if (auto saved = co_await save_stored_session(manager, std::move(record)); !saved) {
    clear_auth_state(manager);
    co_return std::unexpected(store_refused());
  }
  // The access token is passed as a copy, since it is still needed for set_authenticated.
  auto profile = co_await fetch_auth_profile(manager, tokens.access_token, kind);
  if (profile) {
    set_authenticated(manager, kind, std::move(tokens.access_token), *profile);
    co_return profile;
  }
  if (profile.error().status == 401) {
    // On a 401 the saved token is dropped as well. The result of clearing is ignored: the caller
    // gets the not-authenticated error either way.
    static_cast<void>(co_await forget_stored_session(manager));
    clear_auth_state(manager);
    co_return std::unexpected(not_authenticated_error());
  }
  // Other failures, such as an unreadable profile, clear the state in memory but leave the saved
  // record in the store.
  clear_auth_state(manager);
  co_return profile;
}

}  // namespace parlune::auth
