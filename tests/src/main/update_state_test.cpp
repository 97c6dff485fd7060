// The update state's slot: copies are independent of it, and clearing empties it.
#include "parlune/update/update_state.hpp"

#include <gtest/gtest.h>

namespace parlune::update {
namespace {

TEST(UpdateState, SlotKeepsTheLatestAndHandsOutCopies) {
  UpdateState state;
  EXPECT_FALSE(state.found_update());
  EXPECT_EQ(state.operation_lock.waiting(), 0u);
  AvailableUpdate found;
  found.version = "0.2.0";
  found.notes = "Notes";
  state.set_found_update(found);
  auto copy = state.found_update();
  ASSERT_TRUE(copy);
  copy->version = "changed";
  EXPECT_EQ(state.found_update()->version, "0.2.0");
  state.set_found_update(std::nullopt);
  EXPECT_FALSE(state.found_update());
}

}  // namespace
}  // namespace parlune::update
