// The entry of test executables whose tests run inside a private network with a name server on
// loopback, HOSTS_FILE_NAME in the hosts file and a black-holed IPv6 route: a test that starts a
// SilentNameServer there gets lookups that never end (or the answers it gives), and a connect to
// BLACK_HOLE_IPV6 is never answered.
#include "peers/private_network.hpp"

int main(int argc, char** argv) {
  return parlune::peers::run_tests_in_private_network(
      argc, argv,
      {.hosts = {{parlune::peers::HOSTS_FILE_NAME, "127.0.0.5"}},
       .name_server_on_loopback = true,
       .ipv6_black_hole = true});
}
