// The account client's TLS context: made once, on first use, whoever asks first, and verifying
// peers against the system's trust store.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <boost/asio/ssl/context.hpp>
#include <thread>
#include <vector>

#include "parlune/auth/http_client.hpp"

namespace parlune::auth {
namespace {

TEST(HttpClientTls, MadeOnceForRacingCallersAndVerifiesPeersAgainstTheSystemStore) {
  HttpClient client(HttpClientSettings{});

  constexpr int CALLERS = 8;
  std::vector<boost::asio::ssl::context*> seen(CALLERS);
  std::vector<std::jthread> callers;
  for (int i = 0; i < CALLERS; ++i) {
    callers.emplace_back([&, i] {
      auto tls = client.tls();
      seen[i] = tls ? tls->get() : nullptr;
    });
  }
  callers.clear();

  auto tls = client.tls();
  ASSERT_TRUE(tls) << tls.error();
  for (auto* context : seen) EXPECT_EQ(context, tls->get());
  SSL_CTX* native = (*tls)->native_handle();
  EXPECT_TRUE(SSL_CTX_get_verify_mode(native) & SSL_VERIFY_PEER);
  EXPECT_GT(sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(native))), 0);
}

}  // namespace
}  // namespace parlune::auth
