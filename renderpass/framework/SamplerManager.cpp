/*
 * Manages a table of pool sampler ids whose size is chosen per SamplerManager object. Initialize
 * allocates the table and must succeed before CreateSampler can fill a slot; SetSampler binds a
 * filled slot to a shader register, and Finalize, which the destructor also runs, returns the
 * samplers to the engine's pool and frees the array. The int results are 1 for success and 0 for
 * failure.
 */
#include "renderpass/framework/SamplerManager.h"

#include <algorithm>
#include <new>

#include "qocore/Heap.h"
#include "renderpass/framework/RenderPassSampler.h"

namespace Qo::Game::Common {

namespace {

using Qo::Eva::EmSamplerMemoryPool;
using Qo::RenderPass::describeSampler;
using Qo::RenderPass::mapSamplerAddress;
using Qo::RenderPass::mapSamplerFilter;

constexpr uint32_t kNoSampler = EmSamplerMemoryPool::kNone;

Qo::GE::SamplerCreationDesc MakeDesc(Qo::Eva::EmTextureAddress addressU, Qo::Eva::EmTextureAddress addressV,
                                     Qo::Eva::EmTextureFilter minFilter, Qo::Eva::EmTextureFilter magFilter,
                                     Qo::Eva::EmTextureFilter mipFilter, Qo::Eva::EmTexCmpType comparison,
                                     Qo::Eva::EmColor32 borderColour) {
  // Comparison words 1 to 7 are kept and others become 1, so 0 and 8 both give 1.
  return describeSampler(mapSamplerAddress(addressU), mapSamplerAddress(addressV), mapSamplerFilter(minFilter),
                         mapSamplerFilter(magFilter), mapSamplerFilter(mipFilter),
                         comparison >= 1 && comparison <= 7 ? comparison : 1, borderColour);
}

}  // namespace

SamplerManager::~SamplerManager() { Finalize(); }

int SamplerManager::Initialize(unsigned int count) {
  // A second call is refused while a table exists, because replacing the array would lose the ids
  // in it. Call Finalize first to change the size.
  if (samplerIds != nullptr || count == 0) return 0;
  samplerIds = new (nullptr, -1, nullptr) uint32_t[count];
  if (samplerIds == nullptr) return 0;
  // The new array has no defined contents, and CreateSampler accepts only slots that hold
  // kNoSampler.
  std::fill_n(samplerIds, count, kNoSampler);
  slotNum = count;
  return 1;
}

int SamplerManager::CreateSampler(unsigned int slot, const Qo::GE::SamplerCreationDesc& desc) {
  if (samplerIds == nullptr || slot >= slotNum || samplerIds[slot] != kNoSampler) return 0;
  EmSamplerMemoryPool* pool = EmSamplerMemoryPool::GetInstance();
  if (pool == nullptr) return 0;
  samplerIds[slot] = pool->CreateAddSampler(desc);
  // After a failure the slot still holds kNoSampler, so the same slot can be tried again.
  return samplerIds[slot] != kNoSampler ? 1 : 0;
}

int SamplerManager::CreateSampler(unsigned int slot, Qo::Eva::EmTextureAddress addressU,
                                  Qo::Eva::EmTextureAddress addressV, Qo::Eva::EmTextureFilter minFilter,
                                  Qo::Eva::EmTextureFilter magFilter, Qo::Eva::EmTextureFilter mipFilter) {
  return CreateSampler(slot, MakeDesc(addressU, addressV, minFilter, magFilter, mipFilter, 1, 0xFFFFFFFFu));
}

int SamplerManager::CreateSampler(unsigned int slot, Qo::Eva::EmTextureAddress addressU,
                                  Qo::Eva::EmTextureAddress addressV, Qo::Eva::EmTextureFilter minFilter,
                                  Qo::Eva::EmTextureFilter magFilter, Qo::Eva::EmTextureFilter mipFilter,
                                  Qo::Eva::EmTexCmpType comparison, Qo::Eva::EmColor32 borderColour) {
  return CreateSampler(slot, MakeDesc(addressU, addressV, minFilter, magFilter, mipFilter, comparison, borderColour));
}

void SamplerManager::SetSampler(Qo::Eva::EmDrawContext* context, unsigned int shaderSlot, unsigned int managerSlot,
                                Qo::GE::ShaderStage stage) const {
  if (context == nullptr || samplerIds == nullptr || managerSlot >= slotNum) return;
  if (samplerIds[managerSlot] == kNoSampler) return;
  EmSamplerMemoryPool* pool = EmSamplerMemoryPool::GetInstance();
  if (pool != nullptr) pool->SetSampler(context, stage, shaderSlot, samplerIds[managerSlot]);
}

void SamplerManager::Finalize() {
  if (samplerIds == nullptr) return;
  // The samplers go first, since their ids are read from the array that is freed next.
  for (uint32_t i = 0; i < slotNum; ++i) destroySampler(i);
  Qo::HeapFree(samplerIds);
  // The null pointer is what marks the manager as empty: a repeated Finalize returns at once, and
  // Initialize may allocate again. slotNum keeps its old value, so the other methods test the
  // pointer before the slot range.
  samplerIds = nullptr;
}

void SamplerManager::destroySampler(unsigned int slot) {
  if (samplerIds == nullptr || slot >= slotNum) return;
  EmSamplerMemoryPool* pool = EmSamplerMemoryPool::GetInstance();
  if (pool != nullptr) pool->SafeRemove(samplerIds[slot]);
}

}  // namespace Qo::Game::Common
