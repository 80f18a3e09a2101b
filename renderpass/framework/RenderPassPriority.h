// The engine's priority scheme for the frame: which sub-scenes are the engine's system
// sub-scenes, which sort their draws as alpha-blended, and the blends of the pass priorities.
#pragma once

#include <cstdint>

#include "renderpass/framework/RenderPassTables.h"

namespace Qo::Eva {
class EmDrawContext;
}

namespace Qo::RenderPass {

// Registers the 63 sub-scene descriptors with the context's device context and sets the LOD
// viewport of its shader context. Leaves the priority at (0, "Main", 0, 0): the pass-priority
// blends end there.
void ApplyPrioritySetting(Eva::EmDrawContext* context);
// Records, for passes 7, 8, 6 and 4 of one sub-scene, the pass's blend at its start and the
// default blend at its end. Leaves the priority at (0, system sub-scene 0, 0, 0).
void SetupPassPriorityBlend(Eva::EmDrawContext* context, int32_t scene, SubScenePriority number);

}  // namespace Qo::RenderPass
