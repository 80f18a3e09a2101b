/*
 * Creates, finds, steps and releases particle emitters, keyed by handle in an ordered map. A
 * deploy takes a pool block, then a handle, then a seed, and the map entry owns the emitter from
 * there. Erasing the entry destroys the emitter and returns its block, and the handle is stacked
 * for reuse. Deploying, lookup and release take the monitor; Update, ResetState and the parameter
 * methods do not.
 */
#include "massptcl/ParticleManager.h"

namespace Qo::MassPtcl {

namespace {
// The tree node of the map is its value plus the colour word and three links.
constexpr size_t kNodeBlockSize = sizeof(std::pair<const uint64_t, ParticleManager::EmitterPtr>) + 4 * sizeof(void*);
// Static storage, so GetRenderParamVS can return a reference to it for an index out of range.
const Qo::Vector4 kZeroVector{};
}  // namespace

void ParticleManager::ParticleEmitterDeleter::operator()(ParticleEmitter* emitter) const {
  if (emitter == nullptr) return;
  emitter->~ParticleEmitter();
  if (pool != nullptr) pool->Deallocate(emitter);
}

// Members are built in declaration order: both pools precede the map, so the map's allocator gets
// a pointer to a finished node pool.
ParticleManager::ParticleManager()
    : EmRandom(0),
      emitterPool_(std::make_unique<Qo::FixedSizeAllocator>(
          Qo::FixedSizeAllocatorDesc{sizeof(ParticleEmitter), kMaxEmitters, 8}, Qo::FixedSizeAllocatorPoolBuf{})),
      nodePool_(std::make_unique<Qo::FixedSizeAllocator>(Qo::FixedSizeAllocatorDesc{kNodeBlockSize, kNodePoolElements, 8},
                                                         Qo::FixedSizeAllocatorPoolBuf{})),
      emitters_(EmitterMap::allocator_type(nodePool_.get())) {}

ParticleManager::~ParticleManager() {
  // Every emitter back to its pool before the pools go, node pool first.
  emitters_.clear();
  nodePool_.reset();
  emitterPool_.reset();
}

uint64_t ParticleManager::allocEmitterHandle() {
  // The handle released last is reused first. A fresh index is minted only when the stack is
  // empty.
  if (freeHandleCount_ != 0) return freeHandles_[--freeHandleCount_];
  return nextHandleIndex_++;
}

void ParticleManager::releaseEmitterHandle(uint64_t handle) {
  if (freeHandleCount_ >= kFreeHandleStackSize) return;
  // Same index, next generation: 0x5 comes back as 0x100000005, so a lookup with the old 0x5 finds
  // nothing.
  freeHandles_[freeHandleCount_++] = (((handle >> 32) + 1) << 32) | (handle & 0xFFFFFFFFu);
}

void ParticleManager::releaseAllEmitterHandles() {
  freeHandleCount_ = 0;
  nextHandleIndex_ = 0;
}

uint64_t ParticleManager::DeployEmitter() {
  Qo::MonitorLock lock(monitor_);
  // An entry without an emitter would reach the GPU pass as a null emitter, and an entry without
  // a node block would fall back to the heap: refuse both before a handle or a seed is spent.
  void* block = emitterPool_->Allocate();
  if (block == nullptr) return kInvalidHandle;
  if (nodePool_->GetFreeCount() == 0) {
    // No emitter has been constructed in the block yet, so it goes back raw, without the deleter.
    emitterPool_->Deallocate(block);
    return kInvalidHandle;
  }
  const uint64_t handle = allocEmitterHandle();
  auto* emitter = new (block) ParticleEmitter(NextUInt());
  emitters_.emplace(handle, EmitterPtr(emitter, ParticleEmitterDeleter{emitterPool_.get()}));
  return handle;
}

// The pointer outlives the lock and dangles once its handle is released.
ParticleEmitter* ParticleManager::GetEmitter(uint64_t handle) {
  Qo::MonitorLock lock(monitor_);
  const auto it = emitters_.find(handle);
  return it == emitters_.end() ? nullptr : it->second.get();
}

uint32_t ParticleManager::GetEmitterNum() {
  Qo::MonitorLock lock(monitor_);
  return static_cast<uint32_t>(emitters_.size());
}

std::pair<ParticleManager::EmitterIterator, ParticleManager::EmitterIterator> ParticleManager::EnumerateEmitters() {
  Qo::MonitorLock lock(monitor_);
  return {emitters_.begin(), emitters_.end()};
}

void ParticleManager::ReleaseEmitter(uint64_t handle) {
  Qo::MonitorLock lock(monitor_);
  // Only a handle that was in the map is stacked; a second release would otherwise give two
  // emitters the same handle.
  if (emitters_.erase(handle) != 0) releaseEmitterHandle(handle);
}

void ParticleManager::ReleaseAllEmitters() {
  Qo::MonitorLock lock(monitor_);
  emitters_.clear();
  // Restarting at index 0 cannot collide, since the map is already empty.
  releaseAllEmitterHandles();
}

void ParticleManager::Update(float dt) {
  // Holds the latest step, not a running total.
  elapsedTime_ = dt;
  for (auto& [handle, emitter] : emitters_) {
    if (emitter) emitter->Update(elapsedTime_);
  }
}

void ParticleManager::ResetState() {
  elapsedTime_ = 0.0f;
  for (auto& [handle, emitter] : emitters_) {
    if (emitter) emitter->ResetState();
  }
}

// Restores the scene parameters to their initial values; emitters and the elapsed time stay.
void ParticleManager::ClearParam() {
  flowVelocity_ = 0.0f;
  flowAttenuationStart_ = 0.0f;
  flowAttenuationEnd_ = 0.0f;
  gravity_ = Qo::Vector4{};
  curlScale_ = Qo::Vector4{1.0f, 1.0f, 1.0f, 0.0f};
  curlOffset_ = Qo::Vector4{};
  curlOctaves_ = 0;
  curlWavelength_ = 0;
  curlPersistence_ = 0.0f;
  renderParamVS_[0] = Qo::Vector4{};
  renderParamVS_[1] = Qo::Vector4{};
}

void ParticleManager::SetCurlParameter(const Qo::Vector4& scale, const Qo::Vector4& offset, unsigned short octaves,
                                       unsigned short wavelength, float persistence) {
  curlScale_ = scale;
  curlOffset_ = offset;
  curlOctaves_ = octaves;
  curlWavelength_ = wavelength;
  curlPersistence_ = persistence;
}

void ParticleManager::SetRenderParamVS(uint32_t index, const Qo::Vector4& v) {
  if (index < 2) renderParamVS_[index] = v;
}

const Qo::Vector4& ParticleManager::GetRenderParamVS(uint32_t index) const {
  return index < 2 ? renderParamVS_[index] : kZeroVector;
}

}  // namespace Qo::MassPtcl
