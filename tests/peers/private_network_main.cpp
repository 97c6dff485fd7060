// The entry of test executables whose tests run inside a private network with a name server on
// loopback: a test that starts a SilentNameServer there gets lookups that never end.
#include "peers/private_network.hpp"

int main(int argc, char** argv) {
  return parlune::peers::run_tests_in_private_network(argc, argv,
                                                      {.name_server_on_loopback = true});
}
