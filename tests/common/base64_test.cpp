// Base64 in both alphabets: RFC 4648 vectors and the strict decoders' refusals.
#include <gtest/gtest.h>

#include <parlune/common/base64.hpp>

namespace base64 = parlune::base64;

namespace {

// Pins the encoders and strict decoders of both base64 alphabets with fixed vectors, round trips
// of binary data and texts that must be refused. Decoding yields bytes or an error message; the
// helper here turns the bytes into a string for comparison with the plain text. The two refusal
// lists are not interchangeable: "Zg" is refused by the standard decoder but is the proper
// URL-safe form of "f".
std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(Base64, EncodesAndDecodesTheRfc4648Vectors) {
  struct Case {
    std::string_view plain;
    std::string_view standard;
    std::string_view url_safe;
  };
  // The last row reaches the two characters in which the alphabets differ: FB FF BF splits into
  // the six-bit values 62, 63, 62, 63.
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xFB\xFF\xBF", "+/+/", "-_-_"},
  };
  for (const Case& c : cases) {
    const std::string plain(c.plain);
    EXPECT_EQ(base64::encode(plain), c.standard);
    EXPECT_EQ(base64::encode_url_safe(plain), c.url_safe);
    ASSERT_TRUE(base64::decode(c.standard).has_value()) << c.standard;
    EXPECT_EQ(text_of(*base64::decode(c.standard)), plain);
    ASSERT_TRUE(base64::decode_url_safe(c.url_safe).has_value()) << c.url_safe;
    EXPECT_EQ(text_of(*base64::decode_url_safe(c.url_safe)), plain);
  }
}

TEST(Base64, RoundTripsEveryByteValueAndPkceSizes) {
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(*base64::decode(base64::encode(all)), all);
  EXPECT_EQ(*base64::decode_url_safe(base64::encode_url_safe(all)), all);

  // 32 bytes are 256 bits, which need 43 characters without padding and 44 with it; 48 bytes are
  // 16 full groups of 3, so 64 characters.
  EXPECT_EQ(base64::encode_url_safe(std::vector<std::uint8_t>(32, 0xFF)).size(), 43u);
  EXPECT_EQ(base64::encode_url_safe(std::vector<std::uint8_t>(48, 0xFF)).size(), 64u);
  EXPECT_EQ(base64::encode(std::vector<std::uint8_t>(32, 0)).size(), 44u);
  EXPECT_EQ(base64::encode(std::string(2, '\0')), "AAA=");
}

TEST(Base64, StandardDecoderRefusesNonCanonicalText) {
  // "Zh==" would give the same byte as "Zg==" if its unused low bits were ignored; refusing it
  // leaves one text per value.
  const std::string_view refused[] = {
      "Zg",     // padding missing
      "Zg=",    // padding short
      "Zg===",  // padding long
      "Z===",     "====",
      "Zh==",      // trailing bits set
      "Zm9=",      // trailing bits set
      "Zg==Zg==",  // padding inside
      "Zm=v",
      "Zm9v ",  // white space
      "Zm9v\n",   " Zm9v",
      "Zm9-",  // URL-safe alphabet
      "Zm9_",     "Zm9\xC3\xA9", "A",
  };
  for (std::string_view text : refused) EXPECT_FALSE(base64::decode(text).has_value()) << text;
}

TEST(Base64, UrlSafeDecoderRefusesPaddingAndForeignCharacters) {
  // A length of 4n+1 is impossible because the last character brings only six bits, too few for a
  // byte.
  const std::string_view refused[] = {
      "Zg==",  // no padding in this form
      "Zm8=",
      "Z",  // impossible length
      "Zm9vY",
      "Zh",  // trailing bits set
      "Zm9",
      "Zm9+",  // standard alphabet
      "Zm9/",  "Zm 9",
  };
  for (std::string_view text : refused)
    EXPECT_FALSE(base64::decode_url_safe(text).has_value()) << text;
}

TEST(Base64, SaysWhatWasWrong) {
  EXPECT_EQ(base64::decode("Zm9").error(), "Invalid base64 length");
  // Offsets count from zero.
  EXPECT_EQ(base64::decode("Zm*v").error(), "Invalid base64 character at offset 2");
  EXPECT_EQ(base64::decode("Zg=v").error(), "Invalid base64 padding");
  EXPECT_EQ(base64::decode("Zh==").error(), "Invalid base64 trailing bits");
}

}  // namespace
