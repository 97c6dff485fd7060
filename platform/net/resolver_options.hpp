// The resolver options of resolv.conf's "options" lines and of the RES_OPTIONS environment
// variable, read as the C library reads them: each option in turn, the later one of a kind
// winning, RES_OPTIONS after the file, numbers read as its atoi reads them and capped where it
// caps them, each kept as the value its resolver acts on.
#pragma once

#include <string_view>

namespace parlune::net::detail {

struct ResolverOptions {
  int timeout_seconds = 5;  // 1..30: per attempt at a name server, doubled on later rounds
  int attempts = 2;         // 0..5: rounds over the name servers; 0 sends no query at all
  int ndots = 1;            // 0..15: fewer dots than this: the search domains are tried first
  bool rotate = false;      // queries start at the name servers in turn
  bool use_vc = false;      // queries go over TCP
  bool edns0 = false;       // queries carry EDNS(0)
};

// `configuration` is resolv.conf's text; `environment` RES_OPTIONS's value, or null.
ResolverOptions resolver_options(std::string_view configuration, const char* environment);

}  // namespace parlune::net::detail
