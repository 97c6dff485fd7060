// Minisign file parsing and Ed25519 verification with libsodium.
#include "parlune/shell/updater/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <vector>

#include "parlune/common/base64.hpp"

namespace parlune::shell::updater::minisign {
namespace {

// Parses minisign key and signature texts and checks data against them. verify_encoded removes the
// outer base64 layer, and the two parsers split the text into lines, decode the inner base64 and
// cut it into fixed-size fields. verify then compares key ids and checks two Ed25519 signatures,
// one over the data or its hash and one over the first signature plus the trusted comment. The
// first step that fails ends the process with its own message.
constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";
constexpr std::string_view PLAIN_ALGORITHM = "Ed";
constexpr std::string_view PREHASHED_ALGORITHM = "ED";
constexpr std::size_t ALGORITHM_BYTES = 2;

// Lines without their line feed and a carriage return before it.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // A final line feed adds no empty line, while a blank line in between is kept: "a\r\nb\n" gives
  // "a" and "b". The views point into text, which must outlive them.
  while (!text.empty()) {
    const auto end = std::min(text.find('\n'), text.size());
    auto line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return lines;
}

// A base64 line of exactly `size` bytes.
std::expected<std::vector<std::uint8_t>, std::string> decode_line(std::string_view line,
                                                                  std::size_t size,
                                                                  std::string_view what) {
  auto bytes = base64::decode(line);
  // The exact size is what lets algorithm_of and copy_into read at fixed offsets without bounds
  // checks of their own.
  if (!bytes || bytes->size() != size) return std::unexpected("malformed " + std::string(what));
  return std::move(*bytes);
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& target, const std::vector<std::uint8_t>& bytes,
               std::size_t offset) {
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), N, target.begin());
}

std::string_view algorithm_of(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), ALGORITHM_BYTES};
}

bool sodium_ready() {
  // sodium_init returns 0 on success, 1 when already initialised and -1 on failure. The static
  // runs it once and keeps that outcome, a failure included.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

std::expected<PublicKey, std::string> parse_public_key(std::string_view file_text) {
  const auto lines = lines_of(file_text);
  if (lines.size() < 2 || !lines[0].starts_with(UNTRUSTED_PREFIX))
    return std::unexpected(std::string("malformed public key file"));
  // The 42 bytes hold the algorithm at offset 0, the key id at 2 and the key at 10.
  auto bytes = decode_line(lines[1], ALGORITHM_BYTES + 8 + 32, "public key");
  if (!bytes) return std::unexpected(bytes.error());
  if (algorithm_of(*bytes) != PLAIN_ALGORITHM)
    return std::unexpected(std::string("unsupported key algorithm"));
  PublicKey key;
  copy_into(key.key_id, *bytes, ALGORITHM_BYTES);
  copy_into(key.key, *bytes, ALGORITHM_BYTES + 8);
  return key;
}

std::expected<Signature, std::string> parse_signature(std::string_view file_text) {
  const auto lines = lines_of(file_text);
  if (lines.size() < 4 || !lines[0].starts_with(UNTRUSTED_PREFIX) ||
      !lines[2].starts_with(TRUSTED_PREFIX))
    return std::unexpected(std::string("malformed signature file"));
  // Here there are 74 bytes, with the signature itself at offset 10.
  auto bytes = decode_line(lines[1], ALGORITHM_BYTES + 8 + 64, "signature");
  if (!bytes) return std::unexpected(bytes.error());
  auto global = decode_line(lines[3], 64, "trusted comment signature");
  if (!global) return std::unexpected(global.error());
  Signature signature;
  const auto algorithm = algorithm_of(*bytes);
  if (algorithm != PLAIN_ALGORITHM && algorithm != PREHASHED_ALGORITHM)
    return std::unexpected(std::string("unsupported signature algorithm"));
  // The two algorithm names differ only in the case of the second letter, so the comparison must
  // stay case-sensitive.
  signature.prehashed = algorithm == PREHASHED_ALGORITHM;
  copy_into(signature.key_id, *bytes, ALGORITHM_BYTES);
  copy_into(signature.signature, *bytes, ALGORITHM_BYTES + 8);
  // Stored without its prefix, because the global signature covers the comment text alone.
  signature.trusted_comment = lines[2].substr(TRUSTED_PREFIX.size());
  copy_into(signature.global_signature, *global, 0);
  return signature;
}

std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                        std::span<const std::uint8_t> data) {
  if (!sodium_ready()) return std::unexpected(std::string("the signature library could not start"));
  // Matching ids prove nothing by themselves; this test gives a clearer error than a failed
  // signature would.
  if (signature.key_id != key.key_id)
    return std::unexpected(std::string("the signature was made with a different key"));
  // hash is declared outside the branch because message may point into it until the check below.
  // Its 64 bytes make the digest BLAKE2b-512, computed without a key.
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
  std::span<const std::uint8_t> message = data;
  if (signature.prehashed) {
    crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
    message = hash;
  }
  if (crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(),
                                  key.key.data()) != 0)
    return std::unexpected(std::string("the signature does not match the file"));
  // The signed message is the 64 raw signature bytes and then the comment, so a 20-byte comment
  // gives 84 bytes. This binds the comment to the signature: one taken from another release's file
  // fails.
  std::vector<std::uint8_t> signed_comment(signature.signature.begin(), signature.signature.end());
  signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(),
                        signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), signed_comment.data(),
                                  signed_comment.size(), key.key.data()) != 0)
    return std::unexpected(std::string("the trusted comment's signature does not match"));
  return {};
}

std::expected<void, std::string> verify_encoded(std::string_view public_key_base64,
                                                std::string_view signature_base64,
                                                std::span<const std::uint8_t> data) {
  const auto as_text = [](const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
  };
  auto key_file = base64::decode(public_key_base64);
  if (!key_file) return std::unexpected("the public key is not base64: " + key_file.error());
  // The temporary text lives until the end of this statement, which suffices because the parsed
  // key holds copies and no views.
  auto key = parse_public_key(as_text(*key_file));
  if (!key) return std::unexpected(key.error());
  auto signature_file = base64::decode(signature_base64);
  if (!signature_file)
    return std::unexpected("the signature is not base64: " + signature_file.error());
  auto signature = parse_signature(as_text(*signature_file));
  if (!signature) return std::unexpected(signature.error());
  return verify(*key, *signature, data);
}

}  // namespace parlune::shell::updater::minisign
