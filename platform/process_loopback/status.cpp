// Descriptions of the layer's status codes and the thread's attached error description.
#include "parlune/process_loopback/status.hpp"

#include <cstdio>
#include <utility>

namespace parlune::process_loopback {
namespace {

// Turns a status code into readable text, preferring a description that was attached on the same
// thread over the fixed sentence for the code. Code that fails may store its own text with
// set_error_description, and error_text later takes it, which empties the slot, so one description
// serves one error. Each thread has its own slot, so the text has to be read on the thread that
// set it.
thread_local std::optional<std::string> attached_description;

}  // namespace

void set_error_description(std::string description) {
  attached_description = std::move(description);
}

std::optional<std::string> take_error_description() {
  return std::exchange(attached_description, std::nullopt);
}

std::optional<std::string> status_description(Status status) {
  switch (status) {
    case E_NOINTERFACE:
      return "No such interface supported";
    case E_POINTER:
      return "Invalid pointer";
    case E_FAIL:
      return "Unspecified error";
    case E_UNEXPECTED:
      return "Catastrophic failure";
    case E_OUTOFMEMORY:
      return "Not enough memory resources are available to complete this operation.";
    case E_INVALIDARG:
      return "The parameter is incorrect.";
    case E_TIMEOUT:
      return "This operation returned because the timeout period expired.";
    case AUDCLNT_E_NOT_INITIALIZED:
      return "The audio client has not been initialized.";
    case AUDCLNT_E_ALREADY_INITIALIZED:
      return "The audio client has already been initialized.";
    case AUDCLNT_E_DEVICE_INVALIDATED:
      return "The audio device is no longer available.";
    case AUDCLNT_E_NOT_STOPPED:
      return "The audio stream was not stopped.";
    case AUDCLNT_E_OUT_OF_ORDER:
      return "A buffer call came out of order.";
    case AUDCLNT_E_UNSUPPORTED_FORMAT:
      return "The requested audio format is not supported.";
    case AUDCLNT_E_INVALID_SIZE:
      return "The buffer size is not valid.";
    case AUDCLNT_E_SERVICE_NOT_RUNNING:
      return "The sound server is not running.";
    default:
      return std::nullopt;
  }
}

// An attached empty description still counts as present: it skips the fixed sentence and leaves
// the bare code. A code that has neither text, such as one handled by the default case, also comes
// out as ten characters like 0x00000000.
std::string error_text(Status status) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(status));
  auto description = take_error_description();
  if (!description) description = status_description(status);
  if (!description || description->empty()) return code;
  return *description + " (" + code + ")";
}

}  // namespace parlune::process_loopback
