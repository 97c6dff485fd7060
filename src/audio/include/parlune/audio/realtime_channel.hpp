// The two realtime channels: the audio workers run one capture worker per channel, and the
// realtime sessions, which stand on this module, run one session per channel.
#pragma once

#include <cstddef>

namespace parlune::audio {

// The channel is also the index of its slot in the RealtimeManager.
enum class RealtimeChannel : std::size_t { microphone = 0, system = 1 };
inline constexpr RealtimeChannel ALL_CHANNELS[] = {RealtimeChannel::microphone,
                                                   RealtimeChannel::system};

}  // namespace parlune::audio
