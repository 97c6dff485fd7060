// Checks the registration documents' list and the pages that may be opened.
#include "parlune/auth/legal_documents.hpp"

#include <array>
#include <boost/json.hpp>

#include "parlune/auth/account_client.hpp"
#include "parlune/common/unicode.hpp"
#include "parlune/config/endpoints.hpp"
#include "parlune/config/url.hpp"
#include "parlune/guard/main_window_guard.hpp"

namespace parlune::auth {
namespace {

// Two separate paths share the slug rule here. Listing asks the account service for one language's
// documents, decodes the JSON, caps the count and then maps the entries, so a list reaches the
// caller whole or not at all. Opening takes a URL as text, parses it, narrows it down by origin,
// path and slug, and only then hands it to the system browser. Neither path keeps anything between
// calls.
constexpr std::array<std::string_view, 5> FIELDS{"document_slug", "title", "version", "language",
                                                 "required_for_registration"};
// Unknown keys are ignored, so the service can add members without breaking this decoder. The
// names in FIELDS stand in the same order as the struct's members and the decoders below; keep all
// three aligned, since the array form has no keys to tell values apart.
constexpr json::StructShape SHAPE{"struct LegalDocumentResponse",
                                  "struct LegalDocumentResponse with 5 elements", FIELDS,
                                  json::UnknownFields::ignore};

// Trimming only decides whether the text is blank; the limit counts the untrimmed bytes. A version
// of 63 letters and two trailing spaces is 65 bytes and fails the limit of 64.
bool is_filled_text(std::string_view text, std::size_t max_bytes) {
  return !text::trim_white_space(text).empty() && text.size() <= max_bytes;
}

}  // namespace

json::Result<LegalDocumentResponse> decode_legal_document_response(const json::Value& value) {
  return json::decode_struct<LegalDocumentResponse>(
      value, SHAPE,
      json::required_field(&LegalDocumentResponse::document_slug, json::decode_string),
      json::required_field(&LegalDocumentResponse::title, json::decode_string),
      json::required_field(&LegalDocumentResponse::version, json::decode_string),
      json::required_field(&LegalDocumentResponse::language, json::decode_string),
      json::required_field(&LegalDocumentResponse::required_for_registration, json::decode_bool));
}

bool is_valid_legal_slug(std::string_view slug) {
  if (slug.empty() || slug.size() > LEGAL_SLUG_MAX_BYTES) return false;
  for (char c : slug)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

// The strings are moved out of the entries, which is why the vector is taken by value. An empty
// list is valid and gives an empty result.
std::expected<std::vector<LegalDocument>, CommandError> map_legal_documents(
    std::vector<LegalDocumentResponse> entries) {
  std::vector<LegalDocument> documents;
  for (LegalDocumentResponse& entry : entries) {
    bool valid = is_valid_legal_slug(entry.document_slug) &&
                 is_filled_text(entry.title, LEGAL_TITLE_MAX_BYTES) &&
                 is_filled_text(entry.version, LEGAL_VERSION_MAX_BYTES) &&
                 (entry.language == "en" || entry.language == "ru");
    if (!valid) return std::unexpected(invalid_response_error());
    documents.push_back({std::move(entry.document_slug), std::move(entry.title),
                         std::move(entry.version), std::move(entry.language),
                         entry.required_for_registration});
  }
  return documents;
}

std::string serialize_legal_documents(const std::vector<LegalDocument>& documents) {
  boost::json::array array;
  for (const LegalDocument& document : documents) {
    boost::json::object object;
    object.emplace("documentSlug", document.document_slug);
    object.emplace("title", document.title);
    object.emplace("version", document.version);
    object.emplace("language", document.language);
    object.emplace("requiredForRegistration", document.required_for_registration);
    array.emplace_back(std::move(object));
  }
  return boost::json::serialize(array);
}

// The checks run from cheapest to most specific, and the first that fails picks the sentence. The
// length is tested before parsing, so oversized text never reaches the parser.
std::expected<void, CommandError> open_legal_document(shell::App& app, std::string_view text) {
  if (text.size() > LEGAL_URL_MAX_BYTES)
    return std::unexpected(invalid_request("Legal document URL is too long."));
  auto url = config::parse_absolute_url(text);
  if (!url) return std::unexpected(invalid_request("Legal document URL is invalid."));
  // Any explicit port is refused, even 443, as are a query and a fragment.
  if (url->scheme() != "https" || url->encoded_host() != config::ACCOUNT_HOST || url->has_port() ||
      url->has_userinfo() || url->has_query() || url->has_fragment())
    return std::unexpected(invalid_request("Legal document URL is not allowed."));

  // The views point into the URL's own buffer, so it must stay unchanged while they are used. A
  // trailing slash adds an empty segment: "/legal/terms/" has three and fails the path test, while
  // "/legal/" has two and fails on its empty slug.
  std::vector<std::string_view> segments;
  for (auto segment : url->encoded_segments())
    segments.emplace_back(segment.data(), segment.size());
  bool legal_path = (segments.size() == 2 && segments[0] == "legal") ||
                    (segments.size() == 3 && segments[0] == "ru" && segments[1] == "legal");
  if (!legal_path) return std::unexpected(invalid_request("Legal document path is not allowed."));
  // Segments are still percent-encoded here, and "%" is outside the slug alphabet, so an escaped
  // character cannot slip through.
  if (!is_valid_legal_slug(segments.back()))
    return std::unexpected(invalid_request("Legal document slug is invalid."));

  if (!app.open_url(url->buffer()))
    return std::unexpected(new_command_error(500, "browser_open_failed",
                                             "Could not open the Velmora legal document."));
  return {};
}

boost::asio::awaitable<std::expected<std::vector<LegalDocument>, CommandError>>
auth_legal_documents(std::string window, std::shared_ptr<AuthManager> manager,
                     std::string language) {
  if (!guard::ensure_main_window(window)) co_return std::unexpected(account_window_refused());
  // Checked before the language goes into the request URL.
  if (language != "en" && language != "ru")
    co_return std::unexpected(invalid_request("Legal document language is invalid."));
  auto url = config::registration_documents_url(manager->endpoints, language);
  if (!url) co_return std::unexpected(invalid_response_error());
  auto answer = co_await fetch_auth_answer(*manager, get_request(std::move(*url)));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (!answer->is_success()) co_return std::unexpected(error_from_answer(*answer));
  auto entries = decode_auth_body(answer->body, json::array_of(decode_legal_document_response));
  if (!entries) co_return std::unexpected(std::move(entries.error()));
  // Sixteen entries pass; seventeen refuse the whole answer instead of cutting it short.
  if (entries->size() > MAX_LEGAL_DOCUMENTS) co_return std::unexpected(invalid_response_error());
  co_return map_legal_documents(std::move(*entries));
}

}  // namespace parlune::auth
