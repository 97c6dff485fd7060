// The system-audio capture's mixer: gathered audio, the mixing clock, the mix and the packet queue.
#include "parlune/process_loopback/detail/mixer.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "parlune/process_loopback/status.hpp"

namespace parlune::process_loopback::detail {

// Adds the packet, then evicts the oldest until the queue is back within BACKLOG_FRAMES, so a slow
// reader loses old audio instead of growing the queue. A loss is remembered and flagged on the
// next packet pushed.
void PacketQueue::push(Packet packet) {
  std::lock_guard lock(mutex_);
  if (discontinuity_) packet.flags |= AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY;
  discontinuity_ = false;
  queued_frames_ += packet.frames;
  packets_.push_back(std::move(packet));
  // While held, the front packet is skipped by eviction: the reader still has a pointer into its
  // data, and release_buffer reads its size.
  while (queued_frames_ > BACKLOG_FRAMES && packets_.size() > (held_ ? 1u : 0u)) {
    const auto oldest = packets_.begin() + (held_ ? 1 : 0);
    queued_frames_ -= oldest->frames;
    packets_.erase(oldest);
    discontinuity_ = true;
  }
}

Status PacketQueue::next_packet_size(std::uint32_t* frames) {
  std::lock_guard lock(mutex_);
  if (lost_) return lost_failure_locked();
  *frames = packets_.empty() ? 0 : packets_.front().frames;
  return S_OK;
}

// Lends the front packet without removing it; the data stays valid until release_buffer. A silent
// packet has no bytes, so the pointer stays null although frames is not zero.
Status PacketQueue::get_buffer(const std::byte** data, std::uint32_t* frames, std::uint32_t* flags,
                               std::uint64_t* device_position, std::uint64_t* qpc_position,
                               std::uint64_t now) {
  std::lock_guard lock(mutex_);
  *data = nullptr;
  *frames = 0;
  *flags = 0;
  if (lost_) return lost_failure_locked();
  if (held_) return AUDCLNT_E_OUT_OF_ORDER;
  if (packets_.empty()) return AUDCLNT_S_BUFFER_EMPTY;
  const Packet& packet = packets_.front();
  if (!packet.data.empty()) *data = packet.data.data();
  *frames = packet.frames;
  *flags = packet.flags;
  if (device_position) *device_position = position_;
  // Microseconds to 100 ns units: 2,500 becomes 25,000.
  if (qpc_position) *qpc_position = now * 10;
  held_ = true;
  return S_OK;
}

// Takes the whole packet or nothing: zero leaves it at the front to be lent again, and any other
// partial count is refused with the packet still held.
Status PacketQueue::release_buffer(std::uint32_t frames) {
  std::lock_guard lock(mutex_);
  if (!held_) return AUDCLNT_E_OUT_OF_ORDER;
  if (frames != 0 && frames != packets_.front().frames) return AUDCLNT_E_INVALID_SIZE;
  held_ = false;
  if (frames == 0) return S_OK;
  position_ += frames;
  queued_frames_ -= frames;
  packets_.pop_front();
  return S_OK;
}

void PacketQueue::lose(std::string description) {
  std::lock_guard lock(mutex_);
  lost_ = true;
  lost_description_ = std::move(description);
}

bool PacketQueue::lost() {
  std::lock_guard lock(mutex_);
  return lost_;
}

Status PacketQueue::lost_status() {
  std::lock_guard lock(mutex_);
  return lost_ ? lost_failure_locked() : S_OK;
}

// Needs mutex_ held by the caller. The description is copied, so each failing call can attach it
// to its own thread.
Status PacketQueue::lost_failure_locked() {
  set_error_description(lost_description_);
  return AUDCLNT_E_DEVICE_INVALIDATED;
}

void Mixer::add(std::uint32_t index, StreamAudio audio) {
  streams_.try_emplace(index, std::move(audio));
}

void Mixer::admit(std::uint32_t index) {
  if (auto found = streams_.find(index); found != streams_.end() && !found->second.ended)
    found->second.admitted = true;
}

void Mixer::pause(std::uint32_t index, bool paused) {
  if (auto found = streams_.find(index); found != streams_.end() && !found->second.ended)
    found->second.corked = paused;
}

// Admitted audio still pending is kept, so the stream's tail gets mixed; make_packet removes the
// entry once it is drained.
void Mixer::end(std::uint32_t index) {
  auto found = streams_.find(index);
  if (found == streams_.end()) return;
  StreamAudio& audio = found->second;
  audio.ended = true;
  if (!audio.admitted || audio.pending.empty()) streams_.erase(found);
}

void Mixer::drop(std::uint32_t index) { streams_.erase(index); }

void Mixer::drop_all() { streams_.clear(); }

void Mixer::deliver(std::uint32_t index, const std::int16_t* samples, std::size_t count,
                    std::uint64_t now) {
  auto found = streams_.find(index);
  if (found == streams_.end()) return;
  StreamAudio& audio = found->second;
  if (samples != nullptr) {
    audio.pending.insert(audio.pending.end(), samples, samples + count);
  } else {
    // A null pointer stands for a gap of count samples; zeros keep the later audio at its proper
    // time.
    audio.pending.insert(audio.pending.end(), count, 0);
  }
  audio.last_arrival = now;
  const std::size_t limit = std::size_t{BACKLOG_FRAMES} * CHANNELS;
  if (audio.pending.size() > limit) {
    audio.pending.erase(
        audio.pending.begin(),
        audio.pending.begin() + static_cast<std::ptrdiff_t>(audio.pending.size() - limit));
  }
}

void Mixer::start(std::uint64_t now) {
  clock_start_ = now;
  frames_made_ = 0;
}

void Mixer::tick(std::uint64_t now, PacketQueue& queue) {
  // Counted from the start rather than tick by tick, so rounding does not add up: 10,000 µs at 48
  // kHz gives 480 frames.
  const std::uint64_t due_total = (now - clock_start_) * SAMPLE_RATE / USEC_PER_SEC;
  std::uint64_t due = due_total - frames_made_;
  if (due > BACKLOG_FRAMES) {
    // After a long delay the excess counts as made, so it is skipped instead of produced in a
    // burst.
    frames_made_ += due - BACKLOG_FRAMES;
    due = BACKLOG_FRAMES;
  }
  if (const auto frames = frames_to_make(static_cast<std::uint32_t>(due), now); frames > 0)
    queue.push(make_packet(frames));
  // Frames made beyond the clock are forgotten. This also keeps the subtraction above from
  // wrapping below zero on the next tick.
  frames_made_ = std::min(frames_made_, due_total);
}

// Normally returns due. The shortest playing stream lowers it: with 480 due and 300 arrived, 300
// are made and the other 180 stay due. If even that stream holds more than STREAM_PRIME_FRAMES
// beyond due, the surplus is made too, which brings the delay down.
std::uint32_t Mixer::frames_to_make(std::uint32_t due, std::uint64_t now) {
  std::optional<std::uint32_t> least;  // of the playing streams
  for (auto& [index, stream] : streams_) {
    if (!stream.admitted) continue;
    if (!stream.primed && stream.pending.size() >= std::size_t{STREAM_PRIME_FRAMES} * CHANNELS)
      stream.primed = true;
    // An ended stream gets no more audio, so it must neither wait to be primed nor hold the others
    // back.
    if (stream.ended) {
      stream.primed = true;
      continue;
    }
    if (!stream.primed) continue;
    const auto arrived = static_cast<std::uint32_t>(stream.pending.size() / CHANNELS);
    // A short stream that is paused or stalled leaves the mix until it has gathered enough again;
    // one that is merely late limits the packet instead.
    if (arrived < due && (stream.corked || now > stream.last_arrival + STREAM_STALL_USEC)) {
      stream.primed = false;
    } else {
      least = std::min(least.value_or(arrived), arrived);
    }
  }
  // With no stream to wait for, the clock alone sets the length.
  if (!least) return due;
  return std::min(*least, std::max(due, *least - std::min(*least, STREAM_PRIME_FRAMES)));
}

Packet Mixer::make_packet(std::uint32_t frames) {
  frames_made_ += frames;
  const std::size_t samples = std::size_t{frames} * CHANNELS;
  std::vector<std::int32_t> mix(samples, 0);
  bool sounding = false;
  for (auto& [index, stream] : streams_) {
    if (!stream.admitted || !stream.primed) continue;
    // Only an ended stream can run short here; the rest of its share stays zero.
    const std::size_t take = std::min(samples, stream.pending.size());
    for (std::size_t i = 0; i < take; ++i) mix[i] += stream.pending[i];
    stream.pending.erase(stream.pending.begin(),
                         stream.pending.begin() + static_cast<std::ptrdiff_t>(take));
    sounding = sounding || take > 0;
  }
  std::erase_if(streams_, [](const auto& entry) {
    return entry.second.ended && entry.second.pending.empty();
  });
  Packet packet;
  packet.frames = frames;
  if (sounding) {
    packet.data.resize(samples * sizeof(std::int16_t));
    for (std::size_t i = 0; i < samples; ++i) {
      // Sums are kept in 32 bits and limited only here: 30,000 + 10,000 becomes 32,767 instead of
      // wrapping to a negative sample.
      const auto value = static_cast<std::int16_t>(std::clamp<std::int32_t>(mix[i], -32768, 32767));
      const auto bits = static_cast<std::uint16_t>(value);
      // Low byte first, whatever the host's byte order: -2 is stored as FE FF.
      packet.data[2 * i] = static_cast<std::byte>(bits & 0xFF);
      packet.data[2 * i + 1] = static_cast<std::byte>(bits >> 8);
    }
  } else {
    packet.flags = AUDCLNT_BUFFERFLAGS_SILENT;
  }
  return packet;
}

}  // namespace parlune::process_loopback::detail
