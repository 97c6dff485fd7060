// The PulseAudio backend of the process-loopback layer.
#pragma once

#include <memory>

#include "parlune/process_loopback/process_loopback.hpp"

namespace parlune::process_loopback::pulse {

std::shared_ptr<Backend> make_pulse_backend();

}  // namespace parlune::process_loopback::pulse
