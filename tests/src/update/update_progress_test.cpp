// The progress events' arithmetic and their JSON form.
#include <gtest/gtest.h>

#include <limits>

#include "parlune/update/update_install.hpp"

namespace parlune::update {
namespace {

// Pins the exact results of the progress helpers: a table of byte counts run through
// chunk_progress, then the sum and the closing event, then the JSON text compared character by
// character, so key order and spacing count too.
constexpr auto MAX = std::numeric_limits<std::uint64_t>::max();

TEST(UpdateProgress, PercentIsRoundedDownCappedAndSaturating) {
  struct Case {
    std::uint64_t downloaded;
    std::optional<std::uint64_t> length;
    // None when the length is 0 or absent. MAX / 2 of MAX gives 1, not 49: the product with 100
    // stops at MAX, and MAX / MAX is 1.
    std::optional<std::uint64_t> percent;
  } cases[] = {
      {300, 1000, 30},
      {600, 1000, 60},
      {1000, 1000, 100},
      {999, 1000, 99},
      {1, 3, 33},
      {2000, 1000, 100},
      {5, 0, std::nullopt},
      {5, std::nullopt, std::nullopt},
      // The product saturates before the division, as the events have always computed it.
      {MAX, MAX, 1},
      {MAX / 2, MAX, 1},
      {MAX, 1, 100},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chunk_progress(c.downloaded, c.length),
              (UpdateProgress{c.downloaded, c.length, c.percent}))
        << c.downloaded << " of " << c.length.value_or(0);
  }
  // Plain unsigned addition would wrap to 3 here.
  EXPECT_EQ(saturating_add(MAX - 1, 5), MAX);
  EXPECT_EQ(saturating_add(2, 3), 5u);
  // The closing event reports 100 even without a known length.
  EXPECT_EQ(final_progress(1000), (UpdateProgress{1000, std::nullopt, 100}));
}

TEST(UpdateProgress, EncodesAllThreeKeysInOrder) {
  EXPECT_EQ(encode_update_progress({300, 1000, 30}),
            R"({"downloadedBytes":300,"totalBytes":1000,"percent":30})");
  EXPECT_EQ(encode_update_progress(final_progress(0)),
            R"({"downloadedBytes":0,"totalBytes":null,"percent":100})");
  // Absent values stay as null keys, and the largest count keeps all its digits.
  EXPECT_EQ(encode_update_progress({MAX, std::nullopt, std::nullopt}),
            R"({"downloadedBytes":18446744073709551615,"totalBytes":null,"percent":null})");
}

}  // namespace
}  // namespace parlune::update
