// A numbered set of engine samplers, created from enumerated address and filter modes and bound
// to shader stages by their number. Owners initialise it with the number of slots they need.
#pragma once

#include <cstdint>

#include "qocore/Sampler.h"
#include "qocore/Types.h"
#include "renderpass/framework/Export.h"

namespace Qo::Eva {
class EmDrawContext;
}

namespace Qo::Game::Common {

class QO_RENDERPASS_API SamplerManager {
 public:
  SamplerManager() = default;
  virtual ~SamplerManager();
  SamplerManager(const SamplerManager&) = delete;
  SamplerManager& operator=(const SamplerManager&) = delete;

  // 1 after making `count` empty slots; 0 for a count of 0, a manager that has slots already or
  // no memory.
  int Initialize(unsigned int count);
  // 1 when the slot now holds a new sampler; 0, and nothing changes, without slots, for a slot
  // out of range or already holding a sampler, without a sampler pool, or when creation fails.
  int CreateSampler(unsigned int slot, const Qo::GE::SamplerCreationDesc& desc);
  int CreateSampler(unsigned int slot, Qo::Eva::EmTextureAddress addressU, Qo::Eva::EmTextureAddress addressV,
                    Qo::Eva::EmTextureFilter minFilter, Qo::Eva::EmTextureFilter magFilter,
                    Qo::Eva::EmTextureFilter mipFilter);
  int CreateSampler(unsigned int slot, Qo::Eva::EmTextureAddress addressU, Qo::Eva::EmTextureAddress addressV,
                    Qo::Eva::EmTextureFilter minFilter, Qo::Eva::EmTextureFilter magFilter,
                    Qo::Eva::EmTextureFilter mipFilter, Qo::Eva::EmTexCmpType comparison,
                    Qo::Eva::EmColor32 borderColour);
  void SetSampler(Qo::Eva::EmDrawContext* context, unsigned int shaderSlot, unsigned int managerSlot,
                  Qo::GE::ShaderStage stage) const;
  // Removes every sampler and the slots; Initialize may follow.
  void Finalize();

 private:
  void destroySampler(unsigned int slot);

  uint32_t* samplerIds = nullptr;
  uint32_t slotNum = 0;
};

}  // namespace Qo::Game::Common
