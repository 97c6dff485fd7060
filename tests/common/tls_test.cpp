// Client TLS against a loopback server presenting the test certificates: which trust anchors and
// host names let a handshake through, and what the server sees as SNI.
#include "parlune/common/tls.hpp"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <future>
#include <thread>

#include "peers/test_ca.hpp"

namespace parlune::tls {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

struct HandshakeResult {
  bool client_ok = false;
  std::string server_name;  // SNI as the server saw it; empty when none was sent
};

// Runs one handshake, with the server on its own thread because both sides block. The acceptor is
// already listening when the thread starts, so the client may connect before accept is called.
// Port 0 lets the system pick a free port, which local_endpoint then reports.
HandshakeResult handshake(const peers::ServerIdentity& identity, const TrustAnchor& trust,
                          const std::string& host) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  auto server_context = peers::make_server_context(identity);
  std::promise<std::string> seen_name;
  std::thread server([&] {
    asio::ssl::stream<tcp::socket> stream(acceptor.accept(), *server_context);
    // A client that refuses the certificate can make this side fail too, which is expected; the
    // thread must go on and set the promise either way.
    boost::system::error_code ignored;
    stream.handshake(asio::ssl::stream_base::server, ignored);
    const char* name = SSL_get_servername(stream.native_handle(), TLSEXT_NAMETYPE_host_name);
    seen_name.set_value(name ? name : "");
  });

  HandshakeResult result;
  auto context = make_client_context(trust);
  EXPECT_TRUE(context.has_value());
  asio::ssl::stream<tcp::socket> client(io, **context);
  client.next_layer().connect(acceptor.local_endpoint());
  // This has to come before the handshake because SNI travels in the ClientHello, the client's
  // first message.
  EXPECT_TRUE(prepare_client(client.native_handle(), host).has_value());
  boost::system::error_code failure;
  client.handshake(asio::ssl::stream_base::client, failure);
  result.client_ok = !failure;
  // Closing first ends the connection for a server still waiting in its handshake, so the join can
  // finish. The join must precede the return because the thread uses this function's locals by
  // reference.
  client.next_layer().close();
  server.join();
  result.server_name = seen_name.get_future().get();
  return result;
}

TEST(TlsClient, AcceptsOnlyATrustedChainThatNamesTheHost) {
  const auto& pki = peers::test_pki();
  struct Case {
    const char* what;
    const peers::ServerIdentity& identity;
    TrustAnchor trust;
    std::string host;
    bool accepted;
  };
  // Each refused row breaks one condition. The two wrong_host rows trust the same CA as the
  // accepted ones, so their refusal comes from the name or address check rather than from the
  // chain.
  const Case cases[] = {
      {"trusted, address", pki.server, pki.ca_pem, "127.0.0.1", true},
      {"trusted, name", pki.server, pki.ca_pem, "localhost", true},
      {"another CA trusted", pki.server, pki.other_ca_pem, "127.0.0.1", false},
      {"unknown issuer", pki.untrusted, pki.ca_pem, "127.0.0.1", false},
      {"certificate for another name", pki.wrong_host, pki.ca_pem, "localhost", false},
      {"certificate without the address", pki.wrong_host, pki.ca_pem, "127.0.0.1", false},
      {"system store does not know the test CA", pki.server, std::nullopt, "localhost", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(handshake(c.identity, c.trust, c.host).client_ok, c.accepted) << c.what;
  }
}

TEST(TlsClient, SendsNamesAsSniButNeverAddresses) {
  const auto& pki = peers::test_pki();
  EXPECT_EQ(handshake(pki.server, pki.ca_pem, "localhost").server_name, "localhost");
  EXPECT_EQ(handshake(pki.server, pki.ca_pem, "127.0.0.1").server_name, "");
}

// The bad anchor has to be reported when the context is made, before any connection exists.
TEST(TlsClient, RefusesATrustAnchorThatIsNotPem) {
  EXPECT_FALSE(make_client_context(std::string("not a certificate")).has_value());
}

}  // namespace
}  // namespace parlune::tls
