// The interface language in the real window: chosen from the whole of the system's language
// list, and drawn with the letter spacing of the sign-in card's eyebrow and footer only where the
// script's letters stand apart (Latin), never in Arabic, whose letters join.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>

#include "desktop.hpp"

namespace parlune::desktop {
namespace {

namespace json = boost::json;

const std::string EYEBROW = ".eyebrow";
const std::string FOOTER = ".app-shell > footer";

// How much wider the word `word` is drawn inside the element `selector` than in a copy of the
// element beside it without letter spacing, in pixels; null when either is missing.
std::string extra_width(const std::string& selector, const std::string& word) {
  return "((selector, word) => {"
         " const element = document.querySelector(selector);"
         " if (!element) return null;"
         " const width = (root) => {"
         "  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);"
         "  for (let node = walker.nextNode(); node; node = walker.nextNode()) {"
         "   const at = node.data.indexOf(word);"
         "   if (at < 0) continue;"
         "   const range = document.createRange();"
         "   range.setStart(node, at);"
         "   range.setEnd(node, at + word.length);"
         "   return range.getBoundingClientRect().width;"
         "  }"
         "  return null;"
         " };"
         " const copy = element.cloneNode(true);"
         " copy.style.letterSpacing = '0px';"
         " element.after(copy);"
         " const spaced = width(element), plain = width(copy);"
         " copy.remove();"
         " return spaced === null || plain === null ? null : spaced - plain;"
         "})(" +
         json::serialize(json::value(selector)) + ", " + json::serialize(json::value(word)) + ")";
}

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

TEST(InterfaceLanguage, SpacesTheLettersOfLatinTextsAndLeavesArabicJoined) {
  Desktop desktop;
  ASSERT_TRUE(desktop.failure().empty()) << desktop.failure();
  AppWindow app(desktop);
  const auto failed = app.start();
  ASSERT_FALSE(failed) << *failed;

  struct Word {
    std::string selector, word;
  };
  // In English the eyebrow and the footer keep their spacing: 0.16em of 12px and 0.13em of 10px
  // after each letter, some 9 px over seven letters.
  ASSERT_TRUE(app.wait_for(element(EYEBROW) + " && " + element(FOOTER))) << app.diagnostics();
  for (const Word& latin : {Word{EYEBROW, "VELMORA"}, Word{FOOTER, "PRIVATE"}}) {
    const auto extra = app.evaluate(extra_width(latin.selector, latin.word));
    ASSERT_TRUE(extra && extra->is_number()) << latin.word << app.diagnostics();
    EXPECT_GT(extra->to_number<double>(), 5.0) << latin.word << " is drawn without its spacing";
  }

  // In Arabic the words are drawn as wide as without any spacing: their letters stay joined. The
  // page reloads under the evaluation, which then has no answer.
  app.evaluate("localStorage.setItem('velmora-parlune:locale', 'ar'), location.reload(), true");
  ASSERT_TRUE(app.wait_for("document.documentElement.lang === 'ar' && " + element(EYEBROW) +
                           " && " + element(FOOTER)))
      << app.diagnostics();
  for (const Word& arabic : {Word{EYEBROW, "حساب"}, Word{FOOTER, "الخصوصية"}}) {
    const auto extra = app.evaluate(extra_width(arabic.selector, arabic.word));
    ASSERT_TRUE(extra && extra->is_number()) << arabic.word << app.diagnostics();
    EXPECT_LT(extra->to_number<double>(), 0.5)
        << arabic.word << " in " << arabic.selector << " is pulled apart";
  }
  app.shoot("sign-in-arabic.png");
}

}  // namespace
}  // namespace parlune::desktop
