// The silent name server: a UDP socket on port 53 of a loopback address read by a thread of its
// own, which counts every query's name and answers only the names it has addresses for.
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
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

namespace parlune::peers {

namespace {

// A thread owned by the server takes each UDP packet, reads the first question from it, counts its
// name and wakes the waiting tests. It sends a reply only when the name has an entry in the
// answered names, so a silent lookup still leaves its count behind. The counts are shared between
// that thread and the tests under a mutex, while the answered names are const and read without it.
// The constructor binds before the thread starts, and the destructor joins it before the socket
// closes.
constexpr std::uint16_t DNS_PORT = 53;
constexpr std::size_t DNS_HEADER_BYTES = 12;
constexpr std::uint16_t TYPE_A = 1;
constexpr std::uint16_t TYPE_AAAA = 28;
constexpr std::uint32_t ANSWER_TTL_SECONDS = 60;
constexpr int STOP_POLL_MS = 50;

struct Question {
  std::string name;     // its labels joined by dots
  std::size_t end = 0;  // where the question (name, type and class) ends in the packet
  std::uint16_t type = 0;
};

// Walks the length-prefixed labels after the header. For "dual.test" the bytes 4 dual 4 test 0
// fill offsets 12 to 22, the type is at 23, the class at 25, and `end` is 27. The class is skipped
// over, not checked.
std::optional<Question> question_of(std::span<const unsigned char> packet) {
  Question question;
  for (std::size_t at = DNS_HEADER_BYTES; at < packet.size();) {
    const std::size_t length = packet[at++];
    if (length == 0) {
      if (at + 4 > packet.size()) return std::nullopt;
      question.type = static_cast<std::uint16_t>(packet[at] << 8 | packet[at + 1]);
      question.end = at + 4;
      return question;
    }
    // A label that claims more bytes than remain ends the parse, so the append below stays inside
    // the packet.
    if (at + length > packet.size()) break;
    if (!question.name.empty()) question.name += '.';
    question.name.append(reinterpret_cast<const char*>(packet.data() + at), length);
    at += length;
  }
  return std::nullopt;
}

void put16(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value >> 8);
  out += static_cast<char>(value & 0xff);
}

// The answer to `query`: its header and question, then one record per address of the asked type.
std::string answer_to(std::span<const unsigned char> query, const Question& question,
                      const std::vector<std::string>& addresses) {
  // Built before the header is written, because the header carries their count. Addresses of the
  // other family are passed over.
  std::vector<std::string> records;
  for (const auto& address : addresses) {
    std::array<unsigned char, 16> bytes{};
    if (question.type == TYPE_A && inet_pton(AF_INET, address.c_str(), bytes.data()) == 1)
      records.emplace_back(reinterpret_cast<const char*>(bytes.data()), 4);
    if (question.type == TYPE_AAAA && inet_pton(AF_INET6, address.c_str(), bytes.data()) == 1)
      records.emplace_back(reinterpret_cast<const char*>(bytes.data()), 16);
  }
  std::string out(reinterpret_cast<const char*>(query.data()), 2);  // the query's id
  put16(out, 0x8180);                                               // an answer, no error
  // The four section counts: one question, the answers, no authority and no additional records.
  put16(out, 1);
  put16(out, static_cast<std::uint16_t>(records.size()));
  put16(out, 0);
  put16(out, 0);
  // Copies the question alone; whatever follows it in the query is left out, in keeping with the
  // zero counts above.
  out.append(reinterpret_cast<const char*>(query.data()) + DNS_HEADER_BYTES,
             question.end - DNS_HEADER_BYTES);
  for (const auto& record : records) {
    // A compression pointer: the two top bits mark it and the rest is an offset, so 0xc00c points
    // at byte 12, where the question's name starts.
    put16(out, 0xc000 | DNS_HEADER_BYTES);  // the question's name
    put16(out, question.type);
    put16(out, 1);  // class IN
    put16(out, static_cast<std::uint16_t>(ANSWER_TTL_SECONDS >> 16));
    put16(out, static_cast<std::uint16_t>(ANSWER_TTL_SECONDS & 0xffff));
    put16(out, static_cast<std::uint16_t>(record.size()));
    out += record;
  }
  return out;
}

}  // namespace

SilentNameServer::SilentNameServer(AnsweredNames answered, const char* address)
    : socket_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)), answered_(std::move(answered)) {
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_port = htons(DNS_PORT);
  if (socket_ < 0 || inet_pton(AF_INET, address, &bound.sin_addr) != 1 ||
      bind(socket_, reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0) {
    // Copied before close, which may overwrite errno. The destructor does not run after a throw
    // here, so the socket is closed by hand.
    const std::string reason = std::strerror(errno);
    if (socket_ >= 0) close(socket_);
    throw std::runtime_error(std::string("cannot listen on ") + address + ":53: " + reason);
  }
  server_ = std::thread([this] { serve(); });
}

SilentNameServer::~SilentNameServer() {
  stopping_ = true;
  // May take up to one poll interval, 50 ms, for the thread to notice the flag.
  server_.join();
  close(socket_);
}

void SilentNameServer::serve() {
  std::array<unsigned char, 4096> query;
  while (!stopping_) {
    pollfd readable{socket_, POLLIN, 0};
    if (poll(&readable, 1, STOP_POLL_MS) <= 0) continue;
    sockaddr_storage from{};
    socklen_t from_size = sizeof from;
    // Does not block even if the datagram poll announced is gone by now; a blocked read would
    // never look at `stopping_` again.
    const ssize_t size = recvfrom(socket_, query.data(), query.size(), MSG_DONTWAIT,
                                  reinterpret_cast<sockaddr*>(&from), &from_size);
    if (size <= 0) continue;
    const std::span packet(query.data(), static_cast<std::size_t>(size));
    const auto question = question_of(packet);
    {
      // Counted before any answer goes out, so a test whose lookup has finished already finds it
      // here. A packet without a readable question counts under the empty name.
      std::lock_guard lock(mutex_);
      ++queries_[question ? question->name : std::string()];
    }
    arrived_.notify_all();
    if (!question) continue;
    const auto addresses = answered_.find(question->name);
    if (addresses == answered_.end()) continue;
    const auto answer = answer_to(packet, *question, addresses->second);
    (void)sendto(socket_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from),
                 from_size);
  }
}

bool SilentNameServer::wait_for_query(std::string_view name, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return arrived_.wait_for(lock, limit, [&] { return queries_.contains(name); });
}

std::size_t SilentNameServer::queries_for(std::string_view name) {
  std::lock_guard lock(mutex_);
  // Uses find because operator[] would insert a zero entry, and wait_for_query would then take the
  // name as having arrived.
  const auto found = queries_.find(name);
  return found == queries_.end() ? 0 : found->second;
}

}  // namespace parlune::peers
