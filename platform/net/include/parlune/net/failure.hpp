// How a connection or an HTTPS exchange failed, as its callers tell the cases apart.
#pragma once

#include <string>

namespace parlune::net {

enum class FailureKind {
  timed_out,  // the caller's deadline passed first (a name lookup that never ends included)
  too_large,  // a header block or a body over its limit
  transport,  // anything else on the way: lookup, TCP, TLS, a broken or malformed answer
};

struct Failure {
  FailureKind kind = FailureKind::transport;
  std::string description;  // the network library's text
};

}  // namespace parlune::net
