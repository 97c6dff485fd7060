// A request to a name the SilentNameServer never answers, raced against one to a local address
// on the same runtime (as in the application, where all requests share one): the first is
// started and its query awaited at the name server, then the second is run to its end.
//
//   auto race = peers::race_unanswered_lookup(runtime, names, "x.unanswered.test", stuck(),
//   local()); EXPECT_TRUE(race.local_before_stuck);
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <optional>
#include <string>

#include "peers/silent_name_server.hpp"
#include "support/coroutine_run.hpp"

namespace parlune::peers {

template <class Stuck, class Local>
struct UnansweredLookupRace {
  std::optional<Local> local;       // none when the stuck one's query never came
  bool local_before_stuck = false;  // the local request ended while the stuck one still waited
  std::optional<Stuck> stuck;       // none when it had not ended 30 s after the local one
  std::chrono::milliseconds local_took{0};
  std::chrono::milliseconds stuck_took{0};  // from its start
};

template <class Stuck, class Local>
UnansweredLookupRace<Stuck, Local> race_unanswered_lookup(async::Runtime& runtime,
                                                          SilentNameServer& names,
                                                          const std::string& stuck_name,
                                                          boost::asio::awaitable<Stuck> stuck,
                                                          boost::asio::awaitable<Local> local) {
  using Clock = std::chrono::steady_clock;
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  UnansweredLookupRace<Stuck, Local> race;
  const auto started = Clock::now();
  auto waiting =
      boost::asio::co_spawn(boost::asio::make_strand(runtime.executor()),
                            async::testing::lifted(std::move(stuck)), boost::asio::use_future);
  if (!names.wait_for_query(stuck_name)) {
    ADD_FAILURE() << "no query for " << stuck_name << " reached the name server";
    return race;
  }
  const auto asked = Clock::now();
  race.local = async::testing::run_to_end(runtime, std::move(local));
  race.local_took = duration_cast<milliseconds>(Clock::now() - asked);
  race.local_before_stuck =
      waiting.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
  if (waiting.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return race;
  race.stuck_took = duration_cast<milliseconds>(Clock::now() - started);
  race.stuck = waiting.get();
  return race;
}

}  // namespace parlune::peers
