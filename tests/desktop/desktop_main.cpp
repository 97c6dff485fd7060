// The desktop tests' entry: the whole process enters the private network before any test (and
// before any thread) starts, so the executable it launches reaches only the local peers.
#include "peers/private_network.hpp"
#include "peers/test_ca.hpp"
#include "service_hosts.hpp"

int main(int argc, char** argv) {
  return parlune::peers::run_tests_in_private_network(
      argc, argv,
      {.hosts = parlune::desktop::service_hosts(),
       .only_trusted_ca = parlune::peers::test_pki().ca_pem});
}
