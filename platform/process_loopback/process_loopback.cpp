// The process's backend, the apartment and activation calls through it, and the event.
#include "parlune/process_loopback/process_loopback.hpp"

#include <unistd.h>

#include "pulse/pulse_backend.hpp"

namespace parlune::process_loopback {
namespace {

std::mutex backend_mutex;
// Never destroyed: the system-audio capture thread reaches the backend through it until the
// process ends, after every exit handler.
std::shared_ptr<Backend>& installed_backend =
    *new std::shared_ptr<Backend>;  // guarded by backend_mutex

}  // namespace

std::shared_ptr<Backend> default_backend() {
  std::lock_guard lock(backend_mutex);
  if (!installed_backend) installed_backend = pulse::make_pulse_backend();
  return installed_backend;
}

void set_default_backend(std::shared_ptr<Backend> backend) {
  std::lock_guard lock(backend_mutex);
  installed_backend = std::move(backend);
}

Status initialize_apartment() { return default_backend()->initialize_apartment(); }

void uninitialize_apartment() { default_backend()->uninitialize_apartment(); }

Status activate_audio_interface_async(std::string_view device_path, const ActivationParams& params,
                                      std::shared_ptr<CompletionHandler> handler,
                                      std::shared_ptr<ActivateOperation>* operation) {
  return default_backend()->activate_audio_interface_async(device_path, params, std::move(handler),
                                                           operation);
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

void Event::set() {
  {
    std::lock_guard lock(mutex_);
    if (!signaled_) set_at_ = std::chrono::steady_clock::now();
    signaled_ = true;
  }
  changed_.notify_one();
}

Event::WaitResult Event::wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  changed_.wait_until(lock, deadline, [&] { return signaled_; });
  // The time-out is decided at the deadline: a set that came after it, while this thread waited
  // for a processor, stays for the next wait.
  if (!signaled_ || set_at_ > deadline) return WaitResult::timed_out;
  signaled_ = false;
  return WaitResult::signaled;
}

}  // namespace parlune::process_loopback
