// Depth copy into the post-effect depth map, and the screen-space reflection's copies and ray pass.
#include "qocore/Draw.h"
#include "renderpass/DrawRectangle.h"
#include "renderpass/GameRenderPass.h"
#include "renderpass/MatrixRoutines.h"
#include "renderpass/RenderTaskCommon.h"
#include "renderpass/RenderTaskProcedures.h"

namespace Qo::Game::Common {

namespace {
constexpr RenderPass::RenderTechniqueId TECH_AGE_TEST_DEPTH_TO_PFXD = 79;
constexpr RenderPass::RenderTechniqueId TECH_SS_REFLECTION_SCREEN = 113;
constexpr int32_t ENGINE_TECH_COPY_STAGE_0 = 52;
constexpr int32_t DEPTH_MAP_STAGE = 10;
constexpr uint32_t DEPTH_SAMPLER_SLOT = 3;
}  // namespace

void renderDepthBufToPfxDepthReset(Eva::EmTask& task) {
  task::TaskFrame frame(task);
  if (!frame.Valid()) return;
  frame.Begin();
  // The depth map is about to become a target; no stage may still read it.
  frame.Device()->SetTexture(DEPTH_MAP_STAGE, nullptr);
  frame.End();
}

void renderDepthBufToPfxDepth(Eva::EmTask& task) {
  task::TaskFrame frame(task);
  if (!frame.Valid()) return;
  Eva::EmDrawContext* ctx = frame.context;
  frame.Begin();
  frame.ComputeRectangle();
  task::ApplyTechnique(ctx, TECH_AGE_TEST_DEPTH_TO_PFXD);
  float nearClip = 0.0f, farClip = 0.0f;
  ctx->GetShaderContext()->GetNearFar(nearClip, farClip);
  task::SetVertexConstant(ctx, 43, frame.sw, frame.sh, nearClip, farClip);
  task::SetSampler(ctx, 0, DEPTH_SAMPLER_SLOT);
  RenderPass::DrawRectangleBase(ctx, frame.sw, frame.sh, frame.rw, frame.rh, 0.0f, 0.0f);
  frame.End();
}

void renderSSReflexImage(Eva::EmTask& task) {
  task::TaskFrame frame(task);
  if (!frame.Valid()) return;
  Eva::EmDrawContext* ctx = frame.context;
  frame.Begin();
  frame.ComputeRectangle();
  task::ApplyEngineTechnique(ctx, ENGINE_TECH_COPY_STAGE_0);
  task::SetSampler(ctx, 0, 0);
  RenderPass::DrawRectangleBase(ctx, frame.sw, frame.sh, frame.rw, frame.rh, 0.0f, 0.0f);
  frame.End();
}

void renderSSReflectionImage(Eva::EmTask& task) {
  task::TaskFrame frame(task);
  if (!frame.Valid()) return;
  Eva::EmDrawContext* ctx = frame.context;
  Eva::EmShaderContext* shader = ctx->GetShaderContext();
  frame.Begin();
  frame.ComputeRectangle();
  task::SetScreenAndClipVS(ctx);

  // The near-plane corner at clip (1, 1) in view space, scaled so that the pixel shader can turn
  // a screen position and a depth into a view position.
  Eva::EmMatrix projection, inverse;
  shader->GetProjectionMatrix(projection);
  invertMatrix(inverse, projection);
  float nearClip = 0.0f, farClip = 0.0f;
  shader->GetNearFar(nearClip, farClip);
  float q[4];
  for (int k = 0; k < 4; ++k) q[k] = inverse.m[0][k] + inverse.m[1][k] + inverse.m[3][k];
  const float scale = q[3] * nearClip;
  task::SetPixelConstant(ctx, 111, q[0] / scale, q[1] / scale, q[2] / scale, q[3] / scale);

  task::ApplyTechnique(ctx, TECH_SS_REFLECTION_SCREEN);

  // The reflection plane y = 0 in view space: the view's second row and its distance term.
  Eva::EmMatrix view;
  shader->GetViewMatrix(view);
  const Eva::EmVector& vW = Eva::EmMathConst::vW;
  const float toOrigin[4] = {vW.x - view.m[3][0], vW.y - view.m[3][1], vW.z - view.m[3][2], vW.w - view.m[3][3]};
  float g = 0.0f;
  for (int k = 0; k < 4; ++k) g += toOrigin[k] * view.m[1][k];
  const float plane[4] = {view.m[1][0], view.m[1][1], view.m[1][2], g};
  const float planeDotW = plane[0] * vW.x + plane[1] * vW.y + plane[2] * vW.z + plane[3] * vW.w;
  const float c112c113[8] = {plane[0], plane[1], plane[2], plane[3], planeDotW, 0.0f, 0.0f, 0.0f};
  frame.Device()->SetPixelShaderConstantF(112, c112c113, 2);

  GameRenderPass::DrawRectangleScreenViewPos(ctx, frame.sw, frame.sh, frame.rw, frame.rh, 0.0f, 0.0f);
  frame.End();
}

}  // namespace Qo::Game::Common
