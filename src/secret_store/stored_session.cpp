// Writes and reads the saved session record, and checks token texts.
#include "parlune/secret_store/stored_session.hpp"

#include <array>
#include <boost/json/object.hpp>

#include "parlune/common/json_reader.hpp"
#include "parlune/common/json_writer.hpp"
#include "parlune/common/unicode.hpp"

namespace parlune::secret_store {
namespace {

// Converts the session record between its struct and JSON text, and holds the token rule. Reading
// checks only the record's shape; the caller must then check the version and pass the token to the
// validator, as read_stored_session does. Writing checks neither, so a bad token would only
// surface on a later read.
constexpr std::array<std::string_view, 3> FIELDS{"version", "kind", "refresh_token"};
// The order must follow SessionKind's enumerators, because session_kind_text uses the enum value
// as an index: password is 0, o_auth2 is 1. Swapping them would write the wrong kind.
constexpr std::array<std::string_view, 2> KINDS{"password", "o_auth2"};
constexpr json::StructShape SHAPE{"struct StoredSession", "struct StoredSession with 3 elements",
                                  FIELDS};

json::Result<SessionKind> decode_kind(const json::Value& value) {
  return json::decode_enum<SessionKind>(value, KINDS);
}

}  // namespace

std::string_view session_kind_text(SessionKind kind) {
  return KINDS[static_cast<std::size_t>(kind)];
}

std::expected<StoredSession, std::string> deserialize_stored_session(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(value.error());
  // The record is always written as an object; the array form is not a record.
  if (value->if_object() == nullptr)
    return std::unexpected(json::invalid_type(*value, SHAPE.expecting));
  return json::decode_struct<StoredSession>(
      *value, SHAPE, json::required_field(&StoredSession::version, json::decode_u8),
      json::required_field(&StoredSession::kind, decode_kind),
      json::required_field(&StoredSession::refresh_token, json::decode_string));
}

std::string serialize_stored_session(const StoredSession& session) {
  return json::write(boost::json::object{{"version", session.version},
                                         {"kind", session_kind_text(session.kind)},
                                         {"refresh_token", session.refresh_token}});
}

bool is_valid_token_text(std::string_view token) {
  // Trimming serves only as a test: if it would shorten the token, there is white space at an end
  // and the token is refused, not repaired.
  return !token.empty() && token.size() <= MAX_TOKEN_BYTES &&
         text::trim_white_space(token).size() == token.size() && !text::has_control(token);
}

std::expected<void, std::string> validate_stored_refresh_token(std::string_view token) {
  if (!is_valid_token_text(token))
    return std::unexpected(std::string("Stored refresh token is invalid"));
  return {};
}

}  // namespace parlune::secret_store
