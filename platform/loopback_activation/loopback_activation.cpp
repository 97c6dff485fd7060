// The activation handler and the two calls of the component. The handler is told of the
// completion on a backend thread; the event and its stored result hand the outcome to the
// waiting caller. A completion after the wait gave up is harmless: the backend holds its own
// reference to the handler.
#include "parlune/loopback_activation/loopback_activation.hpp"

#include <chrono>
#include <mutex>
#include <new>
#include <optional>
#include <string>

namespace parlune::loopback_activation {

using namespace process_loopback;

namespace {

class ActivationHandler final : public CompletionHandler {
 public:
  Event completion;

  Status activate_completed(ActivateOperation& operation) override {
    Status activation = S_OK;
    std::shared_ptr<Interface> activated;
    Status outcome = operation.get_activate_result(&activation, &activated);
    if (!failed(outcome)) {
      if (failed(activation)) {
        outcome = activation;
      } else {
        // The activated interface must be an audio client; it replaces any held so far.
        auto audio = std::dynamic_pointer_cast<AudioClient>(activated);
        outcome = audio || !activated ? S_OK : E_NOINTERFACE;
        std::lock_guard lock(mutex_);
        client_ = std::move(audio);
      }
    }
    {
      std::lock_guard lock(mutex_);
      result_ = outcome;
      // A description attached on this thread travels with the result to the waiting thread.
      description_ = take_error_description();
    }
    completion.set();
    return S_OK;
  }

  // The result, its description re-attached to the calling thread, and the client.
  Status result(std::shared_ptr<AudioClient>* client) {
    std::lock_guard lock(mutex_);
    if (description_) set_error_description(*description_);
    *client = client_;
    return result_;
  }

 private:
  std::mutex mutex_;
  Status result_ = E_UNEXPECTED;            // guarded by `mutex_`
  std::optional<std::string> description_;  // guarded by `mutex_`
  std::shared_ptr<AudioClient> client_;     // guarded by `mutex_`
};

}  // namespace

struct LoopbackHandle {
  std::shared_ptr<ActivationHandler> handler;
  std::shared_ptr<ActivateOperation> operation;
};

Status activate_process_loopback_client(std::uint32_t target_process_id, std::uint32_t timeout_ms,
                                        std::shared_ptr<AudioClient>* client,
                                        LoopbackHandle** handle) {
  if (client == nullptr || handle == nullptr) return E_POINTER;
  *client = nullptr;
  *handle = nullptr;
  try {
    auto handler = std::make_shared<ActivationHandler>();
    const ActivationParams params{ActivationType::process_loopback, target_process_id,
                                  ProcessLoopbackMode::exclude_target_process_tree};
    std::shared_ptr<ActivateOperation> operation;
    const Status started = activate_audio_interface_async(VIRTUAL_AUDIO_DEVICE_PROCESS_LOOPBACK,
                                                          params, handler, &operation);
    if (failed(started)) return started;
    if (handler->completion.wait(std::chrono::milliseconds(timeout_ms)) ==
        Event::WaitResult::timed_out) {
      return E_TIMEOUT;
    }
    std::shared_ptr<AudioClient> activated;
    const Status result = handler->result(&activated);
    if (failed(result)) return result;
    // A success without a client still hands out the handle; the caller tells that apart.
    *handle = new LoopbackHandle{std::move(handler), std::move(operation)};
    *client = std::move(activated);
    return result;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

void release_process_loopback_handle(LoopbackHandle* handle) { delete handle; }

}  // namespace parlune::loopback_activation
