// Process loopback on the PulseAudio server: every playing stream (sink input) outside the
// target's process tree is recorded alone through its sink's monitor (pulse/stream_recordings),
// streams are followed as they come, go and move between sinks, and a 10 ms clock mixes them into
// 48 kHz 16-bit stereo packets (detail/mixer.hpp, plain code); while nothing plays the packets are
// silent. While the capture runs on PulseAudio the sinks are held at low latency
// (pulse/sink_holds; PipeWire's pulse server mixes a sink only as it plays), so that a stream
// that starts or moves loses nothing the sink mixed ahead.
#include "pulse_backend.hpp"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/proplist.h>
#include <pulse/rtclock.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

#include <charconv>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "parlune/audio_device/audio_device.hpp"
#include "parlune/audio_device/pulse/pulse_connection.hpp"
#include "parlune/process_loopback/detail/mixer.hpp"
#include "sink_holds.hpp"
#include "stream_recordings.hpp"

namespace parlune::process_loopback::pulse {
namespace {

using detail::CHANNELS;
using detail::SAMPLE_RATE;
inline constexpr std::size_t FRAME_BYTES = 4;
inline constexpr std::chrono::milliseconds PACKET_PERIOD{10};
// The connection gets this long; a completion after the caller gave up is harmless.
inline constexpr std::chrono::milliseconds CONNECT_TIMEOUT{10000};
inline constexpr int MAX_PARENT_DEPTH = 64;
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

// The connection and everything the capture keeps. Fields marked "loop" are touched only with
// the mainloop's lock held (its callbacks hold it); the packet queue has its own mutex. The
// session follows the server's sink inputs and wires their recordings to the mixer.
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
    if (!holds_.start(context_)) {
      holds_.stop();
      return server_failure();
    }
    pa_operation* inputs =
        pa_context_get_sink_input_info_list(context_, &Session::on_sink_input, this);
    if (inputs == nullptr) {
      holds_.stop();
      return server_failure();
    }
    pa_operation_unref(inputs);
    started_ = true;
    clock_start_ = pa_rtclock_now();
    mixer_.start(clock_start_);
    tick_ = pa_context_rttime_new(
        context_, clock_start_ + pa_usec_t{PACKET_PERIOD.count()} * PA_USEC_PER_MSEC,
        &Session::on_tick, this);
    connection_.wait_until([this] { return holds_.all_held() || lost(); },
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
    recordings_.drop_all();
    holds_.stop();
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
    const auto type =
        static_cast<pa_subscription_event_type_t>(event & PA_SUBSCRIPTION_EVENT_TYPE_MASK);
    if (facility == PA_SUBSCRIPTION_EVENT_SINK) {
      self->holds_.on_sink_event(context, type, index);
      return;
    }
    if (facility != PA_SUBSCRIPTION_EVENT_SINK_INPUT) return;
    if (type == PA_SUBSCRIPTION_EVENT_REMOVE) {
      self->recordings_.end(index);
      return;
    }
    // A new stream's recording starts at once, before the server has said whose it is, so that
    // none of its first audio is missed; it is mixed only once the answer shows it is not ours.
    if (type == PA_SUBSCRIPTION_EVENT_NEW && !self->mixer_.streams().contains(index))
      self->recordings_.open(context, index);
    self->refresh(context, index);
  }

  // loop: asks for the sink input again; the answer opens, moves or keeps its recording.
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
      self->recordings_.drop(info->index);
      return;
    }
    if (!self->mixer_.streams().contains(info->index) &&
        !self->recordings_.open(context, info->index)) {
      return;
    }
    self->mixer_.admit(info->index);
    self->mixer_.pause(info->index, info->corked != 0);
  }

  static void on_tick(pa_mainloop_api*, pa_time_event* event, const struct timeval*, void* user) {
    auto* self = static_cast<Session*>(user);
    const pa_usec_t now = pa_rtclock_now();
    self->recordings_.take_all_delivered();
    self->mixer_.tick(now, self->packets_);
    pa_context_rttime_restart(self->context_, event,
                              now + pa_usec_t{PACKET_PERIOD.count()} * PA_USEC_PER_MSEC);
  }

  const std::uint32_t target_;
  pa_context* context_ = nullptr;  // the connection's, once connected

  bool initialized_ = false;             // loop
  bool started_ = false;                 // loop
  detail::Mixer mixer_;                  // loop
  StreamRecordings recordings_{mixer_};  // loop
  SinkHolds holds_{connection_};         // loop
  pa_time_event* tick_ = nullptr;        // loop
  pa_usec_t clock_start_ = 0;            // loop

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
