// How the bench's window programs run: inside a private network of their own where the
// services' names lead to the local peers on their loopback addresses and only the test CA is
// trusted, as in the desktop tests.
#pragma once

#include <stdlib.h>

#include <exception>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "../../desktop/service_hosts.hpp"
#include "peers/private_network.hpp"
#include "peers/test_ca.hpp"

namespace parlune::desktop {

// What `run` returns, run inside the private network; 1 when the network cannot be entered or
// `run` throws (its message on the error stream).
template <typename Run>
int run_in_private_network(Run run) {
  char pattern[] = "/tmp/parlune-network-XXXXXX";
  const char* folder = mkdtemp(pattern);
  if (folder == nullptr) return 1;
  const auto entered = peers::enter_private_network(
      {.hosts = service_hosts(), .only_trusted_ca = peers::test_pki().ca_pem}, folder);
  int result = 1;
  if (!entered) {
    std::cerr << "cannot enter the private network: " << entered.error() << "\n";
  } else {
    try {
      result = run();
    } catch (const std::exception& error) {
      std::cerr << error.what() << "\n";
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return result;
}

}  // namespace parlune::desktop
