// The service host names the executable has built in, each mapped to its own loopback address
// inside the desktop tests' private network, so that every peer can listen on port 443.
#pragma once

#include <string>
#include <vector>

#include "peers/https_server.hpp"
#include "peers/private_network.hpp"
#include "peers/realtime_peer.hpp"

namespace parlune::desktop {

inline constexpr const char* ACCOUNT_ADDRESS = "127.0.0.2";
inline constexpr const char* REALTIME_ADDRESS = "127.0.0.3";
// Nothing listens there unless a test serves the manifest: the background update check is
// refused at once.
inline constexpr const char* UPDATE_ADDRESS = "127.0.0.4";
inline constexpr unsigned short HTTPS_PORT = 443;

std::string account_host();
std::string realtime_host();
std::string update_host();
// The path of the update manifest on the update host.
std::string update_manifest_path();

std::vector<peers::HostEntry> service_hosts();

// The local Realtime peer under the Realtime host's own name and address.
peers::RealtimePeer realtime_service();

// An HTTPS server under the update host's own name and address, and the manifest it serves
// offering version 99.0.0 for this platform to the window's background check.
peers::HttpsServer update_service();
void offer_update(peers::HttpsServer& updates);

}  // namespace parlune::desktop
