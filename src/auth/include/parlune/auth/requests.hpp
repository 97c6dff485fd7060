// The account commands' JSON arguments as the page sends them: the login request with its
// accepted legal documents, the password-reset confirmation and the OAuth provider.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "parlune/common/json_reader.hpp"

namespace parlune::auth {

struct LegalAcceptance {
  std::string document_slug;  // "documentSlug"
  std::string version;
  std::string language;
};

struct LoginRequest {
  std::string username;
  std::string password;
  std::vector<LegalAcceptance> accepted_legal_documents;  // "acceptedLegalDocuments", may be absent
};

struct PasswordResetConfirmRequest {
  std::string email;
  std::string code;
  std::string password;
};

enum class OAuthProvider { google, github, yandex };
std::string_view oauth_provider_text(OAuthProvider provider);

// Object form (exactly the listed keys, each once) or array form; texts kept as received.
// The login request's array has two or three elements (the list is optional).
json::Result<LoginRequest> decode_login_request(const json::Value& value);
json::Result<LegalAcceptance> decode_legal_acceptance(const json::Value& value);
json::Result<PasswordResetConfirmRequest> decode_password_reset_confirm_request(
    const json::Value& value);
// "google", "github" or "yandex".
json::Result<OAuthProvider> decode_oauth_provider(const json::Value& value);

}  // namespace parlune::auth
