// The shared update state: the update found by the last check that found one, under a short
// mutex, and the one-permit lock that lets one check or install run at a time.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "parlune/common/async/one_permit_lock.hpp"

namespace parlune::update {

// A newer release as the update component reports it.
struct AvailableUpdate {
  std::string version;
  std::optional<std::string> notes;
};

class UpdateState {
 public:
  // A copy of the kept update, independent of the slot.
  std::optional<AvailableUpdate> found_update() const {
    std::lock_guard lock(mutex_);
    return found_update_;
  }
  // Replaces the kept update, or clears it with none.
  void set_found_update(std::optional<AvailableUpdate> update) {
    std::lock_guard lock(mutex_);
    found_update_ = std::move(update);
  }

  // Held by a check or an install for the whole of its work.
  async::OnePermitLock operation_lock;

 private:
  mutable std::mutex mutex_;  // held only to read, copy, replace or clear the slot
  std::optional<AvailableUpdate> found_update_;
};

}  // namespace parlune::update
