// The state under which the host draws its visual effects: over the background with and without
// edge lines, as translucent effects into "HUD Chara Edgeline Map" with a depth-assist pass and
// their composite into "Main Scene", and the constants of the effect and low-resolution layers.
//
// Every procedure here reads the scene and records nothing while the host has none.
#include "qocore/ShaderContext.h"
#include "renderpass/framework/DrawRectangle.h"
#include "renderpass/framework/RenderTaskCommon.h"
#include "renderpass/RenderTaskChecks.h"
#include "renderpass/RenderTaskProcedures.h"
#include "renderpass/framework/SceneMaskStencil.h"
#include "scene/Scene.h"

namespace Qo::Game::Common {

namespace {

constexpr int32_t ENGINE_TECH_COPY_STAGE_0 = 52;

constexpr Eva::EmCmpType CMP_NEVER = 1;
constexpr Eva::EmCmpType CMP_ALWAYS = 8;
constexpr Eva::EmStencilOp OP_KEEP = 1, OP_REPLACE = 3;
constexpr uint32_t ALL_BITS = 0xFFFFFFFFu;
constexpr uint32_t ALL_STENCIL_BITS = 0xFF;

// The far background's stencil bit, which the opaque stage marked: effects over the background
// land only where the stage stands.
constexpr int32_t FAR_BG_BIT = 0x40;
// Translucent effects mark where they drew, so that only those pixels are composited.
constexpr int32_t TRANSLUCENT_BIT = 0x20;

// Soft particles fade over `range` in front of the depth the shaders read.
void setSoftParticleConstant(const Scene& scene, Eva::EmDrawContext* ctx) {
  SoftParticleParam soft;
  scene.GetSoftParticle(soft);
  const float values[4] = {1.0f / soft.range, soft.offset, 0.5f, 0.5f};
  ctx->GetShaderContext()->SetPixelShaderConstantF(5, values, 1);
}

void farBgStencil(Eva::EmGeDeviceContext* device, uint32_t writeMask) {
  device->SetStencilBufferState(1);
  device->SetStencilTestFunc(FAR_BG_BIT, CMP_ALWAYS, FAR_BG_BIT, writeMask);
  device->SetStencilOperation(OP_KEEP, OP_KEEP, OP_REPLACE);
}

}  // namespace

// ---- effects over the background ----

void renderVfxBgPre(Eva::EmTask& task) {
  Scene* scene = Scene::GetInstancePtr();
  if (scene == nullptr) return;
  task::TaskFrame frame(task);
  if (!frame.Valid()) return;
  frame.Begin();
  if (scene->IsFarBgEnabled() != 0)
    farBgStencil(frame.Device(), FAR_BG_BIT);
  else
    SceneMaskStencilApplyingMCbFunctor(0).Callback(frame.context, 0);
  scene->SetMainCameraWorldPositionVS(frame.context, 245);
  frame.End();
}

void renderVfxBgNoEdgePre(Eva::EmTask& task) {
  Scene* scene = Scene::GetInstancePtr();
  if (scene == nullptr) return;
  task::TaskFrame frame(task);
  if (!frame.Valid()) return;
  frame.Begin();
  frame.Device()->SetStencilBufferState(1);
  if (scene->IsFarBgEnabled() != 0)
    farBgStencil(frame.Device(), ALL_STENCIL_BITS);
  else
    SceneMaskStencilApplyingMCbFunctor(0).Callback(frame.context, 0);
  scene->ApplyEnvToonTexture(frame.context);
  scene->SetMainCameraWorldPositionVS(frame.context, 245);
  frame.End();
}

void renderVfxBgPost(Eva::EmTask& task) {
  Scene* scene = Scene::GetInstancePtr();
  if (scene == nullptr) return;
  task::TaskFrame frame(task);
  if (!frame.Valid()) return;
  frame.Begin();
  if (scene->IsFarBgEnabled() != 0) {
    Eva::EmGeDeviceContext* device = frame.Device();
    device->SetStencilBufferState(0);
    device->SetStencilTestFunc(0, CMP_ALWAYS, ALL_BITS, ALL_BITS);
    device->SetStencilOperation(OP_KEEP, OP_KEEP, OP_KEEP);
  } else {
    SceneMaskStencilResetMCbFunctor().Callback(frame.context, 0);
  }
  frame.End();
}

void renderVfxBgNoEdgePost(Eva::EmTask& task) { renderVfxBgPost(task); }

// ---- effect and low-resolution preparation ----

void renderPreVfx(Eva::EmTask& task) {
  Scene* scene = Scene::GetInstancePtr();
  if (scene == nullptr) return;
  task::TaskFrame frame(task);
  if (!frame.Valid()) return;
  frame.Begin();
  setSoftParticleConstant(*scene, frame.context);
  task::SetDepthFactorPS(frame.context);
  scene->ApplyEnvToonTexture(frame.context);
  scene->SetMainCameraWorldPositionVS(frame.context, 245);
  frame.End();
}

void renderLowRez(Eva::EmTask& task) {
  Scene* scene = Scene::GetInstancePtr();
  if (scene == nullptr) return;
  task::TaskFrame frame(task);
  if (!frame.Valid()) return;
  frame.Begin();
  setSoftParticleConstant(*scene, frame.context);
  task::SetDepthFactorPS(frame.context);
  frame.End();
}

// ---- translucent effects ----
// They draw into "HUD Chara Edgeline Map", so while the HUD chara edge uses that canvas they are
// not drawn at all.

void renderVfxTranslucentDraw(Eva::EmTask& task) {
  Scene* scene = Scene::GetInstancePtr();
  if (scene == nullptr) return;
  task::TaskFrame frame(task);
  if (!frame.Valid()) return;
  // Recorded ahead of BeginRender, so at the priority the previous task left, and even when the
  // translucent effects are not drawn.
  task::SetDepthFactorPS(frame.context);
  if (task::HUDCharaEdgeActive(*scene)) return;
  Eva::EmGeDeviceContext* device = frame.Device();
  frame.Begin();
  task::SetScreenAndClipVS(frame.context);
  device->SetStencilBufferState(1);
  device->SetStencilOperation(OP_KEEP, OP_KEEP, OP_REPLACE);
  device->SetStencilTestFunc(TRANSLUCENT_BIT, CMP_ALWAYS, TRANSLUCENT_BIT, TRANSLUCENT_BIT);
  frame.End();
}

void renderVfxZAssistDraw(Eva::EmTask& task) {
  Scene* scene = Scene::GetInstancePtr();
  if (scene == nullptr || task::HUDCharaEdgeActive(*scene)) return;
  task::TaskFrame frame(task);
  if (!frame.Valid()) return;
  frame.Begin();
  task::SetScreenAndClipVS(frame.context);
  frame.End();
}

void renderVfxZAssistDrawReset(Eva::EmTask& task) {
  Scene* scene = Scene::GetInstancePtr();
  if (scene == nullptr || task::HUDCharaEdgeActive(*scene)) return;
  task::TaskFrame frame(task);
  if (!frame.Valid()) return;
  Eva::EmGeDeviceContext* device = frame.Device();
  frame.Begin();
  device->SetStencilBufferState(0);
  device->SetStencilOperation(OP_KEEP, OP_KEEP, OP_KEEP);
  device->SetStencilTestFunc(0, CMP_NEVER, ALL_BITS, ALL_BITS);
  frame.End();
}

// The State binds the effects' map to stage 0 and tests the translucent bit, so the copy blends
// only what the effects drew.
void renderVfxTranslucentApply(Eva::EmTask& task) {
  Scene* scene = Scene::GetInstancePtr();
  if (scene == nullptr || task::HUDCharaEdgeActive(*scene)) return;
  task::TaskFrame frame(task);
  if (!frame.Valid()) return;
  frame.Begin();
  frame.ComputeRectangle();
  task::ApplyEngineTechnique(frame.context, ENGINE_TECH_COPY_STAGE_0);
  RenderPass::DrawRectangleBase(frame.context, frame.sw, frame.sh, frame.rw, frame.rh, 0.0f, 0.0f);
  frame.End();
}

// Only so that the State clears the effects' map once they are composited.
void renderVfxClear(Eva::EmTask& task) {
  Scene* scene = Scene::GetInstancePtr();
  if (scene == nullptr || task::HUDCharaEdgeActive(*scene)) return;
  task::TaskFrame frame(task);
  if (!frame.Valid()) return;
  frame.Begin();
  frame.End();
}

}  // namespace Qo::Game::Common
