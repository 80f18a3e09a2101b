// Character sub buffers, the stage's scene-mask stencil, the far background with its own
// projection, the transparent background and the background fill. Every procedure here reads the
// scene; without one there is nothing to draw and it records nothing.
#include <cmath>

#include "postfx/PostFxInterface.h"
#include "qocore/Camera.h"
#include "qocore/Canvas.h"
#include "qocore/Draw.h"
#include "renderpass/framework/CanvasIds.h"
#include "renderpass/framework/DrawRectangle.h"
#include "renderpass/GameRenderPass.h"
#include "renderpass/framework/GameRenderPassStateMgr.h"
#include "renderpass/framework/RenderTaskCommon.h"
#include "renderpass/RenderTaskChecks.h"
#include "renderpass/RenderTaskProcedures.h"
#include "renderpass/framework/SceneMaskStencil.h"
#include "scene/Scene.h"

namespace Qo::Game::Common {

namespace {

using BackType = CharaSubBufferDrawParam::BackType;

constexpr RenderPass::RenderTechniqueId TECH_NORMAL_WATERDEPTH = 58;
constexpr RenderPass::RenderTechniqueId TECH_AGE_MERGE_TRANSPARENT_MRT = 114;
constexpr RenderPass::RenderTechniqueId TECH_AGE_MERGE_BG_SUB = 115;
constexpr RenderPass::RenderTechniqueId TECH_COPY_COLOR_DEPTH_R32F_MRT = 124;
constexpr RenderPass::RenderTechniqueId TECH_COPY_COLOR_KD_R32F_MRT = 125;
// Goes to ApplyEngineTechnique, while the ids above go through GetTechIndex or ApplyTechnique; do
// not pass one where the other is expected.
constexpr int32_t ENGINE_TECH_POSITION_DEPTH = 5;

constexpr uint32_t DRAW_CHARA_SUB_BUFFER_NORMAL = 15;
constexpr uint32_t DRAW_CHARA_SUB_BUFFER_COLOR = 13;
constexpr uint32_t DRAW_BG_TRANSPARENT = 12;

constexpr int32_t MRT_TARGET_1 = 1;
constexpr int32_t MRT_TARGET_2 = 2;
constexpr uint32_t ALL_CHANNELS = 15;
constexpr uint32_t CHARA_SAMPLER_STAGE = 4;
constexpr uint32_t CHARA_SAMPLER_SLOT = 1;

constexpr Eva::EmCmpType CMP_LESS_EQUAL = 4;
constexpr Eva::EmCmpType CMP_GREATER = 5;
constexpr Eva::EmCmpType CMP_ALWAYS = 8;
constexpr Eva::EmCmpType CMP_EQUAL = 3;

// The far background keeps its own stencil bit next to the characters' scene-mask bit.
constexpr int32_t FAR_BG_BIT = 0x40;
// 0x80, the characters' bit, together with FAR_BG_BIT. The far background draws where both are
// clear.
constexpr uint32_t SCENE_AND_FAR_BG_BITS = 0xC0;

constexpr uint32_t CLEAR_ALL = 63;
constexpr GE::Blend FRAME_DEFAULT_BLEND = 0x1220122;

Scene* scene() { return Scene::GetInstancePtr(); }

// A merge needs the general draw switch as well as the switch of its own back type, which is
// narrower than CharaSubBufferBackDrawn, the test made before the sub buffers are drawn.
bool mergeBackDrawn(const Scene& s, BackType back) {
  return s.IsCharaSubBufferDraw() != 0 && s.IsCharaSubBufferDrawBack(back) != 0;
}

// Binds a colour canvas of the table as render target `index`; a canvas the table lacks leaves
// the target as it is.
void bindColourTarget(Eva::EmDrawContext* ctx, uint32_t id, int32_t index) {
  Eva::EmCanvas* canvas = Eva::EmCanvasPortfolio::GetInstance()->GetCanvas(task::ColourCanvas(id));
  if (canvas == nullptr) return;
  canvas->SetRenderTarget(ctx, index);
  ctx->GetGDC()->ApplyRenderTarget();
}

// The schedule's binding rows hold two colour targets at most, so target 2 is bound and released
// by the procedures themselves. Leaving it bound would let later draws write into its canvas.
void unbindTarget2(Eva::EmDrawContext* ctx) {
  ctx->GetGDC()->SetRenderTarget(MRT_TARGET_2, nullptr);
  ctx->GetGDC()->ApplyRenderTarget();
}

// The merges draw with an alpha test and full masks on targets 0 and 1, then give the state back.
struct MergeStateGuard {
  Eva::EmGeDeviceContext* device;
  int32_t alphaEnable;
  Eva::EmCmpType alphaFunc;
  int32_t alphaRef;
  uint32_t colourMask, target1Mask;

  // Reads all the old values before setting its own, since a later read would return the guard's
  // values. GREATER with reference 0 rejects pixels of alpha 0, so empty parts of a sub buffer
  // leave the picture below untouched, while an alpha of 1 out of 255 still passes.
  explicit MergeStateGuard(Eva::EmGeDeviceContext* d) : device(d) {
    alphaEnable = device->GetAlphaTestState();
    device->GetAlphaTestFunc(alphaFunc, alphaRef);
    colourMask = device->GetColorBufferMask();
    target1Mask = device->GetColorBufferMaskMrt(MRT_TARGET_1);
    device->SetAlphaTestState(1);
    device->SetAlphaTestFunc(CMP_GREATER, 0);
    device->SetColorBufferMask(ALL_CHANNELS);
    device->SetColorBufferMaskMrt(ALL_CHANNELS, MRT_TARGET_1);
  }
  // Runs at the closing brace of the block around the draw, so the old state is back before
  // frame.End.
  ~MergeStateGuard() {
    device->SetAlphaTestState(alphaEnable);
    device->SetAlphaTestFunc(alphaFunc, alphaRef);
    device->SetColorBufferMask(colourMask);
    device->SetColorBufferMaskMrt(target1Mask, MRT_TARGET_1);
  }
  // A copy would restore the saved state a second time, at a moment nobody chose.
  MergeStateGuard(const MergeStateGuard&) = delete;
  MergeStateGuard& operator=(const MergeStateGuard&) = delete;
};

// One channel of the packed clear colour. NaN has no integer value, so it packs as 0.
uint32_t packChannel(float value) {
  if (std::isnan(value)) return 0;
  // The range is settled before the cast because converting a negative or too large float to an
  // unsigned integer is undefined. The cast truncates: 0.5 gives 127.5 and packs as 127, -0.2
  // packs as 0, and 1.0 or more packs as 255.
  const float scaled = value * 255.0f;
  if (!(scaled > 0.0f)) return 0;
  if (scaled >= 255.0f) return 255;
  return static_cast<uint32_t>(scaled);
}

// Row vectors: out = a x b.
Eva::EmMatrix multiply(const Eva::EmMatrix& a, const Eva::EmMatrix& b) {
  // A point meets a first and b second, which is why renderFarBg passes the view as a and the
  // projection as b. The result is built in its own matrix, so a and b stay intact while they are
  // being read.
  Eva::EmMatrix out;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += a.m[r][k] * b.m[k][c];
      out.m[r][c] = sum;
    }
  }
  return out;
}

// The input is in red, green, blue, alpha order and the result has alpha in the top byte, then
// red, green and blue. For example {1, 0.5, 0, 1} packs as 0xFFFF7F00.
uint32_t packBgTransparentColour(const float (&rgba)[4]) {
  return packChannel(rgba[3]) << 24 | packChannel(rgba[0]) << 16 | packChannel(rgba[1]) << 8 | packChannel(rgba[2]);
}

}  // namespace

// ---- character sub buffers ----

void renderCharaSubBufferNormal(Eva::EmTask& task) {
  // The early returns of this and the other procedures all stand before frame.Begin, so a Begin is
  // always matched by its End. Keep new tests above Begin.
  Scene* s = scene();
  if (s == nullptr || !task::CharaSubBufferBackDrawn(*s)) return;
  task::TaskFrame frame(task);
  if (!frame.Valid()) return;
  Eva::EmDrawContext* ctx = frame.context;
  frame.Begin();
  ctx->SetCommonMaterial(RenderPass::GetTechIndex(TECH_NORMAL_WATERDEPTH));
  task::SetScreenAndClipVS(ctx);
  const float c112c113[8] = {0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
  // The count is in registers of four floats: c112 receives (0, 0, 1, 0) and c113 (0, 1, 0, 0).
  frame.Device()->SetPixelShaderConstantF(112, c112c113, 2);
  ctx->ApplyCommonMaterial(3);
  s->Render(ctx, DRAW_CHARA_SUB_BUFFER_NORMAL);
  frame.End();
}

void renderCharaSubBufferColor(Eva::EmTask& task) {
  Scene* s = scene();
  if (s == nullptr || !task::CharaSubBufferBackDrawn(*s)) return;
  task::TaskFrame frame(task);
  if (!frame.Valid()) return;
  Eva::EmDrawContext* ctx = frame.context;
  frame.Begin();
  // Comes after Begin, which applies the State's own bindings; this adds the post-effect depth map
  // as a third target beside them.
  bindColourTarget(ctx, RENDER_COLOR_BUFFER_DEPTH_MAP_POSTFX, MRT_TARGET_2);
  s->ApplyEnvToonTexture(ctx);
  // The scene's adjustment is read and passed on unchanged to this context, ahead of the draw that
  // depends on it.
  DfdAaParam dfd;
  s->GetDfdAutoAdjustment(dfd);
  s->OverrideDfdAutoAdjustment(ctx, dfd);
  task::SetSampler(ctx, CHARA_SAMPLER_STAGE, CHARA_SAMPLER_SLOT);
  // renderFarBg writes its matrix from the same vertex register 245 on, so neither procedure may
  // count on a value left there by the other.
  s->SetMainCameraWorldPositionVS(ctx, 245);
  s->Render(ctx, DRAW_CHARA_SUB_BUFFER_COLOR);
  frame.End();
}

// Merges the sub buffer for back type 1 by drawing one rectangle that carries both colour and
// depth. renderMergeCharaSubBufferFinal does the same for type 2, with the post-effect depth map
// as an extra target.
void renderMergeCharaSubBufferTransparent(Eva::EmTask& task) {
  Scene* s = scene();
  if (s == nullptr || !mergeBackDrawn(*s, CharaSubBufferDrawParam::BACK_TYPE_1)) return;
  task::TaskFrame frame(task);
  if (!frame.Valid()) return;
  Eva::EmDrawContext* ctx = frame.context;
  frame.Begin();
  // Must precede the draw, which takes its sizes from frame.sw, sh, rw and rh.
  frame.ComputeRectangle();
  task::ApplyTechnique(ctx, TECH_COPY_COLOR_DEPTH_R32F_MRT);
  {
    MergeStateGuard guard(frame.Device());
    RenderPass::DrawRectangleBaseDepthControl(ctx, frame.sw, frame.sh, frame.rw, frame.rh, 0.0f, 0.0f, 1, 1);
  }
  frame.End();
}

void renderMergeCharaSubBufferFinal(Eva::EmTask& task) {
  Scene* s = scene();
  if (s == nullptr || !mergeBackDrawn(*s, CharaSubBufferDrawParam::BACK_TYPE_2)) return;
  task::TaskFrame frame(task);
  if (!frame.Valid()) return;
  Eva::EmDrawContext* ctx = frame.context;
  frame.Begin();
  frame.ComputeRectangle();
  bindColourTarget(ctx, RENDER_COLOR_BUFFER_DEPTH_MAP_POSTFX, MRT_TARGET_2);
  task::ApplyTechnique(ctx, TECH_COPY_COLOR_KD_R32F_MRT);
  {
    MergeStateGuard guard(frame.Device());
    task::SetPixelConstant(ctx, 110, 0.0f, 0.0f, 0.0f, 1.0f);
    RenderPass::DrawRectangleBaseDepthControl(ctx, frame.sw, frame.sh, frame.rw, frame.rh, 0.0f, 0.0f, 1, 1);
  }
  // Target 2 was added by hand above, so it is taken off again before the task ends.
  unbindTarget2(ctx);
  frame.End();
}

// ---- the stage's scene-mask stencil ----

void renderStageMainOpaqueBegin(Eva::EmTask& task) {
  // Draws nothing itself: it leaves stencil state for the stage draws that follow. The
  // far-background part comes second because it replaces the stencil set-up made just before it.
  Scene* s = scene();
  if (s == nullptr) return;
  task::TaskFrame frame(task);
  if (!frame.Valid()) return;
  frame.Begin();
  // The opaque stage clears the characters' bit where it covers them.
  SceneMaskStencilApplyingMCbFunctor(0).Callback(frame.context, 0);
  if (s->IsFarBgEnabled() != 0) {
    // ... and marks where it stands, so that the far background is drawn only behind it.
    Eva::EmGeDeviceContext* device = frame.Device();
    device->SetStencilBufferState(1);
    device->SetStencilOperation(1, 1, 3);
    // Reference 0x40 written under mask 0xC0 handles both bits at once: a pixel holding the
    // characters' 0x80 ends up with 0x40. ALWAYS makes the stencil test pass whatever was there
    // before.
    device->SetStencilTestFunc(FAR_BG_BIT, CMP_ALWAYS, FAR_BG_BIT, SCENE_AND_FAR_BG_BITS);
  }
  frame.End();
}

// ---- far background ----

void renderFarBgClear(Eva::EmTask& task) {
  Scene* s = scene();
  if (s == nullptr || s->IsFarBgEnabled() == 0) return;
  task::TaskFrame frame(task);
  if (!frame.Valid()) return;
  // Only so that the State binds and clears "Far Bg Map".
  frame.Begin();
  frame.End();
}

// Prepares the target, stencil and projection for the far background and issues no draw of its
// own. Target 2 is not released here but in renderFarBgReset, so both must keep the same enable
// test.
void renderFarBg(Eva::EmTask& task) {
  Scene* s = scene();
  if (s == nullptr || s->IsFarBgEnabled() == 0) return;
  task::TaskFrame frame(task);
  if (!frame.Valid()) return;
  Eva::EmDrawContext* ctx = frame.context;
  Eva::EmGeDeviceContext* device = frame.Device();
  frame.Begin();
  bindColourTarget(ctx, RENDER_COLOR_BUFFER_FAR_BG_MAP, MRT_TARGET_2);
  device->SetColorBufferMaskMrt(ALL_CHANNELS, MRT_TARGET_2);
  // Only where neither the characters nor the opaque stage stand.
  device->SetStencilBufferState(1);
  // Compares the stencil under 0xC0 with 0: 0x80 (character) and 0x40 (stage) fail, while 0x05
  // passes because its low bits are masked out. The last mask, 63, covers the other six bits, so
  // these draws cannot disturb the two bits that renderFarBgReset tests again.
  device->SetStencilTestFunc(0, CMP_EQUAL, SCENE_AND_FAR_BG_BITS, 63);
  device->SetStencilOperation(1, 1, 4);

  FarBgParam param;
  s->GetFarBg(param);
  const Eva::EmCamera* camera = s->GetMainCamera();
  // Without a camera there is no view to project; the registers keep what they held.
  if (param.followCamera != 0 && camera != nullptr) {
    // The projection is rebuilt with the far background's own clip distances, keeping the camera's
    // field of view and aspect so that it lines up with the scene. A 90 degree field gives scale
    // 1, and an aspect of 16/9 then gives 0.5625 for x.
    const float scale = 1.0f / std::tan(0.5f * camera->GetFovY());
    const float aspect = camera->GetAspect();
    const float n = param.nearClip, f = param.farClip;
    Eva::EmMatrix projection;
    // Laid out for row vectors, with w taking the view depth. With n = 1 and f = 101 the z terms
    // are 1.01 and -1.01: depth 1 maps to 0, and depth 101 maps to 101 / 101 = 1.
    const float rows[4][4] = {{scale / aspect, 0.0f, 0.0f, 0.0f},
                              {0.0f, scale, 0.0f, 0.0f},
                              {0.0f, 0.0f, f / (f - n), 1.0f},
                              {0.0f, 0.0f, -n * f / (f - n), 0.0f}};
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) projection.m[r][c] = rows[r][c];
    const Eva::EmMatrix viewProjection = multiply(camera->GetViewMatrix(), projection);
    // Fills registers 245 to 248, one matrix row in each.
    device->SetVertexShaderConstantF(245, &viewProjection.m[0][0], 4);
  }
  frame.End();
}

// Closes what renderFarBg opened and then clears depth through the stencil, using a rectangle
// because a buffer clear would also wipe the depth of characters and stage.
void renderFarBgReset(Eva::EmTask& task) {
  Scene* s = scene();
  if (s == nullptr || s->IsFarBgEnabled() == 0) return;
  task::TaskFrame frame(task);
  if (!frame.Valid()) return;
  Eva::EmDrawContext* ctx = frame.context;
  Eva::EmGeDeviceContext* device = frame.Device();
  frame.Begin();
  frame.ComputeRectangle();
  // Done before the rectangle below, so that it cannot write into the far background's canvas.
  unbindTarget2(ctx);
  device->SetColorBufferMaskMrt(ALL_CHANNELS, MRT_TARGET_2);
  task::ApplyEngineTechnique(ctx, ENGINE_TECH_POSITION_DEPTH);
  // Wherever neither the characters nor the stage stand, the depth goes back to the far plane for
  // the layers that follow the far background.
  device->SetStencilBufferState(1);
  // The same comparison as in renderFarBg, but with a write mask of 0, so the stencil itself stays
  // unchanged.
  device->SetStencilTestFunc(0, CMP_EQUAL, SCENE_AND_FAR_BG_BITS, 0);
  device->SetStencilOperation(1, 1, 1);
  int32_t test = 0, write = 0;
  // The current depth test and write switches are read so that the draw can be given the same
  // ones.
  device->GetZBufferState(test, write);
  // Without ALWAYS the rectangle at depth 1.0 would be rejected wherever something nearer is
  // stored: 1.0 <= 0.4 is false. LESS_EQUAL is set afterwards as a fixed value, not one read
  // beforehand.
  device->SetZTestFunc(CMP_ALWAYS);
  RenderPass::DrawRectanglePositionDepth(ctx, frame.sw, frame.sh, frame.rw, frame.rh, 1.0f, test, write);
  device->SetZTestFunc(CMP_LESS_EQUAL);
  frame.End();
}

// Needs the far background and its fill switch both on. The parameters are fetched ahead of Begin
// because the second test depends on them.
void renderMergeBgSub(Eva::EmTask& task) {
  Scene* s = scene();
  if (s == nullptr || s->IsFarBgEnabled() == 0) return;
  FarBgParam param;
  s->GetFarBg(param);
  if (param.fillEnable == 0) return;
  task::TaskFrame frame(task);
  if (!frame.Valid()) return;
  Eva::EmDrawContext* ctx = frame.context;
  Eva::EmGeDeviceContext* device = frame.Device();
  frame.Begin();
  frame.ComputeRectangle();
  const int32_t alphaEnable = device->GetAlphaTestState();
  // The fill must cover its pixels whatever their alpha, so the test is off for this one draw and
  // the old switch is put back after it.
  device->SetAlphaTestState(0);
  s->GetFarBg(param);
  // Vertex register 243 and pixel register 110 receive the same four values; change them together.
  task::SetVertexConstant(ctx, 243, param.fillValue0, param.fillValue1, param.fillDepth, 0.0f);
  task::SetPixelConstant(ctx, 110, param.fillValue0, param.fillValue1, param.fillDepth, 0.0f);
  task::ApplyTechnique(ctx, TECH_AGE_MERGE_BG_SUB);
  RenderPass::DrawRectangleBaseZTest(ctx, frame.sw, frame.sh, frame.rw, frame.rh, 0.0f, 0.0f, CMP_LESS_EQUAL);
  device->SetAlphaTestState(alphaEnable);
  frame.End();
}

// ---- transparent background ----

void renderBgTransparent(Eva::EmTask& task) {
  Scene* s = scene();
  if (s == nullptr || s->IsBgTransparentEnabled() == 0) return;
  task::TaskFrame frame(task);
  if (!frame.Valid()) return;
  const GameRenderPassTargetState target = task::FrameTargetState();
  frame.Begin();
  // The colour comes from the frame's target state, so it cannot be a constant in the binding
  // table and the clear is made here. It follows Begin, once the State has bound the targets, and
  // sets depth to 1.0 and stencil to 0.
  frame.Device()->ClearBuffer(CLEAR_ALL, packBgTransparentColour(target.bgColor), 1.0f, 0);
  s->Render(frame.context, DRAW_BG_TRANSPARENT);
  frame.End();
}

// Tests the same switch as renderBgTransparent, so the layer is merged in frames where it was
// drawn.
void renderMergeBgTransparent(Eva::EmTask& task) {
  Scene* s = scene();
  if (s == nullptr || s->IsBgTransparentEnabled() == 0) return;
  task::TaskFrame frame(task);
  if (!frame.Valid()) return;
  Eva::EmDrawContext* ctx = frame.context;
  Eva::EmGeDeviceContext* device = frame.Device();
  frame.Begin();
  frame.ComputeRectangle();
  task::SetScreenAndClipVS(ctx);
  // A fixed merge curve: its range, offset, scale and floor.
  constexpr float MERGE_RANGE = 5.0f, MERGE_OFFSET = 0.75f, MERGE_SCALE = 1.0f, MERGE_FLOOR = 0.25f;
  // With the constants above, c110 is (1 / 4, 0.25 - 0.75, 1, 0.25), that is (0.25, -0.5, 1,
  // 0.25).
  task::SetPixelConstant(ctx, 110, 1.0f / (MERGE_RANGE - 1.0f), MERGE_FLOOR - MERGE_OFFSET, MERGE_SCALE, MERGE_FLOOR);
  // The reciprocals of the rectangle's size: 1280 by 720 gives about 0.00078 and 0.00139.
  task::SetPixelConstant(ctx, 111, 1.0f / frame.rw, 1.0f / frame.rh, 0.0f, 0.0f);
  task::ApplyTechnique(ctx, TECH_AGE_MERGE_TRANSPARENT_MRT);
  const int32_t alphaEnable = device->GetAlphaTestState();
  device->SetAlphaTestState(0);
  RenderPass::DrawRectangleBaseZTest(ctx, frame.sw, frame.sh, frame.rw, frame.rh, 0.0f, 0.0f, CMP_LESS_EQUAL);
  device->SetAlphaTestState(alphaEnable);
  frame.End();
}

// ---- background fill ----

void renderBgFill(Eva::EmTask& task) {
  Scene* s = scene();
  if (s == nullptr) return;
  GameRenderPass* renderPass = GameRenderPass::GetInstancePtr();
  // Falls back to screen 0 when there is no render pass or it has no state manager.
  const uint32_t screen = renderPass != nullptr && renderPass->GetGRPStateMgr() != nullptr
                              ? renderPass->GetGRPStateMgr()->GetScreenCurrentScreenIndex()
                              : 0u;
  BgFillParam global, perScreen;
  s->GetBgFill(global);
  s->GetBgFillPe(perScreen, screen);
  // The global and the per-screen record are independent, so the task is skipped only when both
  // are off.
  if (global.enable == 0 && perScreen.enable == 0) return;
  task::TaskFrame frame(task);
  if (!frame.Valid()) return;
  Eva::EmDrawContext* ctx = frame.context;
  frame.Begin();
  frame.ComputeRectangle();
  const PostFx::PostFxInterface* bridge = PostFx::PostFxInterface::GetInstancePtr();
  // Applies the record's parameters first and then draws one rectangle. The flag picks the
  // matching apply call, so it must agree with the record passed in.
  auto fill = [&](const BgFillParam& param, bool perScreenRecord) {
    if (perScreenRecord)
      s->ApplyBgFillPeParam(ctx, screen);
    else
      s->ApplyBgFillParam(ctx);
    // Not gated on readiness: an uninitialised bridge holds no depth factor and uploads nothing.
    if (bridge != nullptr) bridge->SetDepthMapDepthFactorShaderConstant(ctx, 112);
    // Mode 1 draws with screen view positions; other modes draw a plain colour, taken from the
    // record's reserved field.
    if (param.mode == 1) {
      GameRenderPass::DrawRectangleScreenViewPos(ctx, frame.sw, frame.sh, frame.rw, frame.rh, 0.0f, 0.0f);
    } else {
      RenderPass::DrawRectangleColor(ctx, frame.sw, frame.sh, frame.rw, frame.rh, 0.0f, 0.0f,
                                     static_cast<Eva::EmColor32>(param.reserved));
    }
  };
  // The global fill goes first, so a per-screen fill lands on top of it when both are on.
  if (global.enable != 0) fill(global, false);
  if (perScreen.enable != 0) fill(perScreen, true);
  // Runs once after both fills and sets targets 0 and 1 to a fixed blend instead of restoring a
  // saved one.
  frame.Device()->SetBlendState(0, FRAME_DEFAULT_BLEND);
  frame.Device()->SetBlendState(1, FRAME_DEFAULT_BLEND);
  frame.End();
}

}  // namespace Qo::Game::Common
