// The particle manager: owns the emitters behind 64-bit handles (index in the low word,
// generation in the high word) and holds the scene-wide simulation parameters the GPU pass reads
// once per step. Emitters and map nodes come from two fixed pools, so deploying never touches the
// general heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <utility>

#include "massptcl/EmRandom.h"
#include "massptcl/ParticleEmitter.h"
#include "qocore/FixedSizeAllocator.h"
#include "qocore/Sync.h"
#include "renderpass/framework/Export.h"

namespace Qo::MassPtcl {

class QO_RENDERPASS_API ParticleManager : public Qo::Eva::EmRandom {
 public:
  static constexpr uint32_t kMaxEmitters = 128;
  static constexpr uint32_t kNodePoolElements = 130;
  static constexpr uint32_t kFreeHandleStackSize = 128;
  // What DeployEmitter answers when it has no emitter or map node to give.
  static constexpr uint64_t kInvalidHandle = ~uint64_t{0};

  // Destroys an emitter and gives its block back to the emitter pool.
  struct ParticleEmitterDeleter {
    Qo::FixedSizeAllocator* pool = nullptr;
    void operator()(ParticleEmitter* emitter) const;
  };

  // Map nodes come from the node pool; a node the pool does not own (a request larger than its
  // blocks, or one made while it was exhausted) goes through the engine's alternative route.
  template <typename T>
  struct NodeAllocator {
    using value_type = T;
    Qo::FixedSizeAllocator* pool = nullptr;

    NodeAllocator() = default;
    explicit NodeAllocator(Qo::FixedSizeAllocator* p) : pool(p) {}
    template <typename U>
    NodeAllocator(const NodeAllocator<U>& other) : pool(other.pool) {}

    T* allocate(size_t n) {
      void* block = nullptr;
      if (pool != nullptr && n * sizeof(T) <= pool->GetElementSize() && alignof(T) <= 8) block = pool->Allocate();
      if (block == nullptr) block = Qo::AllocationPolicyQoNew::AltAllocate(n * sizeof(T), alignof(T) < 16 ? 16 : alignof(T));
      if (block == nullptr) throw std::bad_alloc();  // unreachable while DeployEmitter checks the pool first
      return static_cast<T*>(block);
    }
    void deallocate(T* block, size_t) {
      if (pool != nullptr && pool->IsAllocatorFor(block)) {
        pool->Deallocate(block);
      } else {
        Qo::AllocationPolicyQoNew::AltDeallocate(block);
      }
    }
    template <typename U>
    bool operator==(const NodeAllocator<U>& other) const {
      return pool == other.pool;
    }
  };

  using EmitterPtr = std::unique_ptr<ParticleEmitter, ParticleEmitterDeleter>;
  using EmitterMap = std::map<uint64_t, EmitterPtr, std::less<uint64_t>,
                              NodeAllocator<std::pair<const uint64_t, EmitterPtr>>>;
  using EmitterIterator = EmitterMap::iterator;

  ParticleManager();
  ~ParticleManager() override;
  ParticleManager(const ParticleManager&) = delete;
  ParticleManager& operator=(const ParticleManager&) = delete;

  // A new emitter seeded from the manager's stream; kInvalidHandle (nothing entered, no handle or
  // seed used) when the emitter pool or the node pool is exhausted.
  uint64_t DeployEmitter();
  ParticleEmitter* GetEmitter(uint64_t handle);
  uint32_t GetEmitterNum();
  // The first entry and the end of the map; the walk itself runs without the monitor.
  std::pair<EmitterIterator, EmitterIterator> EnumerateEmitters();
  void ReleaseEmitter(uint64_t handle);
  // Handles restart at index 0, generation 0: a handle kept from before names the next emitters.
  void ReleaseAllEmitters();

  void Update(float dt);
  void ResetState();
  void ClearParam();

  float GetElapsedTime() const { return elapsedTime_; }
  void SetFlowVelocity(float v) { flowVelocity_ = v; }
  float GetFlowVelocity() const { return flowVelocity_; }
  void SetFlowAttenuation(float start, float end) {
    flowAttenuationStart_ = start;
    flowAttenuationEnd_ = end;
  }
  float GetFlowAttenuationStart() const { return flowAttenuationStart_; }
  float GetFlowAttenuationEnd() const { return flowAttenuationEnd_; }
  void SetGravity(const Qo::Vector4& v) { gravity_ = v; }
  const Qo::Vector4& GetGravity() const { return gravity_; }
  void SetCurlParameter(const Qo::Vector4& scale, const Qo::Vector4& offset, unsigned short octaves,
                        unsigned short wavelength, float persistence);
  const Qo::Vector4& GetCurlScale() const { return curlScale_; }
  const Qo::Vector4& GetCurlOffset() const { return curlOffset_; }
  unsigned short GetCurlOctaves() const { return curlOctaves_; }
  unsigned short GetCurlWavelength() const { return curlWavelength_; }
  float GetCurlPersistence() const { return curlPersistence_; }
  // Index 0 or 1; a write to another index is ignored and a read of one answers zeros.
  void SetRenderParamVS(uint32_t index, const Qo::Vector4& v);
  const Qo::Vector4& GetRenderParamVS(uint32_t index) const;

  // For tests and diagnostics: blocks still free in the two pools.
  uint32_t GetFreeEmitterBlocks() const { return emitterPool_ ? emitterPool_->GetFreeCount() : 0; }
  uint32_t GetFreeNodeBlocks() const { return nodePool_ ? nodePool_->GetFreeCount() : 0; }

 private:
  uint64_t allocEmitterHandle();
  void releaseEmitterHandle(uint64_t handle);
  void releaseAllEmitterHandles();

  float elapsedTime_ = 0.0f;
  float flowVelocity_ = 0.0f;
  float flowAttenuationStart_ = 0.0f;
  float flowAttenuationEnd_ = 0.0f;
  Qo::Vector4 gravity_{};
  Qo::Vector4 curlScale_{1.0f, 1.0f, 1.0f, 0.0f};
  Qo::Vector4 curlOffset_{};
  unsigned short curlOctaves_ = 0;
  unsigned short curlWavelength_ = 0;
  float curlPersistence_ = 0.0f;
  Qo::Vector4 renderParamVS_[2]{};
  uint64_t freeHandles_[kFreeHandleStackSize];
  uint32_t freeHandleCount_ = 0;
  uint32_t nextHandleIndex_ = 0;
  Qo::Monitor monitor_{0};
  std::unique_ptr<Qo::FixedSizeAllocator> emitterPool_;
  std::unique_ptr<Qo::FixedSizeAllocator> nodePool_;
  EmitterMap emitters_;
};

}  // namespace Qo::MassPtcl
