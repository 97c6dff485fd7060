// Decoders of the account commands' JSON arguments.
#include "parlune/auth/requests.hpp"

#include <array>

namespace parlune::auth {
namespace {

// Turns the JSON arguments of account commands into typed requests. Each decoder pairs a shape,
// which carries the type's name for messages and its keys, with one field decoder per key, listed
// in the same order. Only the structure is decoded here; limits on length and content belong to
// the validators that run later. The provider table serves both directions, from text to enum and
// back.
constexpr std::array<std::string_view, 3> LOGIN_FIELDS{"username", "password",
                                                       "acceptedLegalDocuments"};
constexpr json::StructShape LOGIN_SHAPE{"struct LoginRequest",
                                        "struct LoginRequest with 3 elements", LOGIN_FIELDS};
constexpr std::array<std::string_view, 3> ACCEPTANCE_FIELDS{"documentSlug", "version", "language"};
constexpr json::StructShape ACCEPTANCE_SHAPE{
    "struct LegalAcceptance", "struct LegalAcceptance with 3 elements", ACCEPTANCE_FIELDS};
constexpr std::array<std::string_view, 3> RESET_FIELDS{"email", "code", "password"};
constexpr json::StructShape RESET_SHAPE{"struct PasswordResetConfirmRequest",
                                        "struct PasswordResetConfirmRequest with 3 elements",
                                        RESET_FIELDS};
// The position of each name must equal the numeric value of its OAuthProvider enumerator;
// reordering one without the other would silently swap providers.
constexpr std::array<std::string_view, 3> PROVIDERS{"google", "github", "yandex"};

}  // namespace

std::string_view oauth_provider_text(OAuthProvider provider) {
  // Indexes without a bounds check, so the value must be a declared enumerator.
  return PROVIDERS[static_cast<std::size_t>(provider)];
}

json::Result<LoginRequest> decode_login_request(const json::Value& value) {
  auto decode = [](const json::Value& request) {
    // The username and password are required, while a missing list of acceptances takes a default
    // instead of failing.
    return json::decode_struct<LoginRequest>(
        request, LOGIN_SHAPE, json::required_field(&LoginRequest::username, json::decode_string),
        json::required_field(&LoginRequest::password, json::decode_string),
        json::defaulted_field(&LoginRequest::accepted_legal_documents,
                              json::array_of(decode_legal_acceptance)));
  };
  // The two-element array leaves out the list, like an object without the key.
  if (const json::Array* array = value.if_array(); array != nullptr && array->size() == 2) {
    // The input is const, so a copy is extended with an empty list: ["ann", "pw"] becomes ["ann",
    // "pw", []] and fits the three-element shape. Arrays of other sizes go to the decoder
    // unchanged, which judges them itself.
    json::Array completed = *array;
    completed.emplace_back(json::Array{});
    return decode(json::Value(std::move(completed)));
  }
  return decode(value);
}

json::Result<LegalAcceptance> decode_legal_acceptance(const json::Value& value) {
  return json::decode_struct<LegalAcceptance>(
      value, ACCEPTANCE_SHAPE,
      json::required_field(&LegalAcceptance::document_slug, json::decode_string),
      json::required_field(&LegalAcceptance::version, json::decode_string),
      json::required_field(&LegalAcceptance::language, json::decode_string));
}

json::Result<PasswordResetConfirmRequest> decode_password_reset_confirm_request(
    const json::Value& value) {
  return json::decode_struct<PasswordResetConfirmRequest>(
      value, RESET_SHAPE,
      json::required_field(&PasswordResetConfirmRequest::email, json::decode_string),
      json::required_field(&PasswordResetConfirmRequest::code, json::decode_string),
      json::required_field(&PasswordResetConfirmRequest::password, json::decode_string));
}

json::Result<OAuthProvider> decode_oauth_provider(const json::Value& value) {
  return json::decode_enum<OAuthProvider>(value, PROVIDERS);
}

}  // namespace parlune::auth
