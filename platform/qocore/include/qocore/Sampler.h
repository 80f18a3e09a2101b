// Sampler objects of the engine, created from a description and bound by handle.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "qocore/Export.h"
#include "qocore/Types.h"

namespace Qo::GE {

// Thirteen 32-bit words; the values are the engine's enumerators.
struct SamplerCreationDesc {
  int32_t minFilter;
  int32_t magFilter;
  int32_t mipFilter;
  int32_t reserved;
  int32_t addressU;
  int32_t addressV;
  int32_t addressW;
  float mipLodBias;
  int32_t maxAnisotropy;
  int32_t comparison;
  uint32_t borderColour;
  float minLod;
  float maxLod;
  bool operator==(const SamplerCreationDesc&) const = default;
};
static_assert(sizeof(SamplerCreationDesc) == 52, "the sampler description is 13 words");

// Shader stages as the engine numbers them.
enum ShaderStageId : ShaderStage {
  kVertexStage = 0,
  kHullStage,
  kDomainStage,
  kGeometryStage,
  kPixelStage,
  kComputeStage
};
inline constexpr int kShaderStageCount = 6;
inline constexpr int kSamplerRegisters = 16;

}  // namespace Qo::GE

namespace Qo::Eva {

class EmDrawContext;

class QOCORE_API EmSamplerMemoryPool {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;

  // Null while the pool is switched absent. The pool itself is never destroyed, so this is safe
  // at any time, also while modules are unloaded.
  static EmSamplerMemoryPool* GetInstance();

  // A new sampler's handle (never 0 or kNone); kNone when creation fails.
  uint32_t CreateAddSampler(const GE::SamplerCreationDesc& desc);
  // Frees the sampler and sets `handle` to kNone. kNone is accepted and ignored; an unknown
  // handle frees nothing, is counted, and is set to kNone as well.
  void SafeRemove(uint32_t& handle);
  // Binds a sampler to a register of a shader stage for the context's following draws; kNone
  // unbinds. -1 (nothing recorded, one refusal counted) for a null context, a stage or register
  // out of range, or a handle that is not alive.
  EmResult SetSampler(EmDrawContext* context, GE::ShaderStage stage, uint32_t reg, uint32_t handle);

  bool IsAlive(uint32_t handle) const;
  // False for a handle that is not alive.
  bool GetDesc(uint32_t handle, GE::SamplerCreationDesc& desc) const;

  // Stand-in controls and records.
  static void SetAbsent(bool absent);
  struct LiveSampler {
    uint32_t handle;
    GE::SamplerCreationDesc desc;
  };
  std::vector<LiveSampler> GetLiveSamplers() const;
  struct Counters {
    uint64_t created = 0, failed = 0, removed = 0, unknownRemovals = 0;
  };
  Counters GetCounters() const;
  // The n-th creation from now fails once (0 cancels); or every creation fails.
  static void FailNthCreation(uint64_t n);
  static void FailAllCreations(bool fail);

 private:
  EmSamplerMemoryPool() = default;
  static EmSamplerMemoryPool* Pool();
  mutable std::mutex mutex_;
  std::map<uint32_t, GE::SamplerCreationDesc> live_;
  uint32_t nextHandle_ = 1;
  Counters counters_;
};

}  // namespace Qo::Eva
