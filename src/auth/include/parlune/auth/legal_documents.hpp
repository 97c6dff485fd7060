// The registration documents: the account service's list for one language, checked entry by
// entry, and the opening of one document's page in the system browser, only on the maker's host
// under the legal path. Neither takes the operation lock, touches the account state or emits.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "parlune/auth/auth_manager.hpp"
#include "parlune/auth/command_error.hpp"
#include "parlune/common/json_reader.hpp"
#include "parlune/shell/shell.hpp"

namespace parlune::auth {

inline constexpr std::size_t MAX_LEGAL_DOCUMENTS = 16;
inline constexpr std::size_t LEGAL_SLUG_MAX_BYTES = 128;
inline constexpr std::size_t LEGAL_TITLE_MAX_BYTES = 512;
inline constexpr std::size_t LEGAL_VERSION_MAX_BYTES = 64;
inline constexpr std::size_t LEGAL_URL_MAX_BYTES = 2048;

// One entry of the service's answer: an object (other keys ignored, none twice) or an array of
// the five values in this order.
struct LegalDocumentResponse {
  std::string document_slug;
  std::string title;
  std::string version;
  std::string language;
  bool required_for_registration = false;
};

// The same values as the page receives them.
struct LegalDocument {
  std::string document_slug;
  std::string title;
  std::string version;
  std::string language;
  bool required_for_registration = false;
};

json::Result<LegalDocumentResponse> decode_legal_document_response(const json::Value& value);

// 1 to 128 bytes of "a".."z", "0".."9" and "-".
bool is_valid_legal_slug(std::string_view slug);

// Every entry checked in order (slug, title, version, language "en" or "ru"); the first that
// breaks a rule is 502 "invalid_error_response" and nothing is returned.
std::expected<std::vector<LegalDocument>, CommandError> map_legal_documents(
    std::vector<LegalDocumentResponse> entries);

// [{"documentSlug","title","version","language","requiredForRegistration"}, ...]
std::string serialize_legal_documents(const std::vector<LegalDocument>& documents);

// Opens https://{account host}/legal/{slug} or .../ru/legal/{slug} in the system browser, in the
// URL parser's written form; anything else is refused with 400 "invalid_native_request" before
// the opener is asked. An opener failure is 500 "browser_open_failed".
std::expected<void, CommandError> open_legal_document(shell::App& app, std::string_view url);

// The command body: "en" or "ru" only, then GET "legal/registration-documents/?language=..";
// a 2xx answer that is not an array of at most 16 valid entries is 502.
boost::asio::awaitable<std::expected<std::vector<LegalDocument>, CommandError>>
auth_legal_documents(std::string window, std::shared_ptr<AuthManager> manager,
                     std::string language);

}  // namespace parlune::auth
