// The system-audio capture's mixer, as plain code without the sound server: every recorded
// stream's gathered audio, the 10 ms clock that decides how much of it to mix (priming, a
// stream that holds the clock back, stalls and pauses, catch-up, streams that run ahead), the
// mix into 48 kHz 16-bit stereo packets, and the queue of packets the capture client reads.
// Times are microseconds on the monotonic clock, passed in by the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "parlune/process_loopback/process_loopback.hpp"

namespace parlune::process_loopback::detail {

inline constexpr std::uint32_t SAMPLE_RATE = 48000;
inline constexpr std::uint32_t CHANNELS = 2;
inline constexpr std::uint64_t USEC_PER_SEC = 1000000;
// A stream starts to count once this much of it has arrived, so that its uneven fragments
// do not leave gaps in the mix.
inline constexpr std::uint32_t STREAM_PRIME_FRAMES = SAMPLE_RATE * 20 / 1000;
// What one stream may hold back, what the capture client may leave unread before the oldest
// audio is dropped, and how far the clock catches up after a stall: a capture thread or reader
// held up this long by a starved machine loses nothing. Audio is held back only while one of
// them is held up, so this costs no latency otherwise (and 3 s of one stream is 576 KB).
inline constexpr std::uint32_t BACKLOG_FRAMES = SAMPLE_RATE * 3;
// A stream the server has not reported paused that delivers nothing for this long has stopped
// all the same; a starved server can hold a playing one back for hundreds of milliseconds.
inline constexpr std::uint64_t STREAM_STALL_USEC = USEC_PER_SEC;

struct Packet {
  std::vector<std::byte> data;  // empty for a silent packet
  std::uint32_t frames = 0;
  std::uint32_t flags = 0;
};

// One recorded stream as the mixer sees it. It is mixed once the server's description shows
// that it is not the target's (`admitted`); once its recording has closed (`ended`), what it
// gathered is still mixed before it goes.
struct StreamAudio {
  std::deque<std::int16_t> pending;  // interleaved stereo
  bool admitted = false;
  bool primed = false;
  bool corked = false;  // paused by its player
  bool ended = false;
  std::uint64_t last_arrival = 0;
};

// The mixed packets between the mixing clock and the capture client's calls, behind a mutex of
// their own; also whether the capture was lost, which every call then reports.
class PacketQueue {
 public:
  // Queues a packet. An unread backlog beyond BACKLOG_FRAMES loses its oldest packets, never the
  // one held between get_buffer and release_buffer, and the next packet carries the
  // discontinuity flag.
  void push(Packet packet);

  Status next_packet_size(std::uint32_t* frames);
  // `now` is the monotonic clock's reading, for the position in 100 ns units.
  Status get_buffer(const std::byte** data, std::uint32_t* frames, std::uint32_t* flags,
                    std::uint64_t* device_position, std::uint64_t* qpc_position, std::uint64_t now);
  Status release_buffer(std::uint32_t frames);

  // From now on every call fails with the description.
  void lose(std::string description);
  bool lost();
  // S_OK, or the failure of a lost capture with its description attached to this thread.
  Status lost_status();

 private:
  Status lost_failure_locked();

  std::mutex mutex_;
  std::deque<Packet> packets_;       // guarded by `mutex_`
  std::uint64_t queued_frames_ = 0;  // of `packets_`, guarded by `mutex_`
  bool held_ = false;                // guarded by `mutex_`
  bool discontinuity_ = false;       // guarded by `mutex_`
  std::uint64_t position_ = 0;       // guarded by `mutex_`
  bool lost_ = false;                // guarded by `mutex_`
  std::string lost_description_;     // guarded by `mutex_`
};

// The streams and the mixing clock; one thread at a time (the sound server's loop). The streams
// are the mixer's own: the recordings change them only through the calls below, and the mixer
// drops an ended one once its audio is mixed. Streams are named by their sink input index.
class Mixer {
 public:
  const std::map<std::uint32_t, StreamAudio>& streams() const { return streams_; }

  // Adds stream `index` as `audio` (by default a new recording's: nothing gathered, not yet
  // admitted); a stream already there stays as it is.
  void add(std::uint32_t index, StreamAudio audio = {});
  // The server's description shows that the stream is not the target's: it is mixed from now
  // on. An ended stream stays as it is.
  void admit(std::uint32_t index);
  // Whether the stream's player has paused it; an ended stream stays as it is.
  void pause(std::uint32_t index, bool paused);
  // Its recording has closed: what it gathered is still mixed, then it goes; one not admitted,
  // or with nothing gathered, goes at once.
  void end(std::uint32_t index);
  // Forgets the stream and what it gathered; drop_all forgets every stream.
  void drop(std::uint32_t index);
  void drop_all();
  // Appends what the stream's recording delivered at `now`, `count` samples from `samples`,
  // keeping the newest BACKLOG_FRAMES. A hole in the recording (no `samples`: the server has
  // nothing for that stretch) is `count` samples of silence, so that what follows stays in
  // place beside the other streams.
  void deliver(std::uint32_t index, const std::int16_t* samples, std::size_t count,
               std::uint64_t now);

  // The clock starts at `now` with nothing made.
  void start(std::uint64_t now);

  // One tick of the clock at `now`: makes what `frames_to_make` allows of what is due since the
  // start into one packet for `queue`. After a stall the clock catches up by BACKLOG_FRAMES at
  // most, and streams whose outputs run faster than the clock take it along.
  void tick(std::uint64_t now, PacketQueue& queue);

 private:
  // How much of what is due to make now. A playing stream that has delivered less than that
  // holds the clock back, so that no silence goes into it and the next tick catches up from what
  // has arrived; the clock stands in for the outputs' pace only while nothing plays. When every
  // playing stream holds more than its priming beyond what is due, their outputs run ahead of the
  // clock and the surplus is made too, so that it does not pile up as latency. A stream paused by
  // its player, or silent for STREAM_STALL_USEC, has stopped and holds nothing. A stream not yet
  // admitted is left out; one that ended is mixed out as it is and holds nothing either.
  std::uint32_t frames_to_make(std::uint32_t due, std::uint64_t now);

  // Mixes `frames` of every primed stream into one packet, clamped to 16 bits; each has that
  // much, or less only when it has stopped. Silent when no stream gave anything.
  Packet make_packet(std::uint32_t frames);

  std::map<std::uint32_t, StreamAudio> streams_;
  std::uint64_t clock_start_ = 0;
  std::uint64_t frames_made_ = 0;
};

}  // namespace parlune::process_loopback::detail
