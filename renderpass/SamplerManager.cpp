/*
 * Keeps a fixed table of sampler ids whose samplers live in the engine's shared pool. Initialize
 * sizes the table once, CreateSampler fills an empty slot from a descriptor built or passed in,
 * and SetSampler binds the slot's sampler to a shader stage. Other calls do nothing, or return 0,
 * until the table exists. Finalize, also run by the destructor, hands the ids back to the pool and
 * frees the table, after which Initialize may run again.
 */
#include "renderpass/SamplerManager.h"

#include <algorithm>
#include <limits>
#include <new>

#include "qocore/Heap.h"

namespace Qo::Game::Common {

namespace {

using Qo::Eva::EmSamplerMemoryPool;

// Marks an empty slot and is also what the pool's creation result is compared with, so a failed
// creation leaves the slot empty.
constexpr uint32_t kNoSampler = EmSamplerMemoryPool::kNone;

// Address modes 2, 3 and 4 are taken as given; anything else falls back to 1.
int32_t MapAddress(Qo::Eva::EmTextureAddress address) { return address >= 2 && address <= 4 ? address : 1; }

// Filters 0 to 2 are taken as given; 3 becomes 1 and anything else 0.
int32_t MapFilter(Qo::Eva::EmTextureFilter filter) {
  if (filter >= 0 && filter <= 2) return filter;
  return filter == 3 ? 1 : 0;
}

Qo::GE::SamplerCreationDesc MakeDesc(Qo::Eva::EmTextureAddress addressU, Qo::Eva::EmTextureAddress addressV,
                                     Qo::Eva::EmTextureFilter minFilter, Qo::Eva::EmTextureFilter magFilter,
                                     Qo::Eva::EmTextureFilter mipFilter, Qo::Eva::EmTexCmpType comparison,
                                     Qo::Eva::EmColor32 borderColour) {
  Qo::GE::SamplerCreationDesc desc{};
  desc.minFilter = MapFilter(minFilter);
  desc.magFilter = MapFilter(magFilter);
  desc.mipFilter = MapFilter(mipFilter);
  desc.reserved = 0;
  desc.addressU = MapAddress(addressU);
  desc.addressV = MapAddress(addressV);
  desc.addressW = 1;
  desc.mipLodBias = 0.0f;
  desc.maxAnisotropy = 1;
  // Comparison values 1 to 7 pass through and the rest become 1: 7 stays 7, while 0 and 8 both
  // give 1.
  desc.comparison = comparison >= 1 && comparison <= 7 ? comparison : 1;
  desc.borderColour = borderColour;
  // lowest() is the most negative float, where min() would be the smallest positive normal one;
  // together with max() it leaves the level of detail unclamped.
  desc.minLod = std::numeric_limits<float>::lowest();
  desc.maxLod = std::numeric_limits<float>::max();
  return desc;
}

}  // namespace

SamplerManager::~SamplerManager() { Finalize(); }

int SamplerManager::Initialize(unsigned int count) {
  // A second call is refused with 0 and leaves the existing table untouched, since replacing it
  // would lose the ids it holds.
  if (samplerIds != nullptr || count == 0) return 0;
  samplerIds = new (nullptr, -1, nullptr) uint32_t[count];
  if (samplerIds == nullptr) return 0;
  // Array new leaves the integers uninitialised, and CreateSampler accepts a slot only if it holds
  // the empty mark.
  std::fill_n(samplerIds, count, kNoSampler);
  slotNum = count;
  return 1;
}

int SamplerManager::CreateSampler(unsigned int slot, const Qo::GE::SamplerCreationDesc& desc) {
  // An occupied slot is refused rather than overwritten, because its id is the only record
  // Finalize has for giving the sampler back.
  if (samplerIds == nullptr || slot >= slotNum || samplerIds[slot] != kNoSampler) return 0;
  EmSamplerMemoryPool* pool = EmSamplerMemoryPool::GetInstance();
  if (pool == nullptr) return 0;
  samplerIds[slot] = pool->CreateAddSampler(desc);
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
  // An unfilled slot binds nothing, so whatever the shader slot had before is left as it was.
  if (samplerIds[managerSlot] == kNoSampler) return;
  EmSamplerMemoryPool* pool = EmSamplerMemoryPool::GetInstance();
  if (pool != nullptr) pool->SetSampler(context, stage, shaderSlot, samplerIds[managerSlot]);
}

void SamplerManager::Finalize() {
  if (samplerIds == nullptr) return;
  // The ids must go back before the array holding them is freed. The null pointer set afterwards
  // makes a repeated call return at once.
  for (uint32_t i = 0; i < slotNum; ++i) destroySampler(i);
  Qo::HeapFree(samplerIds);
  samplerIds = nullptr;
}

void SamplerManager::destroySampler(unsigned int slot) {
  if (samplerIds == nullptr || slot >= slotNum) return;
  EmSamplerMemoryPool* pool = EmSamplerMemoryPool::GetInstance();
  if (pool != nullptr) pool->SafeRemove(samplerIds[slot]);
}

}  // namespace Qo::Game::Common
