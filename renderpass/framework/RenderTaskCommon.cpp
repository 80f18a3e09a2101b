/*
 * Gives task procedures their per-task context and the small lookups and recording steps they
 * repeat. TaskFrame turns a task into its work record, draw context and State; its rectangle stays
 * zero until ComputeRectangle runs. The canvas and frame-state functions ask shared services for
 * the current data and fall back to defaults or NO_CANVAS when a service or entry is absent, while
 * the remaining functions write techniques, constants and samplers to a given draw context.
 */
#include "renderpass/framework/RenderTaskCommon.h"

#include "qocore/Canvas.h"
#include "qocore/Sampler.h"
#include "qocore/Technique.h"
#include "renderpass/framework/CanvasHelper.h"
#include "renderpass/framework/CanvasIds.h"
#include "renderpass/framework/FrameServices.h"
#include "renderpass/framework/GameRenderPassStateMgr.h"
#include "renderpass/framework/RenderPassSampler.h"

namespace Qo::Game::Common::task {

// Members are initialised in declaration order, so work is set before state reads work->index. A
// task without a work record ends up with a null state, which Valid reports as false.
TaskFrame::TaskFrame(Eva::EmTask& task)
    : work(static_cast<RenderPass::RenderTaskWork*>(task.GetWork())),
      context(Eva::EmDraw::GetInstance()->GetContext(0)),
      state(work != nullptr ? RenderPass::GetTaskState(work->index) : nullptr) {}

void TaskFrame::ComputeRectangle() {
  if (state != nullptr) RenderPass::GetScreenSizeByMode(sw, sh, rw, rh, &state->PostParam);
}

GameRenderPassState FrameState() {
  GameRenderPassState state;
  if (const IFrameServices* frame = FrameServices()) frame->GetCurFrameGameRenderPassState(state);
  return state;
}

GameRenderPassTargetState FrameTargetState() {
  GameRenderPassTargetState state;
  if (const IFrameServices* frame = FrameServices()) frame->GetCurFrameGameRenderPassTargetState(state);
  return state;
}

uint32_t ColourCanvas(uint32_t id) {
  const RenderPass::CanvasHelperBase* table = RenderPass::GetCanvasHelper();
  const RenderPass::CanvasInfo* info = table != nullptr ? table->GetCanvasInfoList().GetColorBufferInfo(id) : nullptr;
  return info != nullptr ? info->GetHandle() : RenderPass::NO_CANVAS;
}

uint32_t DepthCanvas(uint32_t id) {
  const RenderPass::CanvasHelperBase* table = RenderPass::GetCanvasHelper();
  const RenderPass::CanvasInfo* info = table != nullptr ? table->GetCanvasInfoList().GetDepthBufferInfo(id) : nullptr;
  return info != nullptr ? info->GetHandle() : RenderPass::NO_CANVAS;
}

uint32_t ScreenBuffer() {
  // Canvases 235 to 237: the main frame and the two capture canvases.
  constexpr uint64_t SCREEN_BUFFER_END = RENDER_COLOR_BUFFER_MAIN_FRAME_CAPTURE_1 + 1;
  // Summed in 64 bits so that a large index is not wrapped by 32-bit addition to a small id. Index
  // 2 gives 237, the last canvas accepted; index 3 gives 238 and so NO_CANVAS.
  uint64_t id = RENDER_COLOR_BUFFER_MAIN_FRAME;
  IFrameServices* frame = FrameServices();
  if (frame != nullptr && frame->GetGRPStateMgr() != nullptr)
    id += frame->GetGRPStateMgr()->GetScreenCurrentRenderTargetIndex();
  return id < SCREEN_BUFFER_END ? ColourCanvas(static_cast<uint32_t>(id)) : RenderPass::NO_CANVAS;
}

void ApplyTechnique(Eva::EmDrawContext* context, RenderPass::RenderTechniqueId id) {
  // GetTechIndex turns the table id into the engine's own index; the two numberings are not
  // interchangeable.
  ApplyEngineTechnique(context, RenderPass::GetTechIndex(id));
}

void ApplyEngineTechnique(Eva::EmDrawContext* context, int32_t index) {
  Eva::EmTechniqueContainer::GetInstance()->ApplyTechnique(context, index);
}

void SetPixelConstant(Eva::EmDrawContext* context, int32_t reg, float x, float y, float z, float w) {
  const float values[4] = {x, y, z, w};
  context->GetGDC()->SetPixelShaderConstantF(reg, values, 1);
}

void SetVertexConstant(Eva::EmDrawContext* context, int32_t reg, float x, float y, float z, float w) {
  const float values[4] = {x, y, z, w};
  context->GetGDC()->SetVertexShaderConstantF(reg, values, 1);
}

void SetScreenAndClipVS(Eva::EmDrawContext* context) {
  float width = 0.0f, height = 0.0f, nearClip = 0.0f, farClip = 0.0f;
  RenderPass::GetScreenSize(width, height);
  context->GetShaderContext()->GetNearFar(nearClip, farClip);
  SetVertexConstant(context, 43, width, height, nearClip, farClip);
}

void SetSampler(Eva::EmDrawContext* context, uint32_t stage, uint32_t slot) {
  // The stage argument is passed on as the register; the shader stage is fixed to pixel here.
  RenderPass::SetSamplerSlot(context, stage, slot, GE::kPixelStage);
}

}  // namespace Qo::Game::Common::task
