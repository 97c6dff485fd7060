// Client-side TLS shared by the HTTPS and WebSocket clients: peers are verified against the
// system's trust store, or against one CA given as PEM text (the tests' own CA, passed in through
// the clients' parameters); the host name is sent as SNI and checked against the certificate.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct ssl_st;

namespace boost::asio::ssl {
class context;
}

namespace parlune::tls {

// nullopt: the system's trust store. A PEM text: that CA alone (and nothing of the system's).
using TrustAnchor = std::optional<std::string>;

// A TLS 1.2+ client context that verifies the peer's chain. The error is the TLS library's text.
std::expected<std::shared_ptr<boost::asio::ssl::context>, std::string> make_client_context(
    const TrustAnchor& trust = std::nullopt);

// Before the handshake: sends `host` as SNI (names only; IP literals are never sent) and requires
// the peer's certificate to name it (DNS name, or IP address for a literal).
std::expected<void, std::string> prepare_client(ssl_st* connection, std::string_view host);

}  // namespace parlune::tls
