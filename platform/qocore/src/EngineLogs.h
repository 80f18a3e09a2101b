// The engine's own records of what it did, read through the test API.
#pragma once

#include <mutex>
#include <vector>

#include "qocore/testing/StandIn.h"

namespace Qo::GE {

class EngineLogs {
 public:
  static EngineLogs& Get();

  void AddRegistryEvent(const StandIn::RegistryEvent& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    registry_.push_back(event);
  }
  void AddPlayback(StandIn::PlaybackEntry&& entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    playback_.push_back(std::move(entry));
  }
  void ClearPlayback() {
    std::lock_guard<std::mutex> lock(mutex_);
    playback_.clear();
  }
  std::vector<StandIn::RegistryEvent> Registry() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return registry_;
  }
  std::vector<StandIn::PlaybackEntry> Playback() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return playback_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<StandIn::RegistryEvent> registry_;
  std::vector<StandIn::PlaybackEntry> playback_;
};

StandIn::ResourceCounters ReadResourceCounters();

}  // namespace Qo::GE
