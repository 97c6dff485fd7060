// The test backend of the process-loopback layer: each call answers as its script says, the
// capture client hands out scripted packets, and every call and release lands in a log.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "parlune/process_loopback/process_loopback.hpp"

namespace parlune::process_loopback::testing {

struct ScriptedPacket {
  std::uint32_t frames = 0;
  std::uint32_t flags = 0;
  std::optional<std::vector<std::byte>> data;  // none: a null data pointer
  std::uint32_t idle_polls_before = 0;         // GetNextPacketSize answers 0 this often first
};

// The n-th call (from 1) of one kind fails with `status`; 0: never.
struct CallFailure {
  std::size_t call = 0;
  Status status = E_FAIL;
};

struct LoopbackScript {
  Status apartment = S_OK;
  Status activate_async = S_OK;
  // Whether the activation completes, on a thread of the backend: at once, or when
  // `deliver_completion`, handed the completion on that thread, calls it.
  bool completes = true;
  std::function<void(const std::function<void()>& complete)> deliver_completion;
  Status get_activate_result = S_OK;
  Status activation_result = S_OK;
  enum class Activated {
    audio_client,
    nothing,
    other_interface
  } activated = Activated::audio_client;
  Status initialize = S_OK;
  Status get_service = S_OK;
  bool service_gives_client = true;
  Status start = S_OK;
  Status stop = S_OK;
  std::vector<ScriptedPacket> packets;
  CallFailure next_packet_size_failure;
  CallFailure get_buffer_failure;
  CallFailure release_buffer_failure;
  // Attached to the calling thread by every scripted failure, when not empty.
  std::string description;
  // Called with the index of each packet GetBuffer hands out, before it returns.
  std::function<void(std::size_t)> on_packet;
};

// Its clients and operations point back to it: it must outlive them.
class ScriptedLoopbackBackend final : public Backend {
 public:
  explicit ScriptedLoopbackBackend(LoopbackScript script) : script_(std::move(script)) {}
  ~ScriptedLoopbackBackend() override;

  Status initialize_apartment() override;
  void uninitialize_apartment() override;
  Status activate_audio_interface_async(std::string_view device_path,
                                        const ActivationParams& params,
                                        std::shared_ptr<CompletionHandler> handler,
                                        std::shared_ptr<ActivateOperation>* operation) override;

  // Every call so far, e.g. "initialize_apartment", "start", "release audio client".
  std::vector<std::string> calls() const;
  void log(std::string call);
  const LoopbackScript& script() const { return script_; }
  // Waits for every completion thread (late completions included).
  void join_completions();

 private:
  LoopbackScript script_;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;        // guarded by `mutex_`
  std::vector<std::thread> completions_;  // guarded by `mutex_`
};

}  // namespace parlune::process_loopback::testing
