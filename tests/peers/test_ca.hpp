// Certificates made at test time for the local peers: a CA the clients under test are told to
// trust, and server identities signed by it (or by an unrelated CA) for the refusal cases.
#pragma once

#include <memory>
#include <string>

namespace boost::asio::ssl {
class context;
}

namespace parlune::peers {

struct ServerIdentity {
  std::string certificate_pem;  // leaf first, then the issuing CA
  std::string private_key_pem;
};

// Where a peer listens: a loopback port of the system's choosing unless told otherwise (another
// 127.0.0.x address and a fixed port serve inside a private network namespace).
struct ListenAddress {
  std::string address = "127.0.0.1";
  unsigned short port = 0;
};

struct TestPki {
  std::string ca_pem;         // what a client under test is given as its trust anchor
  std::string other_ca_pem;   // a CA that signed nothing the peers present
  ServerIdentity server;      // for 127.0.0.1, ::1 and localhost, signed by the CA
  ServerIdentity wrong_host;  // for wrong-host.test only, signed by the CA
  ServerIdentity untrusted;   // for 127.0.0.1 and localhost, signed by an unknown CA
  std::string ca_key_pem;     // the CA's own key, for identities made later
};

// Made once per test process (key generation is not free) and shared by every peer.
const TestPki& test_pki();

// An identity for `subject_alt_names` ("DNS:a.example,IP:127.0.0.2"), signed by the test CA.
ServerIdentity issue_server_identity(const std::string& subject_alt_names);

// A TLS server context presenting `identity`.
std::shared_ptr<boost::asio::ssl::context> make_server_context(const ServerIdentity& identity);

}  // namespace parlune::peers
