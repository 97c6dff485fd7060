// An answer's header block as every client of this program reads it: informational answers
// (1xx) before the final one are read past, each ending at its blank line whatever its fields
// say but for a "close" among its Connection tokens, and every block is held to the exchanges'
// header limit, its status line too. The stream type is Beast's: include this only in the few
// files that use Beast already.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "parlune/net/connect.hpp"
#include "parlune/net/https_exchange.hpp"

namespace parlune::net {

struct AnswerHead {
  std::string bytes;     // the final header block, then whatever arrived after it
  std::size_t size = 0;  // of the final header block
  unsigned status = 0;   // of its status line
  bool began = false;    // any byte of an answer arrived (of an informational one too)
  // A Connection field of any block, informational or final, holds "close": the connection is
  // not to be used again.
  bool asks_to_close = false;
};

// Reads `head` from `stream`: a block whose status line is informational (100..199 but for a
// switch of protocols, 101) is dropped, and the first other block is the final one. A block
// longer than HEADER_BLOCK_LIMIT_BYTES fails with Beast's header_limit, a status line Beast
// cannot read with its error. Reads end when the stream's own expiry passes or the stream is
// closed.
boost::asio::awaitable<boost::system::error_code> read_final_head(TlsStream& stream,
                                                                  AnswerHead& head);

// The header block with only the fields whose names `keep` accepts, each with the lines folded
// onto it (obs-fold); the status line and lines that are no field stay.
std::string with_fields(std::string_view block,
                        const std::function<bool(std::string_view name)>& keep);

}  // namespace parlune::net
