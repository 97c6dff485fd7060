// What the capture's own recordings on the server share.
#pragma once

#include <pulse/stream.h>

namespace parlune::process_loopback::pulse {

// A closed stream that the server was still creating: the server's recording exists once its
// answer comes, and is ended then; a stream that failed or ended instead just goes.
inline void end_once_created(pa_stream* stream, void*) {
  const pa_stream_state_t state = pa_stream_get_state(stream);
  if (state == PA_STREAM_CREATING) return;
  pa_stream_set_state_callback(stream, nullptr, nullptr);
  if (state == PA_STREAM_READY) pa_stream_disconnect(stream);
  pa_stream_unref(stream);
}

// With the loop's lock held: detaches a stream of ours from its callbacks and lets it go. A
// stream the server is still creating cannot be disconnected yet (the library refuses), and
// would otherwise go on recording on the server for as long as the connection lasts: it is
// disconnected as soon as the server has created it.
inline void close_stream(pa_stream* stream) {
  pa_stream_set_read_callback(stream, nullptr, nullptr);
  if (pa_stream_get_state(stream) == PA_STREAM_CREATING) {
    pa_stream_set_state_callback(stream, &end_once_created, nullptr);
    return;
  }
  pa_stream_set_state_callback(stream, nullptr, nullptr);
  pa_stream_disconnect(stream);
  pa_stream_unref(stream);
}

}  // namespace parlune::process_loopback::pulse
