// The application context: the fixed description of the application that the shell is built
// from (identity, the one window, security policy, component settings, package information,
// permissions) and the embedded asset table.
#pragma once

#include <string>
#include <vector>

#include "parlune/context/assets.hpp"

namespace parlune::context {

struct WindowConfig {
  std::string label;
  std::string url;  // the embedded page the window opens
  std::string title;
  int width = 0, height = 0;          // content area, device-independent pixels
  int min_width = 0, min_height = 0;  // smallest content area
  bool center = true;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true;
  bool devtools = true;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // manifest URLs
  std::string pubkey;                  // standard base64 of a minisign public-key file
  std::string windows_install_mode;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::string content_security_policy;  // production policy, before hash sources are added
  bool freeze_prototype = true;
  std::vector<std::string> deep_link_schemes;
  UpdaterConfig updater;
  const AssetTable* assets = nullptr;  // lives in the executable's read-only data
};

// Builds the context around the embedded asset table.
AppContext build_app_context(const AssetTable& assets);

}  // namespace parlune::context
