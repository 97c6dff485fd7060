// What the capture's own recordings on the server share.
#pragma once

#include <pulse/stream.h>

namespace parlune::process_loopback::pulse {

// With the loop's lock held: detaches a stream of ours from its callbacks and lets it go.
inline void close_stream(pa_stream* stream) {
  pa_stream_set_read_callback(stream, nullptr, nullptr);
  pa_stream_set_state_callback(stream, nullptr, nullptr);
  pa_stream_disconnect(stream);
  pa_stream_unref(stream);
}

}  // namespace parlune::process_loopback::pulse
