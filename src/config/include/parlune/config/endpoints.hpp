// The two sign-in endpoints on the maker's account host (authorization page and JSON API
// base), each replaceable by an environment variable and always checked; and the URLs built
// from them.
#pragma once

#include <boost/url/url.hpp>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace parlune::config {

inline constexpr std::string_view ACCOUNT_HOST = PARLUNE_ACCOUNT_HOST;
inline constexpr std::string_view AUTHORIZE_URL_ENV = "VELMORA_AUTHORIZE_URL";
inline constexpr std::string_view API_BASE_URL_ENV = "VELMORA_API_BASE_URL";
inline constexpr std::string_view AUTHORIZE_PATH = "/oauth/authorize";
inline constexpr std::string_view API_BASE_PATH = "/api/v1/";

// The built-in values: https on ACCOUNT_HOST with the paths "/oauth/authorize" and "/api/v1".
std::string builtin_authorize_url();
std::string builtin_api_base_url();

enum class EndpointKind { authorize, api };

struct AuthEndpoints {
  boost::urls::url authorize;
  boost::urls::url api_base;  // path "/api/v1/"
};

// Reads the variable (the built-in text when it is unset or not valid UTF-8), trims it and
// parses and checks it. Errors begin with the variable's name: "{} is not a valid absolute
// URL", or the name, a blank and the reason of `validate_endpoint`.
std::expected<boost::urls::url, std::string> endpoint_from_env(std::string_view variable,
                                                               std::string_view builtin,
                                                               EndpointKind kind);

// None when the URL passes the kind's rule, else the reason.
std::optional<std::string> validate_endpoint(const boost::urls::url_view_base& url,
                                             EndpointKind kind);

// Both endpoints as start-up reads them: authorize first (the API base is not read when it
// fails), then the API base, whose path gains its final "/".
std::expected<AuthEndpoints, std::string> read_auth_endpoints();

// "{api base}auth/methods/?origin={form-encoded origin of the authorize URL}".
std::expected<boost::urls::url, std::string> auth_methods_url(const AuthEndpoints& endpoints);
// The authorize URL with the path "/login", or the reason it fails the authorize rule.
std::expected<boost::urls::url, std::string> login_url(const boost::urls::url_view_base& authorize);
// "{api base}legal/registration-documents/?language={form-encoded language}".
std::expected<boost::urls::url, std::string> registration_documents_url(
    const AuthEndpoints& endpoints, std::string_view language);

}  // namespace parlune::config
