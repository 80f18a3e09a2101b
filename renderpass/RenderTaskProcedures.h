// The task procedures of the frame's schedule. Each takes its engine task, finds its State through
// the task's work record and records into draw context 0 between the State's BeginRender and
// EndRender; a procedure whose feature is off returns before BeginRender, so its State's bindings
// and clears are skipped too.
//
// A procedure that reads the scene records nothing without one.
#pragma once

#include <cstdint>

#include "qocore/Types.h"

namespace Qo::Eva {
class EmCamera;
class EmDrawContext;
class EmTask;
}  // namespace Qo::Eva

namespace Qo::Game::Common {

// ---- HUD chara edge ----
struct HUDCharaEdgeParam;
// True when the HUD chara edge is drawn: mode 0 with its enable word set, or mode 1 with at least
// one character's id set. Any other mode draws no HUD edge.
bool IsHUDCharaEdgeActive(const HUDCharaEdgeParam& param);
// ---- end HUD chara edge ----

// The parameters of the legacy colour filter: word 0 selects the technique ("ContrastFilter" when
// non-zero, the engine's copy otherwise), the others fill PS c126 to c128.
struct ColorFilterParam {
  int32_t enable;
  float c126[3];
  float c127[3];
  float c128[3];
  float w;  // the fourth component of all three registers
};
static_assert(sizeof(ColorFilterParam) == 11 * 4, "the colour-filter record is eleven words");

// The module's one record, which "ColorFilter" reads and the schedule builder writes.
ColorFilterParam& GetColorFilterParam();

// ---- pre-scene and map layers ----
void renderSmallScene(Eva::EmTask& task);
void preRenderShadow(Eva::EmTask& task);
void renderRigidShadowAlphaKill(Eva::EmTask& task);
void renderSkinningShadowAlphaKill(Eva::EmTask& task);
void renderRigidShadow(Eva::EmTask& task);
void renderSkinningShadow(Eva::EmTask& task);
void renderGrassActionMap(Eva::EmTask& task);
void renderNormalDepthMap(Eva::EmTask& task);
void renderFlatNormalDepthMap(Eva::EmTask& task);
void renderVelocityMap(Eva::EmTask& task);
void renderVelocityMapRigid(Eva::EmTask& task);
void renderVelocityMapReset(Eva::EmTask& task);
void renderVelocityMapStencilMask(Eva::EmTask& task);
void renderVelocityMapMask(Eva::EmTask& task);

// ---- characters, stage and background ----
void renderCharaSubBufferNormal(Eva::EmTask& task);
void renderCharaSubBufferColor(Eva::EmTask& task);
void renderBgTransparent(Eva::EmTask& task);
void renderFarBgClear(Eva::EmTask& task);
void renderMenuCmnBgBegin(Eva::EmTask& task);
void renderMenuCmnBgEnd(Eva::EmTask& task);
void renderCharaBegin(Eva::EmTask& task);
void renderCharaEnd(Eva::EmTask& task);
void renderStageMainOpaqueBegin(Eva::EmTask& task);
void renderStageMainOpaqueEnd(Eva::EmTask& task);
void renderFarBg(Eva::EmTask& task);
void renderFarBgReset(Eva::EmTask& task);
void renderMergeCharaSubBufferTransparent(Eva::EmTask& task);
void renderMergeBgTransparent(Eva::EmTask& task);
void renderBgFill(Eva::EmTask& task);
void renderMergeBgSub(Eva::EmTask& task);
void renderMergeCharaSubBufferFinal(Eva::EmTask& task);

// ---- edge lines ----
void renderCharaSubBufferEdgeLine(Eva::EmTask& task);
void renderHUDCharaEdge(Eva::EmTask& task);
void renderEdgeLine(Eva::EmTask& task);
void renderBgEdgeLineMask(Eva::EmTask& task);
void renderBgEdgeLine(Eva::EmTask& task);
void renderLowRezVfxEdge(Eva::EmTask& task);
void renderApplyHUDCharaEdge(Eva::EmTask& task);

// ---- water, reflection and screen-space reflection ----
void renderReflectReset(Eva::EmTask& task);
void renderReflect(Eva::EmTask& task);
void renderDepthBufToPfxDepthReset(Eva::EmTask& task);
void renderDepthBufToPfxDepth(Eva::EmTask& task);
void renderSSReflexImage(Eva::EmTask& task);
void renderSSReflectionImage(Eva::EmTask& task);
void renderWater(Eva::EmTask& task);

// ---- visual effects, low-resolution layers and final output ----
void renderVfxBgPre(Eva::EmTask& task);
void renderVfxBgPost(Eva::EmTask& task);
void renderVfxBgNoEdgePre(Eva::EmTask& task);
void renderVfxBgNoEdgePost(Eva::EmTask& task);
void renderPreVfx(Eva::EmTask& task);
void renderVfxTranslucentDraw(Eva::EmTask& task);
void renderVfxZAssistDraw(Eva::EmTask& task);
void renderVfxZAssistDrawReset(Eva::EmTask& task);
void renderVfxTranslucentApply(Eva::EmTask& task);
void renderVfxClear(Eva::EmTask& task);
void renderCopyPfxDepth(Eva::EmTask& task);
void renderLowRez(Eva::EmTask& task);
void renderLowRezComposite(Eva::EmTask& task);
void renderPreFxaa(Eva::EmTask& task);
void renderFxaa(Eva::EmTask& task);
void renderColorFilter(Eva::EmTask& task);
void renderDrawBackDivided(Eva::EmTask& task);

// ---- camera getters of the post-effect bridge ----
// The scene's main camera and its camera of the previous frame, which the bridge reads when it
// refreshes its camera state. Null while there is no scene.
const Eva::EmCamera* getMainCameraForPostFx();
const Eva::EmCamera* getMainPrevCameraForPostFx();

// ---- reflection and water set-ups ----
// Shared by the "Reflect" and "Water" tasks and by the sub-scene procedures at which the host
// draws its own reflected objects and water surfaces.

// The draw state a planar reflection changes, kept from Begin to End on the same context.
class ReflectionDrawState {
 public:
  // Keeps the view, fog, height fog and the material, texture and previous-palette switches; turns
  // fog off (applied) and, unless the frame's state disables the mirror, views the world mirrored
  // in the plane y = 0 through the kept view.
  void Begin(Eva::EmDrawContext* context);
  // Gives back what Begin kept (fog applied) and clears the clip-plane flag.
  void End(Eva::EmDrawContext* context) const;

 private:
  Eva::EmMatrix view{};
  int32_t fogEnable = 0;
  float fogNear = 0.0f, fogFar = 0.0f;
  Eva::EmVector fogColour{}, fogParameter{};
  float heightFog[4] = {};
  int32_t materialEnable = 1, textureEnable = 1, prevPaletteEnable = 0;
};

// VS c43 and PS c111 = (0.5, 0.5, near, far); the depth factor of the depth maps in PS c110 when
// the post-effect bridge is ready and uses it.
void SetWaterShaderConstants(Eva::EmDrawContext* context);
// ---- end reflection and water set-ups ----

}  // namespace Qo::Game::Common
