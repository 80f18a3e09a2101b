// The glare image of a frame: the bright source, the bloom and the composite.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "GPUInterfaceDevice.h"
#include "GPUInterfaceTexture.h"
#include "GPUPostEffect.h"
#include "GPURenderGlare.h"
#include "GPURenderTextureArray.h"
#include "GPUTextureUtil.h"
#include "GPUUtil.h"
#include "ppfxLog.h"
#include "texutil/HdrEncoding.h"

// Turns a rendered scene into the frame's glare image. GenerateGlare checks its arguments, stores
// the frame's settings in members and runs the stages in a fixed order on one shared texture
// utility. The stages hand images on through member textures rather than arguments, so the order
// matters: the bloom reads entry 2 of the source, the ghosts read bloom levels and the flare
// result, and the composite combines whatever is active. A failing stage stops those after it.
#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPURenderGlareGenerate.cpp"

namespace PPFX {

namespace {

const float kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};

// The u at the right edge of the viewport; ExtentV does the same for the lower edge. A viewport of
// 960 texels with a texel width of 1/1024 and origin 0 ends at 0.9375, so a draw stops where the
// used part of the texture does.
float ExtentU(const CRenderTexture* t) {
  return static_cast<float>(t->GetViewportWidth()) * t->GetTexelWidth() + t->GetViewportOriginU();
}
float ExtentV(const CRenderTexture* t) {
  return static_cast<float>(t->GetViewportHeight()) * t->GetTexelHeight() + t->GetViewportOriginV();
}

// Float is tested with sRGB taken off the format, and before the remap classes. Formats of 8 and
// 10 bits count as one class for the bloom plan.
GlareFormatClass FormatClass(int32_t format) {
  if (IsFormatFloat(GetUnormFormatFromSrgbFormat(static_cast<DXGI_FORMAT>(format)))) return GlareFormatClass::kFloat;
  const GlareRemapClass k = GlareGetRemapClass(format, false);
  if (k == GlareRemapClass::k8Bit || k == GlareRemapClass::k10Bit) return GlareFormatClass::kLowPrecision;
  return GlareFormatClass::kOther;
}

}  // namespace

// Gathers what GlarePlanBloom needs without changing the object. The level offset and the active
// definition are per-frame values set by GenerateGlare, so a call before that would plan with old
// ones.
void CRenderGlare::PlanBloom(GlareBloomPlan* plan) const {
  GlareBloomInput in{};
  in.nLevels = m_nBloomLevels;
  in.nFullSizeLevels = m_Param.nFullSizeLevels;
  in.nLevelOffset = m_iLevelOffset;
  in.eSourceClass = FormatClass(m_Param.eSourceFormat);
  in.fFalloffBase = m_fBloomFalloffBase;
  in.fBloomSizeScale = m_fBloomSizeScale;
  in.uiHeight = m_Param.uiHeight;
  in.bLowDynamicRangeSource = m_Param.bLowDynamicRangeSource != 0;
  in.fBaseLuminance = GetBaseGlareLuminance();
  in.pDef = m_pActiveDef;
  for (int32_t i = 0; i < std::min(m_nBloomLevels, GLARE_MAX_BLOOM_LEVELS); ++i) {
    in.afWeightScale[i] = m_pLevels != nullptr ? m_pLevels[i].fWeightScale : 0.0f;
  }
  GlarePlanBloom(in, plan);
}

// Runs one frame. Argument errors return before the utility is acquired and before a member
// changes, so a rejected call leaves the previous settings in place.
HRESULT CRenderGlare::GenerateGlare(CRenderTexture* source, float exposure, float exposureReference,
                                    float glareStrength, float threshold, int32_t thresholdType, float thresholdRemap,
                                    int32_t glareType, const GLAREDEF* userDef, float afterimageTimeStep,
                                    float viewRotation, uint8_t skipAfterimage, int32_t modulatorChannel,
                                    CRenderTexture* modulatorTexture) {
  if (glareType == -1 && userDef == nullptr) return E_FAIL;
  // The preset table has fourteen rows; any other type would read past it.
  if (glareType < -1 || glareType >= GLARE_TYPE_COUNT) return E_INVALIDARG;
  if (glareType != -1 && g_pGlareDefs == nullptr) return E_FAIL;
  if (source == nullptr || source->GetTexture() == nullptr) return E_INVALIDARG;
  if (m_pGPUDevice == nullptr || m_pGlareSource == nullptr || m_pGlareResult == nullptr) return E_FAIL;
  // A modulated source needs the second source entry, which only a modulator set-up keeps.
  if (modulatorChannel != 0) {
    const CRenderTexture* entry1 = m_pGlareSource->GetRenderTexture(1);
    if (modulatorTexture == nullptr || entry1 == nullptr || entry1->IsDisabled()) return E_INVALIDARG;
  }

  // The pointer is kept, not the contents, so a caller's own definition, used with type -1, has to
  // stay valid as long as m_pActiveDef is read.
  m_pActiveDef = glareType != -1 ? g_pGlareDefs + glareType : userDef;
  m_fGlareStrength = glareStrength < 0.0f ? 1.0f : glareStrength;
  m_fExposure = exposure;
  m_fExposureReference = exposureReference;
  m_fExposureRatio = exposure / exposureReference;
  m_fThreshold = threshold;
  m_iThresholdType = thresholdType;
  m_fThresholdRemap = thresholdRemap;
  m_fAfterimageTimeStep = afterimageTimeStep;
  m_fViewRotation = viewRotation;
  m_fCurrentRemapRange = GetRemapRange();
  // Without a source size (no chain asked for) the scene itself says how far the base is reduced.
  const uint32_t sourceWidth = m_Param.uiSourceWidth != 0 ? m_Param.uiSourceWidth
                                                          : static_cast<uint32_t>(source->GetViewportWidth());
  m_fSourceScale = sourceWidth != 0 ? static_cast<float>(m_Param.uiWidth) / static_cast<float>(sourceWidth) : 1.0f;
  // The base-2 logarithm of the reduction, cut towards zero, plus 2. A 480 wide base from a 1920
  // wide scene has scale 0.25 and offset 0; a 576 wide one has scale 0.3 and offset 1, since -1.74
  // is cut to -1. The ghosts count their levels from here.
  m_iLevelOffset = static_cast<int32_t>(std::log(m_fSourceScale) / std::log(2.0f)) + 2;
  const int32_t m = std::min(m_Param.nFullSizeLevels, m_nBloomLevels);
  // Halves with each full-size level after the first: with m = 2 and a size scale of 1 it is 0.5 *
  // 2.2 = 1.1, or 0.9 for a low dynamic range source.
  m_fBloomBlurBase = std::ldexp(1.0f, -(m - 1)) * (m_Param.bLowDynamicRangeSource != 0 ? 1.8f : 2.2f) *
                     m_fBloomSizeScale;
  m_bStarSourceReady = 0;

  // Once the utility is acquired each path has to reach the Release below, which is why the stages
  // hand their failure on in hr instead of returning here.
  CTextureUtil* util = CSingleTextureUtil::Acquire();
  if (util == nullptr) return E_FAIL;
  util->SetDefaultStates(16, 1, 4);
  CRenderTexture::ResolveCurrentRenderTargets(1);

  HRESULT hr = GenerateGlare_Source(util, source, modulatorChannel, modulatorTexture);
  if (hr >= 0) hr = GenerateGlare_Bloom(util);
  if (hr >= 0) {
    m_bStarSourceReady = 0;
    hr = GenerateGlare_Star(util);
  }
  if (hr >= 0 && IsAnamorphicFlareActive()) hr = GenerateGlare_AnamorphicFlare(util);
  if (hr >= 0) hr = GenerateGlare_Ghost(util);
  // A step of 0 would make GlarePlanAfterimage fall back to a full new image and no history, which
  // wipes the trail, so the stage is left out. The history then keeps its current entry, and the
  // composite still adds it.
  if (hr >= 0 && skipAfterimage == 0 && afterimageTimeStep > 0.0f) hr = GenerateGlare_Afterimage(util);
  if (hr >= 0) hr = GenerateGlare_LightShafts(util);
  if (hr >= 0) hr = GenerateGlare_Composite(util);
  CRenderTexture::ResolveCurrentRenderTargets(1);
  CSingleTextureUtil::Release();
  return hr < 0 ? hr : S_OK;
}

// Reduces the scene, runs the bright pass and leaves the result in entry 2. Entry 0 holds the
// reduced scene on the two-step path. With a modulator the bright image goes to entry 1 first,
// because ColorModulateByChannel reads it there while writing entry 2.
HRESULT CRenderGlare::GenerateGlare_Source(CTextureUtil* util, CRenderTexture* scene, int32_t modulatorChannel,
                                           CRenderTexture* modulatorTexture) {
  CRenderTexture* entry0 = m_pGlareSource->GetRenderTexture(0);
  CRenderTexture* entry1 = m_pGlareSource->GetRenderTexture(1);
  CRenderTexture* entry2 = m_pGlareSource->GetRenderTexture(2);
  CRenderTexture* output = modulatorChannel != 0 ? entry1 : entry2;
  if (entry0 == nullptr || output == nullptr || output->IsDisabled()) return E_FAIL;

  CRenderTexture* current = scene;
  if (m_nChain > 0 && m_ppChain != nullptr) {
    const bool sceneFloat = IsFormatFloat(GetUnormFormatFromSrgbFormat(scene->GetDesc().Format));
    const bool chainFloat = m_ppChain[0] != nullptr &&
                            IsFormatFloat(GetUnormFormatFromSrgbFormat(m_ppChain[0]->GetDesc().Format));
    // A float scene skips a chain that is not float, since such a format could not hold its range;
    // the passes below then read the scene itself.
    if (!(sceneFloat && !chainFloat)) {
      // An encoded scene is reduced as light and kept in its form for the bright pass: averaged as
      // stored, a lamp's texel among dark ones would keep a small part of its light and its halo
      // would fade with every level. The taps read texel centres, since the sampler's filter would
      // average stored values before the decode.
      const uint32_t pair = texutil::SameFormPair(texutil::PairSource(static_cast<uint32_t>(m_aiDownsampleFilter[0])));
      for (int32_t i = 0; i < m_nChain; ++i) {
        CRenderTexture* next = m_ppChain[i];
        // Entries no narrower than the current image are passed over, so it shrinks at each step
        // taken: from 1920, a 1920 wide entry is skipped and a 960 wide one used.
        if (next == nullptr || next->GetViewportWidth() >= current->GetViewportWidth()) continue;
        const HRESULT hr = util->Resample(current, next, pair, kWhite, 0, false, pair != 0);
        if (hr < 0) return hr;
        current = next;
      }
    }
  }

  const int32_t cw = current->GetViewportWidth(), ch = current->GetViewportHeight();
  const int32_t ew = entry0->GetViewportWidth(), eh = entry0->GetViewportHeight();
  const bool filtered = current->GetTexture() != nullptr && (current->GetTexture()->GetFormatCaps() & 0x20000u) != 0;
  // If the format can be filtered, an image is large past twice the target plus one, and only
  // without a chain. Going by width, 1920 is not large for a 960 wide target but is for a 640 wide
  // one, being above 1281. Otherwise any difference in size counts.
  const bool large = filtered ? (cw > 2 * ew + 1 || ch > 2 * eh + 1) && m_nChain == 0 : (cw != ew || ch != eh);
  GlareBrightPassInput in{m_fExposureRatio, m_fCurrentRemapRange, m_fThreshold, m_iThresholdType, m_fThresholdRemap,
                          static_cast<uint32_t>(m_aiDownsampleFilter[0]), m_bVignette != 0, large};
  GlareBrightPassPlan plan;
  GlarePlanBrightPass(in, &plan);
  float rect[4];
  GlarePlanVignetteRect(m_bVignette != 0, m_bOpticalVignetting != 0, m_Param.fAspectNumerator,
                        m_Param.fAspectDenominator, m_fTanHalfFov, m_fVignetteFovBlend, m_fVignetteScale,
                        m_afViewOffset[0], m_afViewOffset[1], rect);
  const float* vignette = m_bVignette != 0 ? rect : nullptr;
  const float p0 = m_bOpticalVignetting != 0 ? m_fTanHalfFov : 0.0f;
  const float* optics = m_afOpticalVignetting;

  m_pGPUDevice->ApplyRenderState_SRGBWriteEnable(m_bSrgbWriteRequest);
  HRESULT hr = S_OK;
  // The plan picks the route: a scaled copy with no threshold, a reduction into entry 0 with the
  // bright pass run from there, or the bright pass straight from the current image. In the two
  // resampling routes the scale leaves alpha at 1.
  switch (plan.path) {
    case GlareBrightPath::kPlainCopy: {
      const float colour[4] = {plan.fCopyScale, plan.fCopyScale, plan.fCopyScale, 1.0f};
      hr = util->Resample(current, output, static_cast<uint32_t>(m_aiDownsampleFilter[0]), colour);
      break;
    }
    case GlareBrightPath::kTwoStep: {
      const float colour[4] = {plan.fResampleScale, plan.fResampleScale, plan.fResampleScale, 1.0f};
      hr = util->Resample(current, entry0, plan.uiResampleFilter, colour);
      if (hr < 0) break;
      hr = util->BrightPass(entry0, output, m_fThreshold, plan.fBrightScale, plan.fInverseRemapRange, plan.nType,
                            m_fThresholdRemap, vignette, p0, optics[0], optics[1], optics[2], plan.uiBrightFilter, 0,
                            false);
      break;
    }
    case GlareBrightPath::kDirect:
      hr = util->BrightPass(current, output, m_fThreshold, plan.fBrightScale, plan.fInverseRemapRange, plan.nType,
                            m_fThresholdRemap, vignette, p0, optics[0], optics[1], optics[2], plan.uiBrightFilter, 0,
                            false);
      break;
  }
  if (hr < 0) return hr;
  if (modulatorChannel != 0) {
    hr = util->ColorModulateByChannel(entry2, entry1, modulatorTexture, modulatorChannel, false);
    if (hr < 0) return hr;
  }
  m_pCurrentGlareSource = entry2;
  CRenderTexture::ResolveCurrentRenderTargets(1);
  m_pGPUDevice->SetRenderStateMode_Scissor(0);
  return S_OK;
}


HRESULT CRenderGlare::GenerateGlare_Composite(CTextureUtil* util) {
  CRenderTexture* inputs[6];
  float colours[6][4];
  uint32_t n = 0;
  // Six calls follow at most, which is what the arrays hold; a further effect needs inputs,
  // colours and saved enlarged. Skipping a null texture keeps inputs and colours packed and in
  // step, because n moves only when both are filled.
  auto add = [&](CRenderTexture* texture, const float* colour) {
    if (texture == nullptr) return;
    inputs[n] = texture;
    std::memcpy(colours[n], colour, sizeof(colours[n]));
    ++n;
  };
  add(m_pBloomResult, kWhite);
  if (IsStarActive()) add(m_pStarResult, kWhite);
  if (IsAnamorphicFlareActive()) {
    const float flare[4] = {2.0f * m_afFlareColor[0], 2.0f * m_afFlareColor[1], 2.0f * m_afFlareColor[2],
                            2.0f * m_afFlareColor[3]};
    add(m_pAnamorphicFlareResult, flare);
  }
  if (IsGhostActive()) add(m_pGhostGeneration->GetRenderTexture(0), kWhite);
  if (IsAfterimageActive() && m_iActiveView >= 0 && m_iActiveView < m_nAfterimageArrays &&
      m_ppAfterimageGeneration[m_iActiveView] != nullptr) {
    add(m_ppAfterimageGeneration[m_iActiveView]->GetRenderTexture(RENDERTEXTUREARRAY_INDEX_CURRENT), kWhite);
  }
  if (IsLightShaftActive()) add(m_pLightShaftResult, kWhite);

  CRenderTexture* result = m_pGlareResult;
  int32_t saved[6];
  // The sampler modes live in textures that other passes use too, so they are saved here and put
  // back after the draw. A missing texture gets a saved 0 that is not used, as the restoring loop
  // skips it as well.
  for (uint32_t i = 0; i < n; ++i) {
    IGPUTexture* texture = inputs[i]->GetTexture();
    saved[i] = texture != nullptr ? texture->GetSamplerStateMode() : 0;
    if (texture == nullptr) continue;
    const bool sameSize = inputs[i]->GetViewportWidth() == result->GetViewportWidth() &&
                          inputs[i]->GetViewportHeight() == result->GetViewportHeight();
    texture->SetSamplerStateMode_Filter(sameSize ? 1 : 0);
    texture->SetSamplerStateMode_Address(1);
  }
  if (m_iResultHDREncoding != 0) util->SetHDRFormatFactor(m_fHDREncodingRange, m_fHDREncodingScale);
  m_pGPUDevice->ApplyRenderState_SRGBWriteEnable(m_bSrgbWriteRequest);
  HRESULT hr = result->SetRenderTarget(0, 0, true, 0);
  if (hr >= 0) {
    CRenderTexture::SetDepthStencilSurface(nullptr, nullptr);
    hr = util->DrawRectGPU_MadLumGammaTn(0.0f, 0.0f, static_cast<float>(result->GetViewportWidth()),
                                         static_cast<float>(result->GetViewportHeight()), 0.0f, 0.0f,
                                         ExtentU(result), ExtentV(result), 1.0f, n, inputs, &colours[0][0],
                                         static_cast<uint32_t>(m_iResultHDREncoding), 0);
  }
  if (hr < 0) {
    PPFX_ERROR("CRenderGlare::GenerateGlare_Composite(): pTexUtil->DrawRectGPU_MadLumGammaTn() failed (0x%x: %s).\n",
               static_cast<unsigned>(hr), GetErrorCodeName(hr));
  }
  for (uint32_t i = 0; i < n; ++i) {
    IGPUTexture* texture = inputs[i]->GetTexture();
    if (texture == nullptr) continue;
    // The saved mode goes back first and filter 0 after it; with the calls swapped, the saved mode
    // could bring an older filter back.
    texture->SetSamplerStateMode(saved[i]);
    texture->SetSamplerStateMode_Filter(0);
  }

  // Each optional pass reads the last good image and replaces it only on success. If the
  // distortion works and the antialiasing fails, the upsample, or else the output, still takes the
  // distorted image.
  CRenderTexture* current = result;
  if (m_bLensDistortion != 0 && m_pGlareResultLensDistortionFalloff != nullptr) {
    const float* v = m_afLensDistortion;
    // The lens pass takes one more lens value than this object keeps: it gets 0, no distortion term.
    if (util->LensDistortion(current, m_pGlareResultLensDistortionFalloff, v[0], v[1], v[2], v[3], v[4], v[5], v[6],
                             v[7], v[8], 0.0f, m_iLensDistortionAxis, v[9], true, 0.0f, 1.0f, false, 1.0f, false,
                             nullptr, 0) >= 0) {
      current = m_pGlareResultLensDistortionFalloff;
    }
  }
  if (m_Param.bAntialiasResult != 0 && m_pGlareResultAntialias != nullptr) {
    if (util->Fxaa2(m_pGlareResultAntialias, current, m_fExposureRatio, nullptr, 0.25f, false) >= 0) {
      current = m_pGlareResultAntialias;
    }
  }
  if (m_fUpsampleWeight > 0.0f && m_pGlareResultUpsample != nullptr) {
    if (util->Resample(current, m_pGlareResultUpsample, 0, kWhite, 0, false, false, 0.0f, 0.0f, 1,
                       m_fUpsampleWeight * 0.5f) >= 0) {
      current = m_pGlareResultUpsample;
    }
  }
  m_pGlareOutput = current;
  CRenderTexture::ResolveCurrentRenderTargets(1);
  return S_OK;
}

}  // namespace PPFX
