// The sinks' latency holders. A stream's own recording only gets what its sink mixes after the
// recording attached, and a sink that nothing asks for low latency mixes up to seconds ahead of
// what it plays: a stream that starts or moves there would lose that much. So while the capture
// runs, a reader of peak values only (one value every 10 ms) on every sink's monitor holds each
// sink at 10 ms. PipeWire's pulse server mixes a sink only as it plays, so there the sinks are
// not held: beside such a reader of its sink's monitor, a stream's recording there delivers in
// bursts with pauses of up to a second, and at times stops delivering.
#pragma once

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/stream.h>
#include <pulse/subscribe.h>

#include <cstdint>
#include <map>

#include "parlune/audio_device/pulse/pulse_connection.hpp"

namespace parlune::process_loopback::pulse {

// Every call with the loop's lock held; the connection is signalled whenever a holder is ready,
// fails or goes, and when the sinks' listing has ended.
class SinkHolds {
 public:
  explicit SinkHolds(const audio_device::pulse::Connection& connection) : connection_(connection) {}
  SinkHolds(const SinkHolds&) = delete;
  SinkHolds& operator=(const SinkHolds&) = delete;

  // Asks which server this is and for every sink, each held as the listing names it; false when
  // the server took neither request.
  bool start(pa_context* context);
  // Lets every holder go; the answers still due are not heard.
  void stop();

  // A sink added or removed while the capture runs.
  void on_sink_event(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index);

  // Every sink of the listing is held, or its holder failed (the sink went).
  bool all_held() const;

 private:
  static void on_server_info(pa_context*, const pa_server_info* info, void* user);
  static void on_sink_listed(pa_context* context, const pa_sink_info* info, int eol, void* user);
  static void on_sink_added(pa_context* context, const pa_sink_info* info, int eol, void* user);
  static void on_hold_state(pa_stream* stream, void* user);
  static void on_hold_read(pa_stream* stream, std::size_t, void*);

  void open(pa_context* context, const pa_sink_info& info);
  void drop(std::uint32_t sink);

  const audio_device::pulse::Connection& connection_;
  bool running_ = false;
  bool enabled_ = true;  // not on PipeWire's pulse server
  bool listed_ = false;
  std::map<std::uint32_t, pa_stream*> holds_;  // by sink index
};

}  // namespace parlune::process_loopback::pulse
