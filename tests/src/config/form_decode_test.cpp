// The form decoder: pieces, blanks, escapes and what stays as written.
#include <gtest/gtest.h>

#include "parlune/config/url.hpp"

namespace parlune::config {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(FormDecode, PiecesEscapesAndBlanks) {
  EXPECT_EQ(form_decode(""), Pairs{});
  EXPECT_EQ(form_decode("&&a=1&&b&=2&c=x=y"),
            (Pairs{{"a", "1"}, {"b", ""}, {"", "2"}, {"c", "x=y"}}));
  EXPECT_EQ(form_decode("k+1=a+b%20c%2B%26"), (Pairs{{"k 1", "a b c+&"}}));
  // A "%" that starts no escape stays; bytes that are not UTF-8 become U+FFFD.
  EXPECT_EQ(form_decode("a=%zz%4&b=%FF"), (Pairs{{"a", "%zz%4"}, {"b", "\xEF\xBF\xBD"}}));
}

TEST(FormDecode, ReadsBackWhatFormEncodeWrote) {
  const std::string text = "com.velmora.parlune://oauth/callback ~*?&=";
  EXPECT_EQ(form_decode("x=" + form_encode(text)), (Pairs{{"x", text}}));
}

}  // namespace
}  // namespace parlune::config
