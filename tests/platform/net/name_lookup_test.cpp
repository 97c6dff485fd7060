// Name lookups against a name server that never answers most names: each ends at its own
// deadline, and no number of them holds up another one, a lookup that needs no name server or
// one that the name server answers. Then lookups under a resolv.conf of the test's own: its
// options are followed as the C library follows them, and a change of it reaches later lookups.
#include "parlune/net/name_lookup.hpp"

#include <gtest/gtest.h>
#include <netdb.h>

#include <future>
#include <string>
#include <vector>

#include "peers/private_network.hpp"
#include "peers/silent_name_server.hpp"
#include "resolver_configuration.hpp"
#include "support/coroutine_run.hpp"

namespace parlune::net {
namespace {

using namespace std::chrono_literals;
using Found = std::expected<Addresses, Failure>;
using testing::ResolverConfiguration;

constexpr const char* ANSWERED = "answered.test";

// The members are destroyed in reverse order, so the name server goes before the runtime. Lookups
// may still be pending at that point, as the 200 stuck ones are.
struct Lookups : ::testing::Test {
  async::Runtime runtime;
  peers::SilentNameServer names{peers::AnsweredNames{{ANSWERED, {"127.0.0.7"}}}};

  // The limit counts from this call, not from the moment the runtime first runs the lookup,
  // because the deadline is computed here.
  std::future<std::optional<Found>> start(std::string host, std::chrono::milliseconds limit) {
    return async::testing::start_on(runtime, look_up(std::move(host), 443, Clock::now() + limit));
  }
};

TEST_F(Lookups, AnUnansweredLookupEndsAtItsDeadlineAndHoldsUpNoOther) {
  const auto started = Clock::now();
  // The lookup that starts first has the later deadline. If lookups were served one after another,
  // the 2s one could not end until the 6s one had.
  auto late = start("late.unanswered.test", 6s);
  ASSERT_TRUE(names.wait_for_query("late.unanswered.test"));
  auto early = start("early.unanswered.test", 2s);
  ASSERT_TRUE(names.wait_for_query("early.unanswered.test"))
      << "the second lookup waited for the first";

  // Both lookups run while the two unanswered ones are pending. Their times are only recorded, but
  // a long delay here would still fail the test: the poll of the late lookup below has to come
  // before its 6s deadline.
  for (const auto* host : {"127.0.0.1", "localhost"}) {
    const auto asked = Clock::now();
    auto found = async::testing::run_to_end(runtime, look_up(host, 443, Clock::now() + 20s));
    ASSERT_TRUE(found) << host << ": " << found.error().description;
    EXPECT_EQ(found->front().port(), 443);
    EXPECT_TRUE(found->front().address().is_loopback()) << host;
    RecordProperty(std::string(host) + "_ms", static_cast<int>((Clock::now() - asked) / 1ms));
  }

  // The 30s only bounds a hang; the lookup should be ready about 2s after its start.
  ASSERT_EQ(early.wait_for(30s), std::future_status::ready);
  const auto early_ended = Clock::now() - started;
  // A wait of 0s only polls. It has to follow the early lookup's end directly, within the roughly
  // 4s between the two deadlines.
  EXPECT_EQ(late.wait_for(0s), std::future_status::timeout)
      << "the earlier deadline waited for the later one";
  ASSERT_EQ(late.wait_for(30s), std::future_status::ready);
  const auto late_ended = Clock::now() - started;
  // get() empties a future, so each outcome is read once, after both end times are taken. value()
  // throws on an empty optional, which fails the test.
  for (auto* outcome : {&early, &late}) {
    const auto found = outcome->get().value();
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().kind, FailureKind::timed_out);
  }
  // The clock was read before either deadline was computed, so these lower bounds hold without any
  // tolerance.
  EXPECT_GE(early_ended, 2s);
  EXPECT_GE(late_ended, 6s);
  RecordProperty("early_ms", static_cast<int>(early_ended / 1ms));
  RecordProperty("late_ms", static_cast<int>(late_ended / 1ms));
}

TEST_F(Lookups, TwoHundredUnansweredLookupsHoldUpNoLaterOne) {
  // The 60s limit outlasts the test's own waits: at most about 5s for the queries and 5s for each
  // of the two later lookups, some 15s in all.
  constexpr int STUCK = 200;
  std::vector<std::future<std::optional<Found>>> stuck;
  for (int i = 0; i < STUCK; ++i)
    stuck.push_back(start("stuck" + std::to_string(i) + ".unanswered.test", 60s));
  // Give every stuck lookup the time to reach the name server (or to find no thread).
  const auto asked_until = Clock::now() + 5s;
  // One budget of 5s is shared by all 200 names. Once it is spent, the remaining names are skipped
  // without a wait, so the count may be lower than the number of queries sent. That is why it is
  // recorded and not asserted.
  int reached = 0;
  for (int i = 0; i < STUCK; ++i) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(asked_until - Clock::now());
    if (left > 0ms && names.wait_for_query("stuck" + std::to_string(i) + ".unanswered.test", left))
      ++reached;
  }
  RecordProperty("stuck_queries_seen", reached);

  // One name comes from the hosts file and the other from the name server. A lookup that waited
  // behind the stuck ones would fail at its 5s deadline; the 1s bound also catches a shorter
  // delay.
  for (const auto* host : {peers::HOSTS_FILE_NAME, ANSWERED}) {
    const auto asked = Clock::now();
    auto found = async::testing::run_to_end(runtime, look_up(host, 443, Clock::now() + 5s));
    const auto took = Clock::now() - asked;
    ASSERT_TRUE(found) << host << ": " << found.error().description;
    EXPECT_TRUE(found->front().address().is_loopback()) << host;
    EXPECT_LT(took, 1s) << host;
    RecordProperty(std::string(host) + "_ms", static_cast<int>(took / 1ms));
  }
  // The times above prove something only if the stuck lookups were pending throughout, so none may
  // have ended yet.
  for (auto& lookup : stuck) EXPECT_EQ(lookup.wait_for(0s), std::future_status::timeout);
}

// Two name servers: 127.0.0.1 and 127.0.0.2.
constexpr const char* TWO_SERVERS = "nameserver 127.0.0.1\nnameserver 127.0.0.2\n";

struct ResolverSettings : ::testing::Test {
  async::Runtime runtime;

  // One clock reading serves both the deadline and the measured time, and took is set for failed
  // lookups too. A second lookup of the same host in a test replaces the recorded property.
  Found look_up_now(const char* host, std::chrono::milliseconds limit, Clock::duration& took) {
    const auto asked = Clock::now();
    auto found = async::testing::run_to_end(runtime, look_up(host, 443, asked + limit));
    took = Clock::now() - asked;
    RecordProperty(std::string(host) + "_ms", static_cast<int>(took / 1ms));
    return found;
  }
};

TEST_F(ResolverSettings, ASilentFirstNameServerCostsOneTimeOut) {
  peers::SilentNameServer silent;
  peers::SilentNameServer good({{ANSWERED, {"127.0.0.7"}}}, "127.0.0.2");
  ResolverConfiguration configuration(std::string(TWO_SERVERS) + "options timeout:1 attempts:1\n");

  Clock::duration took{};
  const auto found = look_up_now(ANSWERED, 4s, took);
  ASSERT_TRUE(found) << found.error().description;
  EXPECT_EQ(found->front().address().to_string(), "127.0.0.7");
  EXPECT_TRUE(silent.wait_for_query(ANSWERED, 0ms)) << "the first name server was not asked";
  EXPECT_LT(took, 1500ms);
}

TEST_F(ResolverSettings, AnUnansweredSearchNameIsAskedOnceWithOneAttempt) {
  peers::SilentNameServer silent;
  // With ndots:5 "host.example" is tried with the search domain first.
  ResolverConfiguration configuration(
      "nameserver 127.0.0.1\nsearch corp.test\noptions ndots:5 timeout:1 attempts:1\n");

  Clock::duration took{};
  const auto found = look_up_now("host.example", 4s, took);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().kind, FailureKind::transport) << "the resolver did not give up by itself";
  // A second attempt, or a further name tried after the search name, would add another second and
  // exceed this bound.
  EXPECT_LT(took, 1500ms);
  EXPECT_EQ(silent.queries_for("host.example.corp.test"), 2u) << "one A and one AAAA query";
}

// With no attempts the C library sends no query at all, and finds only what the hosts file lists.
TEST_F(ResolverSettings, NoAttemptsSendNoQuery) {
  peers::SilentNameServer names(peers::AnsweredNames{{ANSWERED, {"127.0.0.7"}}});
  for (const char* options : {"options attempts:0\n", "options attempts:-1 timeout:1\n"}) {
    SCOPED_TRACE(options);
    ResolverConfiguration configuration(std::string("nameserver 127.0.0.1\n") + options);
    addrinfo* by_the_c_library = nullptr;
    // The C library is asked first, under the same file, to show that these options really make it
    // fail for a name the server could answer.
    EXPECT_NE(getaddrinfo(ANSWERED, "443", nullptr, &by_the_c_library), 0);
    if (by_the_c_library != nullptr) freeaddrinfo(by_the_c_library);

    Clock::duration took{};
    const auto found = look_up_now(ANSWERED, 4s, took);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().kind, FailureKind::transport);
    // Even the shortest time-out, 1s, would exceed this, so the failure cannot come from waiting
    // for an answer.
    EXPECT_LT(took, 500ms);
    const auto listed = look_up_now(peers::HOSTS_FILE_NAME, 4s, took);
    ASSERT_TRUE(listed) << listed.error().description;
    EXPECT_EQ(listed->front().address().to_string(), "127.0.0.5");
  }
  // The server outlives both passes, so this zero covers both option lines and both resolvers.
  EXPECT_EQ(names.queries_for(ANSWERED), 0u);
}

TEST_F(ResolverSettings, RotationAndQueriesOverTcpReachTheResolver) {
  struct Case {
    const char* options;
    bool answered;      // the servers answer over UDP only; nothing listens for TCP
    bool second_asked;  // in turn, a lookup's A and AAAA questions start at different servers
  };
  const Case cases[] = {
      {"", true, false},
      {"options rotate\n", true, true},
      {"options use-vc\n", false, false},
  };
  for (const auto& [options, answered, second_asked] : cases) {
    SCOPED_TRACE(options);
    // New servers in each pass start their counts at zero, and the old ones are gone before their
    // addresses are needed again.
    peers::SilentNameServer first(peers::AnsweredNames{{ANSWERED, {"127.0.0.7"}}});
    peers::SilentNameServer second({{ANSWERED, {"127.0.0.7"}}}, "127.0.0.2");
    ResolverConfiguration configuration(std::string(TWO_SERVERS) + options);
    Clock::duration took{};
    const auto found = look_up_now(ANSWERED, 4s, took);
    EXPECT_EQ(found.has_value(), answered);
    // In these cases the first server sees a query exactly when the lookup succeeds: with use-vc,
    // nothing reaches either server over UDP.
    EXPECT_EQ(first.queries_for(ANSWERED) > 0, answered);
    EXPECT_EQ(second.queries_for(ANSWERED) > 0, second_asked);
  }
}

TEST_F(ResolverSettings, ALaterLookupAsksTheNameServerOfAChangedConfiguration) {
  peers::SilentNameServer before(peers::AnsweredNames{{ANSWERED, {"127.0.0.7"}}});
  peers::SilentNameServer after({{ANSWERED, {"127.0.0.8"}}}, "127.0.0.53");
  ResolverConfiguration configuration("nameserver 127.0.0.1\n");
  Clock::duration took{};
  const auto first = look_up_now(ANSWERED, 4s, took);
  ASSERT_TRUE(first) << first.error().description;
  EXPECT_EQ(first->front().address().to_string(), "127.0.0.7");

  // The static write changes the file while the configuration object still holds the original
  // text, which its destructor puts back.
  ResolverConfiguration::write("nameserver 127.0.0.53\n");
  const auto second = look_up_now(ANSWERED, 4s, took);
  ASSERT_TRUE(second) << second.error().description;
  EXPECT_EQ(second->front().address().to_string(), "127.0.0.8");
  // The two are the first lookup's A and AAAA queries; any query from the second lookup would
  // raise the count.
  EXPECT_EQ(before.queries_for(ANSWERED), 2u) << "the old name server was asked again";
}

}  // namespace
}  // namespace parlune::net
