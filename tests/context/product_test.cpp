// The product header's texts built from the version and the identifier.
#include "parlune/context/product.hpp"

#include <gtest/gtest.h>

#include <string>

namespace parlune::context {
namespace {

TEST(Product, TextsCarryTheVersionAndTheIdentifier) {
  const std::string version(PRODUCT_VERSION), identifier(PRODUCT_IDENTIFIER);
  EXPECT_EQ(ACCOUNT_USER_AGENT, "Velmora-Parlune/" + version);
  EXPECT_EQ(UPDATER_USER_AGENT, "parlune-updater/" + version);
  EXPECT_EQ(OAUTH_CALLBACK_URL, identifier + "://oauth/callback");
  EXPECT_EQ(CREDENTIAL_SCHEMA_NAME, identifier + ".Credential");
  EXPECT_EQ(OWN_PLAYBACK_PROPERTY_NAME, identifier + ".playback-process-id");
}

}  // namespace
}  // namespace parlune::context
