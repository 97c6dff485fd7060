// A minisign key pair made at test time with Debian's minisign tool, and signatures made with
// it, in the forms the update manifest and the application context carry them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace parlune::peers {

enum class SignatureForm { prehashed, legacy };

class MinisignSigner {
 public:
  // A fresh key pair without a password, in a temporary folder of its own.
  MinisignSigner();
  ~MinisignSigner();
  MinisignSigner(const MinisignSigner&) = delete;
  MinisignSigner& operator=(const MinisignSigner&) = delete;

  // The public-key file's text, and its standard base64 (the context's "pubkey" form).
  std::string public_key_file() const;
  std::string public_key_base64() const;

  // The signature file's text for `bytes`, and its standard base64 (the manifest's form).
  std::string signature_file(std::string_view bytes, SignatureForm form = SignatureForm::prehashed,
                             std::string_view trusted_comment = "file:installer") const;
  std::string signature_base64(std::string_view bytes,
                               SignatureForm form = SignatureForm::prehashed) const;

 private:
  std::filesystem::path folder_;
};

// The key pair that the tests of one executable share: making one runs the minisign tool.
const MinisignSigner& test_signer();

}  // namespace parlune::peers
