// Minisign verification against keys and signatures made at test time by the minisign tool:
// both signature forms pass, and every change to the file, the key or the signature is refused.
#include "parlune/shell/updater/minisign.hpp"

#include <gtest/gtest.h>

#include "parlune/common/base64.hpp"
#include "peers/minisign_signer.hpp"

namespace parlune::shell::updater::minisign {
namespace {

using peers::MinisignSigner;
using peers::SignatureForm;

// Returns a view and copies nothing, so the text must live as long as the span is used. A
// temporary is fine within the same call expression.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Replaces line `index` (0-based) of a file's text.
std::string with_line(std::string text, std::size_t index, std::string_view line) {
  // Each round moves start just past the next line end, so the text must have a line with that
  // index. In "a\nb\n", index 1 gives start 2 and end 3, and "b" is replaced while its line end
  // stays.
  std::size_t start = 0;
  for (std::size_t i = 0; i < index; ++i) start = text.find('\n', start) + 1;
  const auto end = text.find('\n', start);
  return text.replace(start, end - start, line);
}

// Finds the line in the same way as with_line and returns it without its line end, so callers that
// rebuild a file add "\n" themselves.
std::string line_of(const std::string& text, std::size_t index) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < index; ++i) start = text.find('\n', start) + 1;
  return text.substr(start, text.find('\n', start) - start);
}

TEST(Minisign, AcceptsBothSignatureFormsOfTheTool) {
  // The literal is split after \x7F because "E" is a hex digit and would otherwise be read as part
  // of the escape.
  const std::string installer =
      "\x7F"
      "ELF installer bytes\n\0\xFF with a zero byte";
  for (const auto form : {SignatureForm::prehashed, SignatureForm::legacy}) {
    // An empty file can be signed as well and must pass in both forms.
    for (const std::string& data : {installer, std::string()}) {
      const auto signature = peers::test_signer().signature_base64(data, form);
      EXPECT_TRUE(
          verify_encoded(peers::test_signer().public_key_base64(), signature, bytes_of(data)))
          << "form " << static_cast<int>(form) << ", " << data.size() << " bytes";
    }
  }
  // parse_signature takes the plain text of the signature file, whereas verify_encoded expects
  // that text in base64. The comment comes back without its "trusted comment: " prefix.
  const auto parsed = parse_signature(
      peers::test_signer().signature_file("x", SignatureForm::prehashed, "timestamp:1\tfile:x"));
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->prehashed);
  EXPECT_EQ(parsed->trusted_comment, "timestamp:1\tfile:x");
  EXPECT_FALSE(
      parse_signature(peers::test_signer().signature_file("x", SignatureForm::legacy))->prehashed);
}

TEST(Minisign, RefusesTamperedFilesOtherKeysAndForgedComments) {
  const std::string data = "the installer";
  const MinisignSigner other;
  const auto key = peers::test_signer().public_key_base64();
  for (const auto form : {SignatureForm::prehashed, SignatureForm::legacy}) {
    // The plain text is kept beside its encoded form, because the forged comment below is made by
    // editing a line of it.
    const auto signature_text = peers::test_signer().signature_file(data, form, "file:installer");
    const auto signature = base64::encode(signature_text);
    EXPECT_FALSE(verify_encoded(key, signature, bytes_of("the installeR"))) << "tampered file";
    EXPECT_FALSE(verify_encoded(key, signature, bytes_of("the installer "))) << "longer file";
    EXPECT_FALSE(verify_encoded(key, other.signature_base64(data, form), bytes_of(data)))
        << "other key";
    EXPECT_FALSE(verify_encoded(other.public_key_base64(), signature, bytes_of(data)))
        << "other public key";
    const auto forged = with_line(signature_text, 2, "trusted comment: file:other");
    EXPECT_FALSE(verify_encoded(key, base64::encode(forged), bytes_of(data)))
        << "forged trusted comment";
  }

  // Another key that claims our key's id: the id matches, the signature does not.
  const auto ours = *base64::decode(line_of(peers::test_signer().public_key_file(), 1));
  auto theirs = *base64::decode(line_of(other.public_key_file(), 1));
  // Copies bytes 2 to 9, the id, and leaves the foreign key bytes after it as they are.
  std::copy_n(ours.begin() + 2, 8, theirs.begin() + 2);
  const auto impostor = with_line(other.public_key_file(), 1, base64::encode(theirs));
  const auto result = verify_encoded(base64::encode(impostor),
                                     peers::test_signer().signature_base64(data), bytes_of(data));
  ASSERT_FALSE(result);
  // The ids agree here, so the check gets as far as the signature. With a differing id it stops
  // earlier with another message, which tells a user that the wrong key is in use rather than that
  // the file is damaged.
  EXPECT_EQ(result.error(), "the signature does not match the file");
  const auto other_id = verify_encoded(key, other.signature_base64(data), bytes_of(data));
  EXPECT_EQ(other_id.error(), "the signature was made with a different key");
}

TEST(Minisign, RefusesKeysAndSignaturesThatDoNotDecode) {
  const std::string data = "data";
  const auto key_file = peers::test_signer().public_key_file();
  const auto signature_file = peers::test_signer().signature_file(data);
  // Each case damages one side and keeps the other valid. The cut lines are still good base64, as
  // 40 and 60 are multiples of four, but decode to 30 and 45 bytes where 42 and 74 are needed, so
  // the length has to be checked after decoding.
  struct Case {
    const char* what;
    std::string key;
    std::string signature;
  } cases[] = {
      {"key not base64", "not base64!", base64::encode(signature_file)},
      {"signature not base64", base64::encode(key_file), "%%%"},
      {"empty key", "", base64::encode(signature_file)},
      {"empty signature", base64::encode(key_file), ""},
      {"key without comment", base64::encode(line_of(key_file, 1) + "\n"),
       base64::encode(signature_file)},
      {"key line cut", base64::encode(with_line(key_file, 1, line_of(key_file, 1).substr(0, 40))),
       base64::encode(signature_file)},
      {"signature line cut", base64::encode(key_file),
       base64::encode(with_line(signature_file, 1, line_of(signature_file, 1).substr(0, 60)))},
      {"no trusted comment", base64::encode(key_file),
       base64::encode(line_of(signature_file, 0) + "\n" + line_of(signature_file, 1) + "\n")},
      {"comment prefix changed", base64::encode(key_file),
       base64::encode(with_line(signature_file, 2, "untrusted comment: file:installer"))},
      {"key given as signature", base64::encode(key_file), base64::encode(key_file)},
  };
  for (const auto& c : cases)
    EXPECT_FALSE(verify_encoded(c.key, c.signature, bytes_of(data))) << c.what;
  // Line ends written by another system still read.
  std::string crlf;
  // The carriage returns also land behind the trusted comment, which is signed. They must be
  // dropped before verification, or the signature over the comment would no longer match.
  for (char c : signature_file) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_TRUE(verify_encoded(base64::encode(key_file), base64::encode(crlf), bytes_of(data)));
}

}  // namespace
}  // namespace parlune::shell::updater::minisign
