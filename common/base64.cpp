// The two Base64 alphabets of RFC 4648 and their strict decoders.
#include <array>
#include <parlune/common/base64.hpp>

namespace parlune::base64 {

namespace {

// A symbol's position is its six-bit value: 'A' is 0 and '/' is 63.
constexpr std::string_view STANDARD =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view URL_SAFE =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// Cannot clash with a real entry, since symbol values end at 63.
constexpr std::uint8_t NOT_IN_ALPHABET = 0xFF;

using DecodeTable = std::array<std::uint8_t, 256>;

// Inverts an alphabet at compile time, so 'B' maps to 1. With 256 entries, every byte value is a
// valid index.
constexpr DecodeTable decode_table(std::string_view alphabet) {
  DecodeTable table{};
  table.fill(NOT_IN_ALPHABET);
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  return table;
}

constexpr DecodeTable STANDARD_TABLE = decode_table(STANDARD);
constexpr DecodeTable URL_SAFE_TABLE = decode_table(URL_SAFE);

std::string encode_with(std::span<const std::uint8_t> bytes, std::string_view alphabet, bool pad) {
  std::string out;
  // Rounds up to whole groups of four: 4 bytes give (4 + 2) / 3 * 4 = 8. Without padding this is
  // an upper bound.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The bytes 4D 61 6E form 0x4D616E, which splits into 19, 22, 5 and 46, written "TWFu".
    const std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += alphabet[(group >> 18) & 0x3F];
    out += alphabet[(group >> 12) & 0x3F];
    out += alphabet[(group >> 6) & 0x3F];
    out += alphabet[group & 0x3F];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) return out;
  // The one or two bytes left are aligned as in a full group, with zeros for the missing ones. The
  // single byte 4D gives 19 and 16, so "TQ", then "==" if padded.
  const std::uint32_t group = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
  out += alphabet[(group >> 18) & 0x3F];
  out += alphabet[(group >> 12) & 0x3F];
  if (rest == 2) out += alphabet[(group >> 6) & 0x3F];
  if (pad) out.append(3 - rest, '=');
  return out;
}

std::span<const std::uint8_t> as_bytes(std::string_view bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

// Decodes unpadded symbols; a final group of 2 or 3 symbols must leave its unused bits zero.
std::expected<std::vector<std::uint8_t>, std::string> decode_symbols(std::string_view text,
                                                                     const DecodeTable& table) {
  // A single leftover symbol carries six bits, too few for a byte.
  if (text.size() % 4 == 1) return std::unexpected(std::string("Invalid base64 length"));
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t group = 0;
  std::size_t symbols = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The cast matters where char is signed: a byte above 0x7F would otherwise become a negative
    // index.
    const std::uint8_t sextet = table[static_cast<unsigned char>(text[i])];
    if (sextet == NOT_IN_ALPHABET)
      return std::unexpected("Invalid base64 character at offset " + std::to_string(i));
    group = (group << 6) | sextet;
    if (++symbols == 4) {
      out.push_back(static_cast<std::uint8_t>(group >> 16));
      out.push_back(static_cast<std::uint8_t>(group >> 8));
      out.push_back(static_cast<std::uint8_t>(group));
      group = 0;
      symbols = 0;
    }
  }
  if (symbols == 2) {
    // Two symbols hold 12 bits, one byte and four spare. "TQ" gives 0x4D0 and decodes to 4D; "TR"
    // gives 0x4D1 and is refused, so that one byte does not have several spellings.
    if ((group & 0x0F) != 0) return std::unexpected(std::string("Invalid base64 trailing bits"));
    out.push_back(static_cast<std::uint8_t>(group >> 4));
  } else if (symbols == 3) {
    // Three symbols hold 18 bits: two bytes and two spare bits.
    if ((group & 0x03) != 0) return std::unexpected(std::string("Invalid base64 trailing bits"));
    out.push_back(static_cast<std::uint8_t>(group >> 10));
    out.push_back(static_cast<std::uint8_t>(group >> 2));
  }
  return out;
}

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
  return encode_with(bytes, STANDARD, true);
}
std::string encode(std::string_view bytes) { return encode(as_bytes(bytes)); }

std::expected<std::vector<std::uint8_t>, std::string> decode(std::string_view text) {
  // Padding is mandatory here, so the length must be a multiple of four. Empty text passes and
  // decodes to no bytes.
  if (text.size() % 4 != 0) return std::unexpected(std::string("Invalid base64 length"));
  // Padding may fill only the last one or two places of the last group.
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  // Only the end is cut off, so offsets in error messages still match the caller's text.
  const std::string_view symbols = text.substr(0, text.size() - padding);
  // In "A===" two signs are stripped and the third is caught here.
  if (symbols.find('=') != std::string_view::npos)
    return std::unexpected(std::string("Invalid base64 padding"));
  return decode_symbols(symbols, STANDARD_TABLE);
}

std::string encode_url_safe(std::span<const std::uint8_t> bytes) {
  return encode_with(bytes, URL_SAFE, false);
}
std::string encode_url_safe(std::string_view bytes) { return encode_url_safe(as_bytes(bytes)); }

// Takes unpadded text only: '=' is not in the table, so "TQ==" fails at offset 2.
std::expected<std::vector<std::uint8_t>, std::string> decode_url_safe(std::string_view text) {
  return decode_symbols(text, URL_SAFE_TABLE);
}

}  // namespace parlune::base64
