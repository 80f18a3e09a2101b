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

}  // namespace

void CPostEffect::ResolvePassTargets() {
  CRenderTexture::ResolveCurrentRenderTargets(1);
  if (m_pRenderBuffer != nullptr && m_iMultisampleProcessingIndex >= 0) {
    m_pRenderBuffer->SetAlternateIndex(m_iMultisampleProcessingIndex, RENDERTEXTUREARRAY_INDEX_ALL);
  }
}

CRenderTexture* CPostEffect::GetPassEntry(int32_t entry) const {
  return m_pRenderBuffer != nullptr ? m_pRenderBuffer->GetRenderTexture(entry) : nullptr;
}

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
    return util->GaussianBlurFilter(source, firstTarget, secondIntermediate, destination, sigma, 1.0f, scale, 0,
                                    kWhite, levels, pyramid, kLargeBlurThreshold, kLargeBlurLevelStep, false, true,
                                    false, 0, 0);
  }
  return util->GaussianFilter(source, firstTarget, destination, sigma, 1.0f, scale, 0, kWhite, false, true, false, 0,
                              0);
}

HRESULT CPostEffect::ApplyEffects_GaussianBlur() {
  if (m_bApplyGaussianBlur == 0) return 0;
  const HRESULT hr = ApplyEffects_BlurFilter(
      GetPassEntry(m_PassPlan.GaussianSource), GetPassEntry(m_PassPlan.GaussianIntermediate), nullptr,
      GetPassEntry(m_PassPlan.GaussianDestination), m_afGaussianBlurSigma, -1.0f, -1, m_bGaussianBlurLarge != 0,
      m_bGaussianBlurFlip != 0);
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
  const bool falloffActive = m_MotionBlur.Enable != 0 && (m_MotionBlur.Mode == 1 || m_MotionBlur.Mode == 2) &&
                             GPUTexUtil_IsDistanceFalloffActive(m_Camera.Near, m_Camera.Far, m_MotionBlur.Falloff[0],
                                                                m_MotionBlur.Falloff[1]);
  float falloff[2] = {0.0f, 0.0f};
  if (falloffActive) GetDepthFactorFalloff(falloff, m_MotionBlur.Falloff[1], m_MotionBlur.Falloff[0], false);
  const float amount = m_MotionBlur.Amount1;
  const float maxLength = m_MotionBlur.Amount2;
  const float minStep = m_MotionBlur.TapThreshold;

  // The utility's failures are its own to log; the frame goes on whatever the blur returns.
  if (mode == 0) {
    util->MotionBlurDirectional(source, destination, intermediate, m_mtxView, m_mtxPrevView, projection, amount,
                                maxLength, limit, minStep, 0, kWhite, true);
  } else if (mode == 1) {
    util->MotionBlurCameraRotatePerspective(source, destination, intermediate, m_mtxView, m_mtxPrevView, projection,
                                            previousProjection, falloffActive ? falloff : nullptr, amount, maxLength,
                                            limit, minStep, 0, kWhite, true);
  }
  return 0;
}

// ---- Depth of field ----

HRESULT CPostEffect::ApplyEffects_DepthOfField() {
  if (m_bApplyDepthOfField == 0 || m_pDepthOfField == nullptr || m_pRenderBuffer == nullptr) return 0;
  if (m_pRenderBuffer->GetRenderTexture(m_PassPlan.DepthOfFieldResult) != nullptr &&
      m_PassPlan.DepthOfFieldResult >= 0) {
    m_pRenderBuffer->m_iCurrentIndex = m_PassPlan.DepthOfFieldResult;
  }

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

}  // namespace PPFX
