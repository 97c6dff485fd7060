// Reads and checks the sign-in endpoints and builds the account service's URLs from them.
#include "parlune/config/endpoints.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <cstdlib>

#include "parlune/common/unicode.hpp"
#include "parlune/config/url.hpp"

namespace parlune::config {
namespace {

constexpr std::string_view JOIN_FAILED =
    "validated API base must accept an allowlisted relative path";

std::string required_origin() { return "https://" + std::string(ACCOUNT_HOST); }

// The API base joined with a relative path of ours and given a one-pair form query.
std::expected<boost::urls::url, std::string> api_url(const AuthEndpoints& endpoints,
                                                     std::string_view relative,
                                                     std::string_view key, std::string_view value) {
  // Resolution replaces whatever follows the base's last "/". With "/api/v1/" the path
  // "auth/methods/" gives "/api/v1/auth/methods/"; with "/api/v1" it would give
  // "/api/auth/methods/". The base must therefore come from read_auth_endpoints, which adds the
  // slash.
  auto reference = boost::urls::parse_relative_ref(relative);
  if (!reference) return std::unexpected(std::string(JOIN_FAILED));
  boost::urls::url joined;
  if (!boost::urls::resolve(endpoints.api_base, *reference, joined))
    return std::unexpected(std::string(JOIN_FAILED));
  // The setter expects encoded text, so key and value are encoded first. A language of "en&x=1"
  // becomes "en%26x%3D1" and cannot add a second pair.
  joined.set_encoded_query(form_encode(key) + "=" + form_encode(value));
  return joined;
}

}  // namespace

std::string builtin_authorize_url() { return required_origin() + std::string(AUTHORIZE_PATH); }
std::string builtin_api_base_url() { return required_origin() + "/api/v1"; }

// The first broken rule gives the reason. Scheme and host are compared as exact text, so the URL
// should come from parse_absolute_url, which lower-cases both.
std::optional<std::string> validate_endpoint(const boost::urls::url_view_base& url,
                                             EndpointKind kind) {
  // The password is tested apart from the user name, which may be empty beside it, as in
  // ":pw@host".
  if (!url.encoded_user().empty() || url.has_password() || url.has_query() || url.has_fragment())
    return "must not contain credentials, a query, or a fragment";
  if (!url.has_authority() || url.encoded_host().empty()) return "must contain a host";
  // An explicit ":443" was dropped in parsing and does not count as a port here; ":8443" is
  // refused.
  if (url.scheme() != "https" || url.encoded_host() != ACCOUNT_HOST || url.has_port())
    return "must use " + required_origin() +
           "; a local debugging host requires an explicit environment override";
  // The path is compared in its encoded form, so "/oauth/authorize/" and escaped spellings of the
  // same letters fail.
  auto path = url.encoded_path();
  if (kind == EndpointKind::authorize && path != AUTHORIZE_PATH)
    return "must use the exact /oauth/authorize path";
  if (kind == EndpointKind::api && path != "/api/v1" && path != API_BASE_PATH)
    return "must use the exact /api/v1 path";
  return std::nullopt;
}

std::expected<boost::urls::url, std::string> endpoint_from_env(std::string_view variable,
                                                               std::string_view builtin,
                                                               EndpointKind kind) {
  // getenv needs a terminated string, which a string_view does not promise.
  std::string name(variable);
  const char* value = std::getenv(name.c_str());
  std::string_view text = builtin;
  // A variable holding only blanks still replaces the built-in text; it is trimmed to nothing and
  // reported as an invalid URL. The local `text` does not hide the namespace, because a name
  // before "::" is looked up among namespaces and types only.
  if (value != nullptr && text::is_valid_utf8(value)) text = value;
  auto parsed = parse_absolute_url(text::trim_white_space(text));
  if (!parsed) return std::unexpected(name + " is not a valid absolute URL");
  if (auto reason = validate_endpoint(*parsed, kind)) return std::unexpected(name + " " + *reason);
  return parsed;
}

std::expected<AuthEndpoints, std::string> read_auth_endpoints() {
  auto authorize =
      endpoint_from_env(AUTHORIZE_URL_ENV, builtin_authorize_url(), EndpointKind::authorize);
  if (!authorize) return std::unexpected(authorize.error());
  auto api_base = endpoint_from_env(API_BASE_URL_ENV, builtin_api_base_url(), EndpointKind::api);
  if (!api_base) return std::unexpected(api_base.error());
  // Setting the whole path is enough, as validation left "/api/v1" as the only form without a
  // final slash.
  if (!api_base->encoded_path().ends_with('/')) api_base->set_encoded_path(API_BASE_PATH);
  return AuthEndpoints{std::move(*authorize), std::move(*api_base)};
}

std::expected<boost::urls::url, std::string> auth_methods_url(const AuthEndpoints& endpoints) {
  return api_url(endpoints, "auth/methods/", "origin", ascii_origin(endpoints.authorize));
}

std::expected<boost::urls::url, std::string> login_url(
    const boost::urls::url_view_base& authorize) {
  // Checked again here because the caller may pass any URL. Passing also means there is no query
  // or fragment to carry over to the login page.
  if (auto reason = validate_endpoint(authorize, EndpointKind::authorize))
    return std::unexpected(*reason);
  boost::urls::url login(authorize);
  login.set_encoded_path("/login");
  return login;
}

std::expected<boost::urls::url, std::string> registration_documents_url(
    const AuthEndpoints& endpoints, std::string_view language) {
  return api_url(endpoints, "legal/registration-documents/", "language", language);
}

}  // namespace parlune::config
