// Debian's weston as the desktop's Wayland compositor: headless, painting on the CPU, on a
// socket in a runtime folder of its own under the desktop's root.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "desktop.hpp"

namespace parlune::desktop {

class Compositor {
 public:
  explicit Compositor(const Desktop& desktop);
  ~Compositor();
  Compositor(const Compositor&) = delete;
  Compositor& operator=(const Compositor&) = delete;

  // Empty when the compositor listens; else what went wrong.
  const std::string& failure() const { return failure_; }
  // What a program adds to the desktop's environment to open its windows here rather than on
  // the X display.
  std::vector<std::string> environment() const;

 private:
  std::string runtime_;
  std::unique_ptr<Child> server_;
  std::string failure_;
};

}  // namespace parlune::desktop
