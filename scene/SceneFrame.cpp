// The scene's per-frame set-up: camera and light matrices, the shadow fit, the state before any
// pass and around the main pass, and the clear of the main scene.
#include <cmath>

#include "qocore/Camera.h"
#include "qocore/Canvas.h"
#include "qocore/Draw.h"
#include "qocore/DrawUtil.h"
#include "qocore/Framework.h"
#include "qocore/Light.h"
#include "qocore/Texture.h"
#include "renderpass/framework/CanvasIds.h"
#include "renderpass/framework/CommonRenderSettings.h"
#include "renderpass/framework/DisposableBufferManager.h"
#include "renderpass/framework/FrameServices.h"
#include "renderpass/framework/MatrixRoutines.h"
#include "scene/LightingInterface.h"
#include "scene/Scene.h"

namespace Qo::Game::Common {

namespace {

using Eva::EmMatrix;
using Eva::EmVector;

// Means "no texture": handleOf returns it when there are no frame services, and the optional binds
// in PreRender compare against it.
constexpr uint32_t kInvalidHandle = 0xFFFFFFFFu;
constexpr uint32_t kOpaqueBlend = 0x01220122u;
constexpr Qo::GE::ShaderStage kPixelStage = 4;
constexpr int32_t kCompareAlways = 8;

// Shader registers of the frame set-up.
constexpr int32_t kVsSystemTime = 52;
constexpr int32_t kVsScreenAndClip = 43;
constexpr int32_t kVsShadowMapColor = 49;
constexpr int32_t kPsHeightFogColor = 108;
constexpr int32_t kPsHeightFogColor2 = 109;
constexpr int32_t kPsShadowFar = 130;
constexpr int32_t kPsGlareChara = 106;

// One callback for the whole program, not one per scene; a later set replaces the earlier one, and
// null means none.
ProcAddShadowObject procAddShadowObject = nullptr;

Eva::EmDrawContext* mainContext() { return Eva::EmDraw::GetInstance()->GetContext(0); }

// Sends one register of four floats read from x onwards, so the vector's four components must lie
// next to each other in memory.
void setVs(Eva::EmDrawContext* context, int32_t reg, const EmVector& value) {
  context->GetGDC()->SetVertexShaderConstantF(reg, &value.x, 1);
}

void setPs(Eva::EmDrawContext* context, int32_t reg, const EmVector& value) {
  context->GetGDC()->SetPixelShaderConstantF(reg, &value.x, 1);
}

EmVector asVector(const Eva::EmColor& colour) { return {colour.r, colour.g, colour.b, colour.a}; }

// The shadow map's texel size: 1024 doubled per step of the multiplier.
float shadowMapSize(uint32_t multiplier) { return static_cast<float>(1024u << multiplier); }

// A left-handed perspective whose picture is moved by (offsetX, offsetY) pixels of a 1280 x 720
// screen, from the near, far, aspect and field of view of `frustum`.
EmMatrix offCentrePerspective(const Eva::EmFrustum& frustum, float offsetX, float offsetY) {
  const float n = frustum.GetNear(), f = frustum.GetFar();
  // Half the height of the near plane; r below is half its width.
  const float t = n * std::tan(frustum.GetFovY() * 0.5f);
  const float r = t * frustum.GetAspect();
  // The factors are 1/1280 and 1/720, so a pixel offset becomes a share of the full width or
  // height of the near plane.
  const float dx = 2.0f * r * offsetX * 0.00078125f;
  const float dy = 2.0f * t * offsetY * 0.00138889f;
  // The window moves against the offset, which moves the picture along with it.
  const float left = -r - dx, right = r - dx, bottom = -t - dy, top = t - dy;
  EmMatrix p = Eva::EmMathConst::mIdentity;
  p.m[0][0] = 2.0f * n / (right - left);
  p.m[1][1] = 2.0f * n / (top - bottom);
  // With offsetX = 64, dx is 0.1 r and this term is 0.1. After the divide by depth that moves the
  // picture by a tenth of the half width, 64 of 640 pixels.
  p.m[2][0] = (left + right) / (left - right);
  p.m[2][1] = (bottom + top) / (bottom - top);
  // Together with m[3][2] this maps the near plane to depth 0 and the far plane to depth 1.
  p.m[2][2] = f / (f - n);
  // Puts the view-space z into w for the perspective divide; the 1 that the identity left in
  // m[3][3] has to go for the same reason.
  p.m[2][3] = 1.0f;
  p.m[3][2] = n * f / (n - f);
  p.m[3][3] = 0.0f;
  return p;
}

// 0xAARRGGBB; each channel scaled to 0..255 and truncated.
Eva::EmColor32 packColour(const EmVector& colour) {
  const auto channel = [](float value) -> uint32_t {
    const float scaled = value * 255.0f;
    // Written as a negated test so that NaN also ends up as 0; converting NaN to an integer is
    // undefined.
    if (!(scaled > 0.0f)) return 0u;
    // Without this limit a value above 1.0 would spill into the neighbouring channel when shifted.
    if (scaled >= 255.0f) return 255u;
    return static_cast<uint32_t>(scaled);
  };
  // For example (1.0, 0.5, 0.0, 1.0) gives 0xFFFF7F00: 0.5 scales to 127.5 and is cut to 127, and
  // w becomes the alpha on top.
  return channel(colour.w) << 24 | channel(colour.x) << 16 | channel(colour.y) << 8 | channel(colour.z);
}

}  // namespace

// ---- add-shadow-object callback ----

void SetProcAddShadowObject(ProcAddShadowObject proc) { procAddShadowObject = proc; }

// Given out as a plain pointer; it must be cast back to ProcAddShadowObject before it is called.
void* GetProcAddShadowObject() { return reinterpret_cast<void*>(procAddShadowObject); }

void ResetProcAddShadowObject() { procAddShadowObject = nullptr; }

void CallProcAddShadowObject(void* arg) {
  if (procAddShadowObject != nullptr) procAddShadowObject(arg);
}

// ---- cameras and light matrices ----

void Scene::UpdateCamera() {
  EmCamera* camera = getSceneParameter().mainCamera;
  if (camera == nullptr) return;
  const Afx::IFramework* framework = Afx::IFramework::GetInstance();
  const int32_t width = framework->GetViewportWidth(), height = framework->GetViewportHeight();
  // An empty viewport has no ratio: the camera keeps the aspect it has.
  if (width > 0 && height > 0) camera->SetAspect(static_cast<float>(3 * width) / static_cast<float>(height));
  // Runs after the aspect is set, so that the camera works from the new ratio.
  camera->Calculate();
}

// Turns the first two lights from camera space to world space, then hands the given light matrices
// to the shader for both of its sets, SM and PM.
void Scene::UpdateLightMatrix(const EmMatrix& view, const EmMatrix& projection) {
  SceneParameters& set = getSceneParameter();
  if (set.mainCamera != nullptr) {
    EmMatrix toWorld;
    invertMatrix(toWorld, set.mainCamera->GetViewMatrix());
    const auto& m = toWorld.m;
    for (int i = 0; i < 2; ++i) {
      // Only objects 0 and 1 are written, from the stored parameters on each call, so a direction
      // set directly on them is lost. Object 2, which MakeLightMatrix reads, is left alone.
      if (set.lightObjects[i] == nullptr) continue;
      const EmVector& d = set.lights[i].direction;
      EmVector& out = set.lightObjects[i]->direction;
      // Uses the rotation rows only, since a direction must not pick up the camera's position. A
      // stored (0, 0, 1) comes out as row 2 of the inverse view, the camera's viewing axis in the
      // world.
      out.x = d.x * m[0][0] + d.y * m[1][0] + d.z * m[2][0];
      out.y = d.x * m[0][1] + d.y * m[1][1] + d.z * m[2][1];
      out.z = d.x * m[0][2] + d.y * m[1][2] + d.z * m[2][2];
      out.w = d.x * m[0][3] + d.y * m[1][3] + d.z * m[2][3];
    }
  }
  Eva::EmShaderContext* shader = mainContext()->GetShaderContext();
  // A multiplier of 0 gives 1024 and 2 gives 4096; the PM set below has a fixed 512 instead.
  const float size = shadowMapSize(common_render_settings::GetShadowMapMultiplier());
  shader->SetLightProjectionMatrix_SM(projection);
  shader->SetLightViewMatrix_SM(view);
  shader->SetLightScaleBiasMatrix_SM(size, size);
  shader->SetLightProjectionMatrix_PM(projection);
  shader->SetLightViewMatrix_PM(view);
  shader->SetLightScaleBiasMatrix_PM(512.0f, 512.0f);
}

// On each early return the two matrices keep what the caller put in them, so they should hold
// usable values beforehand.
void Scene::MakeLightMatrix(EmMatrix& view, EmMatrix& projection) {
  SceneParameters& set = getSceneParameter();
  // Without the background light (before Initialize or after Finalize) there is nothing to fit.
  if (set.lightObjects[2] == nullptr) return;
  const EmVector light = set.lightObjects[2]->direction;
  // A zero vector gives no direction to fit the shadow along.
  if (light.x == 0.0f && light.y == 0.0f && light.z == 0.0f && light.w == 0.0f) return;
  ApplyShadowParam(set.shadow);
  shadow.calcBegin(set.mainCamera, light);
  // The callback has to run between calcBegin and calcEnd, the span in which objects can join the
  // fit. The matrices are read only after calcEnd.
  CallProcAddShadowObject(nullptr);
  shadow.calcEnd();
  view = shadow.getViewMatrix();
  projection = shadow.getProjectionMatrix();
}

void Scene::UpdateInteractionViewMatrix() { grassActionManager.UpdateMapProjectionMatrix(nullptr); }

// ---- frame set-up ----

void Scene::PreRender() {
  // Sets the state that the passes start from: screen size, matrices, textures, shadow bias, fog
  // and culling. Without a main camera it returns before it changes anything.
  Eva::EmDrawContext* context = mainContext();
  Eva::EmGeDeviceContext* device = context->GetGDC();
  Eva::EmShaderContext* shader = context->GetShaderContext();
  IFrameServices* renderPass = FrameServices();
  SceneParameters& set = getSceneParameter();
  EmCamera* camera = set.mainCamera;
  if (camera == nullptr) return;

  const Afx::IFramework* framework = Afx::IFramework::GetInstance();
  const uint32_t width = framework->GetClientWidth(), height = framework->GetClientHeight();
  Eva::EmDraw::GetInstance()->SetFullScreenSize(width, height);
  Eva::EmDrawUtil::SetScreenSize(context, width, height);
  device->SetBlendState(0, kOpaqueBlend);
  device->SetBlendState(1, kOpaqueBlend);

  const Eva::EmFrustum frustum = camera->GetFrustum();
  const EmMatrix view = camera->GetViewMatrix();
  EmMatrix projection = camera->GetProjectionMatrix();
  // The cameras move along a chain, current to saved to previous, and the order matters: the
  // previous one must take the saved camera before this frame overwrites it. In frame 10 the saved
  // camera holds frame 9, which thus becomes the previous one.
  if (prevCameraManaged != 0) {
    copyCamera(set.mainPrevCamera, set.mainSavedCamera);
    copyCamera(set.devPrevCamera, set.devSavedCamera);
    copyCamera(set.mainSavedCamera, set.mainCamera);
    copyCamera(set.devSavedCamera, set.devCamera);
  }
  if (projectionOffsetX != 0.0f || projectionOffsetY != 0.0f)
    projection = offCentrePerspective(frustum, projectionOffsetX, projectionOffsetY);
  if (prevCameraEnabled != 0 && set.mainPrevCamera != nullptr) {
    shader->SetViewMatrixPrev(set.mainPrevCamera->GetViewMatrix());
    shader->SetProjectionMatrixPrev(set.mainPrevCamera->GetProjectionMatrix());
  } else {
    // Previous equals current here, picture offset included, so no camera motion shows between the
    // two.
    shader->SetViewMatrixPrev(view);
    shader->SetProjectionMatrixPrev(projection);
  }
  shader->SetWorldMatrix(Eva::EmMathConst::mIdentity);
  shader->SetViewMatrix(view);
  shader->SetProjectionMatrix(projection);

  device->SetAlphaTestState(0);
  device->SetAlphaTestFunc(kCompareAlways, 0);
  device->SetColorBufferMask(15);
  device->SetColorBufferMaskMrt(15, 1);
  device->SetZBufferState(0, 0);
  setVs(context, kVsSystemTime, {systemTime, 0.0f, 0.0f, 0.0f});
  float nearClip = 0.0f, farClip = 0.0f;
  shader->GetNearFar(nearClip, farClip);
  setVs(context, kVsScreenAndClip, {static_cast<float>(width), static_cast<float>(height), nearClip, farClip});

  // Without frame services each lookup reports the invalid handle, and the binds that test for it
  // are skipped.
  const auto handleOf = [renderPass](CanvasId id) {
    return renderPass != nullptr ? renderPass->GetTextureHandle(id) : kInvalidHandle;
  };
  // Texture and sampler go to the same slot together, so that a slot does not keep the sampler of
  // an earlier texture.
  const auto bind = [&](uint32_t slot, uint32_t handle, uint32_t sampler) {
    Eva::EmCanvasPortfolio::GetInstance()->SetTexture(context, slot, handle);
    samplers.SetSampler(context, slot, sampler, kPixelStage);
  };
  if (castReflectMap == 1 && handleOf(CANVAS_ID_REFLECT) != kInvalidHandle)
    bind(8, handleOf(CANVAS_ID_REFLECT), 0);
  if (castRefractMap == 1 && handleOf(CANVAS_ID_NORMAL_MAP) != kInvalidHandle)
    bind(6, handleOf(CANVAS_ID_NORMAL_MAP), 1);
  if (handleOf(CANVAS_ID_LOWREZ_AUX_DIV4) != kInvalidHandle) bind(12, handleOf(CANVAS_ID_LOWREZ_AUX_DIV4), 2);
  bind(7, handleOf(CANVAS_ID_CHARA_SHADOW), 3);

  // Close to its interest the camera sees shadow acne: the bias grows for this frame only.
  const ShadowParam& shadowParam = set.shadow;
  const EmVector& eye = camera->GetPosition();
  const EmVector& interest = camera->GetInterest();
  const float dx = eye.x - interest.x, dy = eye.y - interest.y, dz = eye.z - interest.z;
  const float distanceSquared = dx * dx + dy * dy + dz * dz;
  float depthBias = shadowParam.depthBias;
  // At distance 1 this adds 8 * 0.0004 = 0.0032, at distance 0 the most, 0.0036. It fades to
  // nothing at distance 3, so there is no jump at the limit.
  if (distanceSquared < 9.0f) depthBias += (9.0f - distanceSquared) * 0.0004f;
  const uint32_t multiplier = common_render_settings::GetShadowMapMultiplier();
  // A multiplier of 0 means no shadow map, so the shader's shadow parameters are not touched.
  if (multiplier != 0) shader->SetShadowMapParameter(shadowMapSize(multiplier), depthBias, shadowParam.depthBiasScale, 1);

  if (handleOf(CANVAS_ID_DEPTH_MAP_POSTFX) != kInvalidHandle) bind(10, handleOf(CANVAS_ID_DEPTH_MAP_POSTFX), 1);
  samplers.SetSampler(context, 5, 1, kPixelStage);

  if (LightingInterface* lighting = LightingInterface::GetInstancePtr(); lighting != nullptr)
    lighting->Apply(context, 1, {0.0f, 0.0f, 0.0f, 1.0f}, 0);
  ApplyEnvToonTexture(context);
  noiseManager.SetNoiseTexture(context, noiseTextureId);

  const FogParam& fog = set.fog;
  if (fog.enable != 0) {
    shader->SetFogEnable(fog.enable, &fog.start, &fog.end, &fog.color, &fog.color2, 0);
  } else {
    // SetFogEnable takes pointers, so fixed values stand in while fog is off and the stored
    // parameters stay as they are.
    const float start = 1000.0f, end = 2000.0f;
    const EmVector colour{1.0f, 1.0f, 1.0f, 1.0f}, colour2{0.0f, 0.0f, 0.0f, 0.0f};
    shader->SetFogEnable(0, &start, &end, &colour, &colour2, 0);
  }
  const HeightFogParam& heightFog = set.heightFog;
  if (heightFog.enable != 0) {
    // When following, the heights count from the eye: with the eye at 5, a startHeight of 10
    // becomes 15. Otherwise they are world heights.
    const float y = heightFog.followCamera != 0 ? eye.y : 0.0f;
    shader->SetHeightFog(y + heightFog.startHeight, y + heightFog.endHeight, heightFog.start, heightFog.end);
    setPs(context, kPsHeightFogColor, {heightFog.color.x, heightFog.color.y, heightFog.color.z, 1.0f});
    setPs(context, kPsHeightFogColor2, {heightFog.color2.x, heightFog.color2.y, heightFog.color2.z, 1.0f});
  } else {
    shader->SetHeightFog(-900.0f, -1000.0f, heightFog.start, heightFog.end);
  }
  // Stands after both kinds of fog have been set, so that one call covers them.
  shader->ApplyFogParameter();

  if (frustumCulling != 0) {
    EmMatrix cullView, cullProjection;
    // Read back from the shader context rather than from the camera, so that culling uses the
    // projection with the picture offset. With the camera's own, objects at the shifted edge could
    // vanish.
    shader->GetViewMatrix(cullView);
    shader->GetProjectionMatrix(cullProjection);
    cullingFrustum.SetPerspectiveLH(cullProjection);
    context->SetFrustumCullingEnable(1, &cullingFrustum, &cullView);
  } else {
    context->SetFrustumCullingEnable(0, nullptr, nullptr);
  }

  // Glare output stays off until PreRenderMain turns it on for the main pass alone.
  shader->SetMrtGlareEnable(0, nullptr, nullptr, nullptr, 0);
  shader->ApplyMrtGlare(0);
  shader->SetMrtDepthEnable(0, nullptr, nullptr, 1);

  if (renderPass != nullptr) {
    // Opens the registering of buffer requests; PostRenderMain closes it.
    renderPass->GetDisposableBufferManager().BeginRegisteringRequest();
    renderPass->MirrorDrawContext();
  }
}

void Scene::PreRenderMain() {
  Eva::EmDrawContext* context = mainContext();
  Eva::EmShaderContext* shader = context->GetShaderContext();
  SceneParameters& set = getSceneParameter();

  applyDfdAutoAdjustment(context, set.dfdAutoAdjustment);
  applyShimmerDofParameter(context, set.shimmerDof);
  shader->SetFadeColor({1.0f, 1.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f, 1.0f}, 0.0f, 0);
  // Replaces the sampler that PreRender gave slot 5; without an environment map that one stays.
  if (envMap != nullptr) {
    envMap->SetTexture(context, 5, 0);
    samplers.SetSampler(context, 5, 0, kPixelStage);
  }

  // Without a shadow map nothing may darken: the stored colour turns white for good.
  Eva::EmColor& shadowMapColor = set.shadow.shadowMapColor;
  if (common_render_settings::GetShadowMapMultiplier() == 0) {
    shadowMapColor.r = 1.0f;
    shadowMapColor.g = 1.0f;
    shadowMapColor.b = 1.0f;
  }
  setVs(context, kVsShadowMapColor, asVector(shadowMapColor));
  const float shadowFar = shadow.getShadowFar();
  // The scaled distance goes in x and the full one in y, both from the fit made by
  // MakeLightMatrix.
  setPs(context, kPsShadowFar, {shadowFar * set.shadow.shadowFarScale, shadowFar, 0.0f, 0.0f});
  shader->SetShadowMapColor(shadowMapColor, 0);
  grassActionManager.PreRenderMain(context);

  const GlareParam& glare = set.glare;
  shader->SetMrtGlareEnable(1, &glare.scalar0, &glare.color, &glare.scalar1, 0);
  shader->ApplyMrtGlare(0);
  shader->SetMrtDepthEnable(0, nullptr, nullptr, 1);
  setPs(context, kPsGlareChara, asVector(set.glareChara));

  if (IFrameServices* renderPass = FrameServices(); renderPass != nullptr)
    renderPass->MirrorDrawContext();
}

void Scene::PostRenderMain() {
  Eva::EmDrawContext* context = mainContext();
  Eva::EmShaderContext* shader = context->GetShaderContext();
  // Takes back what PreRenderMain switched on, so that later passes write no glare.
  shader->SetMrtGlareEnable(0, nullptr, nullptr, nullptr, 0);
  shader->SetMrtDepthEnable(0, nullptr, nullptr, 0);
  if (IFrameServices* renderPass = FrameServices(); renderPass != nullptr)
    renderPass->GetDisposableBufferManager().EndRegisteringRequest(context);
}

void Scene::ClearMainScene() {
  Eva::EmDrawContext* context = mainContext();
  Eva::EmGeDeviceContext* device = context->GetGDC();
  device->SetZBufferState(0, 0);
  device->SetColorBufferMask(15);
  device->SetColorBufferMaskMrt(15, 1);
  device->ClearBuffer(63, 0u, 1.0f, 0);
  device->SetColorBufferMask(7);
  device->SetColorBufferMaskMrt(7, 1);
  // The narrower colour mask set above applies to the rectangle only; the full one is put back
  // below.
  const Eva::EmColor32 colour = packColour(clearColor);
  // The buffer was just cleared to 0, so a black colour needs no rectangle. Alpha is left out of
  // the test: (0, 0, 0, 1) packs to 0xFF000000 and draws nothing, as do channels below 1/255.
  if ((colour & 0x00FFFFFFu) != 0) Eva::EmDrawUtil::DrawFullScreenRect2D(context, colour, 0.0f);
  device->SetZBufferState(1, 1);
  device->SetAlphaTestState(0);
  device->SetAlphaTestFunc(kCompareAlways, 0);
  device->SetColorBufferMask(15);
  device->SetColorBufferMaskMrt(15, 1);
  device->SetZBufferState(0, 0);
}

// ---- camera positions ----

void Scene::SetMainCameraWorldPositionVS(EmDrawContext* context, Qo::Eva::EmVshConst reg) const {
  const EmCamera* camera = getConstSceneParameter().mainCamera;
  if (camera != nullptr) setCameraWorldPositionVS(context, reg, camera->GetPosition());
}

void Scene::SetUniqueCameraWorldPositionVS(EmDrawContext* context, Qo::Eva::EmVshConst reg,
                                           const EmMatrix& view) const {
  // The last row of the inverted view matrix is the camera's place in the world: a view that only
  // shifts by (0, 0, 10) gives (0, 0, -10).
  EmMatrix toWorld;
  invertMatrix(toWorld, view);
  setCameraWorldPositionVS(context, reg, {toWorld.m[3][0], toWorld.m[3][1], toWorld.m[3][2], toWorld.m[3][3]});
}

void Scene::SetUniqueCameraWorldPositionVS(EmDrawContext* context, Qo::Eva::EmVshConst reg,
                                           const EmVector& position) const {
  setCameraWorldPositionVS(context, reg, position);
}

// The common end of the three public setters; a null context makes them do nothing.
void Scene::setCameraWorldPositionVS(EmDrawContext* context, Qo::Eva::EmVshConst reg, const EmVector& position) const {
  if (context != nullptr) setVs(context, reg, position);
}

}  // namespace Qo::Game::Common
