// The application context: the fixed description of the application that the shell is built
// from (identity, the one window, security policy, component settings, package information,
// permissions, default window icon) and the embedded asset table. Nothing in it is read at run
// time from a file or the environment, and nothing in it changes once built.
#pragma once

#include <boost/json/value.hpp>
#include <compare>
#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parlune/context/assets.hpp"
#include "parlune/context/product.hpp"

namespace parlune::context {

inline constexpr std::string_view PRODUCT_NAME = "Velmora Parlune";
inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";

// The shell serves the page from its custom scheme under APP_ORIGIN and carries commands over
// script messages; IPC_ORIGIN is the origin the policy admits for command traffic.
inline constexpr std::string_view APP_ORIGIN = "app://localhost";
inline constexpr std::string_view IPC_ORIGIN = "ipc://localhost";
inline constexpr std::string_view DEV_SERVER_URL = "http://localhost:1420/";
inline constexpr std::string_view DEV_SERVER_SOCKET_ORIGIN = "ws://localhost:1420";

// The one update manifest, fetched unchanged whatever the running version or platform.
inline constexpr std::string_view UPDATE_MANIFEST_URL =
    "https://storage.velmora-updates.net/vlm-releases-7c3aed/velmora-parlune/latest.json";
// Standard base64 of our release key's minisign public-key file.
inline constexpr std::string_view UPDATE_PUBLIC_KEY =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRUZEMzA0RjIxMTc1NkMxQQpSV1FhYkhVUjhnVF"
    "Q3NHNsMERkTzcxSmxVTSs4UHVxNUM3bjdpb1VBZVBFVlhYTVJVRTN2Y29sQQo=";
inline constexpr std::string_view WINDOWS_INSTALL_MODE = "passive";

inline constexpr std::string_view EVENT_LISTEN_COMMAND = "plugin:event|listen";
inline constexpr std::string_view EVENT_UNLISTEN_COMMAND = "plugin:event|unlisten";

struct WindowConfig {
  std::string label;
  std::string url;  // the embedded page the window opens
  std::string title;
  int width = 0, height = 0;          // content area, device-independent pixels
  int min_width = 0, min_height = 0;  // smallest content area; no largest
  bool center = true;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true;
  bool devtools = true;
  bool zoom_hotkeys = false;
  bool incognito = false;
};

struct SecurityConfig {
  std::string content_security_policy;  // production policy, before hash sources are added
  std::string development_policy;       // only for builds that load the development server
  bool rewrite_policy = true;           // the shell adds hash sources to every served page
  bool freeze_prototype = true;         // "Object.freeze(Object.prototype)" before page scripts
  std::vector<std::string> capabilities;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // manifest URLs
  std::string pubkey;                  // standard base64 of a minisign public-key file
  std::string windows_install_mode;
};

struct SemanticVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release, build;
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// "major.minor.patch" with optional "-pre" and "+build" parts; leading zeros are refused.
std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text);

// The version as text, the form parse_semantic_version reads.
std::string format_semantic_version(const SemanticVersion& version);

// Precedence order: the build part is ignored; a pre-release comes before its release; the
// dot-separated pre-release identifiers compare one by one, numerically when both are digits,
// digits before other text, and a shorter list before a longer one it starts.
std::weak_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b);

struct PackageInfo {
  std::string product_name;
  SemanticVersion version;
  std::vector<std::string> authors;
  std::string description;
  std::string package_name;  // the file-system name, "velmora-parlune"
};

struct BuildLocations {
  std::string dev_url;        // validated development server URL
  std::string frontend_dist;  // relative to the native project folder
};

// One resolved grant of a shell command to local content in windows whose label equals
// `window`. The capability has no scopes and denies nothing.
struct PermissionGrant {
  std::string capability;
  std::string window;
  std::string command;
};

struct PermissionAuthority {
  std::vector<PermissionGrant> grants;

  // Whether local content in the window with this label may call the shell command.
  bool allows(std::string_view window_label, std::string_view command) const;
};

struct WindowIcon {
  int width = 0, height = 0;
  std::span<const unsigned char> rgba;  // width * height * 4 bytes in read-only data
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  BuildLocations build;
  std::vector<std::string> bundle_icons;  // packaging icons, in order
  // Component settings by component name ("deep-link", "updater"); objects keep sorted keys.
  std::map<std::string, boost::json::value, std::less<>> component_settings;
  std::vector<std::string> deep_link_schemes;
  UpdaterConfig updater;
  PackageInfo package;
  PermissionAuthority permissions;
  WindowIcon default_window_icon;
  const AssetTable* assets = nullptr;  // lives in the executable's read-only data
};

// The policy texts: directives joined by "; ", each its name and sources separated by blanks.
std::string production_policy();
std::string development_policy();

// Builds the context around the embedded asset table, which must outlive it. Fails only when
// one of the two fixed texts (development server URL, version) does not parse; the caller ends
// the process with exit code 101 then.
std::expected<AppContext, std::string> build_app_context(const AssetTable& assets);

}  // namespace parlune::context
