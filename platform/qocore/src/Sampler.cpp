/*
 * Hands out numeric handles for sampler descriptions and records sampler bindings into draw
 * contexts. The pool's table of live handles decides whether a handle may be bound or removed, and
 * uses of a dead one are reported. Switches for tests or hosts can hide the pool or make creations
 * fail. The table and the counters share one lock.
 */
#include "qocore/Sampler.h"

#include <atomic>

#include "ContextRecording.h"
#include "EngineReports.h"
#include "FailureInjector.h"

namespace Qo::Eva {

namespace {
std::atomic<bool> g_absent{false};
Qo::detail::FailureInjector& Failures() {
  static Qo::detail::FailureInjector* failures = new Qo::detail::FailureInjector();
  return *failures;
}
}  // namespace

// Hiding the pool does not destroy it: samplers created earlier are still live when it is shown
// again.
EmSamplerMemoryPool* EmSamplerMemoryPool::GetInstance() { return g_absent.load() ? nullptr : Pool(); }

void EmSamplerMemoryPool::SetAbsent(bool absent) { g_absent = absent; }
void EmSamplerMemoryPool::FailNthCreation(uint64_t n) { Failures().FailNth(n); }
void EmSamplerMemoryPool::FailAllCreations(bool fail) { Failures().FailAll(fail); }

uint32_t EmSamplerMemoryPool::CreateAddSampler(const GE::SamplerCreationDesc& desc) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A failed creation uses up no handle and returns kNone, which SafeRemove and SetSampler both
  // accept.
  if (Failures().ShouldFail()) {
    ++counters_.failed;
    return kNone;
  }
  const uint32_t handle = nextHandle_++;
  // Handles are not reused, so a stale handle is told from a live one; skip the two reserved values.
  if (nextHandle_ == kNone) nextHandle_ = 1;
  live_[handle] = desc;
  ++counters_.created;
  return handle;
}

// The caller's variable is set to kNone, so removing through it again does nothing. A second copy
// of the same handle would instead be counted as an unknown removal and reported.
void EmSamplerMemoryPool::SafeRemove(uint32_t& handle) {
  if (handle == kNone) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (live_.erase(handle) == 1) {
    ++counters_.removed;
    // This count lets Recorder::ObjectsEndedSince tell that a recorded frame may name a sampler
    // that has since died.
    detail::CountObjectEnd();
  } else {
    ++counters_.unknownRemovals;
    detail::ReportDeadSampler("EmSamplerMemoryPool::SafeRemove", handle, detail::CallFrame(nullptr));
  }
  handle = kNone;
}

bool EmSamplerMemoryPool::IsAlive(uint32_t handle) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return live_.count(handle) == 1;
}

bool EmSamplerMemoryPool::GetDesc(uint32_t handle, GE::SamplerCreationDesc& desc) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = live_.find(handle);
  // When the handle is not alive, desc keeps what the caller had in it.
  if (found == live_.end()) return false;
  desc = found->second;
  return true;
}

EmResult EmSamplerMemoryPool::SetSampler(EmDrawContext* context, GE::ShaderStage stage, uint32_t reg, uint32_t handle) {
  // IsAlive takes and gives back the lock itself, so neither the report nor the recording below
  // runs under it. kNone is not treated as dead and is recorded like a live handle.
  const bool dead = handle != kNone && !IsAlive(handle);
  if (dead) detail::ReportDeadSampler("EmSamplerMemoryPool::SetSampler", handle, detail::CallFrame(context));
  // The null test must precede the dereference in RecordOn. A dead handle has already been
  // reported at this point, even when the context is null.
  if (context == nullptr || stage < 0 || stage >= GE::kShaderStageCount || reg >= GE::kSamplerRegisters || dead) {
    detail::RefuseOn(context);
    return -1;
  }
  detail::RecordOn(*context, Opcode::SetSampler, {stage, reg, handle});
  return 0;
}

// Returns copies, so the caller can walk the list without the lock while samplers come and go.
std::vector<EmSamplerMemoryPool::LiveSampler> EmSamplerMemoryPool::GetLiveSamplers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<LiveSampler> samplers;
  for (const auto& [handle, desc] : live_) samplers.push_back({handle, desc});
  return samplers;
}

EmSamplerMemoryPool::Counters EmSamplerMemoryPool::GetCounters() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counters_;
}

// Never destroyed: the module's static sampler table removes its samplers at unload.
EmSamplerMemoryPool* EmSamplerMemoryPool::Pool() {
  static EmSamplerMemoryPool* pool = new EmSamplerMemoryPool();
  return pool;
}

}  // namespace Qo::Eva
