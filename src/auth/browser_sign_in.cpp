// Builds and checks the URLs of a browser sign-in attempt and makes its secrets.
#include "parlune/auth/browser_sign_in.hpp"

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <vector>

#include "parlune/auth/account_client.hpp"
#include "parlune/auth/token_refresh.hpp"
#include "parlune/common/base64.hpp"
#include "parlune/config/url.hpp"
#include "parlune/random/random.hpp"

namespace parlune::auth {
namespace {

// Prepares a browser sign-in: random secrets, the PKCE challenge, and a login page URL that
// carries the authorization address inside its "next" parameter. build_browser_authorization_url
// checks its inputs, builds the authorization URL, cuts its path, query and fragment out as
// "next", and wraps that in the login page's query. Before the result is handed out,
// build_login_page_url reads it back and proves that "next" leads to the same authorization URL on
// the same origin. The functions share no state; the caller keeps the secrets.
bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Status 500 marks a fault in the configured endpoints or the built URLs, while bad input from the
// caller goes through invalid_request with 400.
CommandError invalid_configuration(std::string_view message) {
  return new_command_error(500, "invalid_auth_configuration", message);
}

std::string form_pair(std::string_view key, std::string_view value) {
  return config::form_encode(key) + "=" + config::form_encode(value);
}

// Both the builder and check_structure take the fragment from here, so the two sides of the
// comparison cannot drift apart.
std::string provider_fragment(OAuthProvider provider) {
  return "provider=" + std::string(oauth_provider_text(provider));
}

std::expected<void, CommandError> check_structure(const boost::urls::url_view_base& login_page,
                                                  const boost::urls::url_view_base& authorization,
                                                  std::string_view next, OAuthProvider provider) {
  const std::string fragment = provider_fragment(provider);
  // Origins must agree in their written form: an explicit ":443" on one side and no port on the
  // other counts as a difference. has_port is compared as well because port_number gives 0 for an
  // absent port. The 17 is the length of "/oauth/authorize?", the prefix tested right after it.
  bool sound = login_page.scheme() == authorization.scheme() &&
               login_page.has_authority() == authorization.has_authority() &&
               login_page.encoded_host() == authorization.encoded_host() &&
               login_page.has_port() == authorization.has_port() &&
               login_page.port_number() == authorization.port_number() &&
               login_page.encoded_path() == LOGIN_PAGE_PATH &&
               login_page.buffer().size() <= MAX_CALLBACK_URL_BYTES && !login_page.has_fragment() &&
               authorization.encoded_path() == config::AUTHORIZE_PATH &&
               authorization.has_fragment() && authorization.encoded_fragment() == fragment &&
               next.size() >= 17 && next.starts_with("/oauth/authorize?") &&
               next.ends_with("#" + fragment);
  if (!sound)
    return std::unexpected(
        invalid_configuration("The Velmora browser authorization URL could not be built safely."));
  return {};
}

}  // namespace

// `bytes` counts random bytes before encoding, and the text is longer: base64 turns 3 bytes into 4
// characters. Limits on the text, such as those in validate_oauth_state, must be compared with the
// encoded length.
std::expected<std::string, CommandError> random_urlsafe_token(std::size_t bytes) {
  std::vector<std::uint8_t> buffer(bytes);
  if (!random::fill_random(buffer))
    return std::unexpected(new_command_error(500, "random_source_unavailable",
                                             "Could not create a secure sign-in attempt."));
  return base64::encode_url_safe(buffer);
}

// The hash covers the verifier's text as it stands, not the random bytes it was encoded from.
// SHA-256 fills 32 bytes of the larger buffer, and `length` keeps the unused rest out of the
// encoding.
std::string pkce_code_challenge(std::string_view code_verifier) {
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
  unsigned length = 0;
  EVP_Digest(code_verifier.data(), code_verifier.size(), digest.data(), &length, EVP_sha256(),
             nullptr);
  return base64::encode_url_safe(std::span<const std::uint8_t>(digest.data(), length));
}

// The accepted characters are the unreserved ones of URLs. Non-ASCII text fails because each of
// its bytes is tested on its own.
std::expected<void, CommandError> validate_oauth_state(std::string_view state) {
  bool valid = state.size() >= OAUTH_STATE_MIN_BYTES && state.size() <= OAUTH_STATE_MAX_BYTES;
  for (char c : state)
    valid = valid && (is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~');
  if (!valid) return std::unexpected(invalid_request("OAuth state is invalid."));
  return {};
}

// Looks at the pending attempt alone; neither its age nor a held session matters. The answer holds
// just for the moment of the read, so a caller that goes on to store an attempt needs the
// operation lock around both steps.
std::expected<void, CommandError> ensure_no_pending_authorization(const AuthState& state) {
  if (state.pending)
    return std::unexpected(
        new_command_error(409, "oauth_authorization_in_progress",
                          "Cancel or retry the current authorization attempt first."));
  return {};
}

std::expected<boost::urls::url, CommandError> build_browser_authorization_url(
    const config::AuthEndpoints& endpoints, OAuthProvider provider, std::string_view state,
    std::string_view code_challenge) {
  if (auto valid = validate_oauth_state(state); !valid) return std::unexpected(valid.error());
  // The alphabet is that of URL-safe base64, narrower than the one for the state: ".", "~" and the
  // padding sign "=" are refused.
  bool challenge_valid = code_challenge.size() == PKCE_CHALLENGE_BYTES;
  for (char c : code_challenge)
    challenge_valid = challenge_valid && (is_alnum(c) || c == '-' || c == '_');
  if (!challenge_valid) return std::unexpected(invalid_request("OAuth code challenge is invalid."));

  auto login_page = config::login_url(endpoints.authorize);
  if (!login_page)
    return std::unexpected(
        invalid_configuration("The Velmora browser authorization endpoint is invalid."));

  boost::urls::url authorization(endpoints.authorize);
  // Keys and values are encoded here, and the "&" and "=" between them must stay bare. That is why
  // set_encoded_query takes the result: set_query would escape the percent signs again, turning
  // "%3A" into "%253A".
  const std::string query =
      form_pair("response_type", "code") + "&" + form_pair("client_id", OAUTH_CLIENT_ID) + "&" +
      form_pair("redirect_uri", OAUTH_REDIRECT_URI) + "&" + form_pair("scope", OAUTH_SCOPE) + "&" +
      form_pair("state", state) + "&" + form_pair("code_challenge", code_challenge) + "&" +
      form_pair("code_challenge_method", "S256");
  authorization.set_encoded_query(query);
  authorization.set_encoded_fragment(provider_fragment(provider));
  // The parts are read back from the URL instead of reusing `query`, so "next" has the exact text
  // that build_login_page_url later compares with the authorization URL.
  const std::string next = std::string(authorization.encoded_path()) + "?" +
                           std::string(authorization.encoded_query()) + "#" +
                           std::string(authorization.encoded_fragment());
  // The login page's own length is checked later, in check_structure. It has to be measured
  // separately because encoding "next" as a value makes it grow: each "&" becomes "%26", two bytes
  // more.
  if (authorization.buffer().size() > MAX_CALLBACK_URL_BYTES ||
      next.size() > MAX_CALLBACK_URL_BYTES)
    return std::unexpected(invalid_request("Authorization URL is too long."));

  // Encoding "next" as a single value keeps its "&" and "#" from being read as part of the login
  // page's URL. A bare "#" would start a fragment there, which check_structure refuses.
  login_page->set_encoded_query(form_pair("next", next) + "&" +
                                form_pair("provider", oauth_provider_text(provider)));
  if (auto checked = build_login_page_url(*login_page, authorization, next, provider); !checked)
    return std::unexpected(checked.error());
  return std::move(*login_page);
}

// Builds nothing: it checks a finished login page URL against the authorization URL and "next" it
// was made from. The structure check has to come first, since the join with the origin below
// relies on "next" starting with "/".
std::expected<void, CommandError> build_login_page_url(
    const boost::urls::url_view_base& login_page, const boost::urls::url_view_base& authorization,
    std::string_view next, OAuthProvider provider) {
  if (auto sound = check_structure(login_page, authorization, next, provider); !sound) return sound;

  // A missing query becomes an empty list, which cannot equal the two expected pairs and so is
  // refused below.
  auto pairs = login_page.has_query() ? config::form_decode(login_page.encoded_query())
                                      : std::vector<std::pair<std::string, std::string>>{};
  const std::vector<std::pair<std::string, std::string>> expected{
      {"next", std::string(next)}, {"provider", std::string(oauth_provider_text(provider))}};
  // The comparison covers count, order and decoded values, so a third parameter, a repeated "next"
  // or swapped pairs fail.
  if (pairs != expected)
    return std::unexpected(
        invalid_configuration("The Velmora browser login parameters are invalid."));

  // "next" begins with "/" (checked above): a path-absolute reference keeps the page's origin.
  auto resolved = config::parse_absolute_url(config::ascii_origin(login_page) + std::string(next));
  if (!resolved)
    return std::unexpected(
        invalid_configuration("The Velmora authorization return path is invalid."));
  // Compares the full text, query and fragment included, so a changed state or challenge is caught
  // as well as a changed host.
  if (resolved->buffer() != authorization.buffer())
    return std::unexpected(
        invalid_configuration("The Velmora authorization return path changed origin."));
  return {};
}

}  // namespace parlune::auth
