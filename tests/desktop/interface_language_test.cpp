// The interface language in the real window: chosen from the whole of the system's language
// list.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>

#include "desktop.hpp"

namespace parlune::desktop {
namespace {

namespace json = boost::json;

TEST(InterfaceLanguage, FollowsTheFirstLanguageOfTheSystemsListThatItKnows) {
  Desktop desktop;
  ASSERT_TRUE(desktop.failure().empty()) << desktop.failure();
  // Swahili first, which the interface does not have, then French.
  AppWindow app(desktop, {},
                {"LANGUAGE=sw:fr_FR:fr", "LANG=sw_KE.UTF-8", "LC_ALL=", "LC_MESSAGES="});
  const auto failed = app.start();
  ASSERT_FALSE(failed) << *failed;
  ASSERT_TRUE(app.wait_for(element(".screen-title"))) << app.diagnostics();
  const auto languages = app.evaluate("navigator.languages");
  ASSERT_TRUE(languages) << app.diagnostics();
  EXPECT_EQ(json::serialize(*languages), R"(["sw","fr-FR","fr"])");
  EXPECT_TRUE(app.wait_for("document.documentElement.lang === 'fr'", std::chrono::seconds(5)))
      << app.diagnostics();
  EXPECT_TRUE(app.wait_for(element_with_text(".screen-title", "Connexion à Parlune"),
                           std::chrono::seconds(5)))
      << app.diagnostics();
}

}  // namespace
}  // namespace parlune::desktop
