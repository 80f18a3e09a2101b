/*
 * Keeps a table of 64 pool sampler ids that drawing code addresses by slot number, and fills the
 * sampler ids held in bind blocks. CreateSystemSamplers empties the table, fills the fixed slots
 * and opens the user range; CreateSampler then hands out user slots in call order until
 * FinalizeSamplers closes it. Both kinds of sampler live in the engine's EmSamplerMemoryPool, so
 * what is stored here is an id, with NO_SAMPLER marking an empty entry.
 */
#include "renderpass/framework/RenderPassSampler.h"

#include <limits>

#include "renderpass/framework/RenderPassFramework.h"

namespace Qo::RenderPass {

namespace {

using Eva::EmSamplerMemoryPool;

struct SamplerSlotTable {
  uint32_t nextUser = INVALID_SAMPLER_SLOT;  // closed until the system samplers exist
  uint32_t slots[SAMPLER_SLOT_NUM];

  SamplerSlotTable() {
    for (uint32_t& slot : slots) slot = NO_SAMPLER;
  }
  // At unload, samplers a frame left behind go back to the engine's pool, which outlives us.
  ~SamplerSlotTable() {
    EmSamplerMemoryPool* pool = EmSamplerMemoryPool::GetInstance();
    if (pool == nullptr) return;
    for (uint32_t& slot : slots) {
      if (slot != NO_SAMPLER) pool->SafeRemove(slot);
    }
  }
};
SamplerSlotTable samplerSlotTable;

}  // namespace

GE::SamplerCreationDesc describeSampler(int32_t addressU, int32_t addressV, int32_t filterMin, int32_t filterMag,
                                        int32_t filterMip, int32_t comparison, uint32_t borderColour) {
  return {filterMin,
          filterMag,
          filterMip,
          0,
          addressU,
          addressV,
          1,
          0.0f,
          1,
          comparison,
          borderColour,
          std::numeric_limits<float>::lowest(),
          std::numeric_limits<float>::max()};
}

int32_t mapSamplerAddress(int32_t address) { return address >= 1 && address <= 4 ? address : 1; }

int32_t mapSamplerFilter(int32_t filter) {
  if (filter == 1 || filter == 3) return 1;
  return filter == 2 ? 2 : 0;
}

GE::SamplerCreationDesc makeSamplerDesc(const SamplerSlotEntry& entry) {
  return describeSampler(mapSamplerAddress(entry.addressU), mapSamplerAddress(entry.addressV),
                         mapSamplerFilter(entry.filterMin), mapSamplerFilter(entry.filterMag),
                         mapSamplerFilter(entry.filterMip));
}

void CreateSystemSamplers() {
  FinalizeSamplers();
  if (EmSamplerMemoryPool* pool = EmSamplerMemoryPool::GetInstance()) {
    for (const SamplerSlotEntry& entry : systemSamplerEntries) {
      uint32_t& slot = samplerSlotTable.slots[entry.slot];
      // An id still in the slot is kept, since overwriting it would lose the table's only handle
      // for removing that sampler.
      if (slot == NO_SAMPLER) slot = pool->CreateAddSampler(makeSamplerDesc(entry));
    }
  }
  // Opened even without a pool: CreateSampler then still counts out slots 0, 1, 2 and so on, and
  // SetSamplerSlot skips them because they hold NO_SAMPLER.
  samplerSlotTable.nextUser = 0;
}

uint32_t CreateSampler(const GE::SamplerCreationDesc& desc) {
  const uint32_t index = samplerSlotTable.nextUser;
  // The closed value 0xFFFFFFFF is above 59, so the first test covers both a closed and a full
  // table, and it stops the array from being indexed out of range.
  if (index >= USER_SAMPLER_SLOT_NUM || samplerSlotTable.slots[index] != NO_SAMPLER) return INVALID_SAMPLER_SLOT;
  EmSamplerMemoryPool* pool = EmSamplerMemoryPool::GetInstance();
  if (pool != nullptr) samplerSlotTable.slots[index] = pool->CreateAddSampler(desc);
  // Advances before the failure check: if the sampler for slot 2 cannot be made, nextUser is
  // already 3 and the next sampler lands in slot 3.
  samplerSlotTable.nextUser = index + 1;
  if (pool != nullptr && samplerSlotTable.slots[index] == NO_SAMPLER) return INVALID_SAMPLER_SLOT;
  return index;
}

void FinalizeSamplers() {
  EmSamplerMemoryPool* pool = EmSamplerMemoryPool::GetInstance();
  if (pool == nullptr) return;
  for (uint32_t& slot : samplerSlotTable.slots) pool->SafeRemove(slot);
  samplerSlotTable.nextUser = INVALID_SAMPLER_SLOT;
}

void SetSamplerSlot(Eva::EmDrawContext* context, uint32_t reg, uint32_t slot, GE::ShaderStage stage) {
  if (slot >= SAMPLER_SLOT_NUM || samplerSlotTable.slots[slot] == NO_SAMPLER) return;
  if (EmSamplerMemoryPool* pool = EmSamplerMemoryPool::GetInstance()) {
    pool->SetSampler(context, stage, reg, samplerSlotTable.slots[slot]);
  }
}

void createBindSamplers(BindBlock& block) {
  // Old ids must be given back first, because the loop below overwrites all eight entries.
  releaseBindSamplers(block);
  EmSamplerMemoryPool* pool = EmSamplerMemoryPool::GetInstance();
  if (pool == nullptr) return;
  // All eight, whatever the texture count, so every entry a builder may use has its sampler.
  for (uint32_t i = 0; i < BIND_TEXTURE_MAX; ++i) {
    const TextureBinding& texture = block.textures[i];
    block.samplers[i] = pool->CreateAddSampler(
        describeSampler(texture.addressU, texture.addressV, texture.filterMin, texture.filterMag, texture.filterMip));
  }
}

void releaseBindSamplers(BindBlock& block) {
  bool any = false;
  for (uint32_t sampler : block.samplers) any = any || sampler != NO_SAMPLER;
  if (!any) return;
  EmSamplerMemoryPool* pool = EmSamplerMemoryPool::GetInstance();
  if (pool == nullptr) return;
  for (uint32_t& sampler : block.samplers) pool->SafeRemove(sampler);
}

}  // namespace Qo::RenderPass
