// Client TLS contexts and per-connection host checks on OpenSSL.
#include "parlune/common/tls.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/system/system_error.hpp>

namespace parlune::tls {

namespace {

// Builds a client context that demands a verified server certificate, then binds each connection
// to the one host it should reach. prepare_client has to run before the handshake, because both
// the name sent to the server and the identity checked in its certificate are taken from the
// connection then. Failures are returned as text.
std::string last_tls_error(std::string_view fallback) {
  const unsigned long code = ERR_get_error();
  // Only the oldest queued error is reported; clearing the rest keeps it from being blamed for a
  // later failure on this thread.
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

}  // namespace

std::expected<std::shared_ptr<boost::asio::ssl::context>, std::string> make_client_context(
    const TrustAnchor& trust) {
  namespace ssl = boost::asio::ssl;
  try {
    auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
    // A given anchor is used instead of the system's default verify paths, not in addition to
    // them.
    if (trust) {
      context->add_certificate_authority(boost::asio::buffer(*trust));
    } else {
      context->set_default_verify_paths();
    }
    context->set_verify_mode(ssl::verify_peer | ssl::verify_fail_if_no_peer_cert);
    return context;
  } catch (const boost::system::system_error& failure) {
    return std::unexpected(std::string(failure.what()));
  }
}

std::expected<void, std::string> prepare_client(ssl_st* connection, std::string_view host) {
  const std::string name(host);
  boost::system::error_code not_an_address;
  boost::asio::ip::make_address(name, not_an_address);
  const bool literal = !not_an_address;

  X509_VERIFY_PARAM* checks = SSL_get0_param(connection);
  X509_VERIFY_PARAM_set_hostflags(checks, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (literal) {
    if (X509_VERIFY_PARAM_set1_ip_asc(checks, name.c_str()) != 1)
      return std::unexpected(last_tls_error("The host address could not be checked."));
    return {};
  }
  if (SSL_set_tlsext_host_name(connection, name.c_str()) != 1 ||
      X509_VERIFY_PARAM_set1_host(checks, name.c_str(), name.size()) != 1)
    return std::unexpected(last_tls_error("The host name could not be checked."));
  return {};
}

}  // namespace parlune::tls
