// The two pure checks in front of a session: the start request's validation and the audio-loop
// check of a channel's route against the other channel's. Neither locks, waits or changes state.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "parlune/realtime/realtime_manager.hpp"
#include "parlune/realtime/realtime_types.hpp"

namespace parlune::realtime {

inline constexpr std::size_t MAX_DEVICE_ID_BYTES = 2048;
inline constexpr float MIN_PLAYBACK_VOLUME_DB = -24.0f;
inline constexpr float MAX_PLAYBACK_VOLUME_DB = 12.0f;
// The system-audio source that never captures the application's own output.
inline constexpr std::string_view PROCESS_LOOPBACK_SOURCE_ID = "windows-process-loopback";

// Trimmed; empty becomes absent. Error: "Audio device identifier is invalid".
std::expected<std::optional<std::string>, std::string> validate_device_id(
    std::optional<std::string> id);

// "Playback volume must be between -24 and 12 dB" unless finite and within the limits.
std::expected<void, std::string> validate_playback_volume(float volume_db);

// The request as the set-up uses it: device ids trimmed (empty ones absent), the target language
// trimmed and lower-cased (absent in transcription), playback off in transcription.
std::expected<RealtimeStartRequest, std::string> validate_start_request(
    RealtimeStartRequest request);

// Refuses a route that would play translated speech into a capture being translated. The caller
// holds the route-table lock across this check and the write that follows it.
std::expected<void, std::string> check_audio_routing(RealtimeChannel channel,
                                                     const ChannelRoute& route,
                                                     const RouteTable& routes);

}  // namespace parlune::realtime
