// Low-resolution composite and the frame's output without post effects: FXAA with its prefilter
// or the legacy colour filter, and the divided screens tiled onto the back buffer.
#include <iterator>

#include "qocore/Canvas.h"
#include "qocore/Framework.h"
#include "renderpass/framework/CanvasIds.h"
#include "renderpass/framework/DrawRectangle.h"
#include "renderpass/GameRenderPass.h"
#include "renderpass/framework/GameRenderPassStateMgr.h"
#include "renderpass/framework/RenderTaskCommon.h"
#include "renderpass/RenderTaskProcedures.h"

namespace Qo::Game::Common {

namespace {

constexpr RenderPass::RenderTechniqueId TECH_CONTRAST_FILTER = 31;
constexpr RenderPass::RenderTechniqueId TECH_AGE_MERGE_ADD_LOW_REZ_ADD_MRT = 87;
constexpr RenderPass::RenderTechniqueId TECH_COPY_COLOR_SRT = 89;
constexpr RenderPass::RenderTechniqueId TECH_AGE_TEST_FXAA_PREFILTER = 128;
constexpr RenderPass::RenderTechniqueId TECH_AGE_TEST_FXAA = 129;
constexpr int32_t ENGINE_TECH_COPY_STAGE_0_A = 22;
constexpr int32_t ENGINE_TECH_COPY_STAGE_0_B = 52;
constexpr uint32_t LOW_REZ_SAMPLER_SLOT = 60;
constexpr uint32_t LOW_REZ_STAGES = 4;

ColorFilterParam colorFilterParam = {1, {2.0f, 0.0f, -1.0f}, {2.0f, 2.0f, 2.0f}, {-0.2f, -0.2f, -0.2f}, 0.5f};

// The divided-screen layout by screen count: columns and the tile's fractions of the target.
struct DividedLayout {
  uint32_t columns;
  float width, height;
};
constexpr DividedLayout DIVIDED_LAYOUTS[] = {{1, 1.0f, 1.0f}, {2, 0.5f, 1.0f}, {2, 0.5f, 0.5f}, {2, 0.5f, 0.5f}};

// The device's own targets with the framework's viewport.
void bindBackBuffer(Eva::EmGeDeviceContext* device) {
  device->ResetRenderTarget();
  const Afx::IFramework* framework = Afx::IFramework::GetInstance();
  Eva::EmViewportRange viewport;
  RenderPass::makeViewportRange(viewport, framework->GetViewportX(), framework->GetViewportY(),
                                framework->GetViewportWidth(), framework->GetViewportHeight());
  device->SetViewport(viewport);
}

// The output passes' targets: the screen buffer (without depth) while the screens are divided,
// which "renderDrawBackDivided" tiles onto the back buffer later, else the back buffer itself.
void bindOutputTargets(task::TaskFrame& frame, bool divided) {
  Eva::EmGeDeviceContext* device = frame.Device();
  if (divided) {
    Eva::EmCanvasPortfolio::GetInstance()->SetRenderTarget(frame.context, 0, task::ScreenBuffer());
    device->SetDepthStencil(nullptr);
  } else {
    bindBackBuffer(device);
  }
  device->ApplyRenderTarget();
}

}  // namespace

ColorFilterParam& GetColorFilterParam() { return colorFilterParam; }

void renderCopyPfxDepth(Eva::EmTask& task) {
  task::TaskFrame frame(task);
  if (!frame.Valid()) return;
  frame.Begin();
  frame.ComputeRectangle();
  task::ApplyTechnique(frame.context, TECH_COPY_COLOR_SRT);
  RenderPass::DrawRectangleBase(frame.context, frame.sw, frame.sh, frame.rw, frame.rh, 0.0f, 0.0f);
  frame.End();
}

void renderLowRezComposite(Eva::EmTask& task) {
  task::TaskFrame frame(task);
  if (!frame.Valid()) return;
  frame.Begin();
  frame.ComputeRectangle();
  task::ApplyTechnique(frame.context, TECH_AGE_MERGE_ADD_LOW_REZ_ADD_MRT);
  for (uint32_t stage = 0; stage < LOW_REZ_STAGES; ++stage)
    task::SetSampler(frame.context, stage, LOW_REZ_SAMPLER_SLOT);
  RenderPass::DrawRectangleBaseUV2Scale2(frame.context, frame.sw, frame.sh, frame.rw, frame.rh, 0.0f, 0.0f);
  frame.End();
}

// With divided screens "FXAA" writes the screen buffer, so the prefiltered image goes to
// "Tmp Scene" (free at this point of the frame) instead of the buffer FXAA then reads.
void renderPreFxaa(Eva::EmTask& task) {
  task::TaskFrame frame(task);
  if (!frame.Valid()) return;
  const bool divided = task::FrameState().drawBackDivided != 0;
  Eva::EmGeDeviceContext* device = frame.Device();
  frame.Begin();
  frame.ComputeRectangle();
  device->SetAlphaTestState(0);
  const uint32_t target = divided ? task::ColourCanvas(RENDER_COLOR_BUFFER_TMP_SCENE) : task::ScreenBuffer();
  Eva::EmCanvasPortfolio::GetInstance()->SetRenderTarget(frame.context, 0, target);
  device->ApplyRenderTarget();
  task::ApplyTechnique(frame.context, TECH_AGE_TEST_FXAA_PREFILTER);
  device->SetTextureFilter(0, 1, 1, 2, 1);
  device->SetTextureAddressUV(0, 3, 3);
  RenderPass::DrawRectangleBase(frame.context, frame.sw, frame.sh, frame.rw, frame.rh, 0.0f, 0.0f);
  device->SetAlphaTestState(0);
  frame.End();
}

void renderFxaa(Eva::EmTask& task) {
  task::TaskFrame frame(task);
  if (!frame.Valid()) return;
  const bool divided = task::FrameState().drawBackDivided != 0;
  Eva::EmGeDeviceContext* device = frame.Device();
  frame.Begin();
  frame.ComputeRectangle();
  bindOutputTargets(frame, divided);
  const uint32_t source = divided ? task::ColourCanvas(RENDER_COLOR_BUFFER_TMP_SCENE) : task::ScreenBuffer();
  Eva::EmCanvasPortfolio::GetInstance()->SetTexture(frame.context, 0, source);
  device->SetAlphaTestState(0);
  task::ApplyTechnique(frame.context, TECH_AGE_TEST_FXAA);
  task::SetSampler(frame.context, 0, 0);
  RenderPass::DrawRectangleBase(frame.context, frame.sw, frame.sh, frame.rw, frame.rh, 0.0f, 0.0f);
  device->SetAlphaTestState(0);
  frame.End();
}

void renderColorFilter(Eva::EmTask& task) {
  task::TaskFrame frame(task);
  if (!frame.Valid()) return;
  const GameRenderPassState state = task::FrameState();
  const bool divided = state.drawBackDivided != 0;
  // Without the filter the source is the screen buffer, which divided screens also make the
  // target: a copy onto itself leaves the buffer as it is, and reading a target being written is
  // undefined, so nothing is drawn.
  if (divided && state.colorFilterEnable == 0) return;
  const ColorFilterParam& p = colorFilterParam;
  Eva::EmDrawContext* ctx = frame.context;
  frame.Begin();
  frame.ComputeRectangle();
  bindOutputTargets(frame, divided);
  const uint32_t source =
      state.colorFilterEnable != 0 ? task::ColourCanvas(RENDER_COLOR_BUFFER_MAIN_SCENE) : task::ScreenBuffer();
  Eva::EmCanvasPortfolio::GetInstance()->SetTexture(ctx, 0, source);
  task::SetSampler(ctx, 0, 0);
  if (p.enable != 0) {
    task::ApplyTechnique(ctx, TECH_CONTRAST_FILTER);
  } else {
    task::ApplyEngineTechnique(ctx, ENGINE_TECH_COPY_STAGE_0_B);
  }
  task::SetPixelConstant(ctx, 126, p.c126[0], p.c126[1], p.c126[2], p.w);
  task::SetPixelConstant(ctx, 127, p.c127[0], p.c127[1], p.c127[2], p.w);
  task::SetPixelConstant(ctx, 128, p.c128[0], p.c128[1], p.c128[2], p.w);
  RenderPass::DrawRectangleBase(ctx, frame.sw, frame.sh, frame.rw, frame.rh, 0.0f, 0.0f);
  frame.End();
}

void renderDrawBackDivided(Eva::EmTask& task) {
  task::TaskFrame frame(task);
  if (!frame.Valid()) return;
  if (task::FrameState().drawBackDivided == 0) return;
  GameRenderPass* renderPass = GameRenderPass::GetInstancePtr();
  const GameRenderPassStateMgr* stateMgr = renderPass != nullptr ? renderPass->GetGRPStateMgr() : nullptr;
  if (stateMgr == nullptr) return;
  const uint32_t screens = stateMgr->GetScreenNum();
  if (screens < 1 || screens > std::size(DIVIDED_LAYOUTS)) return;
  Eva::EmDrawContext* ctx = frame.context;

  frame.Begin();
  frame.ComputeRectangle();
  const DividedLayout& layout = DIVIDED_LAYOUTS[screens - 1];
  const float w = layout.width * frame.sw, h = layout.height * frame.sh;
  for (uint32_t i = 0; i < screens; ++i) {
    const uint64_t id = uint64_t{RENDER_COLOR_BUFFER_MAIN_FRAME} + stateMgr->GetScreenPresentBufferIndex(i);
    const uint32_t buffer =
        id < RENDER_COLOR_BUFFER_NUM ? task::ColourCanvas(static_cast<uint32_t>(id)) : RenderPass::NO_CANVAS;
    Eva::EmCanvasPortfolio::GetInstance()->SetTexture(ctx, 0, buffer);
    task::ApplyEngineTechnique(ctx, ENGINE_TECH_COPY_STAGE_0_A);
    const float x0 = static_cast<float>(i % layout.columns) * w;
    const float y0 = static_cast<float>(i / layout.columns) * h;
    RenderPass::DrawRectangleFine(ctx, frame.sw, frame.sh, x0, y0, x0 + w, y0, x0, y0 + h, x0 + w, y0 + h, 0.0f, 0.0f,
                                  1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f);
  }
  frame.End();
}

}  // namespace Qo::Game::Common
