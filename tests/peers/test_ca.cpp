// Makes the test PKI with OpenSSL: P-256 keys, SHA-256 signatures, a day of validity either side.
#include "peers/test_ca.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <boost/asio/ssl/context.hpp>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace parlune::peers {

namespace {

// Builds a small certificate hierarchy in memory and hands it out as PEM text. The first call of
// test_pki() runs make_pki(), which makes two self-signed CAs and has server_identity() sign three
// leaf certificates with them. issue_server_identity() goes the other way: it parses the CA's
// certificate and key back from that PEM, so identities made later chain to the same CA.
// make_server_context() then loads an identity into a TLS context. Steps checked by require() end
// the process when they fail.
constexpr long VALIDITY_SECONDS = 24 * 60 * 60;

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "test PKI: %s failed\n", what);
  std::abort();
}

Key new_key() {
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  require(key != nullptr, "key generation");
  return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The subject certificate goes into the context because the "hash" subject key identifier is
  // computed from its public key; the key must therefore be set before that extension is added.
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  require(extension != nullptr, "certificate extension");
  // X509_add_ext stores a copy, appended at the end for position -1, so this function still owns
  // the extension and frees it.
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

// Self-signed when issuer is null.
Cert new_certificate(const char* common_name, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key,
                     const char* subject_alt_names) {
  // One counter serves both CAs and their leaves, so no issuer repeats a serial: make_pki() uses 1
  // and 2 for the CAs and 3 to 5 for the leaves.
  static long serial = 1;
  Cert cert(X509_new());
  // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -VALIDITY_SECONDS);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), VALIDITY_SECONDS);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // For a self-signed certificate the signer is the certificate itself, so its subject name must
  // be filled in before it is copied as the issuer name below.
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (issuer == nullptr) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), signer, NID_subject_alt_name, subject_alt_names);
  }
  add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  // Signing comes last because the signature covers every field and extension set above. X509_sign
  // returns the signature's size, or 0 on failure.
  require(X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) > 0, "signing");
  return cert;
}

std::string pem_of(X509* cert) {
  BIO* out = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(out, cert);
  char* data = nullptr;
  const long size = BIO_get_mem_data(out, &data);
  // `data` points into the BIO's own buffer, so the text is copied out before the BIO is freed.
  std::string text(data, static_cast<std::size_t>(size));
  BIO_free(out);
  return text;
}

std::string pem_of(EVP_PKEY* key) {
  BIO* out = BIO_new(BIO_s_mem());
  // No cipher or passphrase is given, so the key is written unencrypted and can be read back
  // without a password callback.
  PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long size = BIO_get_mem_data(out, &data);
  std::string text(data, static_cast<std::size_t>(size));
  BIO_free(out);
  return text;
}

ServerIdentity server_identity(const char* names, X509* ca, EVP_PKEY* ca_key) {
  Key key = new_key();
  Cert leaf = new_certificate("Parlune test peer", key.get(), ca, ca_key, names);
  return {pem_of(leaf.get()) + pem_of(ca), pem_of(key.get())};
}

TestPki make_pki() {
  constexpr const char* LOOPBACK = "DNS:localhost,IP:127.0.0.1,IP:::1";
  Key ca_key = new_key();
  Cert ca = new_certificate("Parlune test CA", ca_key.get(), nullptr, nullptr, nullptr);
  Key other_key = new_key();
  Cert other = new_certificate("Unrelated test CA", other_key.get(), nullptr, nullptr, nullptr);
  TestPki pki;
  pki.ca_pem = pem_of(ca.get());
  pki.other_ca_pem = pem_of(other.get());
  pki.server = server_identity(LOOPBACK, ca.get(), ca_key.get());
  pki.wrong_host = server_identity("DNS:wrong-host.test", ca.get(), ca_key.get());
  // It has the same names as `server`, so only the issuer sets the two apart and a refusal can't
  // come from the host name.
  pki.untrusted = server_identity(LOOPBACK, other.get(), other_key.get());
  pki.ca_key_pem = pem_of(ca_key.get());
  return pki;
}

}  // namespace

const TestPki& test_pki() {
  static const TestPki pki = make_pki();
  return pki;
}

ServerIdentity issue_server_identity(const std::string& subject_alt_names) {
  const TestPki& pki = test_pki();
  // The BIO reads the string in place without copying it, which works because `pki` refers to a
  // static object that outlives it.
  BIO* ca_text = BIO_new_mem_buf(pki.ca_pem.data(), static_cast<int>(pki.ca_pem.size()));
  Cert ca(PEM_read_bio_X509(ca_text, nullptr, nullptr, nullptr));
  BIO_free(ca_text);
  BIO* key_text = BIO_new_mem_buf(pki.ca_key_pem.data(), static_cast<int>(pki.ca_key_pem.size()));
  Key ca_key(PEM_read_bio_PrivateKey(key_text, nullptr, nullptr, nullptr));
  BIO_free(key_text);
  require(ca != nullptr && ca_key != nullptr, "reading the test CA");
  return server_identity(subject_alt_names.c_str(), ca.get(), ca_key.get());
}

std::shared_ptr<boost::asio::ssl::context> make_server_context(const ServerIdentity& identity) {
  namespace ssl = boost::asio::ssl;
  auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
  // The first certificate in the PEM is taken as the server's own and the rest as its chain, hence
  // the leaf-first order. The private key loaded next must match that leaf; either call throws on
  // failure.
  context->use_certificate_chain(boost::asio::buffer(identity.certificate_pem));
  context->use_private_key(boost::asio::buffer(identity.private_key_pem), ssl::context::pem);
  return context;
}

}  // namespace parlune::peers
