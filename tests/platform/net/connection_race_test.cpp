// The order of a race's connection attempts: the families alternate from the first address's,
// each family keeps its own order, and the ports stay with their addresses.
#include "connection_race.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace parlune::net::detail {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Ports count up from 1 in list order, so each endpoint carries its place in the input: the third
// address given has port 3 wherever it ends up. Comparing endpoints then also catches an address
// that was parted from its port.
std::vector<tcp::endpoint> endpoints(const std::vector<std::string>& addresses) {
  std::vector<tcp::endpoint> out;
  std::uint16_t port = 1;
  for (const auto& address : addresses) out.emplace_back(asio::ip::make_address(address), port++);
  return out;
}

// Once one family runs out, the rest of the other follows in its own order: with three IPv4
// addresses and then one IPv6, the input places come out as 1, 4, 2, 3.
TEST(AttemptOrder, AlternatesTheFamiliesFromTheFirstAddress) {
  struct Case {
    std::vector<std::string> addresses;
    std::vector<std::string> order;
  };
  const Case cases[] = {
      {{}, {}},
      {{"10.0.0.1"}, {"10.0.0.1"}},
      {{"10.0.0.1", "10.0.0.2", "10.0.0.3"}, {"10.0.0.1", "10.0.0.2", "10.0.0.3"}},
      {{"2001:db8::1", "2001:db8::2", "10.0.0.1", "10.0.0.2"},
       {"2001:db8::1", "10.0.0.1", "2001:db8::2", "10.0.0.2"}},
      {{"10.0.0.1", "2001:db8::1", "2001:db8::2", "2001:db8::3"},
       {"10.0.0.1", "2001:db8::1", "2001:db8::2", "2001:db8::3"}},
      {{"10.0.0.1", "10.0.0.2", "10.0.0.3", "2001:db8::1"},
       {"10.0.0.1", "2001:db8::1", "10.0.0.2", "10.0.0.3"}},
      {{"2001:db8::1", "10.0.0.1", "2001:db8::2", "10.0.0.2"},
       {"2001:db8::1", "10.0.0.1", "2001:db8::2", "10.0.0.2"}},
  };
  for (const auto& [addresses, order] : cases) {
    const auto given = endpoints(addresses);
    std::vector<tcp::endpoint> expected;
    // Looks up each expected address among the given endpoints to get its port. The match is on
    // text, so the cases must write addresses just as to_string() prints them; another spelling
    // would match nothing and leave `expected` short.
    for (const auto& address : order)
      for (const auto& endpoint : given)
        if (endpoint.address().to_string() == address) expected.push_back(endpoint);
    SCOPED_TRACE(::testing::PrintToString(addresses));
    EXPECT_EQ(attempt_order(given), expected);
  }
}

}  // namespace
}  // namespace parlune::net::detail
