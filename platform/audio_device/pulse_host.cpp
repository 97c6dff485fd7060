// The PulseAudio host.
#include "parlune/audio_device/audio_device.hpp"

namespace parlune::audio_device {

namespace {

class PulseHost final : public Host {
 public:
  std::expected<std::vector<EndpointHandle>, Error> endpoints() override {
    return std::unexpected(make_error(Operation::enumerate, ErrorKind::backend_specific, "the PulseAudio backend is not built yet"));
  }
  EndpointHandle default_input() override { return nullptr; }
  EndpointHandle default_output() override { return nullptr; }
};

}  // namespace

std::shared_ptr<Host> make_pulse_host() { return std::make_shared<PulseHost>(); }

}  // namespace parlune::audio_device
