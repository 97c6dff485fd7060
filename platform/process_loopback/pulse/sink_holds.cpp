#include "sink_holds.hpp"

#include <algorithm>
#include <string_view>

#include "pulse_stream.hpp"

namespace parlune::process_loopback::pulse {
namespace {

// One peak value (a 32-bit float) per 10 ms.
constexpr std::uint32_t HOLD_RATE = 100;

}  // namespace

bool SinkHolds::start(pa_context* context) {
  running_ = true;
  listed_ = false;
  // Answered before the sinks' listing, which it tells whether to hold them.
  pa_operation* server = pa_context_get_server_info(context, &SinkHolds::on_server_info, this);
  if (server == nullptr) return false;
  pa_operation_unref(server);
  pa_operation* sinks = pa_context_get_sink_info_list(context, &SinkHolds::on_sink_listed, this);
  if (sinks == nullptr) return false;
  pa_operation_unref(sinks);
  return true;
}

void SinkHolds::stop() {
  running_ = false;
  while (!holds_.empty()) drop(holds_.begin()->first);
}

void SinkHolds::on_sink_event(pa_context* context, pa_subscription_event_type_t type,
                              std::uint32_t index) {
  if (type == PA_SUBSCRIPTION_EVENT_REMOVE) {
    drop(index);
  } else if (type == PA_SUBSCRIPTION_EVENT_NEW) {
    if (pa_operation* op =
            pa_context_get_sink_info_by_index(context, index, &SinkHolds::on_sink_added, this)) {
      pa_operation_unref(op);
    }
  }
}

bool SinkHolds::all_held() const {
  if (!listed_) return false;
  return std::ranges::all_of(holds_, [](const auto& hold) {
    const pa_stream_state_t state = pa_stream_get_state(hold.second);
    return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
  });
}

// PipeWire's pulse server names itself "PulseAudio (on PipeWire ...)".
void SinkHolds::on_server_info(pa_context*, const pa_server_info* info, void* user) {
  auto* self = static_cast<SinkHolds*>(user);
  self->enabled_ = info == nullptr || info->server_name == nullptr ||
                   std::string_view(info->server_name).find("PipeWire") == std::string_view::npos;
}

// A sink of the listing at the start; its end tells the start that every sink is known.
void SinkHolds::on_sink_listed(pa_context* context, const pa_sink_info* info, int eol, void* user) {
  auto* self = static_cast<SinkHolds*>(user);
  if (!self->running_) return;
  if (eol != 0 || info == nullptr) {
    self->listed_ = true;
    self->connection_.signal();
    return;
  }
  self->open(context, *info);
}

// A sink added since.
void SinkHolds::on_sink_added(pa_context* context, const pa_sink_info* info, int eol, void* user) {
  auto* self = static_cast<SinkHolds*>(user);
  if (self->running_ && eol == 0 && info != nullptr) self->open(context, *info);
}

// A reader of the sink's monitor asking for one peak value every 10 ms, which makes the server
// keep that sink's latency at 10 ms. It does not keep an idle sink awake.
void SinkHolds::open(pa_context* context, const pa_sink_info& info) {
  if (!enabled_ || holds_.contains(info.index) || info.monitor_source_name == nullptr) return;
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, HOLD_RATE, 1};
  pa_stream* stream = pa_stream_new(context, "System audio latency", &spec, nullptr);
  if (stream == nullptr) return;
  pa_stream_set_read_callback(stream, &SinkHolds::on_hold_read, this);
  pa_stream_set_state_callback(stream, &SinkHolds::on_hold_state, this);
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

void SinkHolds::drop(std::uint32_t sink) {
  auto found = holds_.find(sink);
  if (found == holds_.end()) return;
  close_stream(found->second);
  holds_.erase(found);
  connection_.signal();
}

void SinkHolds::on_hold_state(pa_stream* stream, void* user) {
  auto* self = static_cast<SinkHolds*>(user);
  if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
    // Its sink went; the removal drops it, and a failure of the holder alone loses only the
    // low latency of that sink.
    for (auto& [sink, held] : self->holds_) {
      if (held == stream) {
        self->drop(sink);
        break;
      }
    }
  }
  self->connection_.signal();
}

void SinkHolds::on_hold_read(pa_stream* stream, std::size_t, void*) {
  const void* data = nullptr;
  std::size_t bytes = 0;
  while (pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) pa_stream_drop(stream);
}

}  // namespace parlune::process_loopback::pulse
