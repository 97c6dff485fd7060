// Minisign public keys and signatures, and the check of a file against them: the key id must
// match, the file's signature (of its BLAKE2b-512 hash when prehashed) and the trusted
// comment's signature must both hold.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace parlune::shell::updater::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // algorithm "ED": the signed message is the file's BLAKE2b-512 hash
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;                      // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};  // of the signature followed by the comment
};

// The text of a public-key file: an untrusted comment line, then the base64 key line.
std::expected<PublicKey, std::string> parse_public_key(std::string_view file_text);

// The text of a signature file: untrusted comment, signature, trusted comment, global signature.
std::expected<Signature, std::string> parse_signature(std::string_view file_text);

std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                        std::span<const std::uint8_t> data);

// The updater's form: key and signature are each the standard base64 of their file's text.
std::expected<void, std::string> verify_encoded(std::string_view public_key_base64,
                                                std::string_view signature_base64,
                                                std::span<const std::uint8_t> data);

}  // namespace parlune::shell::updater::minisign
