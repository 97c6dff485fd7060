// auth_login: validation, POST "auth/token/login/", and establishing the password session.
#include "parlune/auth/password_login.hpp"

#include <algorithm>
#include <array>
#include <boost/json/object.hpp>

#include "parlune/auth/account_client.hpp"
#include "parlune/common/unicode.hpp"
#include "parlune/guard/main_window_guard.hpp"

namespace parlune::auth {
namespace {

// Signs in with a username and password. auth_login checks the window and the input, then sign_in
// posts the credentials, checks the returned tokens and hands them to establish_session, which
// stores them and fetches the profile. The network steps run while the manager's operation lock is
// held, so they don't interleave with other account operations that take it. Past the window
// check, the page is sent a snapshot whether the sign-in succeeded or not.
constexpr std::array<std::string_view, 2> TOKEN_FIELDS{"access_token", "refresh_token"};
constexpr json::StructShape TOKEN_SHAPE{"struct NativeTokenResponse", "", TOKEN_FIELDS};

// Accepts lowercase ASCII letters, digits and hyphens: "terms-2" passes, while "Terms" and
// "terms_2" do not.
bool is_valid_slug(std::string_view slug) {
  return !slug.empty() && slug.size() <= DOCUMENT_SLUG_MAX_BYTES &&
         std::all_of(slug.begin(), slug.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
         });
}

bool is_valid_acceptance(const LegalAcceptance& acceptance) {
  // The version must hold something besides white space, but its size limit counts the untrimmed
  // bytes. The language match is exact, so "EN" is refused.
  return is_valid_slug(acceptance.document_slug) &&
         !text::trim_white_space(acceptance.version).empty() &&
         acceptance.version.size() <= DOCUMENT_VERSION_MAX_BYTES &&
         (acceptance.language == "en" || acceptance.language == "ru");
}

boost::json::object login_body(LoginRequest request) {
  return boost::json::object{{"accepted_legal_documents",
                              legal_acceptances_json(std::move(request.accepted_legal_documents))},
                             {"password", std::move(request.password)},
                             {"username", std::move(request.username)}};
}

// Steps under the operation lock: the token request, the tokens' check, the session.
boost::asio::awaitable<std::expected<Profile, CommandError>> sign_in(AuthManager& manager,
                                                                     LoginRequest request) {
  // The request is consumed here, so it must have been validated before this call.
  auto login = json_request(api_endpoint_url(manager, LOGIN_PATH), login_body(std::move(request)));
  auto answer = co_await post_auth_json(manager, std::move(login), decode_native_token_response);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  // The tokens are checked before establish_session sees them, so a malformed pair never reaches
  // the credential store.
  auto tokens = session_tokens_from_response(std::move(answer->access_token),
                                             std::move(answer->refresh_token));
  if (!tokens) co_return std::unexpected(std::move(tokens.error()));
  co_return co_await establish_session(manager, std::move(*tokens), SessionKind::password);
}

}  // namespace

json::Result<NativeTokenResponse> decode_native_token_response(const json::Value& value) {
  return json::decode_struct<NativeTokenResponse>(
      value, TOKEN_SHAPE,
      json::required_field(&NativeTokenResponse::access_token, json::decode_string),
      json::required_field(&NativeTokenResponse::refresh_token, json::decode_string));
}

std::expected<void, CommandError> validate_login_request(const LoginRequest& request) {
  // Trimming serves just the blank test: a username with outer spaces passes if it fits the limit,
  // and is sent with them.
  if (text::trim_white_space(request.username).empty() ||
      request.username.size() > USERNAME_MAX_BYTES || text::has_control(request.username))
    return std::unexpected(invalid_request("Email or username is invalid."));
  // The password is not trimmed, so one made of spaces counts as non-empty. Its limit is in bytes,
  // not characters.
  if (request.password.empty() || request.password.size() > PASSWORD_MAX_BYTES)
    return std::unexpected(invalid_request("Password is invalid."));
  const auto& acceptances = request.accepted_legal_documents;
  // An empty list of acceptances is valid; a single bad entry refuses the whole request.
  if (acceptances.size() > MAX_LEGAL_ACCEPTANCES ||
      !std::all_of(acceptances.begin(), acceptances.end(), is_valid_acceptance))
    return std::unexpected(invalid_request("Legal consent payload is invalid."));
  return {};
}

boost::json::array legal_acceptances_json(std::vector<LegalAcceptance> acceptances) {
  boost::json::array documents;
  for (auto& acceptance : acceptances) {
    documents.emplace_back(
        boost::json::object{{"document_slug", std::move(acceptance.document_slug)},
                            {"language", std::move(acceptance.language)},
                            {"version", std::move(acceptance.version)}});
  }
  return documents;
}

boost::asio::awaitable<std::expected<Profile, CommandError>> auth_login(
    std::string window, shell::AppHandle app, std::shared_ptr<AuthManager> manager,
    LoginRequest request) {
  if (!guard::ensure_main_window(window)) co_return std::unexpected(account_window_refused());
  std::expected<Profile, CommandError> outcome;
  // Validation runs before the lock is taken, so bad input gets its answer without waiting for
  // another operation.
  if (auto valid = validate_login_request(request); !valid) {
    outcome = std::unexpected(std::move(valid.error()));
  } else {
    // The permit ends with this branch, so the snapshot below is taken and emitted after the lock
    // is released.
    auto permit = co_await manager->operation_lock.acquire();
    outcome = co_await sign_in(*manager, std::move(request));
  }
  emit_auth_changed(*app, auth_snapshot(*manager));
  co_return outcome;
}

}  // namespace parlune::auth
