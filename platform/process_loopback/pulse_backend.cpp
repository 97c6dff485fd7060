// Process loopback on the PulseAudio server: every playing stream (sink input) outside the
// target's process tree is recorded alone through its sink's monitor, streams are followed as
// they come, go and move between sinks, and a 10 ms clock mixes them into 48 kHz 16-bit stereo
// packets (detail/mixer.hpp, plain code); while nothing plays the packets are silent.
//
// A stream's own recording only gets what its sink mixes after the recording attached, and a
// sink that nothing asks for low latency mixes up to seconds ahead of what it plays: a stream
// that starts or moves there would lose that much. So while the capture runs, a reader of peak
// values only (one value every 10 ms) on every sink's monitor holds each sink at 10 ms.
// PipeWire's pulse server mixes a sink only as it plays, so there the sinks are not held: beside
// such a reader of its sink's monitor, a stream's recording there delivers in bursts with pauses
// of up to a second, and at times stops delivering.
#include "pulse_backend.hpp"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/proplist.h>
#include <pulse/rtclock.h>
#include <pulse/stream.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "parlune/audio_device/audio_device.hpp"
#include "parlune/audio_device/pulse_connection.hpp"
#include "parlune/process_loopback/detail/mixer.hpp"

namespace parlune::process_loopback::pulse {
namespace {

using detail::CHANNELS;
using detail::SAMPLE_RATE;
inline constexpr std::size_t FRAME_BYTES = 4;
inline constexpr std::chrono::milliseconds PACKET_PERIOD{10};
// The connection gets this long; a completion after the caller gave up is harmless.
inline constexpr std::chrono::milliseconds CONNECT_TIMEOUT{10000};
inline constexpr int MAX_PARENT_DEPTH = 64;
// A stream whose recording fails this many times in a row without ever running is given up.
inline constexpr int MAX_FAILED_OPENS = 5;
// The sinks' latency holders: one peak value (a 32-bit float) per 10 ms.
inline constexpr std::uint32_t HOLD_RATE = 100;
// The start waits this long at most for every sink to be held; a sink held later still is.
inline constexpr std::chrono::milliseconds HOLD_TIMEOUT{2000};

std::optional<std::uint32_t> parse_pid(const char* text) {
  if (text == nullptr) return std::nullopt;
  std::uint32_t pid = 0;
  const char* end = text + std::strlen(text);
  auto [ptr, ec] = std::from_chars(text, end, pid);
  if (ec != std::errc{} || ptr != end || pid == 0) return std::nullopt;
  return pid;
}

// The parent of `pid` from /proc, none when it is gone.
std::optional<std::uint32_t> parent_of(std::uint32_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  // The command name in parentheses may hold blanks and parentheses: read after the last ')'.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  char state = 0;
  unsigned parent = 0;
  if (std::sscanf(line.c_str() + close + 1, " %c %u", &state, &parent) != 2) return std::nullopt;
  return parent;
}

bool in_process_tree(std::uint32_t pid, std::uint32_t root) {
  for (int depth = 0; depth < MAX_PARENT_DEPTH && pid > 1; ++depth) {
    if (pid == root) return true;
    auto parent = parent_of(pid);
    if (!parent) return false;
    pid = *parent;
  }
  return pid == root;
}

// One sink input's recording, on the monitor of whatever sink it plays on; its audio is the
// mixer's. The recording opens as soon as the server announces the stream; when it ends, or
// cannot be opened again, the mixer still mixes what it gathered.
struct Recording {
  pa_stream* stream = nullptr;  // none once ended
  int failed_opens = 0;         // in a row, since it last ran
};

// The connection and everything the capture keeps. Fields marked "loop" are touched only with
// the mainloop's lock held (its callbacks hold it); the packet queue has its own mutex.
class Session {
 public:
  explicit Session(std::uint32_t target) : target_(target) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  ~Session() {
    audio_device::pulse::LoopLock lock(connection_);
    stop_locked();
  }

  // Connects within CONNECT_TIMEOUT; on failure the description is attached to this thread.
  Status connect() {
    auto connected = connection_.connect(std::chrono::steady_clock::now() + CONNECT_TIMEOUT);
    if (!connected && connected.error().no_answer) return E_TIMEOUT;
    if (!connected) {
      set_error_description(pa_strerror(connected.error().error_number));
      return AUDCLNT_E_SERVICE_NOT_RUNNING;
    }
    audio_device::pulse::LoopLock lock(connection_);
    pa_context_set_state_callback(connection_.context(), &Session::on_context_state, this);
    context_ = connection_.context();
    return S_OK;
  }

  Status initialize(ShareMode mode, std::uint32_t flags, const WaveFormat& format) {
    const WaveFormat supported{
        WAVE_FORMAT_PCM, CHANNELS, SAMPLE_RATE, SAMPLE_RATE * FRAME_BYTES, FRAME_BYTES, 16, 0};
    audio_device::pulse::LoopLock lock(connection_);
    if (initialized_) return AUDCLNT_E_ALREADY_INITIALIZED;
    if (mode != ShareMode::shared || (flags & AUDCLNT_STREAMFLAGS_LOOPBACK) == 0)
      return E_INVALIDARG;
    if (format != supported) return AUDCLNT_E_UNSUPPORTED_FORMAT;
    if (Status lost = lost_status(); failed(lost)) return lost;
    pa_context_set_subscribe_callback(context_, &Session::on_subscription, this);
    const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK_INPUT |
                                                          PA_SUBSCRIPTION_MASK_SINK);
    if (pa_operation* op = pa_context_subscribe(context_, mask, nullptr, nullptr)) {
      pa_operation_unref(op);
    } else {
      return server_failure();
    }
    initialized_ = true;
    return S_OK;
  }

  bool initialized() {
    audio_device::pulse::LoopLock lock(connection_);
    return initialized_;
  }

  // Records the streams that play now and holds every sink at low latency; returns once every
  // sink is held, or after HOLD_TIMEOUT (a sink held later is held all the same).
  Status start() {
    audio_device::pulse::LoopLock lock(connection_);
    if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
    if (started_) return AUDCLNT_E_NOT_STOPPED;
    if (Status lost = lost_status(); failed(lost)) return lost;
    // Answered before the sinks' listing, which it tells whether to hold them.
    pa_operation* server = pa_context_get_server_info(context_, &Session::on_server_info, this);
    if (server == nullptr) return server_failure();
    pa_operation_unref(server);
    pa_operation* sinks = pa_context_get_sink_info_list(context_, &Session::on_sink_listed, this);
    if (sinks == nullptr) return server_failure();
    pa_operation_unref(sinks);
    pa_operation* inputs =
        pa_context_get_sink_input_info_list(context_, &Session::on_sink_input, this);
    if (inputs == nullptr) return server_failure();
    pa_operation_unref(inputs);
    started_ = true;
    sinks_listed_ = false;
    clock_start_ = pa_rtclock_now();
    mixer_.start(clock_start_);
    tick_ = pa_context_rttime_new(
        context_, clock_start_ + pa_usec_t{PACKET_PERIOD.count()} * PA_USEC_PER_MSEC,
        &Session::on_tick, this);
    connection_.wait_until([this] { return all_sinks_held() || lost(); },
                           std::chrono::steady_clock::now() + HOLD_TIMEOUT);
    return lost_status();
  }

  Status stop() {
    audio_device::pulse::LoopLock lock(connection_);
    if (!started_) return S_FALSE;
    stop_locked();
    return lost_status();
  }

  // ---- The capture client's calls, on the worker thread.

  Status next_packet_size(std::uint32_t* frames) { return packets_.next_packet_size(frames); }

  Status get_buffer(const std::byte** data, std::uint32_t* frames, std::uint32_t* flags,
                    std::uint64_t* device_position, std::uint64_t* qpc_position) {
    return packets_.get_buffer(data, frames, flags, device_position, qpc_position,
                               pa_rtclock_now());
  }

  Status release_buffer(std::uint32_t frames) { return packets_.release_buffer(frames); }

 private:
  Status server_failure() {
    set_error_description(pa_strerror(pa_context_errno(context_)));
    return AUDCLNT_E_DEVICE_INVALIDATED;
  }

  bool lost() { return packets_.lost(); }

  Status lost_status() { return packets_.lost_status(); }

  // loop
  void stop_locked() {
    started_ = false;
    if (tick_ != nullptr) {
      pa_threaded_mainloop_get_api(connection_.loop())->time_free(tick_);
      tick_ = nullptr;
    }
    while (!mixer_.streams.empty()) drop_monitor(mixer_.streams.begin()->first);
    while (!holds_.empty()) drop_hold(holds_.begin()->first);
  }

  static void on_context_state(pa_context* context, void* user) {
    auto* self = static_cast<Session*>(user);
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
      self->packets_.lose(pa_strerror(pa_context_errno(context)));
      self->connection_.signal();
    }
  }

  static void on_subscription(pa_context* context, pa_subscription_event_type_t event,
                              std::uint32_t index, void* user) {
    auto* self = static_cast<Session*>(user);
    if (!self->started_) return;
    const auto facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto type = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SINK) {
      if (type == PA_SUBSCRIPTION_EVENT_REMOVE) {
        self->drop_hold(index);
      } else if (type == PA_SUBSCRIPTION_EVENT_NEW) {
        if (pa_operation* op =
                pa_context_get_sink_info_by_index(context, index, &Session::on_sink_added, self)) {
          pa_operation_unref(op);
        }
      }
      return;
    }
    if (facility != PA_SUBSCRIPTION_EVENT_SINK_INPUT) return;
    if (type == PA_SUBSCRIPTION_EVENT_REMOVE) {
      self->end_monitor(index);
      return;
    }
    // A new stream's recording starts at once, before the server has said whose it is, so that
    // none of its first audio is missed; it is mixed only once the answer shows it is not ours.
    if (type == PA_SUBSCRIPTION_EVENT_NEW && !self->mixer_.streams.contains(index))
      self->open_monitor(context, index);
    self->refresh(context, index);
  }

  // ---- The sinks' latency holders.

  // loop: PipeWire's pulse server names itself "PulseAudio (on PipeWire ...)".
  static void on_server_info(pa_context*, const pa_server_info* info, void* user) {
    auto* self = static_cast<Session*>(user);
    self->hold_sinks_ =
        info == nullptr || info->server_name == nullptr ||
        std::string_view(info->server_name).find("PipeWire") == std::string_view::npos;
  }

  // loop: a sink of the listing at the start; its end tells the start that every sink is known.
  static void on_sink_listed(pa_context* context, const pa_sink_info* info, int eol, void* user) {
    auto* self = static_cast<Session*>(user);
    if (!self->started_) return;
    if (eol != 0 || info == nullptr) {
      self->sinks_listed_ = true;
      self->connection_.signal();
      return;
    }
    self->open_hold(context, *info);
  }

  // loop: a sink added since.
  static void on_sink_added(pa_context* context, const pa_sink_info* info, int eol, void* user) {
    auto* self = static_cast<Session*>(user);
    if (self->started_ && eol == 0 && info != nullptr) self->open_hold(context, *info);
  }

  // loop: a reader of the sink's monitor asking for one peak value every 10 ms, which makes the
  // server keep that sink's latency at 10 ms. It does not keep an idle sink awake.
  void open_hold(pa_context* context, const pa_sink_info& info) {
    if (!hold_sinks_ || holds_.contains(info.index) || info.monitor_source_name == nullptr) return;
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, HOLD_RATE, 1};
    pa_stream* stream = pa_stream_new(context, "System audio latency", &spec, nullptr);
    if (stream == nullptr) return;
    pa_stream_set_read_callback(stream, &Session::on_hold_read, this);
    pa_stream_set_state_callback(stream, &Session::on_hold_state, this);
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.fragsize = sizeof(float);
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_PEAK_DETECT | PA_STREAM_ADJUST_LATENCY |
                                       PA_STREAM_DONT_MOVE | PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND);
    if (pa_stream_connect_record(stream, info.monitor_source_name, &attributes, flags) < 0) {
      pa_stream_set_read_callback(stream, nullptr, nullptr);
      pa_stream_set_state_callback(stream, nullptr, nullptr);
      pa_stream_unref(stream);
      return;
    }
    holds_[info.index] = stream;
  }

  // loop
  void drop_hold(std::uint32_t sink) {
    auto found = holds_.find(sink);
    if (found == holds_.end()) return;
    close_stream(found->second);
    holds_.erase(found);
    connection_.signal();
  }

  // loop: every sink is held, or its holder failed (the sink went).
  bool all_sinks_held() const {
    if (!sinks_listed_) return false;
    return std::ranges::all_of(holds_, [](const auto& hold) {
      const pa_stream_state_t state = pa_stream_get_state(hold.second);
      return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
  }

  static void on_hold_state(pa_stream* stream, void* user) {
    auto* self = static_cast<Session*>(user);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
      // Its sink went; the removal drops it, and a failure of the holder alone loses only the
      // low latency of that sink.
      for (auto& [sink, held] : self->holds_) {
        if (held == stream) {
          self->drop_hold(sink);
          break;
        }
      }
    }
    self->connection_.signal();
  }

  static void on_hold_read(pa_stream* stream, std::size_t, void*) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    while (pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) pa_stream_drop(stream);
  }

  // ---- The streams' recordings.

  // loop: asks for the sink input again; the answer opens, moves or keeps its monitor.
  void refresh(pa_context* context, std::uint32_t index) {
    if (pa_operation* op =
            pa_context_get_sink_input_info(context, index, &Session::on_sink_input, this)) {
      pa_operation_unref(op);
    }
  }

  bool is_own(const pa_sink_input_info& info) const {
    const auto pid = parse_pid(pa_proplist_gets(info.proplist, PA_PROP_APPLICATION_PROCESS_ID));
    if (pid && in_process_tree(*pid, target_)) return true;
    const std::string marker(audio_device::OWN_PLAYBACK_PROPERTY);
    const auto owner = parse_pid(pa_proplist_gets(info.proplist, marker.c_str()));
    return owner && *owner == target_;
  }

  // loop: the server's description of a stream: ours goes, another one's is mixed (its recording
  // opened if it has none yet), and whether its player paused it is noted.
  static void on_sink_input(pa_context* context, const pa_sink_input_info* info, int eol,
                            void* user) {
    auto* self = static_cast<Session*>(user);
    if (eol != 0 || info == nullptr || !self->started_) return;
    if (self->is_own(*info)) {
      self->drop_monitor(info->index);
      return;
    }
    auto found = self->mixer_.streams.find(info->index);
    if (found == self->mixer_.streams.end()) {
      if (!self->open_monitor(context, info->index)) return;
      found = self->mixer_.streams.find(info->index);
    }
    detail::StreamAudio& audio = found->second;
    if (audio.ended) return;
    audio.admitted = true;
    audio.corked = info->corked != 0;
  }

  // loop: a recording of the sink input `index` on the monitor of whatever sink it plays on.
  static pa_stream* connect_monitor(pa_context* context, std::uint32_t index, Session* self) {
    const pa_sample_spec spec{PA_SAMPLE_S16LE, SAMPLE_RATE, CHANNELS};
    pa_stream* stream = pa_stream_new(context, "System audio", &spec, nullptr);
    if (stream == nullptr) return nullptr;
    if (pa_stream_set_monitor_stream(stream, index) < 0) {
      pa_stream_unref(stream);
      return nullptr;
    }
    pa_stream_set_read_callback(stream, &Session::on_read, self);
    pa_stream_set_state_callback(stream, &Session::on_stream_state, self);
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.fragsize = static_cast<std::uint32_t>(
        pa_usec_to_bytes(PACKET_PERIOD.count() * PA_USEC_PER_MSEC, &spec));
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE | PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND);
    // With a monitored input and no device, the server records the monitor of that input's sink.
    if (pa_stream_connect_record(stream, nullptr, &attributes, flags) < 0) {
      close_stream(stream);
      return nullptr;
    }
    return stream;
  }

  // loop: opens the recording of a stream not recorded yet; false when that failed at once.
  bool open_monitor(pa_context* context, std::uint32_t index) {
    pa_stream* stream = connect_monitor(context, index, this);
    if (stream == nullptr) return false;
    recordings_[index].stream = stream;
    mixer_.streams[index];
    return true;
  }

  // loop: detaches a stream of ours from its callbacks and lets it go.
  static void close_stream(pa_stream* stream) {
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
  }

  // loop: forgets a stream and what it gathered (ours, or the capture stops).
  void drop_monitor(std::uint32_t index) {
    if (auto found = recordings_.find(index); found != recordings_.end()) {
      if (found->second.stream != nullptr) close_stream(found->second.stream);
      recordings_.erase(found);
    }
    mixer_.streams.erase(index);
  }

  // loop: the stream is gone (or its recording cannot be had): what it gathered and has not been
  // mixed yet still is, then it goes. One not known to be another program's goes at once.
  void end_monitor(std::uint32_t index) {
    auto found = mixer_.streams.find(index);
    if (found == mixer_.streams.end()) return;
    detail::StreamAudio& audio = found->second;
    if (auto recording = recordings_.find(index); recording != recordings_.end()) {
      if (recording->second.stream != nullptr) {
        take_delivered(recording->second.stream, audio);
        close_stream(recording->second.stream);
      }
      recordings_.erase(recording);
    }
    audio.ended = true;
    if (!audio.admitted || audio.pending.empty()) mixer_.streams.erase(found);
  }

  Recording* recording_of(pa_stream* stream) {
    const std::uint32_t index = pa_stream_get_monitor_stream(stream);
    auto found = recordings_.find(index);
    return found != recordings_.end() && found->second.stream == stream ? &found->second : nullptr;
  }

  // A recording fails when its stream moves to another sink (the server ends it) or ends. It is
  // opened again at once, keeping what it gathered: after a move that finds the stream on its
  // new sink; for a stream that ended, the removal event that follows ends its monitor. One that
  // fails MAX_FAILED_OPENS times in a row without running ends.
  static void on_stream_state(pa_stream* stream, void* user) {
    auto* self = static_cast<Session*>(user);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    Recording* monitor = self->recording_of(stream);
    if (monitor == nullptr) return;
    if (state == PA_STREAM_READY) {
      monitor->failed_opens = 0;
      return;
    }
    if (state != PA_STREAM_FAILED) return;
    const std::uint32_t index = pa_stream_get_monitor_stream(stream);
    pa_context* context = pa_stream_get_context(stream);
    close_stream(stream);
    monitor->stream = nullptr;
    if (++monitor->failed_opens <= MAX_FAILED_OPENS)
      monitor->stream = connect_monitor(context, index, self);
    if (monitor->stream == nullptr) self->end_monitor(index);
  }

  static void on_read(pa_stream* stream, std::size_t, void* user) {
    auto* self = static_cast<Session*>(user);
    if (self->recording_of(stream) != nullptr)
      take_delivered(stream, self->mixer_.streams[pa_stream_get_monitor_stream(stream)]);
  }

  // loop: moves what the server has delivered on a ready recording into its stream's audio. A
  // recording whose stream has failed (its input moved or ended) waits for the server's answer
  // with its stream already detached from the connection, and is left alone.
  static void take_delivered(pa_stream* stream, detail::StreamAudio& audio) {
    if (pa_stream_get_state(stream) != PA_STREAM_READY) return;
    const void* data = nullptr;
    std::size_t bytes = 0;
    while (pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) {
      if (data != nullptr) {
        audio.deliver({static_cast<const std::int16_t*>(data), bytes / sizeof(std::int16_t)},
                      pa_rtclock_now());
      }
      pa_stream_drop(stream);
    }
  }

  static void on_tick(pa_mainloop_api*, pa_time_event* event, const struct timeval*, void* user) {
    auto* self = static_cast<Session*>(user);
    const pa_usec_t now = pa_rtclock_now();
    // What the server has delivered by now counts, even when its read callbacks come after
    // this late tick.
    for (auto& [index, recording] : self->recordings_) {
      if (recording.stream != nullptr)
        take_delivered(recording.stream, self->mixer_.streams[index]);
    }
    self->mixer_.tick(now, self->packets_);
    pa_context_rttime_restart(self->context_, event,
                              now + pa_usec_t{PACKET_PERIOD.count()} * PA_USEC_PER_MSEC);
  }

  const std::uint32_t target_;
  pa_context* context_ = nullptr;  // the connection's, once connected

  bool initialized_ = false;                       // loop
  bool started_ = false;                           // loop
  std::map<std::uint32_t, Recording> recordings_;  // loop, by sink input index
  detail::Mixer mixer_;                            // loop
  std::map<std::uint32_t, pa_stream*> holds_;      // loop, by sink index
  bool hold_sinks_ = true;                         // loop: not on PipeWire's pulse server
  bool sinks_listed_ = false;                      // loop
  pa_time_event* tick_ = nullptr;                  // loop
  pa_usec_t clock_start_ = 0;                      // loop

  detail::PacketQueue packets_;

  // Last, so that it is destroyed first: the loop stops before the fields its callbacks use go.
  audio_device::pulse::Connection connection_;
};

class PulseCaptureClient final : public CaptureClient {
 public:
  explicit PulseCaptureClient(std::shared_ptr<Session> session) : session_(std::move(session)) {}
  Status get_next_packet_size(std::uint32_t* frames) override {
    return session_->next_packet_size(frames);
  }
  Status get_buffer(const std::byte** data, std::uint32_t* frames, std::uint32_t* flags,
                    std::uint64_t* device_position, std::uint64_t* qpc_position) override {
    return session_->get_buffer(data, frames, flags, device_position, qpc_position);
  }
  Status release_buffer(std::uint32_t frames) override { return session_->release_buffer(frames); }

 private:
  std::shared_ptr<Session> session_;
};

class PulseAudioClient final : public AudioClient {
 public:
  explicit PulseAudioClient(std::shared_ptr<Session> session) : session_(std::move(session)) {}
  Status initialize(ShareMode mode, std::uint32_t stream_flags, ReferenceTime, ReferenceTime,
                    const WaveFormat& format) override {
    return session_->initialize(mode, stream_flags, format);
  }
  Status get_capture_service(std::shared_ptr<CaptureClient>* capture) override {
    if (!session_->initialized()) return AUDCLNT_E_NOT_INITIALIZED;
    *capture = std::make_shared<PulseCaptureClient>(session_);
    return S_OK;
  }
  Status start() override { return session_->start(); }
  Status stop() override { return session_->stop(); }

 private:
  std::shared_ptr<Session> session_;
};

class PulseOperation final : public ActivateOperation {
 public:
  Status get_activate_result(Status* activate_result,
                             std::shared_ptr<Interface>* activated) override {
    std::lock_guard lock(mutex_);
    if (description_) set_error_description(*description_);
    *activate_result = result_;
    *activated = client_;
    return S_OK;
  }

  void finish(Status result, std::shared_ptr<Interface> client) {
    std::lock_guard lock(mutex_);
    result_ = result;
    client_ = std::move(client);
    description_ = take_error_description();
  }

 private:
  std::mutex mutex_;
  Status result_ = E_UNEXPECTED;            // guarded by `mutex_`
  std::shared_ptr<Interface> client_;       // guarded by `mutex_`
  std::optional<std::string> description_;  // guarded by `mutex_`
};

class PulseBackend final : public Backend {
 public:
  Status initialize_apartment() override { return S_OK; }
  void uninitialize_apartment() override {}

  Status activate_audio_interface_async(std::string_view device_path,
                                        const ActivationParams& params,
                                        std::shared_ptr<CompletionHandler> handler,
                                        std::shared_ptr<ActivateOperation>* operation) override {
    if (operation == nullptr || !handler) return E_POINTER;
    if (device_path != VIRTUAL_AUDIO_DEVICE_PROCESS_LOOPBACK ||
        params.activation_type != ActivationType::process_loopback ||
        params.loopback_mode != ProcessLoopbackMode::exclude_target_process_tree) {
      return E_INVALIDARG;
    }
    auto pending = std::make_shared<PulseOperation>();
    // The connection is made on a thread of its own, which tells the handler and ends; its
    // references are the last to go only when the caller already gave up.
    try {
      std::thread([pending, handler = std::move(handler), target = params.target_process_id] {
        auto session = std::make_shared<Session>(target);
        const Status connected = session->connect();
        if (failed(connected)) {
          pending->finish(connected, nullptr);
        } else {
          pending->finish(S_OK, std::make_shared<PulseAudioClient>(std::move(session)));
        }
        handler->activate_completed(*pending);
      }).detach();
    } catch (const std::system_error&) {
      return E_OUTOFMEMORY;
    }
    *operation = std::move(pending);
    return S_OK;
  }
};

}  // namespace

std::shared_ptr<Backend> make_pulse_backend() { return std::make_shared<PulseBackend>(); }

}  // namespace parlune::process_loopback::pulse
