// Depth copy into the post-effect depth map, the screen-space reflection's copies and ray pass, the
// planar reflection and the water, with the reflection and water set-ups that the sub-scene
// procedures share.
#include "postfx/PostFxInterface.h"
#include "qocore/Draw.h"
#include "qocore/ShaderContext.h"
#include "renderpass/framework/DrawRectangle.h"
#include "renderpass/GameRenderPass.h"
#include "renderpass/framework/MatrixRoutines.h"
#include "renderpass/framework/RenderTaskCommon.h"
#include "renderpass/RenderTaskProcedures.h"
#include "scene/Scene.h"
#include "renderpass/framework/SceneMatrixRoutines.h"

namespace Qo::Game::Common {

namespace {
constexpr RenderPass::RenderTechniqueId TECH_AGE_TEST_DEPTH_TO_PFXD = 79;
constexpr RenderPass::RenderTechniqueId TECH_SS_REFLECTION_SCREEN = 113;
constexpr int32_t ENGINE_TECH_COPY_STAGE_0 = 52;
constexpr int32_t DEPTH_MAP_STAGE = 10;
constexpr uint32_t DEPTH_SAMPLER_SLOT = 3;
constexpr int32_t REFLECT_MAP_STAGE = 8;
constexpr Eva::EmPriorityPass REFLECT_RESTORE_PASS = 11;
constexpr int32_t DEPTH_FACTOR_REGISTER = 110;

// The host's draw indices.
constexpr uint32_t DRAW_REFLECTION = 10;
constexpr uint32_t DRAW_WATER = 11;

// Fog values while the reflection is drawn: off, and a height fog that starts below anything the
// host mirrors.
constexpr float NO_FOG_NEAR = 1000.0f, NO_FOG_FAR = 2000.0f;
constexpr float NO_HEIGHT_FOG[4] = {-900.0f, -1000.0f, 0.0f, 10000000.0f};

// The depth factor of the depth maps into PS c110, while the post-effect bridge is ready and its
// depth maps hold the optimised factor.
void setDepthFactor(Eva::EmDrawContext* context) {
  const PostFx::PostFxInterface* bridge = PostFx::PostFxInterface::GetInstancePtr();
  if (bridge != nullptr && bridge->IsInitialized() != 0 && bridge->UsesOptimizedDepthFactor() != 0)
    bridge->SetDepthMapDepthFactorShaderConstant(context, DEPTH_FACTOR_REGISTER);
}
}  // namespace

void ReflectionDrawState::Begin(Eva::EmDrawContext* context) {
  Eva::EmShaderContext* shader = context->GetShaderContext();
  shader->GetViewMatrix(view);
  fogEnable = shader->GetFogEnable();
  shader->GetFogInfo(fogNear, fogFar, fogColour, fogParameter);
  shader->GetHeightFogInfo(heightFog[0], heightFog[1], heightFog[2], heightFog[3]);
  materialEnable = context->GetMaterialEnable();
  textureEnable = context->GetTextureEnable();
  prevPaletteEnable = context->GetPrevPaletteMatrixEnable();

  shader->SetFogEnable(0, NO_FOG_NEAR, NO_FOG_FAR, Eva::EmMathConst::vOne, Eva::EmMathConst::vZero, 0);
  shader->SetHeightFog(NO_HEIGHT_FOG[0], NO_HEIGHT_FOG[1], NO_HEIGHT_FOG[2], NO_HEIGHT_FOG[3]);
  shader->ApplyFogParameter();

  if (task::FrameState().reflectMirrorDisable == 0) {
    // Row vectors: world points are mirrored in y = 0 first, then viewed.
    const Eva::EmVector plane{0.0f, 1.0f, 0.0f, 0.0f};
    Eva::EmMatrix mirrored;
    makeReflectionMatrix(mirrored, plane);
    shader->SetViewMatrix(mulMatrixInPlace(mirrored, view));
  }
}

void ReflectionDrawState::End(Eva::EmDrawContext* context) const {
  Eva::EmShaderContext* shader = context->GetShaderContext();
  shader->SetViewMatrix(view);
  shader->SetFogEnable(fogEnable, fogNear, fogFar, fogColour, fogParameter, 0);
  shader->SetHeightFog(heightFog[0], heightFog[1], heightFog[2], heightFog[3]);
  shader->ApplyFogParameter();
  context->SetMaterialEnable(materialEnable);
  context->SetTextureEnable(textureEnable);
  context->GetGDC()->SetClipPlaneFlag(0);
  context->SetPrevPaletteMatrixEnable(prevPaletteEnable);
}

void SetWaterShaderConstants(Eva::EmDrawContext* context) {
  float nearClip = 0.0f, farClip = 0.0f;
  context->GetShaderContext()->GetNearFar(nearClip, farClip);
  task::SetVertexConstant(context, 43, 0.5f, 0.5f, nearClip, farClip);
  task::SetPixelConstant(context, 111, 0.5f, 0.5f, nearClip, farClip);
  setDepthFactor(context);
}

void renderReflectReset(Eva::EmTask& task) {
  task::TaskFrame frame(task);
  const Scene* scene = Scene::GetInstancePtr();
  if (!frame.Valid() || scene == nullptr || scene->IsCastReflectMap() == 0) return;
  frame.Begin();
  // "Reflect" is about to become a target; no stage may still read it.
  frame.Device()->SetTexture(REFLECT_MAP_STAGE, nullptr);
  frame.End();
}

void renderReflect(Eva::EmTask& task) {
  task::TaskFrame frame(task);
  Scene* scene = Scene::GetInstancePtr();
  if (!frame.Valid() || scene == nullptr || scene->IsCastReflectMap() == 0) return;
  Eva::EmDrawContext* ctx = frame.context;
  frame.Begin();
  ReflectionDrawState saved;
  saved.Begin(ctx);
  scene->ApplySystemTimeShaderConstant(ctx);
  scene->Render(ctx, DRAW_REFLECTION);
  // The host may draw more reflected objects at this sub-scene on its own; the state comes back
  // only after all of them.
  Eva::EmGeDeviceContext* device = frame.Device();
  device->PushPriority();
  device->SetPriorityPass(REFLECT_RESTORE_PASS);
  device->ApplyPriority();
  saved.End(ctx);
  device->PopPriority();
  frame.End();
}

void renderWater(Eva::EmTask& task) {
  task::TaskFrame frame(task);
  Scene* scene = Scene::GetInstancePtr();
  if (!frame.Valid() || scene == nullptr) return;
  Eva::EmDrawContext* ctx = frame.context;
  Eva::EmShaderContext* shader = ctx->GetShaderContext();
  frame.Begin();
  SetWaterShaderConstants(ctx);
  const int32_t glare = shader->GetMrtGlareEnable();
  shader->SetMrtGlareEnable(1, nullptr, nullptr, nullptr, 0);
  scene->Render(ctx, DRAW_WATER);
  shader->SetMrtGlareEnable(glare, nullptr, nullptr, nullptr, 0);
  frame.End();
}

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
  setDepthFactor(ctx);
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
  setDepthFactor(ctx);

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
