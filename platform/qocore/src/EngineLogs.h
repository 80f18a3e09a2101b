// The engine's own records of what it did, read through the test API.
#pragma once

#include <iterator>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "qocore/testing/Simulator.h"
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
  // Moves the entries in, in order, under one lock, and leaves `entries` empty.
  void AddPlayback(std::vector<StandIn::PlaybackEntry>& entries) {
    if (entries.empty()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    playback_.insert(playback_.end(), std::make_move_iterator(entries.begin()),
                     std::make_move_iterator(entries.end()));
    entries.clear();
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
  // Only the last played frame of each context is kept: a snapshot is large, and a host plays
  // frames without end.
  void SetPlayedEvents(int context, uint32_t frame, std::vector<StandIn::SimEvent>&& events) {
    std::lock_guard<std::mutex> lock(mutex_);
    played_[context] = {frame, std::move(events)};
  }
  std::vector<StandIn::SimEvent> PlayedEvents(int context, uint32_t* frame) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = played_.find(context);
    if (frame != nullptr) *frame = found == played_.end() ? 0 : found->second.first;
    return found == played_.end() ? std::vector<StandIn::SimEvent>{} : found->second.second;
  }
  void ClearPlayedEvents() {
    std::lock_guard<std::mutex> lock(mutex_);
    played_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<StandIn::RegistryEvent> registry_;
  std::vector<StandIn::PlaybackEntry> playback_;
  std::map<int, std::pair<uint32_t, std::vector<StandIn::SimEvent>>> played_;
};

StandIn::ResourceCounters ReadResourceCounters();

}  // namespace Qo::GE
