// A scripted process-loopback backend installed as the process's for one test, for the tests of
// the loopback activation and of the system-audio worker.
#pragma once

#include <memory>
#include <utility>

#include "parlune/process_loopback/testing/scripted_backend.hpp"

namespace parlune::process_loopback::testing {

struct InstalledBackend {
  explicit InstalledBackend(LoopbackScript script)
      : backend(std::make_shared<ScriptedLoopbackBackend>(std::move(script))) {
    set_default_backend(backend);
  }
  ~InstalledBackend() {
    backend->join_completions();
    set_default_backend(nullptr);
  }
  InstalledBackend(const InstalledBackend&) = delete;
  InstalledBackend& operator=(const InstalledBackend&) = delete;

  std::shared_ptr<ScriptedLoopbackBackend> backend;
};

}  // namespace parlune::process_loopback::testing
