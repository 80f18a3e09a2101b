// The sub-scene procedures: the fixed set-ups at which the host draws its own objects with its own
// draw function. Each pushes the engine priority, prepares the context, calls the host once, gives
// back what it changed and pops the priority, so that the host's commands land at the procedure's
// sub-scene and pass under the caller's user priority.
//
// A procedure that reads the scene does nothing while the host has no scene (nothing pushed,
// nothing called): the scene decides whether and how the host's objects are drawn there.
#include "postfx/PostFxInterface.h"
#include "qocore/Draw.h"
#include "qocore/ShaderContext.h"
#include "renderpass/framework/CommonRenderSettings.h"
#include "renderpass/GameRenderPass.h"
#include "renderpass/framework/RenderTaskCommon.h"
#include "renderpass/RenderTaskChecks.h"
#include "renderpass/RenderTaskProcedures.h"
#include "scene/LightingInterface.h"
#include "scene/Scene.h"

namespace Qo::Game::Common {

namespace {

using HostDrawFunction = GameRenderPass::HostDrawFunction;
using RenderPass::RenderTechniqueId;
using RenderPass::SubScenePriority;

// Each number is paired with a pass in a PriorityScope. The pair decides where the host's commands
// land among the frame's tasks, so a change here has to agree with the schedule.
constexpr SubScenePriority SUB_SCENE_REFLECT_MASK = 8;
constexpr SubScenePriority SUB_SCENE_REFLECT = 9;
constexpr SubScenePriority SUB_SCENE_SHADOW = 10;
constexpr SubScenePriority SUB_SCENE_CHARA_TRANSPARENT_NORMAL = 12;
constexpr SubScenePriority SUB_SCENE_CHARA_TRANSPARENT_COLOR = 13;
constexpr SubScenePriority SUB_SCENE_NORMAL_DEPTH = 21;
constexpr SubScenePriority SUB_SCENE_VELOCITY = 22;
constexpr SubScenePriority SUB_SCENE_MAIN = RenderPass::SUB_SCENE_MAIN;
constexpr SubScenePriority SUB_SCENE_WATER = 37;
constexpr SubScenePriority SUB_SCENE_VFX_TRANSLUCENT_DRAW = 45;

// Frame technique ids, which setCommonMaterial turns into technique indices through GetTechIndex;
// they are not meant for SetCommonMaterial directly.
constexpr RenderTechniqueId TECH_SHADOW_MODEL = 34;
constexpr RenderTechniqueId TECH_SHADOW_MODEL_W = 35;
constexpr RenderTechniqueId TECH_SHADOW_MODEL_ALPHA_KILL_W = 37;
constexpr RenderTechniqueId TECH_SHADOW_MODEL_GRASS = 38;
constexpr RenderTechniqueId TECH_GI_SHADOW_MODEL = 39;
constexpr RenderTechniqueId TECH_GI_SHADOW_MODEL_W = 40;
constexpr RenderTechniqueId TECH_GI_SHADOW_MODEL_ALPHA_KILL_W = 42;
constexpr RenderTechniqueId TECH_GI_SHADOW_MODEL_GRASS = 43;
constexpr RenderTechniqueId TECH_NORMAL_WATERDEPTH = 58;
constexpr RenderTechniqueId TECH_NORMAL_FADE_WATERDEPTH_HUD_MRT = 59;
constexpr RenderTechniqueId TECH_NORMAL_WATERDEPTH_HUD_MRT = 60;
constexpr RenderTechniqueId TECH_NORMAL_FADE_WATERDEPTH_MRT = 61;
constexpr RenderTechniqueId TECH_NORMAL_WATERDEPTH_MRT = 62;
constexpr RenderTechniqueId TECH_NORMAL_FADE_WATERDEPTH_HUD_W_M = 63;
constexpr RenderTechniqueId TECH_NORMAL_WATERDEPTH_HUD_W_M = 64;
constexpr RenderTechniqueId TECH_NORMAL_FADE_WATERDEPTH_W_M = 65;
constexpr RenderTechniqueId TECH_NORMAL_WATERDEPTH_W_M = 66;
constexpr RenderTechniqueId TECH_FIXED_NORMAL_WD = 70;
constexpr RenderTechniqueId TECH_FIXED_NORMAL_FADE_WD_HUD_MRT = 71;
constexpr RenderTechniqueId TECH_FIXED_NORMAL_WD_HUD_MRT = 72;
constexpr RenderTechniqueId TECH_FIXED_NORMAL_FADE_WD_MRT = 73;
constexpr RenderTechniqueId TECH_FIXED_NORMAL_WD_MRT = 74;
constexpr RenderTechniqueId TECH_KOLM_VELOCITY = 75;
constexpr RenderTechniqueId TECH_SHADOWMAP_ALPHAKILL = 126;
constexpr RenderTechniqueId TECH_GI_SHADOWMAP_ALPHAKILL = 127;
constexpr RenderTechniqueId TECH_WHITE = 198;
constexpr RenderTechniqueId TECH_GI_WHITE = 199;

constexpr int32_t CMP_GREATER_EQUAL = 7;
constexpr int32_t CMP_ALWAYS = 8;
// Compared with greater-or-equal: alpha 128 still passes and 127 is killed.
constexpr int32_t ALPHA_KILL_REFERENCE = 128;
constexpr int32_t CULL_MODE_1 = 1;
constexpr int32_t CULL_MODE_2 = 2;
constexpr uint32_t COLOUR_MASK_NONE = 0;
constexpr uint32_t COLOUR_MASK_ALL = 15;
// The technique container's own depth-only technique (not a frame technique id).
constexpr int32_t ENGINE_TECH_DEPTH_ONLY = 5;
constexpr int LIGHT_GROUP_WATER = 1;

// A shadow caster's place and material: the caster pass of ids 4 to 15.
struct ShadowSubSceneDesc {
  int32_t alphaTest;
  RenderTechniqueId technique;
  int32_t subScene;
  int32_t pass;
};

// Pushes the priority and makes (subScene, pass) the applied one, keeping the pending scene and
// user words; the destructor pops it.
class PriorityScope {
 public:
  // The device context is kept for the destructor, so it has to outlive the scope. The push comes
  // before the two sets because the pop has to bring back the values from before them. As a local
  // object the scope ends after the rest of the procedure body, so the state a procedure puts back
  // is still set under the same priority as the host's draws.
  PriorityScope(Eva::EmDrawContext* context, int32_t subScene, Eva::EmPriorityPass pass) : device(context->GetGDC()) {
    device->PushPriority();
    device->SetPrioritySubScene(subScene);
    device->SetPriorityPass(pass);
    device->ApplyPriority();
  }
  ~PriorityScope() { device->PopPriority(); }
  // A copy would pop the priority a second time.
  PriorityScope(const PriorityScope&) = delete;
  PriorityScope& operator=(const PriorityScope&) = delete;

 private:
  Eva::EmGeDeviceContext* device;
};

// GetTechIndex maps the frame's id to the index SetCommonMaterial takes.
void setCommonMaterial(Eva::EmDrawContext* context, RenderTechniqueId id) {
  context->SetCommonMaterial(RenderPass::GetTechIndex(id));
}

// ---- normal depth (ids 0 to 2) ----

// The four techniques of an id: HUD with fade, HUD, plain with fade, plain.
using NormalTechniques = RenderTechniqueId[4];

// Picks one of four techniques from two switches: the HUD edge adds 0 when active and 2 when not,
// the fade adds 0 when on and 1 when off. With the HUD edge inactive and the fade on, the index is
// 2 + 0, the plain technique with fade. The arrays passed in must keep the order given at
// NormalTechniques.
void normalDepth(Eva::EmDrawContext* context, HostDrawFunction fn, void* userData, int32_t pass,
                 const NormalTechniques& techniques) {
  const Scene* scene = Scene::GetInstancePtr();
  if (scene == nullptr) return;
  HUDCharaEdgeParam hud;
  scene->GetHUDCharaEdge(hud);
  const int hudOffset = IsHUDCharaEdgeActive(hud) ? 0 : 2;
  const int fadeOffset = task::FrameTargetState().normalFade != 0 ? 0 : 1;
  PriorityScope priority(context, SUB_SCENE_NORMAL_DEPTH, pass);
  setCommonMaterial(context, techniques[hudOffset + fadeOffset]);
  fn(context, userData);
}

// Differs from normalDepthWM in its techniques alone: both draw at sub-scene 21, pass 1, while
// fixedNormalDepth uses pass 3.
void normalDepthMrt(Eva::EmDrawContext* context, HostDrawFunction fn, void* userData) {
  normalDepth(context, fn, userData, 1,
              {TECH_NORMAL_FADE_WATERDEPTH_HUD_MRT, TECH_NORMAL_WATERDEPTH_HUD_MRT, TECH_NORMAL_FADE_WATERDEPTH_MRT,
               TECH_NORMAL_WATERDEPTH_MRT});
}

void normalDepthWM(Eva::EmDrawContext* context, HostDrawFunction fn, void* userData) {
  normalDepth(context, fn, userData, 1,
              {TECH_NORMAL_FADE_WATERDEPTH_HUD_W_M, TECH_NORMAL_WATERDEPTH_HUD_W_M, TECH_NORMAL_FADE_WATERDEPTH_W_M,
               TECH_NORMAL_WATERDEPTH_W_M});
}

void fixedNormalDepth(Eva::EmDrawContext* context, HostDrawFunction fn, void* userData) {
  normalDepth(context, fn, userData, 3,
              {TECH_FIXED_NORMAL_FADE_WD_HUD_MRT, TECH_FIXED_NORMAL_WD_HUD_MRT, TECH_FIXED_NORMAL_FADE_WD_MRT,
               TECH_FIXED_NORMAL_WD_MRT});
}

// ---- velocity (id 3) ----

void velocity(Eva::EmDrawContext* context, HostDrawFunction fn, void* userData) {
  const PostFx::PostFxInterface* bridge = PostFx::PostFxInterface::GetInstancePtr();
  // Without an initialised post-effect bridge that uses velocity, the host is not called at all.
  if (bridge == nullptr || bridge->IsInitialized() == 0 || bridge->UsesVelocity() == 0) return;
  PriorityScope priority(context, SUB_SCENE_VELOCITY, 1);
  setCommonMaterial(context, TECH_KOLM_VELOCITY);
  // Saved and put back rather than set to 0, so that a caller that already had it on keeps it.
  const int32_t prevPalette = context->GetPrevPaletteMatrixEnable();
  context->SetPrevPaletteMatrixEnable(1);
  fn(context, userData);
  context->SetPrevPaletteMatrixEnable(prevPalette);
}

// ---- shadow casters (ids 4 to 15) ----

void shadow(Eva::EmDrawContext* context, HostDrawFunction fn, void* userData, const ShadowSubSceneDesc& desc) {
  const Scene* scene = Scene::GetInstancePtr();
  // At multiplier 0 the shadow canvases are 1 by 1 (see shadowMapSize), so drawing casters would
  // be wasted work.
  if (scene == nullptr || common_render_settings::GetShadowMapMultiplier() == 0 || scene->IsCastShadowMap() == 0)
    return;
  Eva::EmGeDeviceContext* device = context->GetGDC();
  PriorityScope priority(context, desc.subScene, static_cast<Eva::EmPriorityPass>(desc.pass));
  if (desc.alphaTest != 0) {
    device->SetAlphaTestFunc(CMP_GREATER_EQUAL, ALPHA_KILL_REFERENCE);
    device->SetAlphaTestState(1);
  }
  setCommonMaterial(context, desc.technique);
  // Both switches are read before they are turned off, because these values are put back after the
  // host's call.
  const int32_t material = context->GetMaterialEnable();
  const int32_t texture = context->GetTextureEnable();
  context->SetMaterialEnable(0);
  // Alpha-tested casters keep their own textures: the alpha kill reads them.
  if (desc.alphaTest == 0) context->SetTextureEnable(0);
  fn(context, userData);
  context->SetMaterialEnable(material);
  if (desc.alphaTest == 0) context->SetTextureEnable(texture);
  // Unlike the material and texture switches, the alpha test goes back to fixed values, not to
  // what the caller had. A host that uses its own alpha test has to set it again.
  if (desc.alphaTest != 0) {
    device->SetAlphaTestFunc(CMP_ALWAYS, 0);
    device->SetAlphaTestState(0);
  }
}

// Turns four constants into a plain function, so that the procedure table can hold one entry per
// kind of caster. shadowProcedure<0, TECH_SHADOW_MODEL, SHADOW, 3> draws without alpha test, with
// technique 34, at sub-scene 10, pass 3.
template <int32_t AlphaTest, RenderTechniqueId Technique, int32_t SubScene, int32_t Pass>
void shadowProcedure(Eva::EmDrawContext* context, HostDrawFunction fn, void* userData) {
  shadow(context, fn, userData, ShadowSubSceneDesc{AlphaTest, Technique, SubScene, Pass});
}

constexpr int32_t SHADOW = SUB_SCENE_SHADOW;
// Used by ids 14 and 15, which go through the same tests in shadow() but land in the main
// sub-scene with the white techniques.
constexpr int32_t MAIN = SUB_SCENE_MAIN;

// ---- reflection (ids 16 and 17) ----

void reflect(Eva::EmDrawContext* context, HostDrawFunction fn, void* userData) {
  Scene* scene = Scene::GetInstancePtr();
  if (scene == nullptr) return;
  Eva::EmGeDeviceContext* device = context->GetGDC();
  PriorityScope priority(context, SUB_SCENE_REFLECT, 1);
  ReflectionDrawState saved;
  // Begin comes before the time constant, cull mode and depth state are changed, and End after the
  // host has drawn; the changes have to stay between the two.
  saved.Begin(context);
  scene->ApplySystemTimeShaderConstant(context);
  // The mirror turns the winding of every triangle round.
  device->SetCullMode(CULL_MODE_1);
  device->ApplyCullMode();
  device->SetZBufferState(1, 1);
  device->ApplyZBufferState();
  fn(context, userData);
  // A fixed value, where water() reads the mode first and puts that one back.
  device->SetCullMode(CULL_MODE_2);
  device->ApplyCullMode();
  saved.End(context);
}

// The host marks in stencil where reflecting surfaces are, writing neither colour nor materials.
void reflectMask(Eva::EmDrawContext* context, HostDrawFunction fn, void* userData) {
  // No scene is asked for, so the host is called even when there is none.
  Eva::EmGeDeviceContext* device = context->GetGDC();
  PriorityScope priority(context, SUB_SCENE_REFLECT_MASK, 2);
  device->SetStencilBufferState(1);
  context->SetMaterialEnable(0);
  // Already an index of the technique container, so it bypasses setCommonMaterial, whose
  // GetTechIndex would take 5 for a frame technique id.
  context->SetCommonMaterial(ENGINE_TECH_DEPTH_ONLY);
  // The mask is set per colour target, so both 0 and 1 need it; leaving one out would let the host
  // write colour there.
  device->SetColorBufferMaskMrt(COLOUR_MASK_NONE, 0);
  device->SetColorBufferMaskMrt(COLOUR_MASK_NONE, 1);
  fn(context, userData);
  // The state goes back to fixed values: all colour channels on, material on, stencil off. A
  // caller relying on other values has to set them again.
  device->SetColorBufferMaskMrt(COLOUR_MASK_ALL, 0);
  device->SetColorBufferMaskMrt(COLOUR_MASK_ALL, 1);
  context->SetMaterialEnable(1);
  device->SetStencilBufferState(0);
}

// ---- water (id 18) ----

void water(Eva::EmDrawContext* context, HostDrawFunction fn, void* userData) {
  Eva::EmGeDeviceContext* device = context->GetGDC();
  Eva::EmShaderContext* shader = context->GetShaderContext();
  PriorityScope priority(context, SUB_SCENE_WATER, 1);
  device->SetZBufferState(1, 1);
  device->ApplyZBufferState();
  SetWaterShaderConstants(context);
  // The cull mode here and the glare switch below are read first and put back after the host's
  // draws, so the caller's values survive the call.
  const int32_t cull = device->GetCullMode();
  device->SetCullMode(CULL_MODE_2);
  device->ApplyCullMode();
  const int32_t glare = shader->GetMrtGlareEnable();
  shader->SetMrtGlareEnable(1, nullptr, nullptr, nullptr, 0);
  // Without the scene's lighting the water draws with the lights the context already has.
  if (LightingInterface* lighting = LightingInterface::GetInstancePtr())
    lighting->Apply(context, LIGHT_GROUP_WATER, Eva::EmMathConst::vW, 0);
  fn(context, userData);
  shader->SetMrtGlareEnable(glare, nullptr, nullptr, nullptr, 0);
  device->SetCullMode(cull);
  device->ApplyCullMode();
}

// ---- effects and transparent characters (ids 19 to 22) ----

template <int32_t SubScene, int32_t Pass>
void priorityOnly(Eva::EmDrawContext* context, HostDrawFunction fn, void* userData) {
  // Ids 19 and 20 get nothing but their place, sub-scene 45 or 13 at pass 2; otherwise the context
  // is used as the caller prepared it.
  PriorityScope priority(context, SubScene, Pass);
  fn(context, userData);
}

// Shared by ids 21 and 22, which differ in pass and technique. It needs a scene that draws the
// character sub buffer; otherwise the host is not called.
void charaTransparentNormal(Eva::EmDrawContext* context, HostDrawFunction fn, void* userData, int32_t pass,
                            RenderTechniqueId technique) {
  const Scene* scene = Scene::GetInstancePtr();
  if (scene == nullptr || scene->IsCharaSubBufferDraw() == 0) return;
  PriorityScope priority(context, SUB_SCENE_CHARA_TRANSPARENT_NORMAL, pass);
  setCommonMaterial(context, technique);
  task::SetScreenAndClipVS(context);
  fn(context, userData);
}

void charaTransparentNormalDepth(Eva::EmDrawContext* context, HostDrawFunction fn, void* userData) {
  charaTransparentNormal(context, fn, userData, 2, TECH_NORMAL_WATERDEPTH);
}

void charaTransparentFixedNormal(Eva::EmDrawContext* context, HostDrawFunction fn, void* userData) {
  charaTransparentNormal(context, fn, userData, 3, TECH_FIXED_NORMAL_WD);
}

}  // namespace

// In id order.
const GameRenderPass::SubSceneProcedure GameRenderPass::subSceneProcedures[SUB_SCENE_PROCEDURE_NUM] = {
    normalDepthMrt,
    normalDepthWM,
    fixedNormalDepth,
    velocity,
    shadowProcedure<1, TECH_SHADOWMAP_ALPHAKILL, SHADOW, 1>,
    shadowProcedure<1, TECH_SHADOW_MODEL_ALPHA_KILL_W, SHADOW, 2>,
    shadowProcedure<0, TECH_SHADOW_MODEL, SHADOW, 3>,
    shadowProcedure<0, TECH_SHADOW_MODEL_W, SHADOW, 4>,
    shadowProcedure<1, TECH_SHADOW_MODEL_GRASS, SHADOW, 5>,
    shadowProcedure<1, TECH_GI_SHADOWMAP_ALPHAKILL, SHADOW, 6>,
    shadowProcedure<1, TECH_GI_SHADOW_MODEL_ALPHA_KILL_W, SHADOW, 7>,
    shadowProcedure<0, TECH_GI_SHADOW_MODEL, SHADOW, 8>,
    shadowProcedure<0, TECH_GI_SHADOW_MODEL_W, SHADOW, 9>,
    shadowProcedure<1, TECH_GI_SHADOW_MODEL_GRASS, SHADOW, 10>,
    shadowProcedure<1, TECH_WHITE, MAIN, 1>,
    shadowProcedure<1, TECH_GI_WHITE, MAIN, 1>,
    reflect,
    reflectMask,
    water,
    priorityOnly<SUB_SCENE_VFX_TRANSLUCENT_DRAW, 2>,
    priorityOnly<SUB_SCENE_CHARA_TRANSPARENT_COLOR, 2>,
    charaTransparentNormalDepth,
    charaTransparentFixedNormal,
};

// The host's way in: the id indexes subSceneProcedures, so that table and RenderPassSubSceneId
// have to stay in step. A null context or function, or an id outside the table, is ignored.
// Nothing is returned, so the caller cannot tell whether `fn` ran; a procedure may also skip it,
// for instance when there is no scene.
void GameRenderPass::CallRenderPassSubSceneProcedure(Eva::EmDrawContext* context, RenderPassSubSceneId id,
                                                     HostDrawFunction fn, void* userData) {
  // Made signed so that a negative id is caught by the range test before it can index the table.
  const int32_t index = static_cast<int32_t>(id);
  if (context == nullptr || fn == nullptr || index < 0 || index >= SUB_SCENE_PROCEDURE_NUM) return;
  subSceneProcedures[index](context, fn, userData);
}

}  // namespace Qo::Game::Common
