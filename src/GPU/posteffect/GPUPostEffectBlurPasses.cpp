// The passes of the middle and the end of a frame: the shared Gaussian blur with its two users
// (the full-screen blur and the aperture diffraction disc), the camera motion blur, depth of field
// and the feedback passes. Each reads its entries from the frame's buffer plan and draws through
// the shared texture utility or an effect object.
#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "GPUDepthOfField.h"
#include "GPUInterfaceDevice.h"
#include "GPUInterfaceSurface.h"
#include "GPUInterfaceTexture.h"
#include "GPUPostEffectObject.h"
#include "GPURenderGlare.h"
#include "GPURenderTexture.h"
#include "GPURenderTextureArray.h"
#include "GPUTextureUtil.h"
#include "ppfxLog.h"
#include "texutil/HdrEncoding.h"

#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPUPostEffectBlurPasses.cpp"

namespace PPFX {

namespace {

constexpr float kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};
// A Gaussian of width 0 has no kernel; the smallest sigma keeps the filter a plain copy.
constexpr float kMinimumSigma = 1e-5f;
// The large blur steps down the pair chain two levels at a time at most and changes level where
// the sigma reaches four texels.
constexpr float kLargeBlurThreshold = 4.0f;
constexpr int32_t kLargeBlurLevelStep = 2;
// Gaussian sigma of the Airy disc's central lobe per unit of its radius, per colour channel
// relative to the green reference wavelength, and the largest sigma the two-pass filters reach
// without the pair chain.
constexpr float kAiryRadiusToSigma = 0.3443752f;
constexpr float kAiryChromaticScale[3] = {1.0467017f, 0.9190551f, 0.79140854f};
constexpr float kAiryChromaticSigmaLimit = 4.776911f;
constexpr float kAirySigmaLimit = 5.0f;
constexpr float kAiryCutoff = 0.005f;
constexpr int32_t kAirySamplerMode = 2;

// Sampler modes taken over for a blur and handed back afterwards, last taken first back.
class SamplerModeScope {
 public:
  SamplerModeScope() = default;
  SamplerModeScope(const SamplerModeScope&) = delete;
  SamplerModeScope& operator=(const SamplerModeScope&) = delete;
  ~SamplerModeScope() {
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) it->first->SetSamplerStateMode(it->second);
  }
  void Take(CRenderTexture* renderTexture, int32_t mode) {
    IGPUTexture* texture = renderTexture != nullptr ? renderTexture->GetTexture() : nullptr;
    if (texture == nullptr) return;
    m_saved.emplace_back(texture, texture->GetSamplerStateMode());
    texture->SetSamplerStateMode(mode);
  }

 private:
  std::vector<std::pair<IGPUTexture*, int32_t>> m_saved;
};

// The pair the frame's source copy draws with.
uint32_t SourceCopyFilter(int32_t effectSourceMode, int32_t sourceCopyFilter) {
  return effectSourceMode == 1 ? static_cast<uint32_t>(HDRFMTPAIR_ALPHA_RGB) : static_cast<uint32_t>(sourceCopyFilter);
}

// The pair under which a blur averages the frame's work pictures as light: decoded, averaged and
// encoded again into the form they hold. An average of encoded values is not the encoded average:
// near the top of a compressing curve a lamp a thousand times mid-grey encodes to 1 and one ten
// times mid-grey to 0.84, so a lamp averaged with its dark neighbours would keep a small part of
// its light. The work pictures hold the scene as it is encoded (drawn on in place, or copied
// unconverted), or what the source copy's pair wrote: an encoded form, or light.
HDRFMTPAIR LightAveragingPair(bool sceneEncoded, int32_t filterPair, bool sceneInPlace, uint32_t copyFilter) {
  using texutil::HdrEncoding;
  HdrEncoding held = HdrEncoding::kNone;
  if (sceneInPlace || copyFilter == 0) {
    // The family's conversion into its encoded form is pair 3 (f - 2) for the families 3 to 7.
    const uint32_t family = static_cast<uint32_t>(filterPair) >> 16;
    if (sceneEncoded && family >= 3 && family <= 7) held = texutil::PairDestination(3 * (family - 2));
  } else {
    held = texutil::PairDestination(copyFilter);
  }
  switch (held) {
    case HdrEncoding::kREINHARDRGB:
      return HDRFMTPAIR_REINHARDRGB_REINHARDRGB;
    case HdrEncoding::kREINHARDRGBLUM:
      return HDRFMTPAIR_REINHARDRGBLUM_REINHARDRGBLUM;
    case HdrEncoding::kLOGRGB:
      return HDRFMTPAIR_LOGRGB_LOGRGB;
    case HdrEncoding::kLOGRGBLUM:
      return HDRFMTPAIR_LOGRGBLUM_LOGRGBLUM;
    case HdrEncoding::kRGBALUM:
      return HDRFMTPAIR_RGBALUM_RGBALUM;
    default:
      return HDRFMTPAIR_NONE;
  }
}

}  // namespace

// ---- Gaussian blur ----

int32_t CPostEffect::GetBlurSamplerMode(int32_t gaussianBlurMode) {
  switch (gaussianBlurMode) {
    case 0:
      return 1;
    case 1:
      return 3;
    case 2:
      return 2;
    case 3:
      return 0;
    default:
      return INT_MAX;
  }
}

HRESULT CPostEffect::ApplyEffects_BlurFilter(CRenderTexture* source, CRenderTexture* firstTarget,
                                             CRenderTexture* secondIntermediate, CRenderTexture* destination,
                                             const float* sigma4, float scale, int32_t samplerMode, bool largeBlur,
                                             bool flip) {
  if (source == nullptr || firstTarget == nullptr || destination == nullptr || sigma4 == nullptr) {
    return E_INVALIDARG;
  }
  if (samplerMode < 0) samplerMode = GetBlurSamplerMode(m_iGaussianBlurMode);
  if (scale < 0.0f) scale = m_fGaussianBlurScale;
  CScopedTextureUtil hold;
  CTextureUtil* util = hold.Get();
  if (util == nullptr) return E_FAIL;
  ResolvePassTargets();

  SamplerModeScope modes;
  modes.Take(source, samplerMode);
  modes.Take(firstTarget, samplerMode);
  modes.Take(secondIntermediate, samplerMode);

  float sigma[4];
  for (int c = 0; c < 4; ++c) sigma[c] = std::max(std::fabs(sigma4[c]), kMinimumSigma);
  // A negative first sigma asks the filter for bilinear taps even when the channels differ.
  if (flip) sigma[0] = -sigma[0];

  const int32_t levels = std::clamp(m_nDownsamplePairLevels, 0, kMaxBufferChainLevels);
  if (largeBlur && levels > 0) {
    CRenderTexture* pyramid[2 * kMaxBufferChainLevels] = {};
    for (int32_t k = 0; k < levels; ++k) {
      pyramid[2 * k] = m_apDownsamplePairChain[k][0];
      pyramid[2 * k + 1] = m_apDownsamplePairChain[k][1];
      modes.Take(pyramid[2 * k], samplerMode);
      modes.Take(pyramid[2 * k + 1], samplerMode);
    }
    return util->GaussianBlurFilter(source, firstTarget, secondIntermediate, destination, sigma, 1.0f, scale, 0, kWhite,
                                    levels, pyramid, kLargeBlurThreshold, kLargeBlurLevelStep, false, true, false, 0,
                                    0);
  }
  return util->GaussianFilter(source, firstTarget, destination, sigma, 1.0f, scale, 0, kWhite, false, true, false, 0,
                              0);
}

HRESULT CPostEffect::ApplyEffects_GaussianBlur() {
  if (m_bApplyGaussianBlur == 0) return 0;
  const HRESULT hr =
      ApplyEffects_BlurFilter(GetPassEntry(m_PassPlan.GaussianSource), GetPassEntry(m_PassPlan.GaussianIntermediate),
                              nullptr, GetPassEntry(m_PassPlan.GaussianDestination), m_afGaussianBlurSigma, -1.0f, -1,
                              m_bGaussianBlurLarge != 0, m_bGaussianBlurFlip != 0);
  return hr < 0 ? hr : 0;
}

HRESULT CPostEffect::ApplyEffects_ApertureAiryDisc() {
  if (m_bApplyApertureAiryDisc == 0) return 0;
  CRenderTexture* source = GetPassEntry(m_PassPlan.AirySource);
  if (source == nullptr) return E_FAIL;
  float a = static_cast<float>(source->GetViewportHeight()) * m_fAiryRadiusFactor * kAiryRadiusToSigma;
  const bool unlimited = m_nDownsamplePairLevels > 0;
  float sigma[4];
  if (m_AiryDisc.Chromatic != 0) {
    if (!unlimited) a = std::min(a, kAiryChromaticSigmaLimit);
    for (int c = 0; c < 3; ++c) sigma[c] = a * kAiryChromaticScale[c];
    sigma[3] = a;
  } else {
    if (!unlimited) a = std::min(a, kAirySigmaLimit);
    std::fill(sigma, sigma + 4, a);
  }
  sigma[0] = -sigma[0];
  const HRESULT hr = ApplyEffects_BlurFilter(source, GetPassEntry(m_PassPlan.AiryIntermediate), nullptr,
                                             GetPassEntry(m_PassPlan.AiryDestination), sigma, kAiryCutoff,
                                             kAirySamplerMode, true, true);
  return hr < 0 ? hr : 0;
}

// ---- Camera motion blur ----

HRESULT CPostEffect::ApplyEffects_MotionBlur() {
  if (m_bApplyCameraMotionBlur == 0) return 0;
  CScopedTextureUtil hold;
  CTextureUtil* util = hold.Get();
  if (util == nullptr) return 0;
  ResolvePassTargets();
  float projection[16];
  float previousProjection[16];
  GetCameraProjectionMatrices(projection, previousProjection);
  const int32_t limit = GetMaxMotionBlurCameraRecurrences();
  CRenderTexture* source = GetPassEntry(m_PassPlan.MotionBlurSource);
  CRenderTexture* intermediate = GetPassEntry(m_PassPlan.MotionBlurIntermediate);
  CRenderTexture* destination = GetPassEntry(m_PassPlan.MotionBlurDestination);
  const int32_t mode = m_CameraMotionBlur.Mode;
  const bool falloffActive =
      m_MotionBlur.Enable != 0 && (m_MotionBlur.Mode == 1 || m_MotionBlur.Mode == 2) &&
      GPUTexUtil_IsDistanceFalloffActive(m_Camera.Near, m_Camera.Far, m_MotionBlur.Falloff[0], m_MotionBlur.Falloff[1]);
  const float amount = m_MotionBlur.Amount1;
  const float maxLength = m_MotionBlur.Amount2;
  const float minStep = m_MotionBlur.TapThreshold;
  // The utility takes camera poses (rows 0-2 the rotation, row 3 the position): the inverses of
  // the stored view matrices, as the velocity pass hands them.
  const float* camera = m_mtxInverseView;
  const float* previousCamera = m_mtxPrevInverseView;
  // The rotate-perspective and velocity blurs average light; the directional blur draws through the
  // multiply-add taps, which offer no pair that encodes into the form it decoded, and so still
  // averages the values as they are held.
  const HDRFMTPAIR pair = LightAveragingPair(m_Derived.Encoded != 0, m_iFilterPair, m_bUseSceneInPlace != 0,
                                             SourceCopyFilter(m_iEffectSourceMode, m_iSourceCopyFilter));
  if (pair != HDRFMTPAIR_NONE) util->SetHDRFormatFactor(m_fHDREncodingRange, m_fHDREncodingScale);

  // The utility's failures are its own to log; the frame goes on whatever the blur returns.
  if (mode == 0) {
    util->MotionBlurDirectional(source, destination, intermediate, camera, previousCamera, projection, amount,
                                maxLength, limit, minStep, 0, kWhite, true);
  } else if (mode == 1) {
    float falloff[2] = {0.0f, 0.0f};
    if (falloffActive) GetDepthFactorFalloff(falloff, m_MotionBlur.Falloff[1], m_MotionBlur.Falloff[0], false);
    util->MotionBlurCameraRotatePerspective(source, destination, intermediate, camera, previousCamera, projection,
                                            previousProjection, falloffActive ? falloff : nullptr, amount, maxLength,
                                            limit, minStep, pair, kWhite, true);
  } else if (mode == 2) {
    ApplyMotionBlurVelocity(source, destination, intermediate, projection, previousProjection, limit, falloffActive);
  }
  return 0;
}

void CPostEffect::ApplyMotionBlurVelocity(CRenderTexture* source, CRenderTexture* destination,
                                          CRenderTexture* intermediate, const float* projection,
                                          const float* previousProjection, int32_t limit, bool falloffActive) {
  // The velocity pass runs once a frame; when temporal anti-aliasing made it already it does
  // nothing here.
  ApplyEffects_MakeCameraVelocity();

  PassDepthSource depth;
  GetPassDepthSource(&depth);
  CRenderTexture* depthSource = depth.Texture;
  bool alphaCase = depth.AlphaCase;
  // A multisampled depth texture cannot be read texel by texel: the blur's own source, whose
  // alpha holds the depth factor, stands in.
  if (depth.DepthTexture && depth.Texture != nullptr && depth.Texture->GetTexture() != nullptr &&
      depth.Texture->GetTexture()->GetDesc().SampleCount > 1) {
    depthSource = source;
    alphaCase = true;
  }
  float conversion[4];
  GetDepthFactorSourceConvertFactors(conversion, depth.DepthTexture && !alphaCase, alphaCase, 0);
  const int32_t castType = GetDepthCastType(depthSource, depth.DepthTexture && !alphaCase, alphaCase);
  float toFactor[4];
  GetDepthConvertFactors(toFactor, 0, 2, 1.0f, 0.0f);
  float falloff[2] = {0.0f, 0.0f};
  const float* falloffPair = nullptr;
  if (falloffActive && !alphaCase) {
    // The ramp reads device depth; folded behind the source's conversion it reads the stored value.
    float ramp[2] = {0.0f, 0.0f};
    GetDepthFactorFalloff(ramp, m_MotionBlur.Falloff[1], m_MotionBlur.Falloff[0], true);
    falloff[0] = ramp[0] * conversion[0];
    falloff[1] = ramp[0] * conversion[1] + ramp[1];
    falloffPair = falloff;
  }
  const HDRFMTPAIR pair = LightAveragingPair(m_Derived.Encoded != 0, m_iFilterPair, m_bUseSceneInPlace != 0,
                                             SourceCopyFilter(m_iEffectSourceMode, m_iSourceCopyFilter));
  const int32_t velocitySource = m_MotionBlur.VelocitySource;
  const int32_t velocityMode = velocitySource == 0 ? -2 : m_MotionBlur.VelocityIndex;

  CScopedTextureUtil hold;
  CTextureUtil* util = hold.Get();
  if (util == nullptr) return;
  CRenderTexture* velocity =
      m_Velocity.Target != nullptr ? m_Velocity.Target : GetPassEntry(m_PassPlan.MotionBlurVelocity);
  CRenderTexture* application = nullptr;
  bool velocityOption = false;
  if (m_bCameraVelocityMade != 0 || velocitySource == 0 || velocitySource == 1) {
    if (m_bCameraVelocityMade == 0) {
      int32_t index = m_Velocity.TextureIndex;
      if (util->MakeCameraVelocity(depthSource, velocity, m_Velocity.ApplicationInput, m_mtxInverseView,
                                   m_mtxPrevInverseView, projection, previousProjection, castType, conversion,
                                   falloffPair, velocityMode, m_Velocity.Scale, m_CameraMotionBlur.VelocityBlurLength,
                                   false, &index) >= 0) {
        m_Velocity.TextureIndex = index;
      }
      m_bCameraVelocityMade = 1;
    }
  } else {
    application = m_Velocity.ApplicationInput;
    velocityOption = m_MotionBlur.VelocityOption != 0;
  }
  // The depth test's probe is the first two depth parameters (offset, reference distance); the
  // encoding of device depth into the buffer's depth channel is the conversion to the depth factor.
  const float probe[2] = {m_MotionBlur.Depth[0], m_MotionBlur.Depth[1]};
  util->MotionBlurVelocity(source, destination, intermediate, velocity, application, false, m_mtxInverseView,
                           m_mtxPrevInverseView, projection, previousProjection, depthSource, castType, conversion,
                           falloffPair, toFactor, velocityMode, m_Velocity.Scale, m_MotionBlur.Amount1,
                           m_MotionBlur.Amount2, 1.0f, true, velocityOption, probe, limit, m_MotionBlur.TapThreshold,
                           pair, kWhite, true);
  m_bCameraVelocityMade = 1;
}

// ---- Depth of field ----

HRESULT CPostEffect::ApplyEffects_DepthOfField() {
  if (m_bApplyDepthOfField == 0 || m_pDepthOfField == nullptr || m_pRenderBuffer == nullptr) return 0;
  if (m_pRenderBuffer->GetRenderTexture(m_PassPlan.DepthOfFieldResult) != nullptr &&
      m_PassPlan.DepthOfFieldResult >= 0) {
    m_pRenderBuffer->m_iCurrentIndex = m_PassPlan.DepthOfFieldResult;
  }
  // The focus measured now serves the next frames' focus distance; the frame's own later call
  // finds it done.
  ApplyEffects_AutoFocus();

  int32_t levelFilter = m_iDepthOfFieldLevelFilter;
  float range = m_fHDREncodingRange;
  float scale = m_fHDREncodingScale;
  // An intensity scale is carried by the HDR encoding of the levels: an unencoded level filter
  // takes the encoded twin with a range of one so that the scale has somewhere to go.
  if (m_fDepthOfFieldIntensityScale != 1.0f) {
    scale = (levelFilter == 0 ? 1.0f : scale) / m_fDepthOfFieldIntensityScale;
    if (levelFilter == 0) {
      levelFilter = 11;
      range = 1.0f;
    }
  }
  m_pDepthOfField->SetApertureFilterResampleModes(levelFilter, -1, -1);
  {
    CScopedTextureUtil hold;
    if (hold.Get() != nullptr) hold.Get()->SetHDRFormatFactor(range, scale);
  }
  m_pDepthOfField->m_fSourceScale = GetExposureToLuminanceScaleRatio();
  // An encoded scene that the levels take as it is held: the scatter's brightness threshold is
  // light, so the object learns how the scene decodes (the glare's downsampling pair decodes it).
  m_pDepthOfField->m_eScatterSourceDecode = levelFilter == 0 && m_Derived.Encoded != 0
                                                ? static_cast<HDRFMTPAIR>(m_iGlareDownsampleFilter)
                                                : HDRFMTPAIR_NONE;

  const HRESULT hr = m_pDepthOfField->ApplyDepthOfField(GetPassEntry(m_PassPlan.DepthOfFieldSource),
                                                        GetPassEntry(m_PassPlan.DepthOfFieldWork),
                                                        GetPassEntry(m_PassPlan.DepthOfFieldResult), true);
  if (hr < 0) {
    PPFX_ERROR("CPostEffect::ApplyEffects_DepthOfField(): m_pDepthOfField->ApplyDepthOfField() failed (0x%x: %s).\n",
               static_cast<unsigned>(hr), GetErrorCodeName(hr));
  }
  m_bDepthOfFieldDone = 1;
  return hr;
}

// ---- Feedback ----

bool CPostEffect::GetFeedbackEntries(CRenderTexture** current, CRenderTexture** previous) const {
  *current = *previous = nullptr;
  const int32_t view = m_iActiveView;
  if (m_ppFeedbackBuffer == nullptr || m_piFeedbackParity == nullptr || view < 0 || view >= m_nEffectViews ||
      m_ppFeedbackBuffer[view] == nullptr) {
    return false;
  }
  const int32_t parity = m_piFeedbackParity[view] & 1;
  *current = m_ppFeedbackBuffer[view]->GetRenderTexture(parity);
  *previous = m_ppFeedbackBuffer[view]->GetRenderTexture(parity ^ 1);
  return *current != nullptr && *previous != nullptr;
}

HRESULT CPostEffect::TonemapEntryInto(CRenderTexture* target, int32_t sourceEntry) {
  CRenderTexture* source = GetPassEntry(sourceEntry);
  if (target == nullptr || source == nullptr || m_pRenderGlare == nullptr) return E_FAIL;
  TonemapParameters tonemap;
  GetTonemapParameters(&tonemap);
  HRESULT hr = target->SetRenderTarget(0, 0, true, 0);
  if (hr < 0) return hr;
  CRenderTexture::SetDepthStencilSurface(nullptr, nullptr);
  float noise[5];
  std::copy(m_ImageSensorNoise.Values, m_ImageSensorNoise.Values + 5, noise);
  if (m_ImageSensorNoise.Enable == 0) noise[0] = noise[1] = 0.0f;
  // The curve takes the output level as its datum, once per channel.
  const float curveData[4] = {m_fOutputLevel, m_fOutputLevel, m_fOutputLevel, m_fOutputLevel};
  const float reference = m_initParam.m_fAspectRatioReference;
  const float aspect = reference > 0.0f ? m_initParam.m_fAspectRatio / reference : m_initParam.m_fAspectRatio;
  const int32_t resampleFilter =
      m_iTonemapResampleFilter < 0 ? m_BufferPlan.TonemapResampleFilter : m_iTonemapResampleFilter;
  return m_pRenderGlare->TonemapToSurface(
      target->GetSurface(), 0, 0.0f, 0.0f, 0.0f, 0.0f, source, m_bGlareRefused != 0 ? 0.0f : tonemap.GlareWeight,
      tonemap.ExposureBiasActive ? 1 : 0,
      tonemap.ExposureBias, tonemap.FilterType, tonemap.HDRRange, tonemap.HDRScale, curveData, m_fDitherStep,
      tonemap.PreColorMatrix, tonemap.ColorMatrix, GetExposureToLuminanceScaleRatio(), m_vToneCurve, m_fToneCurveScalar,
      noise[0], noise[1], noise[2], noise[3], noise[4], aspect, m_bNoTemporalAdvance == 0 ? 1 : 0, nullptr, 0,
      resampleFilter, m_fTonemapResampleScale, nullptr);
}

HRESULT CPostEffect::ApplyEffects_Feedback(int32_t tonemapSource) {
  if (m_bFeedbackEnable == 0) return 0;
  CRenderTexture* current = nullptr;
  CRenderTexture* previous = nullptr;
  if (!GetFeedbackEntries(&current, &previous)) return 0;
  CScopedTextureUtil hold;
  CTextureUtil* util = hold.Get();
  if (util == nullptr) return 0;
  CRenderTexture* target = m_pFeedbackTonemapTexture != nullptr ? m_pFeedbackTonemapTexture : current;
  const HRESULT tonemapped = TonemapEntryInto(target, tonemapSource);

  // Without the copy the feedback entry is itself the tone-mapped picture and the blend binds it.
  // The pass cannot then read that picture as well (it is the bound target): the device's blend
  // adds the weighted picture already in the target instead, which is the same sum.
  const bool withoutCopy = m_Derived.FeedbackBlend != 0;
  if (!withoutCopy) current->SetRenderTarget(0, 0, true, 0);
  float base = m_afFeedback[0];
  float weight = m_afFeedback[1] < 0.0f ? 1.0f - base : m_afFeedback[1];
  const float timeConstant = m_afFeedback[2];
  if (timeConstant > 0.0f) {
    // The blend per frame that gives the same decay per second whatever the frame time. A base or
    // remaining weight below 0 has no real power; it is taken as 0 rather than poisoning the
    // history with NaN for ever.
    const float e = m_fFrameTime / timeConstant;
    base = std::pow(std::max(base, 0.0f), e);
    weight = 1.0f - std::pow(std::max(1.0f - weight, 0.0f), e);
  }
  const float* colorMatrix =
      m_abTransformMatrixValid[PFXMTX_FEEDBACK_COLOR] != 0 ? m_amtxTransformMatrix[PFXMTX_FEEDBACK_COLOR] : nullptr;
  const float* positionMatrix = m_abTransformMatrixValid[PFXMTX_FEEDBACK_POSITION] != 0
                                    ? m_amtxTransformMatrix[PFXMTX_FEEDBACK_POSITION]
                                    : nullptr;
  util->Feedback(previous, target, current, withoutCopy, withoutCopy, base, weight, colorMatrix, positionMatrix,
                 nullptr, 0);
  // A target the tone mapping did not write must not stand in for the frame's own tone mapping.
  m_bTonemappedFeedbackWritten = tonemapped >= 0 ? 1 : 0;
  return 0;
}

HRESULT CPostEffect::ApplyEffects_FeedbackTonemap(int32_t tonemapSource) {
  m_bTonemappedFeedbackWritten = 0;
  CRenderTexture* current = nullptr;
  CRenderTexture* previous = nullptr;
  GetFeedbackEntries(&current, &previous);
  const int32_t resampleFilter =
      m_iTonemapResampleFilter < 0 ? m_BufferPlan.TonemapResampleFilter : m_iTonemapResampleFilter;
  CRenderTexture* target = nullptr;
  if (m_bFeedbackEnable != 0) {
    target = current;
  } else if (m_bApplyColorGradingLut != 0 || resampleFilter >= 1) {
    target = m_Switches.Feedback != 0 ? current : m_pTonemapConvolutionTexture;
  }
  if (target == nullptr) return 0;
  if (TonemapEntryInto(target, tonemapSource) >= 0) m_bTonemappedFeedbackWritten = 1;
  return 0;
}

}  // namespace PPFX
