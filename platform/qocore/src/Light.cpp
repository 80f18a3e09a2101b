/*
 * Creates and owns lights on the engine heap. Each system records its live lights in a
 * mutex-guarded set, which decides whether a release is accepted and which lights the destructor
 * still has to destroy. Failure injection and the count of live systems are shared by all systems.
 */
#include "qocore/Light.h"

#include <atomic>
#include <mutex>
#include <new>
#include <set>

#include "FailureInjector.h"
#include "Recorder.h"
#include "qocore/Draw.h"
#include "qocore/Heap.h"

namespace Qo::Eva {

namespace {

Qo::detail::FailureInjector& LightFailures() {
  static auto* injector = new Qo::detail::FailureInjector();  // never destroyed: modules may outlive statics
  return *injector;
}

std::atomic<size_t> liveSystems{0};

}  // namespace

struct EmLightSystem::Impl {
  mutable std::mutex mutex;
  // Membership means ownership: a light in this set is destroyed either by ReleaseLight or with
  // the system.
  std::set<EmLight*> lights;
  uint64_t refusedReleases = 0;
};

// Allocation and construction are separate steps here, and Release undoes them in reverse. A
// failed allocation gives null.
EmLightSystem* EmLightSystem::Instantiate(const char* file, int line, const char* function, const void* /*desc*/) {
  void* block = HeapAlloc(file, line, function, sizeof(EmLightSystem), alignof(EmLightSystem));
  if (block == nullptr) return nullptr;
  return new (block) EmLightSystem();
}

// The bookkeeping is the stand-in's own, not the engine heap's, so that the module's heap
// counters show only the system and its lights.
EmLightSystem::EmLightSystem() : impl_(new Impl()) { ++liveSystems; }

EmLightSystem::~EmLightSystem() {
  // Lights not yet released die here, so pointers to them become invalid together with the system.
  for (EmLight* light : impl_->lights) {
    light->~EmLight();
    HeapFree(light);
  }
  delete impl_;
  --liveSystems;
}

void EmLightSystem::Release() {
  // The destructor must run before the memory goes back. This fits only a system made by
  // Instantiate, and it must not be used afterwards.
  this->~EmLightSystem();
  HeapFree(this);
}

EmLight* EmLightSystem::CreateLight() {
  // Tested before the heap is asked, so an injected failure leaves the heap counters unchanged.
  if (LightFailures().ShouldFail()) return nullptr;
  void* block = HeapAlloc(__FILE__, __LINE__, __func__, sizeof(EmLight), alignof(EmLight));
  if (block == nullptr) return nullptr;
  auto* light = new (block) EmLight();
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->lights.insert(light);
  return light;
}

void EmLightSystem::ReleaseLight(EmLight* light) {
  if (light == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Erasing under the lock gives the light to a single caller. A second release, or a light of
    // another system, finds no entry, is counted and never dereferenced. Destruction follows
    // outside the lock.
    if (impl_->lights.erase(light) == 0) {
      ++impl_->refusedReleases;
      return;
    }
  }
  light->~EmLight();
  HeapFree(light);
}

void EmLightSystem::AssignMergeLight(EmDrawContext* context, const EmLightTarget& target, uint32_t groupBits) {
  if (context == nullptr) return;
  // Goes straight into the context's recorder as a shader command; the system's own lights are
  // neither read nor changed.
  CommandEntry& entry = detail::DrawAccess::GetRecorder(*context)->Append(Opcode::AssignMergeLight, CommandSource::Shader);
  entry.SetInts({groupBits});
  entry.SetFloats({target.position.x, target.position.y, target.position.z, target.position.w});
}

size_t EmLightSystem::GetLightCount() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->lights.size();
}

bool EmLightSystem::HoldsLight(const EmLight* light) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // The cast only matches the set's key type. The address is compared and not followed, so a
  // released light can be asked about.
  return impl_->lights.count(const_cast<EmLight*>(light)) == 1;
}

uint64_t EmLightSystem::GetRefusedReleaseCount() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->refusedReleases;
}

// Counts CreateLight calls across all systems, not per system.
void EmLightSystem::FailNthLightCreation(uint64_t n) { LightFailures().FailNth(n); }
void EmLightSystem::FailAllLightCreations(bool fail) { LightFailures().FailAll(fail); }
size_t EmLightSystem::GetLiveCount() { return liveSystems.load(); }

}  // namespace Qo::Eva
