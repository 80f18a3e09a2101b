// Edge-line procedures: character edge lines into "VFX Chara Edgeline Map" and "Chara Sub Color",
// the background edge lines over the main scene, masked by the scene-mask stencil bit, the HUD
// character edge and its composite, and the edge lines of visual effects at low resolution.
//
// The procedures that read the scene record nothing while the host has none.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iterator>

#include "qocore/Canvas.h"
#include "qocore/Framework.h"
#include "renderpass/framework/CanvasIds.h"
#include "renderpass/framework/DrawRectangle.h"
#include "renderpass/framework/RenderTaskCommon.h"
#include "renderpass/RenderTaskChecks.h"
#include "renderpass/RenderTaskProcedures.h"
#include "scene/Scene.h"

namespace Qo::Game::Common {

namespace {

constexpr RenderPass::RenderTechniqueId TECH_AGE_TEST_EDGELINE_MRT = 81;
constexpr RenderPass::RenderTechniqueId TECH_AGE_TEST_EDGELINE_HUD = 82;
constexpr RenderPass::RenderTechniqueId TECH_AGE_TEST_EDGELINE_HUD_COLOR = 83;
constexpr RenderPass::RenderTechniqueId TECH_EDGELINE_VFX = 117;
constexpr RenderPass::RenderTechniqueId TECH_EDGELINE_CT_MUL = 118;
constexpr RenderPass::RenderTechniqueId TECH_EDGELINE_CT_RIM = 119;
constexpr int32_t ENGINE_TECH_VERTEX_COLOUR = 50;
constexpr int32_t ENGINE_TECH_COPY_STAGE_0 = 52;
constexpr int32_t EDGE_MAP_TARGET = 2;
constexpr uint32_t EDGE_MAP_TARGET_MASK = 2;
// The offsets are authored for a 1280 x 720 display.
constexpr float DISPLAY_SCALE_X = 0.00078125f;
constexpr float DISPLAY_SCALE_Y = 0.0013888889f;

constexpr Eva::EmColor32 OPAQUE_BLACK = 0xFF000000u;
constexpr Eva::EmColor32 TRANSPARENT_BLACK = 0;
constexpr int32_t SCENE_MASK_BIT = 0x80;
constexpr Eva::EmCmpType CMP_NOT_EQUAL = 6;

// Techniques by background edge mode (0 to 5) and "_HF" form.
constexpr RenderPass::RenderTechniqueId BG_EDGE_TECHNIQUES[] = {100, 101, 103, 104, 105, 106,
                                                                107, 108, 109, 110, 111, 112};
constexpr int32_t BG_EDGE_MODE_NUM = static_cast<int32_t>(std::size(BG_EDGE_TECHNIQUES) / 2);

// A ramp or fade shorter than this share of its start (of 1 near 0) is drawn as a ramp of this
// length: a start equal to its end would divide by zero, and a length of a few float steps gives
// slopes past the float range. The limit of a ramp whose ends meet is a step at its start; 1/4096
// of the start is a step at any depth the map resolves.
constexpr double MIN_RAMP_SHARE = 1.0 / 4096.0;

// The length end - start, kept away from 0 as above; ends that meet take the direction of the
// record's defaults: `rising` when its default end lies above its start.
double rampLength(double start, double end, bool rising) {
  const double least = std::max(std::fabs(start), 1.0) * MIN_RAMP_SHARE;
  const double length = end - start;
  if (std::fabs(length) >= least) return length;
  if (length != 0.0) rising = length > 0.0;
  return rising ? least : -least;
}

float clampToFloat(double value) {
  return static_cast<float>(std::clamp(value, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX)));
}

// The target state as the edge lines upload it: a float that is not a number is taken as 0 and an
// infinity as the largest float of its sign, as the clear colours of the frame take them, so that
// no constant the shaders read spreads NaN or infinity over the pixels they write.
GameRenderPassTargetState edgeTargetState() {
  GameRenderPassTargetState t = task::FrameTargetState();
  float* const floats[] = {&t.charaEdgeWidth,  &t.charaEdgeParams[0], &t.charaEdgeParams[1], &t.charaEdgeParams[2],
                           &t.bgEdgeOffset,    &t.bgEdgeParamW,       &t.bgColor[0],         &t.bgColor[1],
                           &t.bgColor[2],      &t.bgColor[3],         &t.bgEdgeParams[0],    &t.bgEdgeParams[1],
                           &t.bgEdgeParams[2], &t.bgEdgeParams[3],    &t.bgEdgeScale,        &t.bgEdgeRamp1Y};
  for (float* f : floats) *f = std::isnan(*f) ? 0.0f : std::clamp(*f, -FLT_MAX, FLT_MAX);
  return t;
}

// z and w of a depth-ramp register: z + w d runs from 1 at d = start to 0 at d = end. Computed in
// double, so that ends of opposite signs near the float range give their finite ramp. False, and
// nothing written, when an end is not a number: the register then takes the ramp's off value.
bool depthRamp(float start, float end, float& z, float& w) {
  if (!std::isfinite(start) || !std::isfinite(end)) return false;
  // The depth ramps' defaults run from 1 down to 0.
  const double length = rampLength(start, end, false);
  const double reached = length == static_cast<double>(end) - start ? end : start + length;
  z = static_cast<float>(reached / length);
  w = static_cast<float>(-1.0 / length);
  return true;
}

// PS c110 and c111 of the character edge lines: the target state's edge parameters, and the
// one-pixel offsets scaled by the edge width and the display's size against 1280 x 720.
void setCharaEdgeConstants(Eva::EmDrawContext* ctx, const GameRenderPassTargetState& target, float rw, float rh) {
  const Afx::DisplayInfo* display = Afx::IFramework::GetInstance()->GetDisplayInfo(0);
  const float displayWidth = display != nullptr ? static_cast<float>(display->displayWidth) : 0.0f;
  const float displayHeight = display != nullptr ? static_cast<float>(display->displayHeight) : 0.0f;
  task::SetPixelConstant(ctx, 110, 0.0f, target.charaEdgeParams[0], target.charaEdgeParams[1],
                         target.charaEdgeParams[2]);
  // A width near the float range on a display past 1280 x 720 is held at the largest float.
  task::SetPixelConstant(ctx, 111, clampToFloat(double{displayWidth} * DISPLAY_SCALE_X * target.charaEdgeWidth / rw),
                         clampToFloat(double{displayHeight} * DISPLAY_SCALE_Y * target.charaEdgeWidth / rh),
                         target.charaEdgeParams[1], target.charaEdgeParams[2]);
}

}  // namespace

void renderEdgeLine(Eva::EmTask& task) {
  task::TaskFrame frame(task);
  if (!frame.Valid()) return;
  if (task::FrameState().edgeLineDisable != 0) return;
  const GameRenderPassTargetState target = edgeTargetState();
  Eva::EmDrawContext* ctx = frame.context;
  Eva::EmGeDeviceContext* device = frame.Device();

  frame.Begin();
  frame.ComputeRectangle();
  Eva::EmCanvas* edgeMap =
      Eva::EmCanvasPortfolio::GetInstance()->GetCanvas(task::ColourCanvas(RENDER_COLOR_BUFFER_VFX_CHARA_EDGELINE_MAP));
  if (edgeMap != nullptr) {
    edgeMap->SetRenderTarget(ctx, EDGE_MAP_TARGET);
    device->ApplyRenderTarget();
  }
  task::ApplyTechnique(ctx, TECH_AGE_TEST_EDGELINE_MRT);
  setCharaEdgeConstants(ctx, target, frame.rw, frame.rh);

  task::SetSampler(ctx, 0, 0);
  const uint32_t savedMask = device->GetColorBufferMaskMrt(EDGE_MAP_TARGET);
  device->SetColorBufferMaskMrt(EDGE_MAP_TARGET_MASK, EDGE_MAP_TARGET);
  RenderPass::DrawRectangleBase(ctx, frame.sw, frame.sh, frame.rw, frame.rh, 0.0f, 0.0f);
  device->SetColorBufferMaskMrt(savedMask, EDGE_MAP_TARGET);
  device->SetRenderTarget(EDGE_MAP_TARGET, nullptr);
  frame.End();
}

// The alpha of the main target becomes the scene mask: opaque where the characters wrote bit 0x80
// (the State's stencil test), transparent elsewhere; the State's colour mask keeps the colour.
void renderBgEdgeLineMask(Eva::EmTask& task) {
  task::TaskFrame frame(task);
  if (!frame.Valid()) return;
  Eva::EmDrawContext* ctx = frame.context;
  frame.Begin();
  frame.ComputeRectangle();
  task::ApplyEngineTechnique(ctx, ENGINE_TECH_VERTEX_COLOUR);
  RenderPass::DrawRectangleColor(ctx, frame.sw, frame.sh, frame.rw, frame.rh, 0.0f, 0.0f, OPAQUE_BLACK);
  frame.Device()->SetStencilTestFunc(SCENE_MASK_BIT, CMP_NOT_EQUAL, SCENE_MASK_BIT, SCENE_MASK_BIT);
  frame.Device()->SetStencilOperation(1, 1, 1);
  RenderPass::DrawRectangleColor(ctx, frame.sw, frame.sh, frame.rw, frame.rh, 0.0f, 0.0f, TRANSPARENT_BLACK);
  frame.End();
}

void renderBgEdgeLine(Eva::EmTask& task) {
  task::TaskFrame frame(task);
  if (!frame.Valid()) return;
  const GameRenderPassTargetState t = edgeTargetState();
  if (task::FrameState().bgEdgeLineEnable == 0) return;
  // The mode indexes the technique table; a mode outside it draws no edge line rather than
  // reading past the table.
  if (t.bgEdgeMode < 0 || t.bgEdgeMode >= BG_EDGE_MODE_NUM) return;
  Eva::EmDrawContext* ctx = frame.context;

  frame.Begin();
  frame.ComputeRectangle();
  task::ApplyTechnique(ctx, BG_EDGE_TECHNIQUES[2 * t.bgEdgeMode + (t.bgEdgeHalfForm != 0 ? 1 : 0)]);
  task::SetPixelConstant(ctx, 1, t.bgColor[0], t.bgColor[1], t.bgColor[2], t.bgEdgeParamW);
  const float c110c111[8] = {
      t.bgEdgeParams[0], t.bgEdgeParams[1], t.bgEdgeParams[2], t.bgEdgeParams[3], t.bgEdgeScale, 0.0f, 0.0f, 0.0f};
  frame.Device()->SetPixelShaderConstantF(110, c110c111, 2);
  float z = 0.0f, w = 0.0f;
  if (t.bgEdgeRamp1Enable != 0 && depthRamp(t.bgEdgeRamp1Start, t.bgEdgeRamp1End, z, w)) {
    task::SetPixelConstant(ctx, 112, 0.0f, t.bgEdgeRamp1Y, z, w);
  } else {
    task::SetPixelConstant(ctx, 112, 0.0f, 0.0f, 0.0f, 0.0f);
  }
  if (t.bgEdgeRamp2Enable != 0 && depthRamp(t.bgEdgeRamp2Start, t.bgEdgeRamp2End, z, w)) {
    task::SetPixelConstant(ctx, 113, 0.0f, 0.0f, z, w);
  } else {
    task::SetPixelConstant(ctx, 113, 0.0f, 0.0f, 1.0f, 0.0f);
  }
  task::SetSampler(ctx, 0, 0);
  RenderPass::DrawRectangleOffsetUVEdge(ctx, frame.sw, frame.sh, frame.rw, frame.rh, t.bgEdgeOffset, t.bgEdgeOffset,
                                        0.0f, 0.0f);
  frame.End();
}

// The characters drawn behind other layers get their edge line in the sub buffer; the line is
// still drawn with edge lines switched off, only its strength (c112 y) goes to 0.
void renderCharaSubBufferEdgeLine(Eva::EmTask& task) {
  Scene* scene = Scene::GetInstancePtr();
  if (scene == nullptr || !task::CharaSubBufferBackDrawn(*scene)) return;
  task::TaskFrame frame(task);
  if (!frame.Valid()) return;
  const GameRenderPassTargetState target = edgeTargetState();
  const bool edgeLines = task::FrameState().edgeLineDisable == 0;
  Eva::EmDrawContext* ctx = frame.context;
  Eva::EmGeDeviceContext* device = frame.Device();

  frame.Begin();
  frame.ComputeRectangle();
  device->SetRenderTarget(EDGE_MAP_TARGET, nullptr);
  device->ApplyRenderTarget();
  CharaSubBufferDrawLegacyParam legacy;
  scene->GetCharaSubBufferDrawLegacy(legacy);
  float strength = legacy.value;
  if (legacy.mode == 0) {
    task::ApplyTechnique(ctx, TECH_EDGELINE_CT_MUL);
  } else if (legacy.mode == 1) {
    task::ApplyTechnique(ctx, TECH_EDGELINE_CT_RIM);
    // The rim technique reads the weight the other way round: value 1 gives no rim. A weight near
    // the float range is held there rather than overflowing to infinity.
    strength = clampToFloat(2.0 - 2.0 * static_cast<double>(legacy.value));
  }
  setCharaEdgeConstants(ctx, target, frame.rw, frame.rh);
  task::SetPixelConstant(ctx, 112, strength, edgeLines ? 1.0f : 0.0f, 0.0f, 0.0f);
  task::SetSampler(ctx, 0, 0);
  RenderPass::DrawRectangleBase(ctx, frame.sw, frame.sh, frame.rw, frame.rh, 0.0f, 0.0f);
  frame.End();
}

void renderHUDCharaEdge(Eva::EmTask& task) {
  Scene* scene = Scene::GetInstancePtr();
  if (scene == nullptr) return;
  HUDCharaEdgeParam hud;
  scene->GetHUDCharaEdge(hud);
  if (!IsHUDCharaEdgeActive(hud)) return;
  task::TaskFrame frame(task);
  if (!frame.Valid()) return;
  Eva::EmDrawContext* ctx = frame.context;

  frame.Begin();
  frame.ComputeRectangle();
  // Mode 1 outlines only the characters whose ids are set.
  task::ApplyTechnique(ctx, hud.mode == 0 ? TECH_AGE_TEST_EDGELINE_HUD : TECH_AGE_TEST_EDGELINE_HUD_COLOR);
  task::SetScreenAndClipVS(ctx);
  const float a = hud.edgeParams[0], b = hud.edgeParams[1], c = hud.edgeParams[2], d = hud.edgeParams[3];
  // The scene takes only finite records; the width b - a of two ends near the float range is held
  // at the largest float, and equal fade distances fade over the shortest ramp (a step at c).
  task::SetPixelConstant(ctx, 110, b, clampToFloat(static_cast<double>(b) - a), c,
                         static_cast<float>(1.0 / rampLength(c, d, true)));
  task::SetPixelConstant(ctx, 111, hud.color.r, hud.color.g, hud.color.b, hud.color.a);
  task::SetPixelConstant(ctx, 112, 1.0f / frame.rw, 1.0f / frame.rh, b / frame.rw, b / frame.rh);
  task::SetPixelConstant(ctx, 113, 0.12890625f, 0.25390625f, 0.0f, 0.0f);
  RenderPass::DrawRectangleBase(ctx, frame.sw, frame.sh, frame.rw, frame.rh, 0.0f, 0.0f);
  frame.End();
}

// Copies "HUD Chara Edgeline Map", bound by the State with its blend, over the frame.
void renderApplyHUDCharaEdge(Eva::EmTask& task) {
  Scene* scene = Scene::GetInstancePtr();
  if (scene == nullptr || !task::HUDCharaEdgeActive(*scene)) return;
  task::TaskFrame frame(task);
  if (!frame.Valid()) return;
  Eva::EmDrawContext* ctx = frame.context;
  frame.Begin();
  task::ApplyEngineTechnique(ctx, ENGINE_TECH_COPY_STAGE_0);
  frame.ComputeRectangle();
  task::SetSampler(ctx, 0, 0);
  RenderPass::DrawRectangleBase(ctx, frame.sw, frame.sh, frame.rw, frame.rh, 0.0f, 0.0f);
  frame.End();
}

void renderLowRezVfxEdge(Eva::EmTask& task) {
  Scene* scene = Scene::GetInstancePtr();
  if (scene == nullptr || scene->IsEffectEdgeEnabled() == 0) return;
  task::TaskFrame frame(task);
  if (!frame.Valid()) return;
  Eva::EmDrawContext* ctx = frame.context;
  frame.Begin();
  EffectEdgeCommonParam edge;
  scene->GetEffectEdgeCommonParam(edge);
  task::ApplyTechnique(ctx, TECH_EDGELINE_VFX);
  frame.ComputeRectangle();
  // The two sampling offsets, given in pixels, in texture coordinates of the rectangle.
  task::SetPixelConstant(ctx, 110, edge.offset0X / frame.rw, edge.offset0Y / frame.rh, edge.offset1X / frame.rw,
                         edge.offset1Y / frame.rh);
  task::SetPixelConstant(ctx, 111, edge.value1, edge.value0, edge.value2, 0.0f);
  RenderPass::DrawRectangleBase(ctx, frame.sw, frame.sh, frame.rw, frame.rh, 0.0f, 0.0f);
  frame.End();
}

}  // namespace Qo::Game::Common
