// The system-audio capture worker.
#include "parlune/audio/detail/worker_bodies.hpp"

namespace parlune::audio::detail {

void run_system_capture(CaptureBodyArgs args, StartSender start) {
  fail_worker(*args.errors, *args.stop, start, "System-audio capture is not available yet.");
}

}  // namespace parlune::audio::detail
