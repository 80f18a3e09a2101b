// The per-frame pass switches of the post-effect object and the frame's pre-process: which passes
// run, whether the camera moved enough for a motion blur, which render-buffer entries the passes
// read and write, and the averaging of the extra entries into the scene entry.
#include <algorithm>
#include <climits>
#include <cmath>

#include "GPUDepthOfField.h"
#include "GPUInterfaceDevice.h"
#include "GPUInterfaceSurface.h"
#include "GPUPostEffectObject.h"
#include "GPURenderTexture.h"
#include "GPURenderTextureArray.h"
#include "GPUTextureUtil.h"
#include "ppfxLog.h"

#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPUPostEffectSwitches.cpp"

namespace PPFX {

namespace {

// The Airy disc is drawn only once its radius covers more than this many pixels.
constexpr float kAiryDiscMinimumPixels = 0.7259524f;
// The chromatic Airy disc is as wide as its red edge: 700 nm against the helium d line.
constexpr float kAiryDiscChromaticRatio = 7e-7f / 5.8756e-7f;
// The filter family whose plain-stored scene the depth of field cannot read.
constexpr int32_t kFilterFamilyNoDepthOfField = 0x70000;
// The depth-factor source type that reads the device depth buffer.
constexpr int32_t kDepthFactorFromDepthBuffer = 8;

bool AnyNonZero(const float* values, int count) {
  return std::any_of(values, values + count, [](float v) { return v != 0.0f; });
}

}  // namespace

int32_t CPostEffect::GetWorkEntryHeight() const {
  const CRenderTexture* work = m_pRenderBuffer != nullptr ? m_pRenderBuffer->GetRenderTexture(m_iWorkEntryIndex) : nullptr;
  return work != nullptr ? work->GetViewportHeight() : static_cast<int32_t>(m_BufferPlan.RenderHeight);
}

bool CPostEffect::IsRenderBufferAverageFilterOn() const {
  if (m_Derived.Encoded == 0) return true;
  if (m_iRenderBufferAverageFilterMode == -1) return m_Derived.EncodedForm2 == 0;
  return m_iRenderBufferAverageFilterMode == 0;
}

HRESULT CPostEffect::UpdateParameters_Base() {
  const bool filterOnly = m_bDepthOfFieldFilterOnly != 0;

  // 1. Switches that follow from their settings alone.
  m_bApplySourcePixelValidation = m_bSourcePixelValidationEnable != 0 ? 1 : 0;
  {
    float pixels = static_cast<float>(GetWorkEntryHeight()) * m_fAiryRadiusFactor;
    if (m_AiryDisc.Chromatic != 0) pixels *= kAiryDiscChromaticRatio;
    m_bApplyApertureAiryDisc = m_AiryDisc.Enable != 0 && !filterOnly && m_bDepthOfFieldLens != 0 &&
                                       (m_AiryDisc.DepthOfFieldIndependent != 0 || m_bApplyDepthOfField != 0) &&
                                       pixels > kAiryDiscMinimumPixels
                                   ? 1
                                   : 0;
  }
  const float* ao = m_AmbientOcclusion.P;
  m_bApplyAmbientOcclusion =
      m_AmbientOcclusion.Enable != 0 && ao[0] > 0.0f && ao[1] > 0.0f && ao[2] > 0.0f && !filterOnly ? 1 : 0;
  const float* taa = m_afTemporalAntialias;
  m_bApplyTemporalAntialias =
      m_bTemporalAntialiasEnable != 0 && !(taa[0] >= 1.0f && taa[1] == 1.0f) && !filterOnly ? 1 : 0;
  m_bTemporalAntialiasVelocity = m_bApplyTemporalAntialias != 0 && m_iTemporalAntialiasMode == 2 ? 1 : 0;
  m_bApplyGaussianBlur = m_bGaussianBlurEnable != 0 && !filterOnly && AnyNonZero(m_afGaussianBlurSigma, 3) ? 1 : 0;
  const float chromatic[4] = {m_afChromaticAberrationPairs[0][0], m_afChromaticAberrationPairs[0][1],
                              m_afChromaticAberrationPairs[1][0], m_afChromaticAberrationPairs[1][1]};
  m_bApplyChromaticAberration = m_bChromaticAberrationEnable != 0 && !filterOnly && AnyNonZero(chromatic, 4) ? 1 : 0;
  m_bApplyChromaticAberrationCopy = m_bChromaticAberrationEnable != 0 && m_bChromaticAberrationCopy != 0 ? 1 : 0;
  m_bApplyAntialias = m_bAntialiasEnable != 0 && !filterOnly ? 1 : 0;

  float projection[16];
  float previousProjection[16];
  GetCameraProjectionMatrices(projection, previousProjection);

  // 2. Heat shimmer: the particles are culled now, so that a frame without a visible one skips
  // the pass and its depth factor. The near-cull distance is the one the pass's own culling uses
  // (its fade start, the falloff's second value), so both cull alike.
  m_bHeatShimmerParticlesPrepared = 0;
  m_bApplyHeatShimmerParticles = 0;
  if (m_bHeatShimmerParticleEnable != 0 && !filterOnly && m_HeatShimmer.ParticleCount >= 0 &&
      m_HeatShimmer.Particles != nullptr) {
    const CScopedTextureUtil util;
    if (util.Get() != nullptr) {
      const int32_t visible = util.Get()->PrepareHeatShimmerParticles(
          static_cast<uint32_t>(m_HeatShimmer.ParticleCount),
          static_cast<const HeatShimmerParticle*>(m_HeatShimmer.Particles), m_mtxView, projection, m_HeatShimmer.Falloff[1],
          0.0f, m_HeatShimmer.ParticleFlag != 0, m_HeatShimmer.A, m_HeatShimmer.Strengths);
      m_bHeatShimmerParticlesPrepared = 1;
      m_bApplyHeatShimmerParticles = visible != 0 ? 1 : 0;
    }
  }

  // 3.
  m_bApplyLensDistortion = m_LensDistortion.Enable != 0 && !filterOnly ? 1 : 0;
  m_bApplyColorGradingLut = m_bColorGradingLutEnable != 0 && m_pColorGradingLut != nullptr && !filterOnly ? 1 : 0;
  m_bApplyDepthRemapLut = m_bDepthRemapLutOption != 0 && m_bApplyDepthOfField != 0 &&
                                  m_pDepthRemapLutSource != nullptr &&
                                  (m_eDepthFactorSourceType == kDepthFactorFromDepthBuffer ||
                                   m_pDepthFactorSource != nullptr)
                              ? 1
                              : 0;

  // 4. and 5.
  UpdateCameraMotionBlur();
  const bool motionBlurFalloff =
      m_MotionBlur.Enable != 0 && (m_MotionBlur.Mode == 1 || m_MotionBlur.Mode == 2) &&
      GPUTexUtil_IsDistanceFalloffActive(m_Camera.Near, m_Camera.Far, m_MotionBlur.Falloff[0], m_MotionBlur.Falloff[1]);
  m_bApplyMotionBlurEarly =
      m_bApplyCameraMotionBlur != 0 && (m_CameraMotionBlur.Mode >= 2 || motionBlurFalloff) ? 1 : 0;

  // 6. The temporal pass reprojects through the same velocity, so it needs at least its reach.
  if (m_bApplyTemporalAntialias != 0 && (m_iTemporalAntialiasMode == 1 || m_iTemporalAntialiasMode == 2)) {
    m_CameraMotionBlur.VelocityBlurLength = std::max(m_CameraMotionBlur.VelocityBlurLength, taa[4]);
  }

  // 7.
  if ((m_iFilterPair & static_cast<int32_t>(0xFFFF0000u)) == kFilterFamilyNoDepthOfField &&
      m_Derived.PlainStorageEncoding != 0) {
    m_bApplyDepthOfField = 0;
  }

  // 8.
  const bool ownDepth = m_pDepthFactorSource != nullptr || m_bDepthTextureInUse != 0;
  const bool antialiasFalloff =
      m_bAntialiasEnable != 0 &&
      GPUTexUtil_IsDistanceFalloffActive(m_Camera.Near, m_Camera.Far, m_afAntialiasFalloff[0], m_afAntialiasFalloff[1]);
  const bool depthReaders = m_bApplyAmbientOcclusion != 0 || m_bTemporalAntialiasVelocity != 0;
  m_bDepthFactorNeeded = m_bApplyMotionBlurEarly != 0 || m_bApplyHeatShimmerParticles != 0 ||
                                 m_bLightShaftSourcesPresent != 0 || antialiasFalloff || (depthReaders && !ownDepth)
                             ? 1
                             : 0;
  m_bApplyDepthFactor = m_bDepthFactorNeeded != 0 || m_bApplyDepthOfField != 0 ? 1 : 0;
  m_bApplyNormalAndLinearDepth = m_bApplyAmbientOcclusion;
  m_bCameraVelocityNeeded =
      (m_bApplyCameraMotionBlur != 0 && m_CameraMotionBlur.Mode == 2) ||
              (m_bApplyTemporalAntialias != 0 && (m_iTemporalAntialiasMode == 1 || m_iTemporalAntialiasMode == 2))
          ? 1
          : 0;

  // 9. and 10.
  UpdateVelocityState();
  m_pFrameGlareModulator = nullptr;

  // 11. The depth texture belongs to the scene the object rendered, not to a handed-in source.
  m_bDepthFactorFromDepthTexture = m_bApplyDepthFactor != 0 &&
                                           m_eDepthFactorSourceType == kDepthFactorFromDepthBuffer &&
                                           m_pDepthFactorSource == nullptr
                                       ? 1
                                       : 0;
  if (m_bDepthFactorFromDepthTexture != 0 && m_pEffectSource != nullptr &&
      m_eDepthFactorSourceType == kDepthFactorFromDepthBuffer && m_bDualOutputSecondRun == 0) {
    PPFX_ERROR(
        "CPostEffect::UpdateParameters_Base(): If SetEffectSource() is called, depth texture cannot be used as dpeth "
        "factor source.\n");
    return E_FAIL;
  }

  // 12. Without a depth source the depth factor is whatever the scene wrote into alpha.
  m_bNormalAndLinearDepthMade = 0;
  m_bDepthFactorWritten =
      m_bApplyDepthFactor != 0 && m_bDepthFactorFromDepthTexture == 0 && m_pDepthFactorSource == nullptr ? 1 : 0;

  // 13.
  m_bSceneEffectsActive = m_bApplyDepthOfField != 0 || m_bApplyAmbientOcclusion != 0 || m_bApplyAntialias != 0 ||
                                  m_bApplyTemporalAntialias != 0 || m_bApplyChromaticAberration != 0 ||
                                  m_bApplyChromaticAberrationCopy != 0 || m_bApplyLensDistortion != 0 ||
                                  m_bApplyApertureAiryDisc != 0 || m_bApplyGaussianBlur != 0 ||
                                  m_bApplyCameraMotionBlur != 0 || m_bApplyHeatShimmerParticles != 0
                              ? 1
                              : 0;
  m_bResolveDepthTexture =
      m_bDepthFactorFromDepthTexture != 0 ||
              (depthReaders && m_pDepthFactorSource == nullptr && m_bDepthTextureInUse != 0)
          ? 1
          : 0;
  return S_OK;
}

void CPostEffect::UpdateCameraMotionBlur() {
  CameraMotionBlurState& state = m_CameraMotionBlur;
  const int32_t previousMode = state.Mode;
  state.VelocityBlurLength = 0.0f;
  state.Mode = -1;
  state.Passes = 0;
  m_bApplyCameraMotionBlur = 0;
  const MotionBlurParameters& mb = m_MotionBlur;
  if (mb.Enable == 0 || !(mb.Amount1 > 0.0f) || !(mb.Amount2 > 0.0f) || m_bDepthOfFieldFilterOnly != 0) return;

  const CScopedTextureUtil util;
  CTextureUtil* u = util.Get();
  CRenderTexture* target = m_pRenderBuffer != nullptr ? m_pRenderBuffer->GetRenderTexture(m_iWorkEntryIndex) : nullptr;
  // The planners measure the blur over the target's viewport: without one there is nothing to
  // measure, and so no blur.
  if (u == nullptr || target == nullptr) return;
  u->SetMotionBlurSampleLimit(mb.SampleLimit);
  u->m_nMotionBlurSampleParity = mb.FinePrecision != 0 ? 1 : 2;

  float projection[16];
  float previousProjection[16];
  GetCameraProjectionMatrices(projection, previousProjection);
  bool beyondThreshold = false;
  bool moved = false;
  bool projectionChanged = false;
  bool rotated = false;
  bool anything = false;
  GetCameraChangeState(&beyondThreshold, &moved, &projectionChanged, &rotated, &anything);
  // A jump cut would smear the whole picture in velocity mode; the blur then runs whatever its
  // measured length, as the velocity pass itself drops motions beyond its reach.
  const bool jump = beyondThreshold && previousMode == 2;

  const int32_t recurrences = GetMaxMotionBlurCameraRecurrences();
  float falloffPair[2] = {0.0f, 0.0f};
  const float* falloff = nullptr;
  if (GPUTexUtil_IsDistanceFalloffActive(m_Camera.Near, m_Camera.Far, mb.Falloff[0], mb.Falloff[1])) {
    // The stored pair is (start, end), as the falloff test reads it; the pair wants the end first.
    GetDepthFactorFalloff(falloffPair, mb.Falloff[1], mb.Falloff[0], false);
    falloff = falloffPair;
  }

  const float height = static_cast<float>(std::max(target->GetViewportHeight(), 1));
  int32_t taps = 0;
  int32_t passes = 0;
  int32_t lastTaps = 0;
  // The blur's reach in target heights, and the velocity blur's own reach.
  float measured = 0.0f;
  float velocityLength = 0.0f;
  switch (previousMode) {
    case 0:
      if (rotated) {
        float vector[2] = {0.0f, 0.0f};
        float step[2] = {0.0f, 0.0f};
        u->CalcMotionBlurDirectional(target, m_mtxInverseView, m_mtxPrevInverseView, projection, mb.Amount1, mb.Amount2, recurrences,
                                     mb.TapThreshold, 0, &taps, &passes, &lastTaps, vector, step);
        // The vector is in fractions of the picture's width and height; a width fraction times
        // the aspect ratio is in heights.
        const float x = vector[0] * GetPictureAspectRatio();
        measured = std::sqrt(x * x + vector[1] * vector[1]);
      }
      break;
    case 1:
      if (rotated || projectionChanged) {
        float length = 0.0f;
        float stepScale = 0.0f;
        u->CalcMotionBlurCameraRotatePerspective(target, m_mtxInverseView, m_mtxPrevInverseView, projection, previousProjection,
                                                 falloff, mb.Amount1, mb.Amount2, recurrences, mb.TapThreshold, 0,
                                                 &taps, &passes, &lastTaps, &length, &stepScale, nullptr, nullptr);
        measured = length / height;
      }
      break;
    case 2:
      if (anything || mb.VelocitySource != 0) {
        // The velocity blur always reaches its set length; how far the camera actually turned is
        // what the thresholds weigh.
        float length = 0.0f;
        float cameraLength = 0.0f;
        float stepScale = 0.0f;
        const bool clamp = mb.VelocitySource > 1 && mb.VelocityOption != 0;
        u->CalcMotionBlurVelocity(target, m_mtxInverseView, m_mtxPrevInverseView, projection, previousProjection, mb.Amount1,
                                  mb.Amount2, clamp, recurrences, mb.TapThreshold, 0, &taps, &passes, &lastTaps,
                                  &length, &cameraLength, &stepScale, nullptr, nullptr);
        measured = cameraLength / height;
        velocityLength = length / height;
      }
      break;
    default:
      break;
  }

  const bool velocityWithoutTest = previousMode == 2 && mb.VelocitySource != 0 && mb.ThresholdOption == 0;
  if (passes != 0 && (measured > mb.LengthThreshold || jump || velocityWithoutTest)) {
    m_bApplyCameraMotionBlur = 1;
    state.Mode = previousMode;
    state.Passes = passes;
    state.VelocityBlurLength = previousMode == 2 ? velocityLength : 0.0f;
  }
}

void CPostEffect::UpdateVelocityState() {
  VelocityState& v = m_Velocity;
  const MotionBlurParameters& mb = m_MotionBlur;
  m_bCameraVelocityMade = 0;
  v.Scale[0] = mb.VelocityScale[0];
  v.Scale[1] = mb.VelocityScale[1];
  v.TextureIndex = -1;
  if (mb.VelocitySource == 2 && mb.VelocityTexture != nullptr) {
    v.TextureIndex = mb.VelocityIndex;
    m_bCameraVelocityMade = 1;
  }
  const float length = m_CameraMotionBlur.VelocityBlurLength;
  if (length > 0.0f && mb.VelocitySource == 0) {
    v.Scale[0] = length;
    v.Scale[1] = length;
  }
  v.Target = nullptr;
  v.ApplicationInput = nullptr;
  if (m_bCameraVelocityNeeded == 0) return;
  if (mb.VelocityTexture != nullptr) {
    if (mb.VelocitySource == 1) {
      v.ApplicationInput = mb.VelocityTexture;
      v.Target = m_pMotionBlurInternalVelocityTexture;
    } else if (mb.VelocitySource == 0) {
      v.Target = m_pMotionBlurInternalVelocityTexture;
    } else {
      v.Target = mb.VelocityTexture;
    }
  } else {
    // Without any velocity texture the plan keeps an entry for the velocity; the pre-process,
    // which makes this frame's plan, hands it over.
    v.Target = m_pMotionBlurInternalVelocityTexture;
  }
}

PostEffectPassPlanInput CPostEffect::GetPassPlanInput() const {
  PostEffectPassPlanInput in;
  in.SceneEntry = m_iSceneEntryIndex;
  in.WorkEntry = m_iWorkEntryIndex;
  in.FirstPingPong = m_iFirstPingPongIndex;
  // Every ping-pong entry that was made takes part: the scatter depth of field had a second one
  // made so that its result never lands on the entry it reads.
  in.WorkBuffers = std::max({m_BufferPlan.WorkBuffers, m_BufferPlan.PingPongCount, 1});
  in.UseSceneInPlace = m_bUseSceneInPlace != 0;
  in.SourcePixelValidation = m_bApplySourcePixelValidation != 0;
  in.AmbientOcclusion = m_bApplyAmbientOcclusion != 0;
  in.TemporalAntialias = m_bApplyTemporalAntialias != 0;
  in.DepthOfFieldFirst = m_bDepthOfFieldFirst != 0;
  in.MotionBlurEarly = m_bApplyMotionBlurEarly != 0;
  in.HeatShimmer = m_bApplyHeatShimmerParticles != 0;
  in.DepthOfField = m_bApplyDepthOfField != 0;
  // This device never filters the depth of field in place.
  in.DepthOfFieldInPlace = false;
  in.ScatterMethod = m_pDepthOfField != nullptr && m_pDepthOfField->IsScatterMethodMode();
  in.OpticalVignetting = m_bApplyOpticalVignetting != 0;
  in.CameraMotionBlur = m_bApplyCameraMotionBlur != 0;
  in.MotionBlurMode = m_CameraMotionBlur.Mode;
  in.MotionBlurPasses = m_CameraMotionBlur.Passes;
  in.VelocityTextureExists = m_MotionBlur.VelocityTexture != nullptr || m_pMotionBlurInternalVelocityTexture != nullptr;
  in.ApertureAiryDisc = m_bApplyApertureAiryDisc != 0;
  in.GaussianBlur = m_bApplyGaussianBlur != 0;
  in.Antialias = m_bApplyAntialias != 0;
  in.ChromaticAberration = m_bApplyChromaticAberration != 0;
  in.ChromaticAberrationCopy = m_bApplyChromaticAberrationCopy != 0;
  in.LensDistortion = m_bApplyLensDistortion != 0;
  return in;
}

HRESULT CPostEffect::EndPostEffectScene_PreProcess(uint32_t flags, int32_t extraEntries) {
  // 1. The per-view frame counters pick the feedback entries.
  if (m_bDepthOfFieldRunning == 0 && m_bNoTemporalAdvance == 0 && m_piFeedbackParity != nullptr) {
    const auto views = static_cast<int32_t>(reinterpret_cast<const uint64_t*>(m_piFeedbackParity)[-1]);
    for (int32_t view = 0; view < views; ++view) {
      if (m_iActiveView == INT_MAX || view == m_iActiveView) ++m_piFeedbackParity[view];
    }
  }
  // 2.
  if ((flags & 1u) != 0 && IsRestoreTargetSupported()) m_bRestoreTarget = 1;

  // 3. The passes draw over the whole of what is bound now.
  HRESULT result = S_OK;
  if (m_pGPUDevice != nullptr) {
    IGPUSurface* target = nullptr;
    if (SUCCEEDED(m_pGPUDevice->GetRenderTarget(0, &target)) && target != nullptr) {
      const GPUViewport viewport{0, 0, target->GetDesc().Width, target->GetDesc().Height, 0.0f, 1.0f};
      result = m_pGPUDevice->SetViewport(&viewport);
      target->Release();
    }
  }

  // 4. The scene entry is drawn on directly when nothing else must read it unchanged and the
  // work entry's format and size can stand in for it.
  const CRenderTexture* scene = m_pRenderBuffer != nullptr ? m_pRenderBuffer->GetRenderTexture(m_iSceneEntryIndex) : nullptr;
  const CRenderTexture* work = m_pRenderBuffer != nullptr ? m_pRenderBuffer->GetRenderTexture(m_iWorkEntryIndex) : nullptr;
  m_bUseSceneInPlace = m_pEffectSource == nullptr && m_bSceneEffectsActive == 0 &&
                               (m_Derived.Encoded == 0 || m_bSceneFormatMatchesWork != 0)
                           ? 1
                           : 0;
  if (scene != nullptr && work != nullptr &&
      (work->GetDesc().Width < scene->GetDesc().Width || work->GetDesc().Height < scene->GetDesc().Height)) {
    m_bUseSceneInPlace = 0;
  }
  // 5. and 6.
  m_bDepthOfFieldFirst = m_bApplyDepthRemapLut;
  m_PassPlan = PlanPostEffectPasses(GetPassPlanInput());
  if (m_bCameraVelocityNeeded != 0 && m_Velocity.Target == nullptr && m_MotionBlur.VelocityTexture == nullptr &&
      m_PassPlan.MotionBlurVelocity >= 0 && m_pRenderBuffer != nullptr) {
    m_Velocity.Target = m_pRenderBuffer->GetRenderTexture(m_PassPlan.MotionBlurVelocity);
  }

  // 7.
  if (m_bResolveDepthTexture == 0) CurrentRenderTextureTable.pDepthTexture = nullptr;

  // 8. Tiled targets hold the scene only once ended.
  m_bTilingActive = CurrentRenderTextureTable.bTilingActive;
  if (m_bTilingActive != 0) {
    const HRESULT resolved = CRenderTexture::ResolveCurrentRenderTargets(m_pEffectSource != nullptr ? 0u : 31u);
    if (SUCCEEDED(resolved) && m_bResolveDepthTexture != 0) m_bDepthResolved = 1;
    if (m_pRenderBuffer != nullptr) m_pRenderBuffer->SetAlternateIndex(1, INT_MAX);
  }

  // 9.
  {
    const CScopedTextureUtil util;
    if (util.Get() != nullptr) util.Get()->SetDefaultStates(16, 1, 0xFFFFFFFFu);
  }
  if (m_pGPUDevice != nullptr) m_pGPUDevice->ApplyRenderState_SRGBWriteEnable(0);

  // 10.
  const int32_t n = std::min(extraEntries, m_BufferPlan.RenderBuffers);
  if (m_pEffectSource == nullptr && n != 0) {
    const HRESULT averaged = AverageExtraEntries(n);
    if (averaged != S_FALSE) result = averaged;
  }

  // 11.
  if (m_bResolveDepthTexture != 0 && m_bTilingActive == 0) {
    const HRESULT resolved = CRenderTexture::ResolveCurrentDepthStencilTexture();
    if (FAILED(resolved)) {
      PPFX_ERROR("CPostEffectEndPostEffectScene_PreProcess: CRenderTexture::ResolveCurrentDepthStencilTexture() "
                 "failed (0x%x: %s).\n",
                 static_cast<uint32_t>(resolved), GetErrorCodeName(resolved));
      return resolved;
    }
    m_bDepthResolved = 1;
    return S_OK;
  }
  // 12.
  return FAILED(result) ? result : S_OK;
}

HRESULT CPostEffect::AverageExtraEntries(int32_t count) {
  if (m_pRenderBuffer == nullptr) return E_FAIL;
  if (m_bResolveDepthTexture != 0) {
    const HRESULT resolved = CRenderTexture::ResolveCurrentDepthStencilTexture();
    if (SUCCEEDED(resolved)) {
      m_bDepthResolved = 1;
    } else {
      PPFX_ERROR("CPostEffectEndPostEffectScene_PreProcess: CRenderTexture::ResolveCurrentDepthStencilTexture() "
                 "failed (0x%x: %s).\n",
                 static_cast<uint32_t>(resolved), GetErrorCodeName(resolved));
    }
  }
  const uint32_t filter = IsRenderBufferAverageFilterOn() ? static_cast<uint32_t>(m_iViewAverageFilter) : 0u;
  {
    const CScopedTextureUtil util;
    if (util.Get() != nullptr) util.Get()->SetHDRFormatFactor(m_fHDREncodingRange, m_fHDREncodingScale);
  }
  const HRESULT ended = CRenderTexture::ResolveCurrentRenderTargets(31);
  if (SUCCEEDED(ended) && m_bResolveDepthTexture != 0) m_bDepthResolved = 1;
  m_pRenderBuffer->SetAlternateIndex(1, INT_MAX);
  int32_t first = m_iExtraEntryBase;
  int32_t n = count;
  if (n < 0) {
    first = m_iCurrentTargetIndex;
    n = 1;
  }
  // The scene entry averaged alone into itself is already the average; drawing it would read
  // the target being written.
  if (n == 1 && first == m_iSceneEntryIndex) {
    m_iCurrentTargetIndex = m_iSceneEntryIndex;
    return S_FALSE;
  }
  const HRESULT hr = m_pRenderBuffer->AverageTextures(m_iSceneEntryIndex, first, n, filter, 1.0f, true);
  m_iCurrentTargetIndex = m_iSceneEntryIndex;
  return hr;
}

}  // namespace PPFX
