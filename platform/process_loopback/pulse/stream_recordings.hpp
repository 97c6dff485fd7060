// The streams' recordings: every sink input the capture follows is recorded alone through the
// monitor of whatever sink it plays on, and what each delivers goes into its audio in the mixer.
#pragma once

#include <pulse/context.h>
#include <pulse/stream.h>

#include <cstdint>
#include <map>

#include "parlune/process_loopback/detail/mixer.hpp"

namespace parlune::process_loopback::pulse {

// Every call with the loop's lock held (the loop's callbacks hold it). A stream recorded here has
// its audio in the mixer's streams under the same index; the mixer may still hold a stream whose
// recording has ended, until its audio is mixed.
class StreamRecordings {
 public:
  explicit StreamRecordings(detail::Mixer& mixer) : mixer_(mixer) {}
  StreamRecordings(const StreamRecordings&) = delete;
  StreamRecordings& operator=(const StreamRecordings&) = delete;

  // Opens the recording of the sink input `index`, not recorded yet, and adds its audio to the
  // mixer; false when that failed at once.
  bool open(pa_context* context, std::uint32_t index);
  // Forgets a stream and what it gathered (ours).
  void drop(std::uint32_t index);
  // Forgets every stream (the capture stops).
  void drop_all();
  // The stream is gone (or its recording cannot be had): what it gathered and has not been
  // mixed yet still is, then it goes. One not known to be another program's goes at once.
  void end(std::uint32_t index);
  // Moves what the server has delivered by now into the streams' audio, even when the read
  // callbacks come after the mixing clock's late tick.
  void take_all_delivered();

 private:
  // One sink input's recording; its audio is the mixer's.
  struct Recording {
    pa_stream* stream = nullptr;  // none once ended
    int failed_opens = 0;         // in a row, since it last ran
  };

  static pa_stream* connect(pa_context* context, std::uint32_t index, StreamRecordings* self);
  static void on_stream_state(pa_stream* stream, void* user);
  static void on_read(pa_stream* stream, std::size_t, void* user);
  void take_delivered(pa_stream* stream, std::uint32_t index);
  Recording* recording_of(pa_stream* stream);

  detail::Mixer& mixer_;
  std::map<std::uint32_t, Recording> recordings_;  // by sink input index
};

}  // namespace parlune::process_loopback::pulse
