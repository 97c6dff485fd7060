// Base64 of RFC 4648: the standard alphabet with "=" padding (section 4, audio and keys) and the
// URL-safe alphabet without padding (section 5, PKCE values). Decoding is strict: only canonical
// text decodes (no white space, no foreign character, exact padding, zero trailing bits).
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace parlune::base64 {

std::string encode(std::span<const std::uint8_t> bytes);
std::string encode(std::string_view bytes);
std::expected<std::vector<std::uint8_t>, std::string> decode(std::string_view text);

std::string encode_url_safe(std::span<const std::uint8_t> bytes);
std::string encode_url_safe(std::string_view bytes);
std::expected<std::vector<std::uint8_t>, std::string> decode_url_safe(std::string_view text);

}  // namespace parlune::base64
