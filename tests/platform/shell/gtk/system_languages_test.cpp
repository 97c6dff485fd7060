// The system's locale names as the language tags the page is shown: GLib's list with its
// variants, the C locale left out, names that make no tag dropped.
#include "parlune/shell/gtk/system_languages.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace parlune::shell::gtk {
namespace {

struct NamesCase {
  const char* what;
  std::vector<const char*> names;
  std::vector<std::string> tags;
};

TEST(LanguageTags, KeepTheSystemsOrderWithoutCodesetModifierOrTheCLocale) {
  const NamesCase cases[] = {
      {"LANGUAGE=sw:fr_FR:fr", {"sw", "fr_FR", "fr", "fr", "C"}, {"sw", "fr-FR", "fr"}},
      {"LANG=sr_RS.UTF-8@latin",
       {"sr_RS.UTF-8@latin", "sr_RS@latin", "sr.UTF-8@latin", "sr@latin", "sr_RS.UTF-8", "sr_RS",
        "sr.UTF-8", "sr", "C"},
       {"sr-RS", "sr"}},
      {"no locale variable", {"C", "C"}, {}},
      {"POSIX", {"POSIX", "C"}, {}},
      {"names that make no tag", {"fr'\"", "", ".UTF-8", "de_DE", "C"}, {"de-DE"}},
  };
  for (const NamesCase& c : cases) {
    std::vector<const char*> names = c.names;
    names.push_back(nullptr);
    EXPECT_EQ(language_tags(names.data()), c.tags) << c.what;
  }
}

}  // namespace
}  // namespace parlune::shell::gtk
