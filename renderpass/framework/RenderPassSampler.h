// The sampler slot table of the frame (user samplers in slots 0 to 59, system samplers in 60 to
// 62) and the samplers of bind blocks.
#pragma once

#include <cstdint>

#include "qocore/Sampler.h"
#include "qocore/Types.h"
#include "renderpass/framework/RenderPassTables.h"

namespace Qo::Eva {
class EmDrawContext;
}

namespace Qo::RenderPass {

struct BindBlock;

inline constexpr uint32_t SAMPLER_SLOT_NUM = 64;
inline constexpr uint32_t USER_SAMPLER_SLOT_NUM = 60;
// What CreateSampler answers when it places no sampler.
inline constexpr uint32_t INVALID_SAMPLER_SLOT = 0xFFFFFFFFu;

// The engine's description of a sampler with these words as given: W clamped, no LOD bias or
// anisotropy, the whole mip range.
GE::SamplerCreationDesc describeSampler(int32_t addressU, int32_t addressV, int32_t filterMin, int32_t filterMag,
                                        int32_t filterMip, int32_t comparison = 1, uint32_t borderColour = 0xFFFFFFFFu);
// Enumerated sampler words to the engine's values: address modes 1 to 4 are kept and anything else
// becomes 1; filters 0 to 2 are kept, 3 becomes 1 and anything else 0.
int32_t mapSamplerAddress(int32_t address);
int32_t mapSamplerFilter(int32_t filter);
// A sampler description from the table's sampler words, mapped to the engine's values.
GE::SamplerCreationDesc makeSamplerDesc(const SamplerSlotEntry& entry);

// Empties the table, fills the system slots and opens the user slots from 0.
void CreateSystemSamplers();
// Creates a sampler into the next user slot and returns the slot. INVALID_SAMPLER_SLOT when the
// table is closed or full, when the slot is taken (nothing changes then), or when the engine
// fails to make the sampler (the slot stays empty but is used up, so that the samplers after it
// keep their slot numbers).
uint32_t CreateSampler(const GE::SamplerCreationDesc& desc);
// Empties every slot and closes the table.
void FinalizeSamplers();
// Binds the sampler of a slot to a register of a shader stage; nothing for an empty slot or a
// slot outside the table.
void SetSamplerSlot(Eva::EmDrawContext* context, uint32_t reg, uint32_t slot, GE::ShaderStage stage);

// (Re)creates the block's eight samplers from its texture entries' sampler words as given.
void createBindSamplers(BindBlock& block);
void releaseBindSamplers(BindBlock& block);

}  // namespace Qo::RenderPass
