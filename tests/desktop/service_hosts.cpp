// The host names as the modules that connect to them define them.
#include "service_hosts.hpp"

#include "parlune/config/endpoints.hpp"
#include "parlune/config/url.hpp"
#include "parlune/context/app_context.hpp"
#include "parlune/realtime/realtime_settings.hpp"
#include "peers/test_ca.hpp"

namespace parlune::desktop {

// Takes the service names from the application's own constants and defaults, so the host entries
// and the peers' certificates follow a change made there. Each peer built here binds the address
// that service_hosts() pairs with its name.
std::string account_host() { return std::string(config::ACCOUNT_HOST); }

std::string realtime_host() { return realtime::RealtimeEndpoint{}.host; }

std::string update_host() {
  // A manifest URL that does not parse gives an empty name, which service_hosts() and
  // update_service() would then use without an error.
  const auto manifest = config::parse_absolute_url(context::UPDATE_MANIFEST_URL);
  return manifest ? std::string(manifest->encoded_host()) : std::string();
}

std::string update_manifest_path() {
  const auto manifest = config::parse_absolute_url(context::UPDATE_MANIFEST_URL);
  // The path keeps its percent-encoding, the form an HTTP request line carries.
  return manifest ? std::string(manifest->encoded_path()) : std::string();
}

std::vector<peers::HostEntry> service_hosts() {
  return {{account_host(), ACCOUNT_ADDRESS},
          {realtime_host(), REALTIME_ADDRESS},
          {update_host(), UPDATE_ADDRESS}};
}

peers::RealtimePeer realtime_service() {
  return peers::RealtimePeer(peers::issue_server_identity("DNS:" + realtime_host()),
                             {REALTIME_ADDRESS, HTTPS_PORT});
}

peers::HttpsServer update_service() {
  return peers::HttpsServer(peers::issue_server_identity("DNS:" + update_host()),
                            {UPDATE_ADDRESS, HTTPS_PORT});
}

void offer_update(peers::HttpsServer& updates) {
  // update_service() adds no route itself, so the offer must be set before the window asks for the
  // manifest.
  updates.route(
      "GET", update_manifest_path(),
      peers::HttpsAnswer::json(200, R"({"version":"99.0.0","platforms":{"linux-x86_64":)"
                                    R"({"url":"https://dl.test/p","signature":"c2ln"}}})"));
}

}  // namespace parlune::desktop
