// resolv.conf's options and RES_OPTIONS read as the C library reads them: the words it knows, the
// later one winning, its caps, and nothing from lines that are not "options" lines.
#include "resolver_options.hpp"

#include <gtest/gtest.h>

namespace parlune::net::detail {
namespace {

TEST(ResolverOptionsReading, ReadsTheOptionsTheCLibraryKnows) {
  const ResolverOptions defaults;
  const auto with = [&](auto change) {
    auto options = defaults;
    change(options);
    return options;
  };
  struct Case {
    const char* configuration;
    const char* environment;
    ResolverOptions expected;
  };
  const Case cases[] = {
      {"nameserver 10.0.0.1\nsearch corp.test\n", nullptr, defaults},
      {"options timeout:1 attempts:1\n", nullptr, with([](auto& o) {
         o.timeout_seconds = 1;
         o.attempts = 1;
       })},
      {"options ndots:5 rotate\nnameserver 10.0.0.1\noptions\tuse-vc\tedns0", nullptr,
       with([](auto& o) {
         o.ndots = 5;
         o.rotate = o.use_vc = o.edns0 = true;
       })},
      {"options timeout:1 timeout:3\noptions attempts:4\n", nullptr, with([](auto& o) {
         o.timeout_seconds = 3;
         o.attempts = 4;
       })},
      {"options timeout:60 attempts:9 ndots:20\n", nullptr, with([](auto& o) {
         o.timeout_seconds = 30;
         o.attempts = 5;
         o.ndots = 15;
       })},
      {"options timeout:0 attempts:0 ndots:-1\n", nullptr, with([](auto& o) {
         o.timeout_seconds = 1;
         o.attempts = 1;
         o.ndots = 0;
       })},
      {"options timeout:x attempts:3s\n", nullptr, with([](auto& o) {
         o.timeout_seconds = 1;
         o.attempts = 3;
       })},
      // c-ares's own names, a comment, a keyword run into its option, options of another line.
      {"options retrans:100 retry:1\n# options rotate\n;options rotate\noptionsrotate\n"
       "search options rotate\n",
       nullptr, defaults},
      {"options timeout:1 rotate\n", "timeout:4 attempts:1", with([](auto& o) {
         o.timeout_seconds = 4;
         o.attempts = 1;
         o.rotate = true;
       })},
  };
  for (const auto& [configuration, environment, expected] : cases) {
    SCOPED_TRACE(configuration);
    const auto read = resolver_options(configuration, environment);
    EXPECT_EQ(read.timeout_seconds, expected.timeout_seconds);
    EXPECT_EQ(read.attempts, expected.attempts);
    EXPECT_EQ(read.ndots, expected.ndots);
    EXPECT_EQ(read.rotate, expected.rotate);
    EXPECT_EQ(read.use_vc, expected.use_vc);
    EXPECT_EQ(read.edns0, expected.edns0);
  }
}

}  // namespace
}  // namespace parlune::net::detail
