// Fixture helpers for tests on the scripted host: endpoints with one format, and an installed
// host that the workers use.
#pragma once

#include <memory>
#include <string>

#include "parlune/audio_device/testing/scripted_host.hpp"

namespace parlune::audio::testing {

using audio_device::DataFlow;
using audio_device::SampleFormat;
using audio_device::StreamFormat;
using audio_device::testing::ScriptedHost;

inline audio_device::testing::ScriptedEndpointSpec input_endpoint(
    std::string endpoint, std::string name,
    StreamFormat format = {48000, 1, SampleFormat::f32, {}}) {
  return audio_device::testing::scripted_endpoint(DataFlow::capture, std::move(endpoint),
                                                  std::move(name), format);
}

inline audio_device::testing::ScriptedEndpointSpec output_endpoint(
    std::string endpoint, std::string name,
    StreamFormat format = {48000, 2, SampleFormat::f32, {}}) {
  return audio_device::testing::scripted_endpoint(DataFlow::render, std::move(endpoint),
                                                  std::move(name), format);
}

}  // namespace parlune::audio::testing
