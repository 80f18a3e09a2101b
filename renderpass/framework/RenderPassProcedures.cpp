/*
 * Records the GPU work of four shared render tasks on draw context 0. Each procedure builds a
 * TaskFrame from its task and returns before BeginRender when the frame is not valid, so a begun
 * pass is matched by EndRender. The three that draw first fill the frame's rectangle, then choose
 * a technique and bind a pixel sampler to register 0 before the draw call that uses them.
 */
#include "renderpass/framework/RenderPassProcedures.h"

#include "qocore/Draw.h"
#include "qocore/Sampler.h"
#include "qocore/Task.h"
#include "renderpass/framework/DrawRectangle.h"
#include "renderpass/framework/RenderPassFramework.h"
#include "renderpass/framework/RenderPassSampler.h"
#include "renderpass/framework/RenderTaskCommon.h"

namespace Qo::RenderPass {

namespace {

using Game::Common::task::ApplyEngineTechnique;
using Game::Common::task::TaskFrame;

constexpr RenderTechniqueId TECH_NINE_CONE_FILTER = 16;
constexpr RenderTechniqueId TECH_DEPTH_TO_DEPTH = 50;
// The engine's own composite technique (a copy of stage 0), applied without the technique table.
constexpr int32_t ENGINE_TECH_BLEND_LOW_REZ = 52;

// The first and the last system sampler (slots 60 and 62).
constexpr uint32_t BLUR_SAMPLER_SLOT = systemSamplerEntries[0].slot;
// Rows are picked by position, not by slot number: row 0 is slot 60 with filter words 2, 2, 2 and
// row 2 is slot 62 with 1, 1, 1. Reordering systemSamplerEntries would change the filtering here
// without a compile error.
constexpr uint32_t DEPTH_COPY_SAMPLER_SLOT = systemSamplerEntries[2].slot;

}  // namespace

void renderBindingOnly(Eva::EmTask& task) {
  TaskFrame frame(task);
  if (!frame.Valid()) return;
  BeginRender(frame.context, frame.work);
  EndRender(frame.context, frame.work);
}

void renderDepthCopy(Eva::EmTask& task) {
  TaskFrame frame(task);
  if (!frame.Valid()) return;
  frame.ComputeRectangle();
  BeginRender(frame.context, frame.work);
  ApplyEngineTechnique(frame.context, GetTechIndex(TECH_DEPTH_TO_DEPTH));
  SetSamplerSlot(frame.context, 0, DEPTH_COPY_SAMPLER_SLOT, GE::kPixelStage);
  DrawRectangleBaseZWrite(frame.context, frame.sw, frame.sh, frame.rw, frame.rh, 0.0f, 0.0f);
  EndRender(frame.context, frame.work);
}

void renderOffsetBlur(Eva::EmTask& task) {
  TaskFrame frame(task);
  if (!frame.Valid()) return;
  frame.ComputeRectangle();
  const float du = frame.state->GetUserFloat(5);
  const float dv = frame.state->GetUserFloat(6);
  BeginRender(frame.context, frame.work);
  SetSamplerSlot(frame.context, 0, BLUR_SAMPLER_SLOT, GE::kPixelStage);
  ApplyEngineTechnique(frame.context, GetTechIndex(TECH_NINE_CONE_FILTER));
  DrawRectangleOffsetUV(frame.context, frame.sw, frame.sh, frame.rw, frame.rh, du, dv, 0.0f, 0.0f);
  EndRender(frame.context, frame.work);
}

void renderBlendLowRez(Eva::EmTask& task) {
  TaskFrame frame(task);
  if (!frame.Valid()) return;
  frame.ComputeRectangle();
  BeginRender(frame.context, frame.work);
  // 52 goes straight to the engine. Passing it through GetTechIndex would treat it as a table id,
  // and row 52 of techniqueTable is "WhiteCastProjShadow".
  ApplyEngineTechnique(frame.context, ENGINE_TECH_BLEND_LOW_REZ);
  SetSamplerSlot(frame.context, 0, BLUR_SAMPLER_SLOT, GE::kPixelStage);
  DrawRectangleBase(frame.context, frame.sw, frame.sh, frame.rw, frame.rh, 0.0f, 0.0f);
  EndRender(frame.context, frame.work);
}

}  // namespace Qo::RenderPass
