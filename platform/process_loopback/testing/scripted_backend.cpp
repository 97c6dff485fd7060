// Scripted audio and capture clients and their activation, for tests.
#include "parlune/process_loopback/testing/scripted_backend.hpp"

#include <algorithm>
#include <cstdio>

namespace parlune::process_loopback::testing {
namespace {

// Plays the audio system's part from a script: the backend starts an activation, its operation
// yields an audio client, that yields a capture client, and that walks through the scripted
// packets. The clients and the operation hold a plain pointer to the backend, through which they
// read the script and write the log. A packet is announced by get_next_packet_size, lent by
// get_buffer and given back by release_buffer, and only a release of its full size moves on to the
// next. Completions run on threads of their own, so the log is guarded by a mutex and the backend
// joins those threads before it goes.
Status fail(const LoopbackScript& script, Status status) {
  if (failed(status) && !script.description.empty()) set_error_description(script.description);
  return status;
}

// Counts the call whether or not it fails, so a failure hits exactly one call: with `call` at 2,
// the first call passes, the second fails and the third passes again. Each kind of call needs its
// own counter.
bool fails_now(const CallFailure& failure, std::size_t& count) {
  ++count;
  return failure.call != 0 && failure.call == count;
}

class ScriptedCaptureClient final : public CaptureClient {
 public:
  explicit ScriptedCaptureClient(ScriptedLoopbackBackend* backend) : backend_(backend) {}
  ~ScriptedCaptureClient() override { backend_->log("release capture client"); }

  Status get_next_packet_size(std::uint32_t* frames) override {
    const auto& script = backend_->script();
    if (fails_now(script.next_packet_size_failure, size_calls_))
      return fail(script, script.next_packet_size_failure.status);
    *frames = 0;
    if (next_ >= script.packets.size()) return S_OK;
    // With idle_polls_before at 2, two polls answer 0 frames and the third gives the packet's
    // size. get_buffer does not look at this count, so it hands the packet out even before the
    // polls are used up.
    if (idle_polls_ < script.packets[next_].idle_polls_before) {
      ++idle_polls_;
      return S_OK;
    }
    // A packet of 0 frames reads as a pending packet, so that GetBuffer hands it out.
    *frames = std::max<std::uint32_t>(script.packets[next_].frames, 1);
    return S_OK;
  }

  Status get_buffer(const std::byte** data, std::uint32_t* frames, std::uint32_t* flags,
                    std::uint64_t* device_position, std::uint64_t* qpc_position) override {
    const auto& script = backend_->script();
    if (fails_now(script.get_buffer_failure, buffer_calls_))
      return fail(script, script.get_buffer_failure.status);
    // One packet may be out at a time. This check comes after the scripted failure, so an
    // out-of-order call still counts as a call.
    if (held_) return AUDCLNT_E_OUT_OF_ORDER;
    *data = nullptr;
    *frames = 0;
    *flags = 0;
    if (next_ >= script.packets.size()) return AUDCLNT_S_BUFFER_EMPTY;
    const ScriptedPacket& packet = script.packets[next_];
    if (packet.data) *data = packet.data->data();
    *frames = packet.frames;
    *flags = packet.flags;
    // Both positions are optional for the caller. The device position is the sum of the frames
    // fully released so far: after packets of 480 and 480 frames, the third starts at 960.
    if (device_position) *device_position = position_;
    if (qpc_position) *qpc_position = 0;
    held_ = true;
    // The packet is already held when the hook runs, and next_ is still its index, as it moves
    // only on release.
    if (script.on_packet) script.on_packet(next_);
    return S_OK;
  }

  Status release_buffer(std::uint32_t frames) override {
    const auto& script = backend_->script();
    backend_->log("release_buffer " + std::to_string(frames));
    // A scripted failure returns before held_ is cleared, so the packet stays out and a later
    // release can still succeed.
    if (fails_now(script.release_buffer_failure, release_calls_))
      return fail(script, script.release_buffer_failure.status);
    if (!held_) return AUDCLNT_E_OUT_OF_ORDER;
    held_ = false;
    const std::uint32_t packet_frames = script.packets[next_].frames;
    // Releasing 0 frames of a packet that has some gives it back unread: next_ and position_ stay,
    // and the next get_buffer hands out the same packet. The idle polls already made still count,
    // so it shows up again without a new wait.
    if (frames == 0 && packet_frames != 0) return S_OK;
    if (frames != packet_frames) return AUDCLNT_E_INVALID_SIZE;
    position_ += frames;
    ++next_;
    // The next packet counts its own idle polls from 0.
    idle_polls_ = 0;
    return S_OK;
  }

 private:
  ScriptedLoopbackBackend* backend_;
  std::size_t next_ = 0;
  std::uint32_t idle_polls_ = 0;
  bool held_ = false;
  std::uint64_t position_ = 0;
  std::size_t size_calls_ = 0;
  std::size_t buffer_calls_ = 0;
  std::size_t release_calls_ = 0;
};

class ScriptedAudioClient final : public AudioClient {
 public:
  explicit ScriptedAudioClient(ScriptedLoopbackBackend* backend) : backend_(backend) {}
  ~ScriptedAudioClient() override { backend_->log("release audio client"); }

  Status initialize(ShareMode mode, std::uint32_t stream_flags, ReferenceTime buffer_duration,
                    ReferenceTime periodicity, const WaveFormat& format) override {
    char text[200];
    std::snprintf(
        text, sizeof text,
        "initialize %s flags=0x%08X duration=%lld period=%lld format=%u/%u/%u/%u/%u/%u/%u",
        mode == ShareMode::shared ? "shared" : "exclusive", static_cast<unsigned>(stream_flags),
        static_cast<long long>(buffer_duration), static_cast<long long>(periodicity),
        format.format_tag, format.channels, format.samples_per_second,
        format.average_bytes_per_second, format.block_align, format.bits_per_sample,
        format.extra_size);
    backend_->log(text);
    return fail(backend_->script(), backend_->script().initialize);
  }

  Status get_capture_service(std::shared_ptr<CaptureClient>* capture) override {
    backend_->log("get_service");
    const auto& script = backend_->script();
    if (failed(script.get_service)) return fail(script, script.get_service);
    *capture =
        script.service_gives_client ? std::make_shared<ScriptedCaptureClient>(backend_) : nullptr;
    // A success code goes back as scripted, even together with a null client when
    // service_gives_client is false.
    return script.get_service;
  }

  Status start() override {
    backend_->log("start");
    return fail(backend_->script(), backend_->script().start);
  }

  Status stop() override {
    backend_->log("stop");
    return fail(backend_->script(), backend_->script().stop);
  }

 private:
  ScriptedLoopbackBackend* backend_;
};

// Stands for an activated object that is not an audio client, so that a caller's type check on the
// result can be exercised.
class OtherInterface final : public Interface {};

class ScriptedOperation final : public ActivateOperation {
 public:
  explicit ScriptedOperation(ScriptedLoopbackBackend* backend) : backend_(backend) {}

  Status get_activate_result(Status* activate_result,
                             std::shared_ptr<Interface>* activated) override {
    const auto& script = backend_->script();
    if (failed(script.get_activate_result)) return script.get_activate_result;
    *activate_result = script.activation_result;
    *activated = nullptr;
    // The activation's own failure travels in *activate_result while the call itself succeeds, so
    // a caller has to check both. *activated is null then, as it is for Activated::nothing.
    if (failed(script.activation_result)) return S_OK;
    using enum LoopbackScript::Activated;
    if (script.activated == audio_client)
      *activated = std::make_shared<ScriptedAudioClient>(backend_);
    if (script.activated == other_interface) *activated = std::make_shared<OtherInterface>();
    return S_OK;
  }

 private:
  ScriptedLoopbackBackend* backend_;
};

}  // namespace

// The completion threads use operations that point back to this object, so they have to end while
// its members are still alive; destroying a thread that is still joinable would also end the
// process.
ScriptedLoopbackBackend::~ScriptedLoopbackBackend() { join_completions(); }

Status ScriptedLoopbackBackend::initialize_apartment() {
  log("initialize_apartment");
  return fail(script_, script_.apartment);
}

void ScriptedLoopbackBackend::uninitialize_apartment() { log("uninitialize_apartment"); }

Status ScriptedLoopbackBackend::activate_audio_interface_async(
    std::string_view device_path, const ActivationParams& params,
    std::shared_ptr<CompletionHandler> handler, std::shared_ptr<ActivateOperation>* operation) {
  log("activate " + std::string(device_path) +
      " type=" + std::to_string(static_cast<unsigned>(params.activation_type)) +
      " pid=" + std::to_string(params.target_process_id) +
      " mode=" + std::to_string(static_cast<unsigned>(params.loopback_mode)));
  if (failed(script_.activate_async)) return fail(script_, script_.activate_async);
  // Shared by the caller and the completion thread, so the operation lives until the completion is
  // through even if the caller drops it earlier.
  auto pending = std::make_shared<ScriptedOperation>(this);
  *operation = pending;
  if (script_.completes) {
    std::lock_guard lock(mutex_);
    completions_.emplace_back(
        [handler = std::move(handler), pending, deliver = script_.deliver_completion] {
          // Refers to the handler and operation captured by this thread, so `deliver` has to call
          // it before returning; a copy kept for later would refer to captures that are gone. If
          // `deliver` never calls it, the completion never arrives.
          const auto complete = [&] { handler->activate_completed(*pending); };
          if (deliver) {
            deliver(complete);
          } else {
            complete();
          }
        });
  }
  return S_OK;
}

std::vector<std::string> ScriptedLoopbackBackend::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void ScriptedLoopbackBackend::log(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

void ScriptedLoopbackBackend::join_completions() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    // Swapped out under the lock but joined without it: a completion may lead to a log call, which
    // needs the same mutex, and joining while holding it could wait forever. A second call finds
    // the list empty and returns at once.
    threads.swap(completions_);
  }
  for (auto& thread : threads) thread.join();
}

}  // namespace parlune::process_loopback::testing
