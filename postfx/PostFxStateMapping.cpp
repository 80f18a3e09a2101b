// The device side of the state command: one screen's post-effect state turned into the kit's flat
// setters.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "postfx/PostFxInterface.h"
#include "ppfxContext.h"
#include "qocore/Framework.h"
#include "renderpass/framework/CommonRenderSettings.h"
#include "renderpass/framework/SceneMatrixRoutines.h"

namespace Qo::PostFx {

namespace {

using Ctx = PPFX::IPfxBaseContext;

constexpr float kDegreesToRadians = 0.017453292f;
constexpr DXGI_FORMAT kGlareModulatorFormat = static_cast<DXGI_FORMAT>(87);  // B8G8R8A8_UNORM
constexpr int32_t kExposureFilterPair = 0x30003;

// The camera's perspective for row vectors: depth 0 at the near plane, 1 at the far plane.
Eva::EmMatrix PerspectiveOf(const PostFxCameraState& camera) {
  Eva::EmMatrix p{};
  const float cotHalfFov = 1.0f / std::tan(camera.fovY * 0.5f);
  const float depthScale = camera.farClip / (camera.farClip - camera.nearClip);
  p.m[0][0] = cotHalfFov / camera.aspect;
  p.m[1][1] = cotHalfFov;
  p.m[2][2] = depthScale;
  p.m[2][3] = 1.0f;
  p.m[3][2] = -camera.nearClip * depthScale;
  return p;
}

Eva::EmVector Transform(const Eva::EmVector& point, const Eva::EmMatrix& m) {
  const float in[4] = {point.x, point.y, point.z, 1.0f};
  float out[4];
  for (int column = 0; column < 4; ++column) {
    out[column] = in[0] * m.m[0][column] + in[1] * m.m[1][column] + in[2] * m.m[2][column] + in[3] * m.m[3][column];
  }
  return {out[0], out[1], out[2], out[3]};
}

// (point.xyz, 1) x the matrix of the coordinate system, not yet divided by w.
Eva::EmVector ToClipUndivided(const Eva::EmVector& point, int32_t coordinateSys, const PostFxCameraState& camera) {
  Eva::EmMatrix m = Eva::EmMathConst::mIdentity;
  if (coordinateSys == PFX_COORDINATE_SYS_WORLD) {
    m = camera.viewMatrix;
    Game::Common::mulMatrixInPlace(m, PerspectiveOf(camera));
  } else if (coordinateSys == PFX_COORDINATE_SYS_VIEW) {
    m = PerspectiveOf(camera);
  }
  return Transform(point, m);
}

void Normalise3(float v[3]) {
  const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (length == 0.0f) return;
  v[0] /= length;
  v[1] /= length;
  v[2] /= length;
}

// The rotation of a unit quaternion for row vectors.
Eva::EmMatrix RotationOf(float x, float y, float z, float w) {
  return Eva::EmMatrix{{{1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y + w * z), 2.0f * (x * z - w * y), 0.0f},
                        {2.0f * (x * y - w * z), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z + w * x), 0.0f},
                        {2.0f * (x * z + w * y), 2.0f * (y * z - w * x), 1.0f - 2.0f * (x * x + y * y), 0.0f},
                        {0.0f, 0.0f, 0.0f, 1.0f}}};
}

// Interpolates a configuration range (value at weight 0, value at weight 1) at the screen weight.
float AtWeight(float atWeight0, float atWeight1, float weight) { return atWeight0 + (atWeight1 - atWeight0) * weight; }

// The six colour steps the state and the colour filter share, on colour matrix 0.
template <typename ColourFields>
void MultiplyColourSteps(const ColourFields& c) {
  Ctx::MultiplyColorMatrixHueRotationAt(0, c.hue * kDegreesToRadians, true);
  Ctx::MultiplyColorMatrixSaturationAt(0, c.saturation);
  Ctx::MultiplyColorMatrixBrightnessRGBAt(0, c.brightness[0], c.brightness[1], c.brightness[2]);
  Ctx::MultiplyColorMatrixContrastRGBAt(0, c.contrast[0], c.contrast[1], c.contrast[2]);
  Ctx::MultiplyColorMatrixTintRGBAt(0, c.tint[0], c.tint[1], c.tint[2], 0.0f);
  Ctx::MultiplyColorMatrixColorTemperatureAt(0, c.colorTemperature, c.colorTemperatureWeight);
}

}  // namespace

float PostFxInterface::calcDepthFactorRangeNear(const PostFxCameraState& camera, const PostFxState_Pelta& state) {
  const bool nearDepthWanted = state.heatShimmerParticleEnable != 0 || state.lightShaftEnable != 0 ||
                               (state.motionBlurEnable != 0 && state.radialBlurEnable == 0);
  if (state.depthOfFieldEnable == 0 || state.depthOfFieldFrontMaxLevel != 0 || !nearDepthWanted) return 0.0f;
  return std::min(10.0f * camera.nearClip, state.focusDistance);
}

void PostFxInterface::convertToClipCoordinate(Eva::EmVector& out, const Eva::EmVector& point,
                                              PfxCoordinateSys coordinateSys, const PostFxCameraState& camera) {
  Eva::EmVector q = ToClipUndivided(point, coordinateSys, camera);
  if (q.w != 0.0f) {
    q.x /= q.w;
    q.y /= q.w;
    q.z /= q.w;
    q.w = 1.0f;
  }
  out = q;
}

void PostFxInterface::setRadialBlurParam(PPFX::IPfxContext_Dx11* context, PfxRadialBlurCoordinateSys coordinateSys,
                                         const Eva::EmVector& centre, float angle, const PostFxCameraState& camera) {
  if (context == nullptr || PPFX::s_pSinglePostEffect == nullptr) return;

  Ctx::SetMotionBlurEnable(true);
  Ctx::SetMotionBlurMode(1);
  Ctx::SetMotionBlurParameters(1.0f, 0.1f, -1, -1, 1.0f);
  Ctx::SetMotionBlurFalloffDistance(0.0f, 0.0f);
  Ctx::SetMotionBlurThresholds(0.0f, 0.0f, 0);
  Ctx::SetMotionBlurDepthParameters(0.15f, -0.01f, 0.0f);

  const float tanHalfFov = std::tan(camera.fovY * 0.5f);
  const float blurWidth = 2.0f * std::atan(std::tan(angle * 0.5f) * camera.aspect);
  const float fovX = 2.0f * std::atan(tanHalfFov * camera.aspect);

  Eva::EmVector q{};
  convertToClipCoordinate(q, centre, static_cast<PfxCoordinateSys>(coordinateSys), camera);

  // The centre on the near plane, and how far off the axis it lies as a share of the half angles.
  const float n = std::fabs(camera.nearClip);
  const float h = 2.0f * n * tanHalfFov;
  const float x = q.x * h * camera.aspect * 0.5f;
  const float y = q.y * h * 0.5f;
  const float lengthY = std::sqrt(y * y + n * n);
  const float lengthX = std::sqrt(x * x + n * n);
  const float vertical = lengthY > 0.0f ? std::asin(y / lengthY) : 0.0f;
  const float horizontal = lengthX > 0.0f ? std::asin(x / lengthX) : 0.0f;
  const float ny = vertical / (camera.fovY * 0.5f);
  const float nx = horizontal / (fovX * 0.5f);

  float d[3] = {0.85f * n * std::tan(nx * blurWidth * 0.5f), n * std::tan(ny * angle * 0.5f), n};
  Normalise3(d);
  float k[3] = {d[0], d[1], d[2] + 1.0f};
  Normalise3(k);

  // The quaternion turning the view axis (0, 0, 1) onto d is ((0, 0, 1) x k, (0, 0, 1) . k); the
  // previous camera is turned back by its inverse.
  float qx = -k[1], qy = k[0], qz = 0.0f, qw = k[2];
  const float norm2 = qx * qx + qy * qy + qz * qz + qw * qw;
  if (norm2 > 0.0f) {
    qx = -qx / norm2;
    qy = -qy / norm2;
    qz = -qz / norm2;
    qw = qw / norm2;
  } else {
    qx = qy = qz = 0.0f;
    qw = 1.0f;
  }
  Eva::EmMatrix previousView = camera.viewMatrix;
  Game::Common::mulMatrixInPlace(previousView, RotationOf(qx, qy, qz, qw));

  Ctx::SetRenderScenePrevPerspective(camera.nearClip, camera.farClip, std::max(camera.fovY - angle, 0.0f));
  Ctx::SetRenderScenePrevInverseViewMatrix(&previousView.m[0][0], true);
}

void PostFxInterface::applyPeltaPfxState(PPFX::IPfxContext_Dx11* context, const PostFxInitConfig& config,
                                         const PostFxState_Pelta& current,
                                         const PostFxColorFilterState_Pelta& colorFilter,
                                         const PostFxState_Pelta& /*previous*/, const PostFxCameraState& camera,
                                         const PostFxRuntimeState_Pelta& runtime) {
  // The flat setters act on the kit's one engine; without it there is nothing to hand the state to.
  if (context == nullptr || PPFX::s_pSinglePostEffect == nullptr) return;
  const PostFxState_Pelta& s = current;

  // 1. Camera. A rate that is no rate would make the frame time infinite: one of 60 is assumed.
  const float frameRate = runtime.frameRate > 0.0f ? runtime.frameRate : 60.0f;
  Ctx::SetRenderSceneFrameTime(1.0f / frameRate);
  Ctx::SetRenderScenePerspective(camera.nearClip, camera.farClip, camera.fovY);
  Ctx::SetRenderScenePrevPerspective(camera.prevNearClip, camera.prevFarClip, camera.prevFovY);
  Ctx::SetRenderSceneInverseViewMatrix(&camera.viewMatrix.m[0][0], true);
  Ctx::SetRenderScenePrevInverseViewMatrix(&camera.prevViewMatrix.m[0][0], true);

  // 2. Depth-factor range.
  Ctx::SetDepthOfFieldFocusLimits(calcDepthFactorRangeNear(camera, s), 0.0f);

  // 3. Glare.
  Ctx::SetGlareParameters(s.glareStrength, s.glareThreshold, 1, std::max(s.glareRemapFactor, FLT_MIN));
  Ctx::SetGlareType(s.glareEnable != 0 ? s.glareType : 0);

  // 4. Glare modulator: the runtime's texture when it is there and the kit takes it, else none.
  bool modulatorSet = false;
  if (s.glareModulatorEnable != 0 && runtime.glareModulatorSource != nullptr) {
    const uint64_t handle = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(runtime.glareModulatorSource));
    modulatorSet = Ctx::SetGlareModulatorSource(5, handle, runtime.glareModulatorWidth, runtime.glareModulatorHeight,
                                                kGlareModulatorFormat) == 0;
  }
  if (!modulatorSet) Ctx::SetGlareModulatorSource(0, static_cast<PPFX::IPfxBaseRenderToTexture*>(nullptr));

  // 5. Auto focus.
  Ctx::SetAutoFocusEnable(0, s.autoFocusEnable != 0);
  Ctx::SetAutoFocusParameters(0, 0, 0.5f, 1.0f);
  Ctx::SetAutoFocusInterval(0, 0, -1.0f);
  Ctx::SetAutoFocusPoint(0, 0.5f, 0.5f);

  // 6. Depth of field. The focus stays inside the camera's range; the kit's own focus wins while
  // auto focus runs.
  Ctx::SetDepthOfFieldEnable(s.depthOfFieldEnable != 0);
  Ctx::SetApertureFilterLevelVisualize(false);
  float focus = s.focusDistance;
  if (focus < camera.nearClip) focus = camera.nearClip;
  if (focus > camera.farClip) focus = camera.farClip;
  if (Ctx::GetAutoFocusEnable(0)) focus = Ctx::GetAutoFocusValue(-1);
  Ctx::SetDepthOfFieldParametersEx(focus, s.apertureFNumber, 0.024f);
  Ctx::SetDepthOfFieldMaxLevels(s.depthOfFieldFrontMaxLevel, s.depthOfFieldBackMaxLevel);

  // 7. Motion blur. The strength is given for 60 frames per second; a frame without elapsed time
  // (the first, or a paused timer) counts as one of 60.
  float elapsed = Afx::IFramework::GetInstance()->GetFrameTimer()->GetElapsedTime();
  if (!(elapsed > 0.0f)) elapsed = 1.0f / 60.0f;
  Ctx::SetMotionBlurEnable(s.motionBlurEnable != 0);
  Ctx::SetMotionBlurMode(2);
  Ctx::SetMotionBlurParameters(s.motionBlurStrength60 / (elapsed * 60.0f), 0.1f, -1, -1, 1.0f);
  Ctx::SetMotionBlurFalloffDistance(0.0f, 0.0f);
  Ctx::SetMotionBlurThresholds(0.0f, 0.0f, 0);
  Ctx::SetMotionBlurDepthParameters(s.motionBlurDepthParameter, -0.01f, 0.0f);

  // 8. Radial blur replaces the motion blur and the previous camera just sent.
  if (s.radialBlurEnable != 0) {
    setRadialBlurParam(context, static_cast<PfxRadialBlurCoordinateSys>(s.radialBlurCenterCoordinateSys),
                       s.radialBlurCenter, s.radialBlurAngle, camera);
  }

  // 9. Exposure. Unless the state keeps them, the exposure parameters are sent last and so
  // overwrite the exposure and filter pair just sent.
  Ctx::SetAutoExposureEnable(0, s.autoExposureEnable != 0);
  Ctx::SetAutoExposureKey(0, s.autoExposureKey, 1.0f);
  Ctx::SetAutoExposureParameters(0, 0.5f, 0.85f, 7.0f, -1.0f, -1.0f, 1.0f, 1.0f);
  Ctx::SetAutoExposureInterval(0, 0, -1.0f);
  const float exposure = Ctx::GetAutoExposureEnable(0) ? Ctx::GetAutoExposureValue(-1) : s.exposure;
  Ctx::SetExposure(exposure);
  Ctx::SetExposureMode(kExposureFilterPair, s.exposureModeValue);
  if (s.keepExposureParameters == 0) Ctx::SetExposureParameters(1.0f, 1.0f, -1, 32.0f, -FLT_MAX);

  // 10. Colour matrix 0: the state's steps, the colour filter's, the fade, the screen weight's
  // brightness and contrast; all of it dropped again while the colour matrix is off.
  Ctx::ResetColorMatrixAt(0);
  Ctx::ResetColorMatrixAt(1);
  MultiplyColourSteps(s);
  MultiplyColourSteps(colorFilter);
  const float e = s.fadeAmount;
  const Eva::EmMatrix fade{{{1.0f - e, 0.0f, 0.0f, 0.0f},
                            {0.0f, 1.0f - e, 0.0f, 0.0f},
                            {0.0f, 0.0f, 1.0f - e, 0.0f},
                            {s.fadeColor[0] * e, s.fadeColor[1] * e, s.fadeColor[2] * e, 1.0f}}};
  Ctx::MultiplyColorMatrixAt(0, &fade.m[0][0]);
  const float b = AtWeight(config.brightnessAtWeight0, config.brightnessAtWeight1, s.screenWeight);
  Ctx::MultiplyColorMatrixBrightnessRGBAt(0, b, b, b);
  Ctx::MultiplyColorMatrixContrast(AtWeight(config.contrastAtWeight0, config.contrastAtWeight1, s.screenWeight));
  if (s.colorMatrixEnable == 0) Ctx::ResetColorMatrixAt(0);

  // 11. Exposure bias.
  Ctx::SetExposureBias(s.exposureLimitEnable != 0 ? s.exposureLimit : 1.0f, -FLT_MAX);

  // 12. Chromatic aberration.
  const float zero2[2] = {0.0f, 0.0f};
  const float spread2[2] = {0.02f, 0.02f};
  Ctx::SetChromaticAberrationEnable(s.chromaticAberrationEnable != 0);
  Ctx::SetChromaticAberrationParameters(3, zero2, zero2, zero2);
  Ctx::SetChromaticAberrationParameters(3, spread2, zero2, zero2);

  // 13. Anti-aliasing and multisampling.
  Ctx::SetAntialiasEnable(s.antiAliasingEnable != 0);
  Ctx::SetMultisampleMode(s.multisampleModeSwitch != 0 ? 0 : 3);

  // 14. Lens distortion.
  Ctx::SetLensDistortionEnable(s.lensDistortionEnable != 0);
  Ctx::SetLensDistortionScale(s.lensDistortionScale, camera.fovY);

  // 15. Feedback.
  Ctx::SetFeedbackEnable(s.feedbackEnable != 0);
  Ctx::SetFeedbackParameters(s.feedbackParameters[0], s.feedbackParameters[1], s.feedbackParameters[2]);
  Ctx::SetFeedbackAspectRatio(0.0f);
  Ctx::ResetColorMatrixAt(3);
  Ctx::ResetColorMatrixAt(2);

  // 16. Light shaft. A source on the camera plane has no screen position: the kit keeps the one it
  // had, and the source gets no depth.
  Ctx::SetLightShaftEnable(s.lightShaftEnable != 0);
  const Eva::EmVector q = ToClipUndivided(s.lightShaftPosition, PFX_COORDINATE_SYS_WORLD, camera);
  float sourceDepth = 0.0f;
  if (q.w != 0.0f) {
    Ctx::SetLightShaftScreenPosition((q.x / q.w + 1.0f) * 0.5f, 0.5f - (q.y / q.w) * 0.5f);
    sourceDepth = q.z / q.w;
  }
  if (s.lightShaftWithoutDepth != 0) sourceDepth = 0.0f;
  const float level = common_render_settings::GetGlareLevel() == 2 ? 0.5f : 1.0f;
  const float intensity = s.lightShaftIntensity * level;
  const float shaftColour[4] = {s.lightShaftColor[0] * intensity, s.lightShaftColor[1] * intensity,
                                s.lightShaftColor[2] * intensity, s.lightShaftColor[3]};
  Ctx::SetLightShaftSource(shaftColour, s.lightShaftParameters[0], s.lightShaftParameters[1], sourceDepth, 0,
                           s.lightShaftParameters[2], s.lightShaftParameters[3], s.lightShaftParameters[4]);
  const float shapeTint[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  Ctx::SetLightShaftShape(0.5f, 0.2617994f, 0.5f, 1.0f, shapeTint);

  // 17. Heat shimmer.
  const float strengths4[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  const float pair2[2] = {1.0f, 1.0f};
  const float triple3[3] = {0.0f, 0.0f, 0.0f};
  Ctx::SetHeatShimmerParticleEnable(s.heatShimmerParticleEnable != 0);
  Ctx::SetHeatShimmerParameters(1.0f, 1.0f, strengths4, pair2, triple3);
  Ctx::SetHeatShimmerNoiseParameters(3, 2.7f, 0.28f);
  Ctx::SetHeatShimmerFalloffDistance(s.heatShimmerFalloffDistance[0], s.heatShimmerFalloffDistance[1], false);
  Ctx::SetHeatShimmerColor(s.heatShimmerColor[0], s.heatShimmerColor[1], s.heatShimmerColor[2]);
  Ctx::SetHeatShimmerDebug(s.heatShimmerDebugEnable != 0, s.heatShimmerDebugValue);
  const bool hasParticles = runtime.heatShimmerParticleNum > 0;
  Ctx::SetHeatShimmerParticles(hasParticles ? runtime.heatShimmerParticleNum : 0,
                               hasParticles ? runtime.heatShimmerParticles : nullptr, true);

  // 18. Image sensor noise.
  Ctx::SetImageSensorNoiseEnable(s.imageSensorNoiseEnable != 0);
  const float* noise = s.imageSensorNoiseParameters;
  Ctx::SetImageSensorNoiseParameters(noise[0], noise[1], noise[2], noise[3], noise[4]);

  // 19. Lens vignette.
  Ctx::SetVignetteByLens(s.lensVignetteEnable != 0 ? s.lensVignetteStrength : 0.0f, 0.05f);

  // 20. Full-screen blur.
  const float sigma = s.gaussianBlurStrength;
  const float sigma4[4] = {sigma, sigma, sigma, sigma};
  Ctx::SetGaussianBlurEnable(s.gaussianBlurEnable != 0);
  Ctx::SetGaussianBlurParameters(sigma4, 0.005f, 1, 1);
  Ctx::SetGaussianBlurMode(-1);
}

}  // namespace Qo::PostFx
