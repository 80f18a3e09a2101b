// The pre-scene and map layers, which draw the host's objects through the scene: the small scene,
// the five shadow passes, the grass action map, the normal and flat-normal depth maps and the
// velocity maps with their masks.
//
// A procedure that reads the scene returns before BeginRender while the host has no scene, so its
// State's bindings and clears are skipped as when its feature is off; nothing else can be drawn
// without the host's objects.
#include "postfx/PostFxInterface.h"
#include "qocore/Canvas.h"
#include "qocore/DrawUtil.h"
#include "qocore/ShaderContext.h"
#include "renderpass/framework/CanvasIds.h"
#include "renderpass/framework/CommonRenderSettings.h"
#include "renderpass/framework/DrawRectangle.h"
#include "renderpass/framework/RenderTaskCommon.h"
#include "renderpass/RenderTaskChecks.h"
#include "renderpass/RenderTaskProcedures.h"
#include "scene/Scene.h"

namespace Qo::Game::Common {

namespace {

using PostFx::PostFxInterface;

// These ids are the program's own numbering. They have to pass through RenderPass::GetTechIndex
// (see setCommonMaterial) or task::ApplyTechnique, never straight to the draw context.
constexpr RenderPass::RenderTechniqueId TECH_SHADOW_MODEL = 34;
constexpr RenderPass::RenderTechniqueId TECH_SHADOW_MODEL_W = 35;
constexpr RenderPass::RenderTechniqueId TECH_SHADOW_MODEL_ALPHA_KILL_W = 37;
constexpr RenderPass::RenderTechniqueId TECH_NORMAL_FADE_WATERDEPTH_HUD_W_M = 63;
constexpr RenderPass::RenderTechniqueId TECH_NORMAL_WATERDEPTH_HUD_W_M = 64;
constexpr RenderPass::RenderTechniqueId TECH_NORMAL_FADE_WATERDEPTH_W_M = 65;
constexpr RenderPass::RenderTechniqueId TECH_NORMAL_WATERDEPTH_W_M = 66;
constexpr RenderPass::RenderTechniqueId TECH_FIXED_NORMAL_FADE_WD_HUD_MRT = 71;
constexpr RenderPass::RenderTechniqueId TECH_FIXED_NORMAL_WD_HUD_MRT = 72;
constexpr RenderPass::RenderTechniqueId TECH_FIXED_NORMAL_FADE_WD_MRT = 73;
constexpr RenderPass::RenderTechniqueId TECH_FIXED_NORMAL_WD_MRT = 74;
constexpr RenderPass::RenderTechniqueId TECH_KOLM_VELOCITY = 75;
constexpr RenderPass::RenderTechniqueId TECH_KOLM_VELOCITY_RIGID = 76;
constexpr RenderPass::RenderTechniqueId TECH_MASK_COLOR_WITH_DEPTH = 77;
constexpr RenderPass::RenderTechniqueId TECH_COPY_COLOR_SRT_PT = 90;
constexpr RenderPass::RenderTechniqueId TECH_SHADOWMAP_ALPHAKILL = 126;
// A different number space from the ids above: this index goes to task::ApplyEngineTechnique and
// must not be mixed with a RenderTechniqueId.
constexpr int32_t ENGINE_TECH_COPY_STAGE_0 = 52;

// The host's draw indices.
constexpr uint32_t DRAW_SHADOW_CASTERS = 1;
constexpr uint32_t DRAW_SKINNED_SHADOW_CASTERS = 2;
constexpr uint32_t DRAW_NORMAL_DEPTH = 5;
constexpr uint32_t DRAW_FLAT_NORMAL_DEPTH = 7;
constexpr uint32_t DRAW_VELOCITY = 8;
constexpr uint32_t DRAW_VELOCITY_RIGID = 9;
constexpr uint32_t DRAW_SMALL_SCENE = 17;

constexpr int32_t CMP_LESS_EQUAL = 4;
constexpr int32_t CMP_GREATER_EQUAL = 7;
constexpr int32_t CMP_ALWAYS = 8;
constexpr int32_t STENCIL_KEEP = 1;
constexpr int32_t STENCIL_REPLACE = 3;
// Used with CMP_GREATER_EQUAL, so an alpha of 128 is kept and 127 is cut.
constexpr int32_t ALPHA_KILL_REFERENCE = 128;
constexpr int32_t DRAW_UTIL_VERTEX_TYPE_2 = 2;
constexpr int32_t APPLY_COMMON_MATERIAL_MODE = 3;
// Serves as reference, read mask and write mask at once, so marking a pixel changes this bit
// alone. The effect procedures use the same value, 0x40, as their far background bit, so the two
// uses share one bit of the stencil.
constexpr uint32_t VELOCITY_STENCIL_BIT = 64;

// The bridge when the velocity map is drawn this frame, else null.
PostFxInterface* velocityBridge() {
  // A null result covers both a bridge that is not ready and one that has velocity switched off,
  // so callers need a single test.
  PostFxInterface* bridge = task::ReadyBridge();
  return bridge != nullptr && bridge->UsesVelocity() != 0 ? bridge : nullptr;
}

// Selects the material only. The shadow passes follow it with ApplyCommonMaterial, while the
// normal-depth and velocity passes go on to the host's draw without that call.
void setCommonMaterial(Eva::EmDrawContext* context, RenderPass::RenderTechniqueId id) {
  context->SetCommonMaterial(RenderPass::GetTechIndex(id));
}

// Draws the host's shadow casters with the material and texture switches off (the common shadow
// material stands for every caster's own), then gives both switches back their own earlier values.
void renderShadowCasters(Scene& scene, Eva::EmDrawContext* context, uint32_t index) {
  // Both switches are read before either is written, and the saved values go back instead of a
  // fixed 1, so a caller that already had one off finds it still off.
  const int32_t material = context->GetMaterialEnable();
  const int32_t texture = context->GetTextureEnable();
  context->SetMaterialEnable(0);
  context->SetTextureEnable(0);
  scene.Render(context, index);
  context->SetMaterialEnable(material);
  context->SetTextureEnable(texture);
}

// One of the four normal-depth techniques, HUD variants first, fading variants before plain ones.
RenderPass::RenderTechniqueId chooseNormalTechnique(const Scene& scene, int32_t fade,
                                                    const RenderPass::RenderTechniqueId (&ids)[4]) {
  // The order of ids is part of the contract: HUD fading, HUD plain, fading, plain. With the HUD
  // edge active and fade 1 the index is 0 + 0 = 0; with it inactive and fade 0 it is 2 + 1 = 3.
  const int hudOffset = task::HUDCharaEdgeActive(scene) ? 0 : 2;
  return ids[hudOffset + (fade != 0 ? 0 : 1)];
}

// The velocity stencil mask and the velocity mask draw the rectangle with the depth switches that
// their State set, then give back the usual depth comparison.
void drawVelocityMaskRectangle(task::TaskFrame& frame) {
  // Call this after Begin and ComputeRectangle: the first puts the State's depth switches in
  // force, the second fills the sizes used below. The switches are passed on explicitly so that
  // the rectangle is drawn with them unchanged.
  int32_t test = 0, write = 0;
  frame.Device()->GetZBufferState(test, write);
  RenderPass::DrawRectangleBaseDepthControl(frame.context, frame.sw, frame.sh, frame.rw, frame.rh, 0.0f, 0.0f, test,
                                            write);
  frame.Device()->SetZTestFunc(CMP_LESS_EQUAL);
}

// Copies the last post-effect result over the target. If the bridge is not ready nothing is bound
// here, and the rectangle is still drawn with whatever stage 0 already holds.
void renderSmallSceneFromPostFxResult(task::TaskFrame& frame) {
  frame.Begin();
  frame.ComputeRectangle();
  task::ApplyEngineTechnique(frame.context, ENGINE_TECH_COPY_STAGE_0);
  if (const PostFxInterface* bridge = task::ReadyBridge()) bridge->SetLastPostFxResultAsTexture(frame.context, 0);
  task::SetSampler(frame.context, 0, 0);
  RenderPass::DrawRectangleBase(frame.context, frame.sw, frame.sh, frame.rw, frame.rh, 0.0f, 0.0f);
  frame.End();
}

// The rectangle comes after the host's draw with no texture or technique set in between, so it is
// drawn with the state which that call leaves on the context. Swapping the two would change what
// it shows.
void renderSmallSceneByHost(task::TaskFrame& frame, Scene& scene) {
  frame.Begin();
  frame.ComputeRectangle();
  Eva::EmDrawUtil::SetShader(frame.context, DRAW_UTIL_VERTEX_TYPE_2);
  scene.Render(frame.context, DRAW_SMALL_SCENE);
  RenderPass::DrawRectangleBase(frame.context, frame.sw, frame.sh, frame.rw, frame.rh, 0.0f, 0.0f);
  frame.End();
}

}  // namespace

// Mode 0 looks at enable alone and mode 1 at charaEnable alone; any other mode counts as inactive.
// In mode 1 one nonzero entry is enough, so entries 0, 0, 5 give true even when enable is 0, and
// all zeros give false even when enable is 1.
bool IsHUDCharaEdgeActive(const HUDCharaEdgeParam& param) {
  if (param.mode == 0) return param.enable != 0;
  if (param.mode != 1) return false;
  for (int32_t id : param.charaEnable) {
    if (id != 0) return true;
  }
  return false;
}

// Begin is called inside the two helpers, not here, so a scene type other than these two returns
// without applying the State's bindings and clears.
void renderSmallScene(Eva::EmTask& task) {
  task::TaskFrame frame(task);
  Scene* scene = Scene::GetInstancePtr();
  if (!frame.Valid() || scene == nullptr) return;
  switch (scene->GetSmallSceneType()) {
    case Scene::SMALL_SCENE_TYPE_1:
      renderSmallSceneFromPostFxResult(frame);
      break;
    case Scene::SMALL_SCENE_TYPE_2:
      renderSmallSceneByHost(frame, *scene);
      break;
    default:
      break;
  }
}

// The grass manager draws the casters here, not Scene::Render with a draw index. Alpha testing is
// switched on after Begin and left on at the end; renderRigidShadow sets its own values and so
// does not depend on it.
void preRenderShadow(Eva::EmTask& task) {
  task::TaskFrame frame(task);
  Scene* scene = Scene::GetInstancePtr();
  if (!frame.Valid() || scene == nullptr || scene->IsCastShadowMap() == 0) return;
  frame.Begin();
  frame.Device()->SetAlphaTestFunc(CMP_GREATER_EQUAL, ALPHA_KILL_REFERENCE);
  frame.Device()->SetAlphaTestState(1);
  scene->GetGrassActionManager().PreRenderShadowGrass(frame.context);
  frame.End();
}

// Draws the same host index as renderRigidShadow, but with the alpha-kill material and the alpha
// test on. It cannot use renderShadowCasters, which would also switch the textures off.
void renderRigidShadowAlphaKill(Eva::EmTask& task) {
  task::TaskFrame frame(task);
  Scene* scene = Scene::GetInstancePtr();
  if (!frame.Valid() || scene == nullptr || scene->IsCastShadowMap() == 0) return;
  Eva::EmDrawContext* ctx = frame.context;
  frame.Begin();
  frame.Device()->SetAlphaTestFunc(CMP_GREATER_EQUAL, ALPHA_KILL_REFERENCE);
  frame.Device()->SetAlphaTestState(1);
  setCommonMaterial(ctx, TECH_SHADOWMAP_ALPHAKILL);
  // Has to follow setCommonMaterial, since it applies the material chosen there, and to come
  // before the host's draw that relies on it.
  ctx->ApplyCommonMaterial(APPLY_COMMON_MATERIAL_MODE);
  // The casters' own textures stay on: the alpha kill reads them.
  const int32_t material = ctx->GetMaterialEnable();
  ctx->SetMaterialEnable(0);
  scene->Render(ctx, DRAW_SHADOW_CASTERS);
  ctx->SetMaterialEnable(material);
  frame.End();
}

// Only sets the skinned alpha-kill material for what the host draws at this pass on its own.
void renderSkinningShadowAlphaKill(Eva::EmTask& task) {
  task::TaskFrame frame(task);
  Scene* scene = Scene::GetInstancePtr();
  if (!frame.Valid() || scene == nullptr || scene->IsCastShadowMap() == 0) return;
  Eva::EmDrawContext* ctx = frame.context;
  frame.Begin();
  setCommonMaterial(ctx, TECH_SHADOW_MODEL_ALPHA_KILL_W);
  ctx->ApplyCommonMaterial(APPLY_COMMON_MATERIAL_MODE);
  const int32_t material = ctx->GetMaterialEnable();
  ctx->SetMaterialEnable(0);
  ctx->SetMaterialEnable(material);
  frame.End();
}

// The opaque counterpart of the alpha-kill pass.
void renderRigidShadow(Eva::EmTask& task) {
  task::TaskFrame frame(task);
  Scene* scene = Scene::GetInstancePtr();
  if (!frame.Valid() || scene == nullptr || scene->IsCastShadowMap() == 0) return;
  Eva::EmDrawContext* ctx = frame.context;
  frame.Begin();
  // Both the comparison and the switch are reset, so a test left on by an earlier shadow pass
  // cannot cut holes in these casters.
  frame.Device()->SetAlphaTestFunc(CMP_ALWAYS, 0);
  frame.Device()->SetAlphaTestState(0);
  setCommonMaterial(ctx, TECH_SHADOW_MODEL);
  ctx->ApplyCommonMaterial(APPLY_COMMON_MATERIAL_MODE);
  renderShadowCasters(*scene, ctx, DRAW_SHADOW_CASTERS);
  frame.End();
}

// Unlike renderRigidShadow this sets no alpha test, so it draws under the one in force after
// Begin. The skinned casters have their own draw index and material.
void renderSkinningShadow(Eva::EmTask& task) {
  task::TaskFrame frame(task);
  Scene* scene = Scene::GetInstancePtr();
  if (!frame.Valid() || scene == nullptr || scene->IsCastShadowMap() == 0) return;
  Eva::EmDrawContext* ctx = frame.context;
  frame.Begin();
  setCommonMaterial(ctx, TECH_SHADOW_MODEL_W);
  ctx->ApplyCommonMaterial(APPLY_COMMON_MATERIAL_MODE);
  renderShadowCasters(*scene, ctx, DRAW_SKINNED_SHADOW_CASTERS);
  frame.End();
}

// Depends on the grass setting and not on shadow casting, so the map is still drawn in a frame
// without shadow maps.
void renderGrassActionMap(Eva::EmTask& task) {
  task::TaskFrame frame(task);
  Scene* scene = Scene::GetInstancePtr();
  if (!frame.Valid() || scene == nullptr || !common_render_settings::GetGrassEnabled()) return;
  frame.Begin();
  scene->GetGrassActionManager().RenderGrassActionMap(frame.context);
  frame.End();
}

// The technique follows two per-frame choices, the HUD edge and the normal fade, and must be
// selected before the host draws with it.
void renderNormalDepthMap(Eva::EmTask& task) {
  task::TaskFrame frame(task);
  Scene* scene = Scene::GetInstancePtr();
  if (!frame.Valid() || scene == nullptr) return;
  const GameRenderPassTargetState target = task::FrameTargetState();
  Eva::EmDrawContext* ctx = frame.context;
  frame.Begin();
  setCommonMaterial(ctx, chooseNormalTechnique(*scene, target.normalFade,
                                               {TECH_NORMAL_FADE_WATERDEPTH_HUD_W_M, TECH_NORMAL_WATERDEPTH_HUD_W_M,
                                                TECH_NORMAL_FADE_WATERDEPTH_W_M, TECH_NORMAL_WATERDEPTH_W_M}));
  task::SetScreenAndClipVS(ctx);
  const float* p = target.flatNormalParams;
  // Twelve floats fill three registers of four: c111 takes the flat-normal parameters, c112 is (0,
  // 0, 1, 0) and c113 is (0, 1, 0, 0). The reflection ray pass writes its own values to the same
  // registers, so neither pass can count on finding its constants still there.
  const float params[12] = {p[0], p[1], p[2], p[3], 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
  frame.Device()->SetPixelShaderConstantF(111, params, 3);
  scene->Render(ctx, DRAW_NORMAL_DEPTH);
  frame.End();
}

// Works like renderNormalDepthMap with the fixed-normal techniques and another draw index. The id
// list must keep the order that chooseNormalTechnique expects.
void renderFlatNormalDepthMap(Eva::EmTask& task) {
  task::TaskFrame frame(task);
  Scene* scene = Scene::GetInstancePtr();
  if (!frame.Valid() || scene == nullptr) return;
  const GameRenderPassTargetState target = task::FrameTargetState();
  Eva::EmDrawContext* ctx = frame.context;
  frame.Begin();
  setCommonMaterial(ctx, chooseNormalTechnique(*scene, target.normalFade,
                                               {TECH_FIXED_NORMAL_FADE_WD_HUD_MRT, TECH_FIXED_NORMAL_WD_HUD_MRT,
                                                TECH_FIXED_NORMAL_FADE_WD_MRT, TECH_FIXED_NORMAL_WD_MRT}));
  task::SetScreenAndClipVS(ctx);
  const float* p = target.flatNormalParams;
  // Only c111 is written here; c112 and c113 keep what they held.
  task::SetPixelConstant(ctx, 111, p[0], p[1], p[2], p[3]);
  scene->Render(ctx, DRAW_FLAT_NORMAL_DEPTH);
  frame.End();
}

// Draws the host's moving objects and marks their pixels in the stencil. The bridge is tested
// along with the scene before Begin, so a frame without velocity leaves the target untouched.
void renderVelocityMap(Eva::EmTask& task) {
  task::TaskFrame frame(task);
  Scene* scene = Scene::GetInstancePtr();
  const PostFxInterface* bridge = velocityBridge();
  if (!frame.Valid() || scene == nullptr || bridge == nullptr) return;
  Eva::EmDrawContext* ctx = frame.context;
  Eva::EmGeDeviceContext* device = frame.Device();
  frame.Begin();
  setCommonMaterial(ctx, TECH_KOLM_VELOCITY);
  // Not put back at the end; renderVelocityMapRigid sets the switch to 0 for itself.
  ctx->SetPrevPaletteMatrixEnable(1);
  task::SetScreenAndClipVS(ctx);
  Eva::EmMatrix projection;
  ctx->GetShaderContext()->GetProjectionMatrix(projection);
  // Reciprocals of the projection's diagonal, which undo its scaling: a diagonal of 2, 4, 1 gives
  // 0.5, 0.25, 1. There is no test for zero, so the projection must have a nonzero diagonal.
  task::SetVertexConstant(ctx, 243, 1.0f / projection.m[0][0], 1.0f / projection.m[1][1], 1.0f / projection.m[2][2],
                          1.0f);
  bridge->SetVelocityMapShaderConstant(ctx, 46);
  device->SetStencilBufferState(1);
  // The test passes for any stencil value, and REPLACE then writes bit 64 where a pixel is drawn.
  // A stencil value of 3 becomes 67; the low bits survive because the write mask leaves them out.
  device->SetStencilTestFunc(VELOCITY_STENCIL_BIT, CMP_ALWAYS, VELOCITY_STENCIL_BIT, VELOCITY_STENCIL_BIT);
  device->SetStencilOperation(STENCIL_KEEP, STENCIL_KEEP, STENCIL_REPLACE);
  scene->Render(ctx, DRAW_VELOCITY);
  frame.End();
}

// Rigid objects need neither the previous palette nor skinning, so both are switched off before
// the host draws.
void renderVelocityMapRigid(Eva::EmTask& task) {
  task::TaskFrame frame(task);
  Scene* scene = Scene::GetInstancePtr();
  const PostFxInterface* bridge = velocityBridge();
  if (!frame.Valid() || scene == nullptr || bridge == nullptr) return;
  Eva::EmDrawContext* ctx = frame.context;
  Eva::EmGeDeviceContext* device = frame.Device();
  Eva::EmShaderContext* shader = ctx->GetShaderContext();
  frame.Begin();
  ctx->SetPrevPaletteMatrixEnable(0);
  setCommonMaterial(ctx, TECH_KOLM_VELOCITY_RIGID);
  device->SetStencilBufferState(1);
  // Reference 0 with a full write mask clears the whole stencil value where a rigid object is
  // drawn: a pixel marked 67 becomes 0, losing the velocity mark along with its other bits.
  device->SetStencilTestFunc(0, CMP_ALWAYS, 0xFFFFFFFFu, 0xFFFFFFFFu);
  device->SetStencilOperation(STENCIL_KEEP, STENCIL_KEEP, STENCIL_REPLACE);
  // Read before it is switched off, so that the value restored after the draw is the caller's own.
  const int32_t skinning = shader->GetSkinningEnable();
  shader->SetSkinningEnable(0, 0);
  task::SetScreenAndClipVS(ctx);
  bridge->SetVelocityMapShaderConstant(ctx, 46);
  scene->Render(ctx, DRAW_VELOCITY_RIGID);
  shader->SetSkinningEnable(skinning, 0);
  frame.End();
}

// Draws nothing; it undoes the stencil state of the two velocity passes. It is skipped under the
// same bridge test as they are, but needs no scene.
void renderVelocityMapReset(Eva::EmTask& task) {
  task::TaskFrame frame(task);
  if (!frame.Valid() || velocityBridge() == nullptr) return;
  Eva::EmGeDeviceContext* device = frame.Device();
  frame.Begin();
  device->SetStencilBufferState(0);
  device->SetStencilTestFunc(0, CMP_ALWAYS, 0xFFFFFFFFu, 0xFFFFFFFFu);
  device->SetStencilOperation(STENCIL_KEEP, STENCIL_KEEP, STENCIL_KEEP);
  frame.End();
}

void renderVelocityMapStencilMask(Eva::EmTask& task) {
  task::TaskFrame frame(task);
  if (!frame.Valid() || velocityBridge() == nullptr) return;
  frame.Begin();
  frame.ComputeRectangle();
  // Done after Begin, when the State's bindings have been made, so this one decides what the copy
  // reads from stage 0. With background edge lines on, stage 0 keeps the texture it already has.
  if (task::FrameState().bgEdgeLineEnable == 0)
    Eva::EmCanvasPortfolio::GetInstance()->SetTexture(frame.context, 0,
                                                      task::ColourCanvas(RENDER_COLOR_BUFFER_MAIN_SCENE));
  task::ApplyTechnique(frame.context, TECH_COPY_COLOR_SRT_PT);
  drawVelocityMaskRectangle(frame);
  frame.End();
}

// Shares its rectangle and depth handling with the stencil mask but binds no texture itself, so
// its inputs must be in place once Begin returns.
void renderVelocityMapMask(Eva::EmTask& task) {
  task::TaskFrame frame(task);
  if (!frame.Valid() || velocityBridge() == nullptr) return;
  frame.Begin();
  frame.ComputeRectangle();
  task::ApplyTechnique(frame.context, TECH_MASK_COLOR_WITH_DEPTH);
  drawVelocityMaskRectangle(frame);
  frame.End();
}

}  // namespace Qo::Game::Common
