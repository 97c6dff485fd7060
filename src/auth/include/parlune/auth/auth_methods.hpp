// The sign-in methods the account service offers this application: fetched on every call,
// checked strictly and handed on as received. Takes no lock, changes no state, emits nothing.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "parlune/auth/auth_manager.hpp"
#include "parlune/auth/command_error.hpp"
#include "parlune/common/json_reader.hpp"

namespace parlune::auth {

inline constexpr std::size_t OAUTH_CLIENT_ID_MAX_BYTES = 512;
inline constexpr std::size_t EMAIL_DOMAIN_MAX_BYTES = 255;

// The 2xx answer of "auth/methods/": an object (unknown keys ignored) or an array of the six
// values in this order.
struct MethodsResponse {
  bool email_password_allowed = false;
  std::vector<std::string> allowed_oauth_providers;
  std::vector<std::pair<std::string, std::string>>
      oauth_client_ids;  // as received, duplicates kept
  bool country_known = false;
  std::vector<std::string> allowed_email_domains;
  std::string country_code;
};

struct AuthMethods {
  bool email_password_allowed = false;
  std::vector<std::string> allowed_oauth_providers;
  std::map<std::string, std::string> oauth_client_ids;  // keys in ascending order
  bool country_known = false;
  std::vector<std::string> allowed_email_domains;
};

json::Result<MethodsResponse> decode_methods_response(const json::Value& value);

// Providers among "google", "github", "yandex", each once; client identifiers keyed by those
// names, each once, not blank, at most 512 bytes; e-mail domains not blank, at most 255 bytes,
// without control characters. Any failure is 502 "invalid_error_response".
std::expected<AuthMethods, CommandError> auth_methods_from_response(MethodsResponse response);

// {"email_password_allowed":..,"allowed_oauth_providers":[..],"oauth_client_ids":{..},
//  "country_known":..,"allowed_email_domains":[..]}
std::string serialize_auth_methods(const AuthMethods& methods);

// The command body.
boost::asio::awaitable<std::expected<AuthMethods, CommandError>> auth_methods(
    std::string window, std::shared_ptr<AuthManager> manager);

}  // namespace parlune::auth
