// The settings of the shell's signed-update component, read from the application context each
// time an updater is built.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace parlune::shell {

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // manifest URLs, tried in order
  std::string pubkey;                  // standard base64 of a minisign public-key file
  std::string install_mode;            // "passive", "quiet" or "basicUi"; empty is passive
  // PEM text of the one CA to trust in place of the system's store. Only the test backend sets
  // it; the application's shell always uses the system's store.
  std::optional<std::string> trusted_ca_pem;
};

}  // namespace parlune::shell
