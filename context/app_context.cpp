// Builds the application context: identity, window, policies, component settings, package
// information, permissions and default window icon, around the embedded asset table.
#include "parlune/context/app_context.hpp"

#include <algorithm>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/url/parse.hpp>

#include "default_window_icon.hpp"

namespace parlune::context {
namespace {

// Assembles the application context from compile-time constants. Policies start as a list of
// directives, so that development additions can be made by name before the list is joined into
// text. build_app_context fills the result step by step and returns an error text as soon as a
// fixed value fails to parse. The updater's JSON settings are derived from fields set earlier in
// the same function, so that order matters.
struct Directive {
  std::string_view name;
  std::vector<std::string> sources;
};

std::vector<Directive> production_directives() {
  // base-uri, frame-ancestors and form-action do not fall back to default-src, so leaving them out
  // would lift those limits.
  return {
      {"default-src", {"'self'"}},     {"script-src", {"'self'"}},
      {"style-src", {"'self'"}},       {"img-src", {"'self'", "data:"}},
      {"font-src", {"'self'"}},        {"connect-src", {"'self'", "ipc:", std::string(IPC_ORIGIN)}},
      {"object-src", {"'none'"}},      {"base-uri", {"'self'"}},
      {"frame-ancestors", {"'none'"}}, {"form-action", {"'none'"}},
  };
}

// Puts the separator before every directive but the first, giving text such as "default-src
// 'self'; script-src 'self'".
std::string join_directives(const std::vector<Directive>& directives) {
  std::string policy;
  for (const auto& directive : directives) {
    if (!policy.empty()) policy += "; ";
    policy += directive.name;
    for (const auto& source : directive.sources) policy += " " + source;
  }
  return policy;
}

// Adds nothing when no directive has this name. Names must be unique in the list, because the
// source is moved into the first match.
void add_source(std::vector<Directive>& directives, std::string_view name, std::string source) {
  for (auto& directive : directives) {
    if (directive.name == name) directive.sources.push_back(std::move(source));
  }
}

WindowConfig main_window() {
  WindowConfig window;
  window.label = MAIN_WINDOW_LABEL;
  window.url = "index.html";
  window.title = PRODUCT_NAME;
  window.width = 860;
  window.height = 680;
  window.min_width = 640;
  window.min_height = 560;
  return window;
}

// JSON objects of the context are sorted maps: keys are inserted in ascending order.
boost::json::value deep_link_settings() {
  return boost::json::object{
      {"desktop", boost::json::object{{"schemes", boost::json::array{PRODUCT_IDENTIFIER}}}}};
}

// Mirrors the updater fields as JSON, with the install mode nested under "windows". The endpoints
// are copied, so the config stays usable.
boost::json::value updater_settings(const UpdaterConfig& updater) {
  boost::json::array endpoints;
  for (const auto& endpoint : updater.endpoints) endpoints.emplace_back(endpoint);
  return boost::json::object{
      {"endpoints", std::move(endpoints)},
      {"pubkey", updater.pubkey},
      {"windows", boost::json::object{{"installMode", updater.windows_install_mode}}},
  };
}

}  // namespace

std::string production_policy() { return join_directives(production_directives()); }

std::string development_policy() {
  // This is a fresh list, so the additions below cannot reach the production policy.
  auto directives = production_directives();
  add_source(directives, "style-src", "'unsafe-inline'");
  // 'self' and the ipc sources do not name the development server's web socket, so its origin has
  // to be listed.
  add_source(directives, "connect-src", std::string(DEV_SERVER_SOCKET_ORIGIN));
  return join_directives(directives);
}

// Both texts must match exactly, with no patterns. The grant's capability is not consulted, and an
// empty list allows nothing.
bool PermissionAuthority::allows(std::string_view window_label, std::string_view command) const {
  return std::ranges::any_of(grants, [&](const PermissionGrant& grant) {
    return grant.window == window_label && grant.command == command;
  });
}

std::expected<AppContext, std::string> build_app_context(const AssetTable& assets) {
  AppContext context;
  context.product_name = PRODUCT_NAME;
  context.version = PRODUCT_VERSION;
  context.identifier = PRODUCT_IDENTIFIER;
  context.windows.push_back(main_window());

  context.security.content_security_policy = production_policy();
  context.security.development_policy = development_policy();
  // The same name is recorded as the capability of each grant added below.
  context.security.capabilities = {"default"};

  // The parse result is a view into the constant, hence the copy into a string below. A URL
  // without a scheme is refused here.
  const auto dev_url = boost::urls::parse_absolute_uri(DEV_SERVER_URL);
  if (!dev_url) {
    return std::unexpected("invalid development server URL: " + dev_url.error().message());
  }
  context.build.dev_url = std::string(dev_url->buffer());
  context.build.frontend_dist = "../dist";

  context.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                          "icons/icon.icns", "icons/icon.ico"};

  context.deep_link_schemes = {std::string(PRODUCT_IDENTIFIER)};
  context.updater.endpoints = {std::string(UPDATE_MANIFEST_URL)};
  context.updater.pubkey = UPDATE_PUBLIC_KEY;
  context.updater.windows_install_mode = WINDOWS_INSTALL_MODE;
  context.component_settings.emplace("deep-link", deep_link_settings());
  // Must follow the updater assignments above, or the JSON would carry empty values.
  context.component_settings.emplace("updater", updater_settings(context.updater));

  // context.version keeps the plain text, while the package information holds the parsed parts.
  auto version = parse_semantic_version(PRODUCT_VERSION);
  if (!version) return std::unexpected(version.error());
  context.package = PackageInfo{
      .product_name = std::string(PRODUCT_NAME),
      .version = std::move(*version),
      .authors = {},
      .description = "Velmora Parlune desktop client",
      .package_name = "velmora-parlune",
  };

  // Only these two event commands are granted, and only to the main window, so allows() answers
  // false for everything else.
  for (const auto command : {EVENT_LISTEN_COMMAND, EVENT_UNLISTEN_COMMAND}) {
    context.permissions.grants.push_back(
        {"default", std::string(MAIN_WINDOW_LABEL), std::string(command)});
  }

  // The span refers to the static pixel array, so no pixels are copied: 32 * 32 * 4 = 4096 bytes.
  context.default_window_icon = WindowIcon{
      .width = detail::DEFAULT_WINDOW_ICON_SIZE,
      .height = detail::DEFAULT_WINDOW_ICON_SIZE,
      .rgba = detail::DEFAULT_WINDOW_ICON_RGBA,
  };
  // Only the address is stored, so copies of the context share one table.
  context.assets = &assets;
  return context;
}

}  // namespace parlune::context
