// Stock task procedures that schedules of several subsystems share.
#pragma once

namespace Qo::Eva {
class EmTask;
}

namespace Qo::RenderPass {

// Nothing between BeginRender and EndRender: the task exists for its bindings, clears and
// render state.
void renderBindingOnly(Eva::EmTask& task);
// Copies the bound depth texture into the depth buffer ("DepthToDepth").
void renderDepthCopy(Eva::EmTask& task);
// A nine-cone blur with the texture-coordinate offset of user floats u5 and u6.
void renderOffsetBlur(Eva::EmTask& task);
// Composites a low-resolution layer over the target.
void renderBlendLowRez(Eva::EmTask& task);

}  // namespace Qo::RenderPass
