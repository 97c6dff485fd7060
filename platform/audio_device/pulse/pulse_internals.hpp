// Inside the PulseAudio backend: what a listing learns of one device, the time limits of every
// wait on the server, and building a stream on a device.
#pragma once

#include <pulse/channelmap.h>
#include <pulse/sample.h>

#include <chrono>
#include <memory>
#include <string>

#include "parlune/audio_device/audio_device.hpp"
#include "parlune/audio_device/pulse/pulse_connection.hpp"

namespace parlune::audio_device::pulse {

// Listing and default look-ups run on the window's event-loop thread: a server that has not
// answered the connection within QUERY_TIMEOUT counts as hung; one that did (alive, perhaps on
// a loaded machine) gets LIVE_SERVER_QUERY_TIMEOUT for the whole answer.
inline constexpr std::chrono::milliseconds QUERY_TIMEOUT{250};
inline constexpr std::chrono::milliseconds LIVE_SERVER_QUERY_TIMEOUT{2000};
// Opening and starting a stream run on a worker thread, well within its 5 s start limit.
inline constexpr std::chrono::milliseconds STREAM_OPEN_TIMEOUT{2000};
inline constexpr std::chrono::milliseconds STREAM_START_TIMEOUT{1000};
// The backend-specific text of a wait that ran out.
inline constexpr std::string_view NO_ANSWER = "The sound server did not answer in time";
// Small fragments, so that callbacks come often.
inline constexpr std::chrono::milliseconds CAPTURE_FRAGMENT{10};
// Translated speech comes seconds after the speech, so a longer buffer costs nothing heard; on a
// loaded machine (tests/bench/playback_latency_bench, load 21-34 on 8 cores) a stream asking for
// 30 or 60 ms ran dry 30 to 98 times a minute, one asking for 100 ms 6 to 8 times.
inline constexpr std::chrono::milliseconds PLAYBACK_TARGET_LATENCY{100};
inline constexpr std::chrono::milliseconds PLAYBACK_REQUEST{10};

// A source (capture) or sink (render) as the server described it.
struct DeviceInfo {
  DataFlow data_flow = DataFlow::capture;
  std::string name;         // the endpoint part of the id
  std::string description;  // the display name
  pa_sample_spec spec{};
};

// The server's text for an error number, as a backend-specific error of `operation`.
Error server_error(Operation operation, int error_number);
// A connection or wait that failed: NO_ANSWER when the server did not answer in time.
Error server_failure(Operation operation, const ServerFailure& failure);

// Builds a corked stream on the named device; `follow_moves` lets the server move it when the
// device goes (default devices), else the stream fails with the device.
std::expected<std::unique_ptr<Stream>, Error> build_stream(
    const DeviceInfo& device, bool follow_moves, const StreamConfig& config, SampleFormat format,
    InputCallback on_input, OutputCallback on_output, ErrorCallback on_error);

}  // namespace parlune::audio_device::pulse
