// The saved account session kept in the credential store ({"version": 1, "kind": "password"
// or "o_auth2", "refresh_token": text}): reading its JSON text back and the refresh-token rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace parlune::secret_store {

// How the session was obtained: "password" (e-mail or user-name sign-in), "o_auth2" (browser).
enum class SessionKind { password, o_auth2 };

struct StoredSession {
  std::uint8_t version = 1;
  SessionKind kind = SessionKind::password;
  std::string refresh_token;
};

// Longest token text accepted, in UTF-8 bytes.
inline constexpr std::size_t MAX_TOKEN_BYTES = 0x6000;

// The kind's text: "password" or "o_auth2".
std::string_view session_kind_text(SessionKind kind);

// The written form: {"version":1,"kind":"password","refresh_token":"..."}, compact, keys in
// this order.
std::string serialize_stored_session(const StoredSession& session);

// Reads a record: exactly one JSON object (white space around it allowed) with the keys
// "version" (integer 0..255), "kind" (one of the two texts) and "refresh_token" (string), each
// once and no other key. Version and token are not checked here. The error is the JSON
// reader's message (expectation text "struct StoredSession").
std::expected<StoredSession, std::string> deserialize_stored_session(std::string_view text);

// The rule of every token the native side accepts: not empty, no white space at either end, at
// most MAX_TOKEN_BYTES bytes, no character below U+0020 nor in U+007F..U+009F.
bool is_valid_token_text(std::string_view token);

// The same rule for a refresh token about to be stored or just read.
// Error: "Stored refresh token is invalid".
std::expected<void, std::string> validate_stored_refresh_token(std::string_view token);

}  // namespace parlune::secret_store
