// Opens checked http and https URLs with the user's default handler.
#include "parlune/shell/gtk/browser_opener.hpp"

#include <gio/gio.h>

#include <boost/url/parse.hpp>

namespace parlune::shell::gtk {

// Opens a web address in the user's default handler, but only after checking that it parses, uses
// http or https and names a host. open_in_browser runs the check itself, so callers need not do so
// first, and a refused URL never reaches the desktop.
std::expected<void, std::string> check_browser_url(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return std::unexpected("Not a valid absolute URL: " + std::string(url));
  auto scheme = parsed->scheme_id();
  if (scheme != boost::urls::scheme::http && scheme != boost::urls::scheme::https) {
    return std::unexpected("Only http and https URLs can be opened: " + std::string(url));
  }
  if (!parsed->has_authority() || parsed->encoded_host().empty()) {
    return std::unexpected("The URL has no host: " + std::string(url));
  }
  return {};
}

std::expected<void, std::string> open_in_browser(std::string_view url) {
  if (auto checked = check_browser_url(url); !checked) return checked;
  const std::string text(url);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) {
    std::string message = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return std::unexpected("Could not open " + text + ": " + message);
  }
  return {};
}

}  // namespace parlune::shell::gtk
