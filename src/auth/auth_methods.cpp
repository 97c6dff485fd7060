// auth_methods: the GET of "auth/methods/" with the authorize URL's origin, and its checks.
#include "parlune/auth/auth_methods.hpp"

#include <algorithm>
#include <array>
#include <boost/json.hpp>
#include <set>

#include "parlune/auth/account_client.hpp"
#include "parlune/common/json_writer.hpp"
#include "parlune/common/unicode.hpp"
#include "parlune/guard/main_window_guard.hpp"

namespace parlune::auth {
namespace {

// Asks the account service which sign-in methods it offers and turns the answer into a record for
// the page. auth_methods drives the work: window check, request, status check, then two passes
// over the body. decode_methods_response settles the shape and types, and
// auth_methods_from_response judges the values, so one bad entry refuses the whole answer instead
// of being dropped from it. The record is built afresh on each call and nothing is kept between
// calls; serialize_auth_methods turns it into JSON text separately.
constexpr std::array<std::string_view, 6> METHODS_FIELDS{
    "email_password_allowed", "allowed_oauth_providers", "oauth_client_ids",
    "country_known",          "allowed_email_domains",   "country_code"};
constexpr json::StructShape METHODS_SHAPE{"struct MethodsResponse",
                                          "struct MethodsResponse with 6 elements", METHODS_FIELDS,
                                          json::UnknownFields::ignore};
// Names are compared byte for byte, so "GitHub" is refused where "github" passes. A provider
// missing here makes the whole answer fail, both as a list entry and as a client identifier's key.
constexpr std::array<std::string_view, 3> PROVIDER_NAMES{"google", "github", "yandex"};

bool is_provider(std::string_view name) {
  return std::find(PROVIDER_NAMES.begin(), PROVIDER_NAMES.end(), name) != PROVIDER_NAMES.end();
}

// The size is measured before trimming: with a limit of 512, 510 letters followed by 3 spaces make
// 513 bytes and are refused, although the trimmed text would fit.
bool is_non_blank(std::string_view text, std::size_t max_bytes) {
  return text.size() <= max_bytes && !text::trim_white_space(text).empty();
}

boost::json::array string_array(const std::vector<std::string>& texts) {
  boost::json::array array;
  for (const auto& text : texts) array.emplace_back(text);
  return array;
}

}  // namespace

// The fields follow the order of METHODS_FIELDS, which matters when the answer comes as an array;
// keep both lists in step. country_code is required here although AuthMethods has no place for it,
// so an answer without it is refused.
json::Result<MethodsResponse> decode_methods_response(const json::Value& value) {
  return json::decode_struct<MethodsResponse>(
      value, METHODS_SHAPE,
      json::required_field(&MethodsResponse::email_password_allowed, json::decode_bool),
      json::required_field(&MethodsResponse::allowed_oauth_providers,
                           json::array_of(json::decode_string)),
      json::defaulted_field(&MethodsResponse::oauth_client_ids,
                            json::entries_of(json::decode_string)),
      json::required_field(&MethodsResponse::country_known, json::decode_bool),
      json::defaulted_field(&MethodsResponse::allowed_email_domains,
                            json::array_of(json::decode_string)),
      json::required_field(&MethodsResponse::country_code, json::decode_string));
}

std::expected<AuthMethods, CommandError> auth_methods_from_response(MethodsResponse response) {
  // The set holds views into the strings of response.allowed_oauth_providers, so that vector must
  // stay untouched until the loop is done. insert reports false for a name already present, which
  // is how ["google", "google"] is caught.
  std::set<std::string_view> providers;
  for (const auto& provider : response.allowed_oauth_providers) {
    if (!is_provider(provider) || !providers.insert(provider).second)
      return std::unexpected(invalid_response_error());
  }
  std::map<std::string, std::string> client_ids;
  // The order of the tests matters: client_id is measured before emplace may move it away. The key
  // is checked against PROVIDER_NAMES and not against the offered providers, so an identifier for
  // a provider that is not offered still passes.
  for (auto& [provider, client_id] : response.oauth_client_ids) {
    if (!is_provider(provider) || !is_non_blank(client_id, OAUTH_CLIENT_ID_MAX_BYTES) ||
        !client_ids.emplace(provider, std::move(client_id)).second)
      return std::unexpected(invalid_response_error());
  }
  for (const auto& domain : response.allowed_email_domains) {
    if (!is_non_blank(domain, EMAIL_DOMAIN_MAX_BYTES) || text::has_control(domain))
      return std::unexpected(invalid_response_error());
  }
  // The values are given by position and must follow the member order of AuthMethods.
  return AuthMethods{response.email_password_allowed, std::move(response.allowed_oauth_providers),
                     std::move(client_ids), response.country_known,
                     std::move(response.allowed_email_domains)};
}

std::string serialize_auth_methods(const AuthMethods& methods) {
  boost::json::object client_ids;
  for (const auto& [provider, client_id] : methods.oauth_client_ids)
    client_ids.emplace(provider, client_id);
  return json::write(boost::json::object{
      {"email_password_allowed", methods.email_password_allowed},
      {"allowed_oauth_providers", string_array(methods.allowed_oauth_providers)},
      {"oauth_client_ids", std::move(client_ids)},
      {"country_known", methods.country_known},
      {"allowed_email_domains", string_array(methods.allowed_email_domains)}});
}

boost::asio::awaitable<std::expected<AuthMethods, CommandError>> auth_methods(
    std::string window, std::shared_ptr<AuthManager> manager) {
  // A refused window ends the call here, before a request is built or sent.
  if (!guard::ensure_main_window(window)) co_return std::unexpected(account_window_refused());
  auto request = get_request(config::auth_methods_url(manager->endpoints).value());
  auto answer = co_await fetch_auth_answer(*manager, std::move(request));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  // The status is tested before the body is decoded, so an error envelope is mapped to its own
  // error and not reported as a malformed methods record.
  if (!answer->is_success()) co_return std::unexpected(error_from_answer(*answer));
  auto response = decode_auth_body(answer->body, decode_methods_response);
  if (!response) co_return std::unexpected(std::move(response.error()));
  co_return auth_methods_from_response(std::move(*response));
}

}  // namespace parlune::auth
