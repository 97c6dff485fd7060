// resolv.conf's options and RES_OPTIONS read as the C library reads them: the words it knows, the
// later one winning, its caps, and nothing from lines that are not "options" lines; then every
// number's reading beside the C library's own, of the same file and RES_OPTIONS.
#include "resolver_options.hpp"

#include <gtest/gtest.h>
#include <resolv.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "resolver_configuration.hpp"

namespace parlune::net::detail {
namespace {

using namespace std::string_view_literals;

void expect_options(const ResolverOptions& read, const ResolverOptions& expected) {
  EXPECT_EQ(read.timeout_seconds, expected.timeout_seconds);
  EXPECT_EQ(read.attempts, expected.attempts);
  EXPECT_EQ(read.ndots, expected.ndots);
  EXPECT_EQ(read.rotate, expected.rotate);
  EXPECT_EQ(read.use_vc, expected.use_vc);
  EXPECT_EQ(read.edns0, expected.edns0);
}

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
         o.attempts = 0;
         o.ndots = 15;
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
    expect_options(resolver_options(configuration, environment), expected);
  }
}

// The options as the C library's resolver uses the numbers it keeps: it waits at least a second
// for an answer, and makes no attempt at all when told to make fewer than one (its loop over the
// attempts never runs).
ResolverOptions as_the_c_library_uses(const struct __res_state& state) {
  return {.timeout_seconds = std::max(state.retrans, 1),
          .attempts = std::max(state.retry, 0),
          .ndots = static_cast<int>(state.ndots),
          .rotate = (state.options & RES_ROTATE) != 0,
          .use_vc = (state.options & RES_USEVC) != 0,
          .edns0 = (state.options & RES_USE_EDNS0) != 0};
}

// Each case is read by the C library from the private network's resolv.conf and RES_OPTIONS.
TEST(ResolverOptionsReading, ReadsEveryNumberAsTheCLibraryDoes) {
  struct Case {
    std::string_view configuration;  // never empty: the C library takes two empty files as one
    const char* environment;
  };
  const Case cases[] = {
      {"options timeout: 3 attempts:\t4 ndots:  2\n", nullptr},
      {"options timeout:\v\f\r7\n", nullptr},
      {"options timeout:+3 attempts:+1 ndots:+4\n", nullptr},
      {"options timeout:-3 attempts:-1 ndots:-1\n", nullptr},
      {"options timeout:0 attempts:0 ndots:-5\n", nullptr},
      {"options attempts: ndots:\n", nullptr},
      {"options timeout:7x attempts:3.9 ndots:0x5\n", nullptr},
      {"options timeout:30 attempts:5 ndots:15\noptions timeout:31 attempts:6 ndots:16\n", nullptr},
      // Beyond an int: the C library keeps the number's low 32 bits, and beyond a long its end.
      {"options timeout:9999999999 attempts:9999999999 ndots:9999999999\n", nullptr},
      {"options timeout:4294967297 attempts:4294967297 ndots:4294967297\n", nullptr},
      {"options timeout:99999999999999999999 attempts:-99999999999999999999 "
       "ndots:99999999999999999999\n",
       nullptr},
      {"options timeout: rotate\n", nullptr},
      {"options ndots:3\0 ndots:7 rotate\noptions attempts:1\n"sv, nullptr},
      {"options rotated edns0x use-vcs\n", nullptr},
      {"options ndots:2\r\noptions timeout:2 rotate\r\n", nullptr},
      {"# options rotate\n;options rotate\n options rotate\nOptions rotate\noptionsrotate\n"
       "options\tedns0\n",
       nullptr},
      {"nameserver 127.0.0.1\noptions timeout:2 rotate\n", "timeout: 3 attempts:0"},
      {"nameserver 127.0.0.1\n", " ndots:-1\tedns0 "},
      {"nameserver 127.0.0.1\n", "attempts:+2 timeout:9999999999 use-vc"},
      {"nameserver 127.0.0.1\noptions ndots:4\n", ""},
  };
  const char* const outside = std::getenv("RES_OPTIONS");
  const std::optional<std::string> saved =
      outside ? std::optional<std::string>(outside) : std::nullopt;
  for (const auto& [configuration, environment] : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(configuration)) + " RES_OPTIONS " +
                 ::testing::PrintToString(environment ? environment : "(none)"));
    testing::ResolverConfiguration file(configuration);
    if (environment != nullptr)
      setenv("RES_OPTIONS", environment, 1);
    else
      unsetenv("RES_OPTIONS");
    struct __res_state state {};
    ASSERT_EQ(res_ninit(&state), 0);
    const auto expected = as_the_c_library_uses(state);
    res_nclose(&state);

    expect_options(resolver_options(configuration, environment), expected);
  }
  if (saved)
    setenv("RES_OPTIONS", saved->c_str(), 1);
  else
    unsetenv("RES_OPTIONS");
}

}  // namespace
}  // namespace parlune::net::detail
