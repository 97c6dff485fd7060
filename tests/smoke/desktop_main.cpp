// The desktop tests' entry: the whole process enters the private network before any test (and
// before any thread) starts, so the executable it launches reaches only the local peers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>

#include "peers/test_ca.hpp"
#include "private_network.hpp"
#include "service_hosts.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  char pattern[] = "/tmp/parlune-network-XXXXXX";
  const std::filesystem::path folder = mkdtemp(pattern);
  auto entered = parlune::desktop::enter_private_network(parlune::desktop::service_hosts(),
                                                         parlune::peers::test_pki().ca_pem, folder);
  if (!entered) {
    std::fprintf(stderr, "cannot enter the private network: %s\n", entered.error().c_str());
    return 1;
  }
  const int result = RUN_ALL_TESTS();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return result;
}
