// The shared update state: the update found by the last check that found one, under a short
// mutex, and the one-permit lock that lets one check or install run at a time.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "parlune/common/async/one_permit_lock.hpp"
#include "parlune/shell/updater/updater.hpp"

namespace parlune::update {

// A newer release as the update component reports it: the application reads its version and
// notes and sets its download time-out; the rest passes unread to the install.
using AvailableUpdate = shell::updater::AvailableUpdate;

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

  // Held by a check or an install for the whole of its work. Order: this lock first, then the
  // slot's mutex, which is only ever taken while this lock is held.
  async::OnePermitLock operation_lock;

 private:
  mutable std::mutex
      mutex_;  // held only to read, copy, replace or clear the slot, never across a wait
  std::optional<AvailableUpdate> found_update_;
};

}  // namespace parlune::update
