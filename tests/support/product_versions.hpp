// Releases around the product's own version, for the tests of update checks: an offered update
// is newer or older than the running program whatever its version is.
#pragma once

#include <cstdint>
#include <string>

#include "parlune/context/app_context.hpp"
#include "parlune/context/product.hpp"

namespace parlune::context::testing {

inline SemanticVersion product_version() { return parse_semantic_version(PRODUCT_VERSION).value(); }

// The release `steps` minor versions after the product's: "x.(y+steps).0".
inline std::string newer_version(std::uint64_t steps = 1) {
  const auto current = product_version();
  return format_semantic_version({current.major, current.minor + steps, 0, "", ""});
}

// The patch release after the product's: "x.y.(z+1)".
inline std::string next_patch_version() {
  auto next = product_version();
  ++next.patch;
  return format_semantic_version(next);
}

// A release before the product's: the last non-zero number lowered by one ("0.1.4" gives "0.1.3",
// "1.0.0" gives "0.0.0").
inline std::string older_version() {
  auto older = product_version();
  if (older.patch > 0) {
    --older.patch;
  } else if (older.minor > 0) {
    --older.minor;
  } else {
    --older.major;
  }
  return format_semantic_version(older);
}

}  // namespace parlune::context::testing
