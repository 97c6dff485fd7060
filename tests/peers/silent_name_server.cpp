// The silent name server: a UDP socket on 127.0.0.1:53 whose queries are read, their names kept,
// and never answered.
#include "peers/silent_name_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>

namespace parlune::peers {

namespace {

constexpr std::uint16_t DNS_PORT = 53;
constexpr std::size_t DNS_HEADER_BYTES = 12;

// The name a query asks about, its labels joined by dots ("" when the packet is cut short).
std::string question_name(std::span<const unsigned char> packet) {
  std::string name;
  for (std::size_t at = DNS_HEADER_BYTES; at < packet.size();) {
    const std::size_t length = packet[at++];
    if (length == 0) return name;
    if (at + length > packet.size()) break;
    if (!name.empty()) name += '.';
    name.append(reinterpret_cast<const char*>(packet.data() + at), length);
    at += length;
  }
  return {};
}

}  // namespace

SilentNameServer::SilentNameServer() : socket_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(DNS_PORT);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (socket_ < 0 ||
      bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const std::string reason = std::strerror(errno);
    if (socket_ >= 0) close(socket_);
    throw std::runtime_error("cannot listen on 127.0.0.1:53: " + reason);
  }
}

SilentNameServer::~SilentNameServer() { close(socket_); }

bool SilentNameServer::wait_for_query(std::string_view name, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  std::array<unsigned char, 4096> query;
  while (!names_.contains(name)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd readable{socket_, POLLIN, 0};
    if (poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t size = recv(socket_, query.data(), query.size(), MSG_DONTWAIT);
    if (size > 0)
      names_.insert(question_name(std::span(query.data(), static_cast<std::size_t>(size))));
  }
  return true;
}

}  // namespace parlune::peers
