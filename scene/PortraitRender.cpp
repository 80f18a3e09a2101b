// One portrait render: a camera derived from the context's current view, the figure's normal and
// colour images drawn by the host's callbacks into scratch canvases, an edge line filtered over
// the colour image, and the rendered region copied into the unit's atlas cell. The passes are
// placed in the device stream by three sub-scenes: 5 (normal), 6 (colour) and 7 (final).
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "qocore/Canvas.h"
#include "qocore/Draw.h"
#include "qocore/Sampler.h"
#include "qocore/Technique.h"
#include "renderpass/framework/DrawRectangle.h"
#include "renderpass/framework/MatrixRoutines.h"
#include "renderpass/framework/RenderPassFramework.h"
#include "renderpass/framework/RenderPassTables.h"
#include "renderpass/framework/RenderTaskCommon.h"
#include "scene/PortraitManager.h"
#include "scene/Scene.h"

namespace Qo::Game::Common {

namespace {

using Qo::Eva::EmCanvas;
using Qo::Eva::EmCanvasPortfolio;
using Qo::Eva::EmGeDeviceContext;
using Qo::Eva::EmMatrix;
using Qo::Eva::EmVector;
using Qo::Eva::EmViewportRange;

constexpr uint32_t kNoCanvas = 0xFFFFFFFFu;
constexpr RenderPass::RenderTechniqueId kTechNormalWaterDepth = 58;     // "NORMAL_WATERDEPTH"
constexpr RenderPass::RenderTechniqueId kTechEdgeLine = 80;             // "AGE_TEST_EDGELINE"
constexpr RenderPass::RenderTechniqueId kTechDecalAlphaThreshold = 181;  // "AGE_DECAL_ALPHA_THRESHOLD"

constexpr Qo::GE::Blend kBlendOpaque = 0x1220122u;
constexpr Qo::GE::Blend kBlendAlpha = 0x6250625u;
constexpr Qo::Eva::EmColor32 kNormalClearColour = 0x808000u;  // a normal facing the camera
constexpr Qo::Eva::EmVshConst kVsCameraWorldPosition = 245;

constexpr int32_t kPsEdgeValues = 110;  // the union pass's threshold too
constexpr int32_t kPsEdgeSteps = 111;
constexpr int32_t kPsNormalAxes = 112;  // 112 and 113
constexpr int32_t kPsUnionScaleBias = 4;

// The portrait's depth-of-field adjustment unless its type has its own.
constexpr DfdAaParam kPortraitDofAdjustment = {1, {0.0f, 20.0f, 0.07f, -0.1f}};

// One pass's place in the stream; the previous priority comes back when the pass ends.
class PassPriority {
 public:
  PassPriority(EmGeDeviceContext* device, int32_t subScene, Qo::Eva::EmPriorityPass pass) : device_(device) {
    device_->PushPriority();
    device_->SetPrioritySubScene(subScene);
    device_->SetPriorityPass(pass);
    device_->SetPriorityUser(0);
    device_->ApplyPriority();
  }
  ~PassPriority() { device_->PopPriority(); }
  PassPriority(const PassPriority&) = delete;
  PassPriority& operator=(const PassPriority&) = delete;

 private:
  EmGeDeviceContext* device_;
};

// 0 x 0 for a canvas that does not exist.
void pixelSize(uint32_t handle, uint32_t& width, uint32_t& height) {
  width = height = 0;
  if (const EmCanvas* canvas = EmCanvasPortfolio::GetInstance()->GetCanvas(handle)) canvas->GetPixelSizeRT(width, height);
}

// The drawing rectangle of a full pass over a canvas, by the canvas's own size class.
void screenSizeOf(uint32_t handle, float& screenWidth, float& screenHeight, float& rectWidth, float& rectHeight) {
  RenderPass::PostParam param;
  if (const EmCanvas* canvas = EmCanvasPortfolio::GetInstance()->GetCanvas(handle)) {
    uint32_t width = 0, height = 0;
    canvas->GetPixelSizeRT(width, height);
    param = {canvas->GetDesc().sizeClass, static_cast<float>(width), static_cast<float>(height),
             static_cast<float>(width), static_cast<float>(height)};
  }
  RenderPass::GetScreenSizeByMode(screenWidth, screenHeight, rectWidth, rectHeight, &param);
}

void bindTargets(Qo::Eva::EmDrawContext* context, uint32_t colour, uint32_t depth) {
  EmCanvasPortfolio* canvases = EmCanvasPortfolio::GetInstance();
  canvases->SetRenderTarget(context, 0, colour);
  canvases->SetRenderTarget(context, 1, kNoCanvas);
  canvases->SetDepthStencil(context, depth);
}

void setViewport(EmGeDeviceContext* device, uint32_t width, uint32_t height) {
  device->SetViewport(EmViewportRange{0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height), 0.0f, 1.0f});
}

// The figure passes draw over the source region of a canvas of `size` pixels. A region past the
// largest canvas (a type's large render scale) stops there, rather than overflowing the conversion.
uint32_t regionExtent(uint32_t size, float fraction) {
  constexpr float kLargestCanvas = 16384.0f;
  const float extent = static_cast<float>(size) * fraction;
  if (!(extent > 0.0f)) return 0;
  return extent < kLargestCanvas ? static_cast<uint32_t>(extent) : static_cast<uint32_t>(kLargestCanvas);
}

void setPixelConstant(EmGeDeviceContext* device, int32_t reg, float x, float y, float z, float w) {
  const float values[4] = {x, y, z, w};
  device->SetPixelShaderConstantF(reg, values, 1);
}

void applyTechnique(Qo::Eva::EmDrawContext* context, RenderPass::RenderTechniqueId id) {
  Qo::Eva::EmTechniqueContainer::GetInstance()->ApplyTechnique(context, RenderPass::GetTechIndex(id));
}

void setPixelSampler(Qo::Eva::EmDrawContext* context, uint32_t sampler) {
  if (Qo::Eva::EmSamplerMemoryPool* pool = Qo::Eva::EmSamplerMemoryPool::GetInstance())
    pool->SetSampler(context, Qo::GE::kPixelStage, 0, sampler);
}

// ---- camera arithmetic on rows (x, y, z, w) ----

// A constant as the shaders can take it: NaN as 0, beyond the float range as the largest float.
float finiteConstant(double value) {
  return std::isnan(value)
             ? 0.0f
             : static_cast<float>(std::clamp(value, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX)));
}

void normaliseRow(float (&row)[4]) {
  const float length = std::sqrt(row[0] * row[0] + row[1] * row[1] + row[2] * row[2]);
  if (length == 0.0f) return;
  for (float& value : row) value /= length;
}

// a x b in x, y, z, with the given w.
void crossRow(float (&out)[4], const float (&a)[4], const float (&b)[4], float w) {
  const float x = a[1] * b[2] - a[2] * b[1];
  const float y = a[2] * b[0] - a[0] * b[2];
  const float z = a[0] * b[1] - a[1] * b[0];
  out[0] = x;
  out[1] = y;
  out[2] = z;
  out[3] = w;
}

// view x translation(offset): each row gains its w times the offset.
void translate(EmMatrix& view, const EmVector& offset) {
  for (auto& row : view.m) {
    row[0] += row[3] * offset.x;
    row[1] += row[3] * offset.y;
    row[2] += row[3] * offset.z;
  }
}

EmMatrix multiply(const EmMatrix& a, const EmMatrix& b) {
  EmMatrix out{};
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += a.m[r][k] * b.m[k][c];
      out.m[r][c] = sum;
    }
  }
  return out;
}

EmMatrix rotation(const EmVector& angles) {
  const float cx = std::cos(angles.x), sx = std::sin(angles.x);
  const float cy = std::cos(angles.y), sy = std::sin(angles.y);
  const float cz = std::cos(angles.z), sz = std::sin(angles.z);
  const EmMatrix rx{{{1, 0, 0, 0}, {0, cx, sx, 0}, {0, -sx, cx, 0}, {0, 0, 0, 1}}};
  const EmMatrix ry{{{cy, 0, -sy, 0}, {0, 1, 0, 0}, {sy, 0, cy, 0}, {0, 0, 0, 1}}};
  const EmMatrix rz{{{cz, sz, 0, 0}, {-sz, cz, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  return multiply(multiply(rx, ry), rz);
}

}  // namespace

int PortraitManager::RenderPortrait(EmDrawContext* context, uint32_t unitNumber) {
  PortraitUnit* unit = getUnit(unitNumber);
  if (context == nullptr || unit == nullptr || unit->inUse == 0 || unit->setUp == 0) return 0;
  if (isPortraitRenderLockAcquired(unitNumber) == 0) return 0;
  // The render reads the scene's depth-of-field adjustment and environment toon; without a scene
  // there is nothing to draw with.
  Scene* scene = Scene::GetInstancePtr();
  if (scene == nullptr) return 0;

  // A unit outside any layout (no canvas, or a type without a reference canvas) has no cell.
  if (unit->canvas == kNoCanvas || unit->typeIndex >= PortraitInitConfig::TYPE_NUM) {
    Qo::MonitorLock lock(monitor);
    unit->rendered = 1;
    return 1;
  }
  const PortraitTypeParams& type = types.types[unit->typeIndex];
  PortraitRenderingSetupParam& setup = unit->setup;
  EmGeDeviceContext* device = context->GetGDC();
  Qo::Eva::EmShaderContext* shader = context->GetShaderContext();

  DfdAaParam sceneDof;
  scene->GetDfdAutoAdjustment(sceneDof);
  DfdAaParam portraitDof = kPortraitDofAdjustment;
  if (type.ownDofAdjustment != 0) {
    portraitDof.enable = 1;
    for (int i = 0; i < 4; ++i) portraitDof.values[i] = type.dofAdjustment[i];
  }

  {
    PassPriority priority(device, 5, 1);
    clearNormalBufferForPortrait(context, *unit);
  }

  EmMatrix savedWorld, savedView, savedProjection;
  EmVector hostA{0.0f, 0.0f, 0.0f, 0.0f}, hostB{0.0f, 0.0f, 0.0f, 0.0f};
  alignas(16) uint8_t scratch[64] = {};
  {
    PassPriority priority(device, 5, 3);
    shader->GetWorldMatrix(savedWorld);
    shader->GetViewMatrix(savedView);
    shader->GetProjectionMatrix(savedProjection);
    if (setup.stateGetCallback.function != nullptr)
      setup.stateGetCallback.function(setup.stateGetCallback.userData, hostA, hostB, scratch);
    if (setup.stateSetCallback.function != nullptr) {
      const EmVector zero{0.0f, 0.0f, 0.0f, 0.0f};
      setup.stateSetCallback.function(setup.stateSetCallback.userData, zero, zero, scratch);
    }
    setupPortraitCamera(*unit, savedView, savedProjection);
    shader->SetWorldMatrix(Qo::Eva::EmMathConst::mIdentity);
    shader->SetViewMatrix(setup.view);
    shader->SetProjectionMatrix(setup.projection);
    if (setup.useSceneDofAdjustment != 0) portraitDof = sceneDof;
    renderFigureNormalForPortrait(context, *unit);
  }
  {
    PassPriority priority(device, 6, 1);
    clearColorBufferForPortrait(context, *unit);
  }
  {
    PassPriority priority(device, 6, 2);
    scene->OverrideDfdAutoAdjustment(context, portraitDof);
    scene->ApplyEnvToonTexture(context);
    scene->SetUniqueCameraWorldPositionVS(context, kVsCameraWorldPosition, setup.view);
    renderFigureColorForPortrait(context, *unit);
  }
  {
    PassPriority priority(device, 7, 5);
    renderEdgeFilterForPortrait(context, *unit);
    scene->OverrideDfdAutoAdjustment(context, sceneDof);
    if (setup.finishedCallback.function != nullptr)
      setup.finishedCallback.function(setup.finishedCallback.userData, &setup);
    shader->SetWorldMatrix(savedWorld);
    shader->SetViewMatrix(savedView);
    shader->SetProjectionMatrix(savedProjection);
    if (setup.stateSetCallback.function != nullptr)
      setup.stateSetCallback.function(setup.stateSetCallback.userData, hostA, hostB, scratch);
  }
  {
    PassPriority priority(device, 7, 10);
  }
  {
    PassPriority priority(device, 7, 13);
    renderUnionTextureForPortrait(context, *unit);
  }
  device->ApplyPriority();

  Qo::MonitorLock lock(monitor);
  unit->rendered = 1;
  return 1;
}

void PortraitManager::setupPortraitCamera(PortraitUnit& unit, const EmMatrix& view, const EmMatrix& projection) {
  const PortraitTypeParams& type = types.types[unit.typeIndex];
  PortraitRenderingSetupParam& setup = unit.setup;
  setup.typeIndex = unit.typeIndex;
  setup.view = view;
  setup.projection = projection;
  if (setup.setupCallback.userData != nullptr && setup.setupCallback.function != nullptr)
    setup.setupCallback.function(setup.setupCallback.userData, &setup);

  const float blend = setup.cameraBlend + type.cameraBlendOffset;
  auto& m = setup.view.m;
  for (int r : {0, 1, 3}) {
    for (int c = 0; c < 4; ++c) m[r][c] += (setup.targetView.m[r][c] - m[r][c]) * blend;
  }
  normaliseRow(m[0]);
  crossRow(m[2], m[0], m[1], m[0][3]);
  crossRow(m[1], m[2], m[0], m[2][3]);
  normaliseRow(m[1]);
  normaliseRow(m[2]);

  translate(setup.view, type.cameraOffset);
  translate(setup.view, setup.cameraOffset);
  setup.view = multiply(setup.view, rotation(type.cameraAngles));
  // A blend or offset near the float range, a blend onto a target with an opposite axis (or a set-up
  // callback's values) can leave a view that is no number, has lost an axis or cannot be inverted
  // to a camera position; the figure is then drawn from the scene's own camera instead.
  bool sound = true;
  for (const auto& row : setup.view.m) {
    sound = sound && std::all_of(row, row + 4, [](float v) { return std::isfinite(v); });
  }
  for (int r = 0; r < 3 && sound; ++r) {
    const auto& axis = setup.view.m[r];
    sound = double{axis[0]} * axis[0] + double{axis[1]} * axis[1] + double{axis[2]} * axis[2] > 1e-12;
  }
  if (sound) {
    // The colour pass takes the camera's world position from the inverse: an offset near the float
    // range leaves a view whose inverse overflows.
    EmMatrix toWorld;
    invertMatrix(toWorld, setup.view);
    sound = std::all_of(toWorld.m[3], toWorld.m[3] + 4, [](float v) { return std::isfinite(v); });
  }
  if (!sound) setup.view = view;
}

// ---- passes ----

int PortraitManager::clearNormalBufferForPortrait(EmDrawContext* context, PortraitUnit& unit) {
  const PortraitTypeParams& type = types.types[unit.typeIndex];
  EmGeDeviceContext* device = context->GetGDC();
  bindTargets(context, type.normalCanvas, type.depthCanvas);
  device->ApplyRenderTarget();
  uint32_t width = 0, height = 0;
  pixelSize(type.normalCanvas, width, height);
  setViewport(device, width, height);
  device->ClearBuffer(63, kNormalClearColour, 1.0f, 0);
  return 1;
}

int PortraitManager::clearColorBufferForPortrait(EmDrawContext* context, PortraitUnit& unit) {
  const PortraitTypeParams& type = types.types[unit.typeIndex];
  EmGeDeviceContext* device = context->GetGDC();
  // Without a colour canvas the colour pass draws into the atlas, which other units share: the
  // clear then binds no colour target and reaches the depth target alone.
  bindTargets(context, type.colorCanvas, type.depthCanvas);
  device->ApplyRenderTarget();
  uint32_t width = 0, height = 0;
  pixelSize(type.colorCanvas != kNoCanvas ? type.colorCanvas : type.depthCanvas, width, height);
  setViewport(device, width, height);
  device->ClearBuffer(63, 0, 1.0f, 0);
  return 1;
}

int PortraitManager::renderFigureNormalForPortrait(EmDrawContext* context, PortraitUnit& unit) {
  const PortraitTypeParams& type = types.types[unit.typeIndex];
  EmGeDeviceContext* device = context->GetGDC();
  bindTargets(context, type.normalCanvas, type.depthCanvas);
  device->SetBlendState(0, kBlendOpaque);
  device->SetZBufferState(1, 1);
  device->SetColorBufferMask(15);
  device->SetColorBufferMaskMrt(0, 1);
  device->ApplyRenderTarget();
  uint32_t width = 0, height = 0;
  pixelSize(type.normalCanvas, width, height);
  setViewport(device, regionExtent(width, unit.sourceRegion.c[2][0]), regionExtent(height, unit.sourceRegion.c[1][1]));
  context->SetCommonMaterial(RenderPass::GetTechIndex(kTechNormalWaterDepth));
  const float axes[8] = {0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
  device->SetPixelShaderConstantF(kPsNormalAxes, axes, 2);
  const auto& callback = unit.setup.normalCallback;
  if (callback.function != nullptr) callback.function(callback.userData, context);
  return 1;
}

int PortraitManager::renderFigureColorForPortrait(EmDrawContext* context, PortraitUnit& unit) {
  const PortraitTypeParams& type = types.types[unit.typeIndex];
  EmGeDeviceContext* device = context->GetGDC();
  const uint32_t target = type.colorCanvas != kNoCanvas ? type.colorCanvas : unit.canvas;
  bindTargets(context, target, type.depthCanvas);
  device->SetBlendState(0, kBlendAlpha);
  device->SetZBufferState(1, 1);
  device->SetColorBufferMask(15);
  device->SetColorBufferMaskMrt(0, 1);
  device->ApplyRenderTarget();
  uint32_t width = 0, height = 0;
  pixelSize(target, width, height);
  setViewport(device, regionExtent(width, unit.sourceRegion.c[2][0]), regionExtent(height, unit.sourceRegion.c[1][1]));
  const auto& callback = unit.setup.colorCallback;
  if (callback.function != nullptr) callback.function(callback.userData, context);
  return 1;
}

int PortraitManager::renderEdgeFilterForPortrait(EmDrawContext* context, PortraitUnit& unit) {
  const PortraitTypeParams& type = types.types[unit.typeIndex];
  EmGeDeviceContext* device = context->GetGDC();
  device->SetBlendState(0, kBlendAlpha);
  device->SetZBufferState(0, 0);
  device->SetColorBufferMaskMrt(0, 1);
  if (unit.canvas == kNoCanvas) return 0;
  const uint32_t source = type.colorCanvas != kNoCanvas ? type.colorCanvas : unit.canvas;

  float screenWidth = 0.0f, screenHeight = 0.0f, rectWidth = 0.0f, rectHeight = 0.0f;
  screenSizeOf(source, screenWidth, screenHeight, rectWidth, rectHeight);
  uint32_t sourceWidth = 0, sourceHeight = 0;
  pixelSize(source, sourceWidth, sourceHeight);
  setViewport(device, sourceWidth, sourceHeight);

  uint32_t atlasWidth = 0, atlasHeight = 0;
  pixelSize(unit.canvas, atlasWidth, atlasHeight);
  // A unit has a canvas only when its type has at least one column and one row.
  const float cellWidth = static_cast<float>(atlasWidth / type.columns);
  const float cellHeight = static_cast<float>(atlasHeight / type.rows);

  applyTechnique(context, kTechEdgeLine);
  const GameRenderPassTargetState frame = task::FrameTargetState();
  const float edgeX = frame.charaEdgeWidth;
  if (type.ownEdgeValues != 0) {
    setPixelConstant(device, kPsEdgeValues, type.edgeValues[0],
                     finiteConstant(double{type.edgeValues[1]} + unit.setup.edgeOffsetY),
                     finiteConstant(double{type.edgeValues[2]} + unit.setup.edgeOffsetZ), type.edgeValues[3]);
  } else {
    // The target state is the host's: taken as the frame's edge lines take it.
    setPixelConstant(device, kPsEdgeValues, finiteConstant(edgeX), finiteConstant(frame.charaEdgeParams[0]),
                     finiteConstant(frame.charaEdgeParams[1]), finiteConstant(frame.charaEdgeParams[2]));
  }
  const float stepWidth = type.edgeStepsByRect != 0 ? rectWidth : cellWidth;
  const float stepHeight = type.edgeStepsByRect != 0 ? rectHeight : cellHeight;
  setPixelConstant(device, kPsEdgeSteps, edgeX / stepWidth, edgeX / stepHeight, rectHeight, rectWidth);

  EmCanvasPortfolio::GetInstance()->SetTexture(context, 0, type.edgeSourceCanvas);
  setPixelSampler(context, samplers[0]);
  RenderPass::DrawRectangleBase(context, screenWidth, screenHeight, rectWidth, rectHeight, 0.0f, 0.0f);

  device->SetBlendState(0, kBlendOpaque);
  device->SetZBufferState(1, 1);
  device->SetColorBufferMaskMrt(15, 1);
  return 1;
}

int PortraitManager::renderUnionTextureForPortrait(EmDrawContext* context, PortraitUnit& unit) {
  const PortraitTypeParams& type = types.types[unit.typeIndex];
  EmGeDeviceContext* device = context->GetGDC();
  bindTargets(context, unit.canvas, kNoCanvas);
  device->ApplyRenderTarget();
  device->SetBlendState(0, kBlendOpaque);
  device->SetZBufferState(0, 0);
  device->SetColorBufferMask(15);
  device->SetColorBufferMaskMrt(0, 1);
  uint32_t atlasWidth = 0, atlasHeight = 0;
  pixelSize(unit.canvas, atlasWidth, atlasHeight);
  setViewport(device, atlasWidth, atlasHeight);

  float screenWidth = 0.0f, screenHeight = 0.0f, rectWidth = 0.0f, rectHeight = 0.0f;
  screenSizeOf(unit.canvas, screenWidth, screenHeight, rectWidth, rectHeight);
  EmCanvasPortfolio::GetInstance()->SetTexture(context, 0, type.unionSourceCanvas);
  setPixelConstant(device, kPsEdgeValues, 0.45f, 1.0f, 0.0f, 0.0f);
  if (type.ownUnionTechnique != 0) {
    applyTechnique(context, type.unionTechniqueId);
    setPixelConstant(device, kPsUnionScaleBias, type.unionScale / rectWidth, type.unionScale / rectHeight,
                     type.unionBias, 0.0f);
    setPixelSampler(context, samplers[1]);
  } else {
    applyTechnique(context, kTechDecalAlphaThreshold);
    setPixelSampler(context, samplers[0]);
  }

  const auto& cell = unit.cellUVs.c;
  const auto& source = unit.sourceRegion.c;
  RenderPass::DrawRectangleFine(context, screenWidth, screenHeight, rectWidth * cell[0][0], rectHeight * cell[0][1],
                                rectWidth * cell[1][0], rectHeight * cell[1][1], rectWidth * cell[2][0],
                                rectHeight * cell[2][1], rectWidth * cell[3][0], rectHeight * cell[3][1], source[0][0],
                                source[0][1], source[1][0], source[1][1], source[2][0], source[2][1], source[3][0],
                                source[3][1], 0.0f, 0.0f);

  device->SetBlendState(0, kBlendOpaque);
  device->SetZBufferState(1, 1);
  device->SetColorBufferMaskMrt(15, 1);
  return 1;
}

}  // namespace Qo::Game::Common
