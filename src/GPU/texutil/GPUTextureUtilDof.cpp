// Depth-of-field support passes: the blur factor from depth, layer masks, level composites, depth
// encode and depth recovered from the factor, and the wrappers that bind a destination for them.
#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPUTextureUtil.cpp"
#include <algorithm>
#include <cmath>
#include <cstring>

#include "GPUInterfaceDevice.h"
#include "GPUInterfaceEffect.h"
#include "GPUInterfaceTexture.h"
#include "GPUMathKernels.h"
#include "GPUPostEffect.h"
#include "GPURenderTexture.h"
#include "GPUTextureUtil.h"
#include "GPUTextureUtilArguments.h"
#include "ppfxLog.h"

namespace PPFX {

// Computes a signed blur factor from depth, weights blurred layers by it and maps it back to
// depth. Each DrawRectGPU_ method checks its geometry and constants, looks up a technique handle
// in m_shaderSet, where 0 means the variant is unavailable, then sets parameters and textures on
// the one shared effect and draws through DrawRect2D_Tex2D1 or DrawRect2D_Tex2D2 into the bound
// target. The wrappers at the end bind the destination first, derive the source rectangle from a
// viewport and pass their result through BindingKeeper's Settle. Parameters, texture slots and
// scratch arrays are shared between passes, so a pass has to set what it reads.
int32_t FXDCT_GetDepthCastTypeFromDepthFormat(uint32_t depthFormat) {
  switch (depthFormat) {
    case DXGI_FORMAT_D32_FLOAT_S8X24_UINT:
    case DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS:
    case DXGI_FORMAT_D32_FLOAT:
    case DXGI_FORMAT_R32_FLOAT:
    case DXGI_FORMAT_D24_UNORM_S8_UINT:
    case DXGI_FORMAT_R24_UNORM_X8_TYPELESS:
    case DXGI_FORMAT_D16_UNORM:
    case DXGI_FORMAT_R16_UNORM:
      // All eight formats give the same cast type, so float, 24-bit and 16-bit depth, with or
      // without stencil, run the same techniques in the passes below.
      return FXDCT_RVALUE;
    default:
      // An unlisted format is logged and answered with -1. The callers test the cast against 0 and
      // FXDCT_NUM before they index a table, so -1 ends as E_NOTIMPL there and not as an
      // out-of-range read.
      PPFX_ERROR("FXDCT_GetDepthCastTypeFromDepthFormat(): eDepthFormat: 0x%x.\n", depthFormat);
      return -1;
  }
}

namespace {

// The mode codes go to SetSamplerStateMode and the filter codes to SetSamplerStateMode_Filter.
// They are separate numberings, so a filter code must not be passed as a mode.
constexpr int32_t kModeBilinearClamp = 4;
constexpr int32_t kModePointClamp = 5;
constexpr int32_t kModePointMirror = 9;
constexpr int32_t kModePointWrap = 13;
constexpr int32_t kFilterPointTop = 1;
constexpr int32_t kFilterBilinear = 0;
// The largest finite half float. DrawBlurFactor sends it to the programs as the limit of the
// factor and uses the same value in its gain check, so the two must stay equal.
constexpr float kHalfMax = 65504.0f;

// Factor scale K and offset C of near N, far F and focus D.
void FactorScaleOffset(float nearZ, float farZ, float focus, float* k, float* c) {
  *k = (farZ - nearZ) * focus / (nearZ * farZ);
  *c = 1.0f - focus / nearZ;
}

// Holds the depth-stencil formats only, not their R32, R24 and R16 counterparts. That decides
// whether a castType counts: without conversion, an R32_FLOAT source with castType 2 uses cast 2,
// while a D32_FLOAT source ignores castType and takes the cast of its format.
bool IsDirectDepthFormat(uint32_t format) {
  return format == DXGI_FORMAT_D32_FLOAT_S8X24_UINT || format == DXGI_FORMAT_D32_FLOAT ||
         format == DXGI_FORMAT_D24_UNORM_S8_UINT || format == DXGI_FORMAT_D16_UNORM;
}

// Dereferences the texture, so callers test it for null first.
uint32_t FormatOf(IGPUTexture* texture) { return static_cast<uint32_t>(texture->GetPixels().Format); }

// n pairs (x, y) as float4 (x, y, 0, 0) in the local staging array of 16.
void StagePairs(float (&staging)[16][4], uint32_t n, const float* pairs2) {
  // Clearing first supplies the zeros in z and w, because the loop writes only x and y. The pairs
  // {1, 2, 3, 4} with n = 2 become (1, 2, 0, 0) and (3, 4, 0, 0). The bound of 16 in the loop
  // keeps a larger n inside the array.
  std::memset(staging, 0, sizeof(staging));
  for (uint32_t j = 0; j < n && j < 16; ++j) {
    staging[j][0] = pairs2[2 * j];
    staging[j][1] = pairs2[2 * j + 1];
  }
}

// Wrapper source rectangle: the viewport of the render texture in texture coordinates.
void SourceExtent(const CRenderTexture* source, float* u, float* v) {
  *u = static_cast<float>(source->GetViewportWidth()) * source->GetTexelWidth() + source->GetViewportOriginU();
  *v = static_cast<float>(source->GetViewportHeight()) * source->GetTexelHeight() + source->GetViewportOriginV();
}

// Binds the colour target and then detaches the depth-stencil surface. Direct3D cannot sample a
// depth texture that is still bound for depth writes, and the blur-factor pass samples one. When
// the target cannot be bound the depth surface stays as it was, and the wrappers return the
// failure without drawing.
HRESULT BindDestination(CRenderTexture* destination) {
  const HRESULT bound = destination->SetRenderTarget(0, 0, true, 0);
  if (bound < 0) return bound;
  CRenderTexture::SetDepthStencilSurface(nullptr, nullptr);
  return bound;
}

}  // namespace

HRESULT CTextureUtil::SetDepthOfFieldFactorScaleOffset(float x) {
  IGPUEffect* effect = m_shaderSet.m_pEffect;
  if (effect == nullptr) return E_FAIL;
  // The first pair is the map f -> x * f + (1 - x), which leaves a factor of 1 at 1 for any x; the
  // second pair is its inverse. With x = 0.5 the vector is (0.5, 0.5, 2, -1): a factor of 0
  // becomes 0.5, and 2 * 0.5 - 1 brings it back to 0.
  const float v[4] = {x, 1.0f - x, 1.0f / x, -(1.0f - x) / x};
  // The inverse map divides by x: a scale of 0 (or one too small to invert) has none.
  if (!AllFinite(v, 4)) return E_INVALIDARG;
  return effect->SetVector(ParameterHandle("fParam_DepthOfFieldFactorScaleOffset"), v);
}

// ---- Level composites ----

namespace {

// Uploads the blend factors and binds level j to element j, for k levels.
void UploadLevels(CTextureUtil& util, uint32_t k, IGPUTexture* const* levels, const float* blendFactors2) {
  // There is no null test here because the three composites refuse a null effect before they call
  // this. Their limits also keep k within the 16 staged pairs: at most 8 for the first two and 15
  // for the masked one.
  IGPUEffect* effect = util.m_shaderSet.m_pEffect;
  float staging[16][4];
  StagePairs(staging, k, blendFactors2);
  effect->SetVectorArray(util.ParameterHandle("afXY_DepthOfFieldLevelBlendFactor16"), &staging[0][0], k);
  for (uint32_t j = 0; j < k; ++j) {
    // Bound also when null: a null input reads nothing, never what an earlier pass left bound.
    effect->SetTexture(util.m_shaderSet.m_ahsamp2D_Texture[j], levels[j]);
  }
}

}  // namespace

// Composites n levels, each with its own (x, y) blend pair, so levels[j] and pair j belong
// together. The table is chosen by frontBlur and r, its row by n and its column by m. All refusals
// come before the first call on the effect, so a rejected call leaves its technique, parameters
// and textures alone.
HRESULT CTextureUtil::DrawRectGPU_CompositeBlurredLevels(float x, float y, float width, float height, float left,
                                                         float top, float right, float bottom, float left2, float top2,
                                                         float right2, float bottom2, uint32_t n,
                                                         IGPUTexture* const* levels, const float* blendFactors2,
                                                         bool frontBlur, uint32_t r, uint32_t m, uint32_t flags) {
  // The finite test comes first in the condition, so Placeable is reached only with numbers it can
  // compare; a NaN would make ordinary range comparisons false.
  if (!AllFinite({x, y, width, height, left, top, right, bottom, left2, top2, right2, bottom2}) ||
      !Placeable(GetDevice(), x, y, width, height, {left, top, right, bottom, left2, top2, right2, bottom2})) {
    return E_INVALIDARG;
  }
  if (n < 1 || n > 8 || r > 1 || levels == nullptr || blendFactors2 == nullptr) return E_INVALIDARG;
  // Two floats are read per level, so n = 8 needs 16 readable floats behind blendFactors2. The
  // pointer and n have been checked on the line above, which this read depends on.
  if (!AllFinite(blendFactors2, 2 * static_cast<size_t>(n))) return E_INVALIDARG;
  IGPUEffect* effect = m_shaderSet.m_pEffect;
  // m indexes a table column below and must be bounded before that. A column out of range gets the
  // same answer as a variant that is not available.
  if (effect == nullptr || m >= TEXSHADERSET_PAIRS) return E_NOTIMPL;
  const TechRow* table = frontBlur ? (r != 0 ? m_shaderSet.tech_DepthOfField_CompositeBlurredLevelsFrontBlur_USNORM_Tn
                                             : m_shaderSet.tech_DepthOfField_CompositeBlurredLevelsFrontBlur_Tn)
                                   : (r != 0 ? m_shaderSet.tech_DepthOfField_CompositeBlurredLevels_USNORM_Tn
                                             : m_shaderSet.tech_DepthOfField_CompositeBlurredLevels_Tn);
  // Rows start at one level, so n = 3 reads row 2. This is why n = 0 has to be refused earlier: n
  // - 1 would wrap around on an unsigned value.
  const uint32_t technique = table[n - 1][m];
  if (technique == 0) return E_NOTIMPL;
  effect->SetTechnique(technique);
  UploadLevels(*this, n, levels, blendFactors2);
  return DrawRect2D_Tex2D2(x, y, width, height, left, top, right, bottom, left2, top2, right2, bottom2, flags);
}

// Here s and t are used directly as table indices from 0 to 7, not as counts. Both ranges start at
// level 0 and share the same textures, so the number of levels bound is the larger index plus one:
// s = 2 and t = 5 need 6 levels and 6 blend pairs.
HRESULT CTextureUtil::DrawRectGPU_CompositeBlurLevelsFrontBlur(float x, float y, float width, float height, float left,
                                                               float top, float right, float bottom, float left2,
                                                               float top2, float right2, float bottom2, uint32_t s,
                                                               uint32_t t, IGPUTexture* const* levels,
                                                               const float* blendFactors2, uint32_t r, uint32_t m,
                                                               uint32_t flags) {
  if (!AllFinite({x, y, width, height, left, top, right, bottom, left2, top2, right2, bottom2}) ||
      !Placeable(GetDevice(), x, y, width, height, {left, top, right, bottom, left2, top2, right2, bottom2})) {
    return E_INVALIDARG;
  }
  if (s > 7 || t > 7 || r > 1 || levels == nullptr || blendFactors2 == nullptr) return E_INVALIDARG;
  // The length checked here has to match the count given to UploadLevels below. If one changes
  // without the other, unchecked factors could reach the programs or the check could read past the
  // caller's array.
  if (!AllFinite(blendFactors2, 2 * (static_cast<size_t>(std::max(s, t)) + 1))) return E_INVALIDARG;
  IGPUEffect* effect = m_shaderSet.m_pEffect;
  if (effect == nullptr || m >= TEXSHADERSET_PAIRS) return E_NOTIMPL;
  const uint32_t technique = r != 0 ? m_shaderSet.tech_DepthOfField_CompositeBlurLevelsFrontBlur_USNORM_TSn_n[s][t][m]
                                    : m_shaderSet.tech_DepthOfField_CompositeBlurLevelsFrontBlur_TSn_n[s][t][m];
  if (technique == 0) return E_NOTIMPL;
  effect->SetTechnique(technique);
  // Runs after SetTechnique and before the draw, which takes the levels and factors from the
  // shared effect.
  UploadLevels(*this, std::max(s, t) + 1, levels, blendFactors2);
  return DrawRect2D_Tex2D2(x, y, width, height, left, top, right, bottom, left2, top2, right2, bottom2, flags);
}

// Works like the front-blur composite, but the two ranges do not overlap: s + t + 1 levels are
// bound, so s = 2 and t = 5 need 8 textures and not 6. The pair modulate2 is uploaded on top of
// the blend factors as the x and y of the modulation.
HRESULT CTextureUtil::DrawRectGPU_CompositeMaskedBlurLevels(float x, float y, float width, float height, float left,
                                                            float top, float right, float bottom, float left2,
                                                            float top2, float right2, float bottom2, uint32_t s,
                                                            uint32_t t, IGPUTexture* const* levels,
                                                            const float* blendFactors2, const float* modulate2,
                                                            uint32_t r, uint32_t m, uint32_t flags) {
  if (!AllFinite({x, y, width, height, left, top, right, bottom, left2, top2, right2, bottom2}) ||
      !AllFinite(modulate2, 2) ||
      !Placeable(GetDevice(), x, y, width, height, {left, top, right, bottom, left2, top2, right2, bottom2})) {
    return E_INVALIDARG;
  }
  // s + t + 1 levels stay within the 16 blend factors for s, t <= 7.
  if (s > 7 || t > 7 || r > 1 || levels == nullptr || blendFactors2 == nullptr || modulate2 == nullptr) {
    return E_INVALIDARG;
  }
  // Covers the s + t + 1 pairs that UploadLevels will read. For s = t = 7 that is 15 pairs, or 30
  // floats. The cast to size_t comes first, so the sum is formed in the wider type.
  if (!AllFinite(blendFactors2, 2 * (static_cast<size_t>(s) + t + 1))) return E_INVALIDARG;
  IGPUEffect* effect = m_shaderSet.m_pEffect;
  if (effect == nullptr || m >= TEXSHADERSET_PAIRS) return E_NOTIMPL;
  // Wraps the lookup so that it can be repeated with another second index while s, r and m stay
  // the same. It indexes without checks, which relies on the limits tested above.
  auto cell = [&](uint32_t tt) {
    return r != 0 ? m_shaderSet.tech_DepthOfField_CompositeMaskedBlurLevels_USNORM_TSn_n[s][tt][m]
                  : m_shaderSet.tech_DepthOfField_CompositeMaskedBlurLevels_TSn_n[s][tt][m];
  };
  uint32_t technique = cell(t);
  // Without shader model 3 the largest cells may be missing; cell [s][6] stands in. Any device
  // without the cell at all is refused rather than drawing with the previous technique.
  if (technique == 0 && !IGPUDevice::IsSupported_ShaderModel3(GetDevice())) technique = cell(6);
  // Also catches a fallback cell that is empty. SetTechnique must not run with 0, or the draw
  // could go ahead with a technique that does not belong to this pass.
  if (technique == 0) return E_NOTIMPL;
  effect->SetTechnique(technique);
  UploadLevels(*this, s + t + 1, levels, blendFactors2);
  float* vectors = GetScratchVectors();
  vectors[0] = modulate2[0];
  vectors[1] = modulate2[1];
  effect->SetVectorArray(ParameterHandle("afRGBA_Modulate"), vectors, 1);
  return DrawRect2D_Tex2D2(x, y, width, height, left, top, right, bottom, left2, top2, right2, bottom2, flags);
}

// ---- Layer masks and factors ----

HRESULT CTextureUtil::DrawRectGPU_DepthOfFieldLayerMask(float x, float y, float width, float height, float left,
                                                        float top, float right, float bottom, bool background,
                                                        bool pointSample, uint32_t n, const float* offsets4,
                                                        const float* blend2, const float* threshold2,
                                                        IGPUTexture* texture, uint32_t r, uint32_t m, uint32_t flags) {
  if (!AllFinite({x, y, width, height, left, top, right, bottom}) || !AllFinite(blend2, 2) ||
      !AllFinite(threshold2, 2) || !Placeable(GetDevice(), x, y, width, height, {left, top, right, bottom})) {
    return E_INVALIDARG;
  }
  // No count beyond the table; zero taps fall through to the failed walk below.
  if (n > 25 || r > 1 || blend2 == nullptr || threshold2 == nullptr) return E_INVALIDARG;
  // Only read here; a null effect is refused together with a missing technique, before the first
  // call through it.
  IGPUEffect* effect = m_shaderSet.m_pEffect;
  uint32_t technique = 0;
  // Takes the largest tap count up to n that has a technique. With n = 9 and handles only for 8
  // taps and fewer, the walk stops at k = 8. With n = 0 the body never runs and technique stays 0,
  // which the test below turns into E_NOTIMPL.
  for (uint32_t k = n; k >= 1 && technique == 0; --k) {
    technique = m_shaderSet.GetHandle_tech_DepthOfField_LayerMaskT1_Sn(background, r != 0, static_cast<int32_t>(k),
                                                                       static_cast<int32_t>(m));
  }
  if (technique == 0 || effect == nullptr) {
    PPFX_ERROR("CTextureUtil::DrawRectGPU_DepthOfFieldLayerMask(): GetHandle_tech_DepthOfField_BackgroundLayerMaskT1_Sn(%d, %d) failed.\n",
               static_cast<int>(n), static_cast<int>(m));
    return E_NOTIMPL;
  }
  // Each tap takes four floats, so n = 25 reads 100 of them. This check follows the technique
  // lookup, so a missing variant is reported ahead of bad offsets, and it still precedes any
  // change to the effect.
  if (!WithinReach(offsets4, 4 * static_cast<size_t>(n))) return E_INVALIDARG;
  effect->SetTechnique(technique);
  // The caller supplies one pair, but the array parameter takes whole float4 elements; the local
  // copy pads it so that nothing is read past blend2.
  const float blend[4] = {blend2[0], blend2[1], 0.0f, 0.0f};
  effect->SetVectorArray(ParameterHandle("afXY_DepthOfFieldLevelBlendFactor16"), blend, 1);
  // The parameter is a single float in the shared layout: the programs see threshold.x only.
  const float threshold[4] = {threshold2[0], threshold2[1], 0.0f, 0.0f};
  effect->SetVector(ParameterHandle("fParam_DepthOfFieldLayerMaskThreshold"), threshold);
  UploadTexCoordOffsets(n, offsets4, n, 8);
  // A null texture is bound too, so that the pass reads zero rather than an earlier pass's texture.
  effect->SetTexture(m_shaderSet.m_ahsamp2D_Texture[0], texture);
  // The sampler mode belongs to the texture object and outlives this pass, so the old mode is kept
  // here and put back after the draw.
  int32_t saved = 0;
  if (texture != nullptr) {
    saved = texture->GetSamplerStateMode();
    // Clamping keeps taps that fall outside the image on its border texels. Point or bilinear
    // sampling has to agree with the way the caller built the offsets; the wrapper passes the same
    // pointSample to both.
    texture->SetSamplerStateMode(pointSample ? kModePointClamp : kModeBilinearClamp);
  }
  const HRESULT drawn = DrawRect2D_Tex2D1(x, y, width, height, left, top, right, bottom, flags);
  // Put back before the result is returned, so a failed draw restores the mode as well.
  if (texture != nullptr) texture->SetSamplerStateMode(saved);
  return drawn;
}

// Spreads a mask over n taps to make a colour image. Unlike DrawRectGPU_DepthOfFieldLayerMask it
// does not fall back to a smaller tap count: n must have its own technique for the given mask,
// side, dense and r, or the call returns E_NOTIMPL. Its main calculation is the threshold that
// decides which factors count as zero.
HRESULT CTextureUtil::DrawRectGPU_DepthOfFieldLayerMaskMakeColor(float x, float y, float width, float height,
                                                                 float left, float top, float right, float bottom,
                                                                 bool background, uint32_t n, const float* offsets4,
                                                                 const float* blend2, IGPUTexture* texture,
                                                                 IGPUTexture* mask, uint32_t r, int32_t precision,
                                                                 int32_t dense, uint32_t flags) {
  if (!AllFinite({x, y, width, height, left, top, right, bottom}) || !AllFinite(blend2, 2) ||
      !Placeable(GetDevice(), x, y, width, height, {left, top, right, bottom})) {
    return E_INVALIDARG;
  }
  // n, r and dense index the technique table directly in the next statement, so these limits are
  // what keeps that lookup in bounds. Zero taps are an error here, since the row is n - 1.
  if (n < 1 || n > 33 || r > 1 || dense < 0 || dense > 1 || blend2 == nullptr) return E_INVALIDARG;
  IGPUEffect* effect = m_shaderSet.m_pEffect;
  const uint32_t technique =
      m_shaderSet.tech_DepthOfField_LayerMaskMakeColorT1_Sn[mask != nullptr ? 1 : 0][background ? 0 : 1][dense][r][n - 1];
  if (technique == 0 || effect == nullptr) return E_NOTIMPL;
  if (!WithinReach(offsets4, 4 * static_cast<size_t>(n))) return E_INVALIDARG;
  effect->SetTechnique(technique);
  const float modulate[4] = {0.50251257f, 0.0f, 0.0f, 0.0f};
  effect->SetVectorArray(ParameterHandle("afRGBA_Modulate"), modulate, 1);
  const float blend[4] = {blend2[0], blend2[1], 0.0f, 0.0f};
  effect->SetVectorArray(ParameterHandle("afXY_DepthOfFieldLevelBlendFactor16"), blend, 1);

  // The threshold below which a factor counts as zero follows the precision of its storage.
  int32_t p = precision;
  // A negative value means that no threshold has been chosen yet. The only branch that sets one
  // early is the one for 16-bit integer channels; the others settle p and leave the choice to the
  // second step.
  float threshold = -1.0f;
  // A precision of 0 or more is used as given, and a negative one is worked out from r and the
  // texture. With r = 1 an 8-bit texture gives p = 8. With r = 1 and a format that is neither
  // 8-bit nor 16-bit integer, p stays negative and falls through to the last branch below, 0.0004.
  if (p < 0) {
    if (r != 1) {
      p = 0;
    } else if (texture == nullptr) {
      // With no texture there is no format to ask, so the factor is treated as having 16 bits;
      // this also avoids dereferencing null in the format tests that follow.
      p = 16;
    } else if (IsFormat16BitIntegerChannels(texture->GetPixels().Format)) {
      threshold = 0.0004f;
    } else if (IsFormat8BitChannels(texture->GetPixels().Format)) {
      p = 8;
    }
  }
  if (threshold < 0.0f) {
    if (p == 0) {
      // Precision 0 keeps a small margin for r = 1 and compares with exactly zero for r = 0. A
      // call with r = 0 and a negative precision arrives here as well, because p was set to 0
      // above.
      threshold = r == 1 ? 0.001f : 0.0f;
    } else if (p >= 8 && p <= 14) {
      // Coarse storage needs the wider margin. One step of an 8-bit channel is 1/255, about
      // 0.0039, so values one or two steps from zero (0.0078) still count as zero and three steps
      // (0.0118) do not.
      threshold = 0.01f;
    } else {
      // One step of a 16-bit channel is 1/65535, so 0.0004 spans about 26 steps and still stays
      // far below the 8-bit margin.
      threshold = 0.0004f;
    }
  }
  // The factor is negative in front of the focus and positive behind it, so the foreground needs
  // the mirrored threshold: 0.01 for the background becomes -0.01 for the foreground.
  effect->SetFloat(ParameterHandle("fParam_DepthOfFieldFactorThreshold"), background ? threshold : -threshold);
  UploadTexCoordOffsets(n, offsets4, n, 0);
  // A null texture is bound too, so that the pass reads zero rather than an earlier pass's texture.
  effect->SetTexture(m_shaderSet.m_ahsamp2D_Texture[0], texture);
  int32_t savedTexture = 0, savedMask = 0;
  if (texture != nullptr) {
    savedTexture = texture->GetSamplerStateMode();
    texture->SetSamplerStateMode(kModePointClamp);
  }
  // The mask is optional, and its presence has already picked the technique through the first
  // table index. Its mode is kept apart from that of the factor texture because the two are
  // sampled differently: the factor by point, the mask bilinearly.
  if (mask != nullptr) {
    effect->SetTexture(m_shaderSet.m_ahsamp2D_Texture[1], mask);
    savedMask = mask->GetSamplerStateMode();
    mask->SetSamplerStateMode(kModeBilinearClamp);
  }
  const HRESULT drawn = DrawRect2D_Tex2D1(x, y, width, height, left, top, right, bottom, flags);
  if (texture != nullptr) texture->SetSamplerStateMode(savedTexture);
  if (mask != nullptr) mask->SetSamplerStateMode(savedMask);
  return drawn;
}

// Here r only chooses between the two techniques. This pass does not touch the texture's sampler
// mode, so the source is read with whatever mode the caller has left on it.
HRESULT CTextureUtil::DrawRectGPU_NormalizeBackgroundBlurFactor(float x, float y, float width, float height,
                                                                float left, float top, float right, float bottom,
                                                                const float* blend2, IGPUTexture* texture, uint32_t r,
                                                                uint32_t flags) {
  if (!AllFinite({x, y, width, height, left, top, right, bottom}) || !AllFinite(blend2, 2) ||
      !Placeable(GetDevice(), x, y, width, height, {left, top, right, bottom})) {
    return E_INVALIDARG;
  }
  if (r > 1 || blend2 == nullptr) return E_INVALIDARG;
  IGPUEffect* effect = m_shaderSet.m_pEffect;
  const uint32_t technique = r != 0 ? m_shaderSet.tech_DepthOfField_NormalizeBackgroundBlurFactor_USNORM
                                    : m_shaderSet.tech_DepthOfField_NormalizeBackgroundBlurFactor;
  if (technique == 0 || effect == nullptr) return E_NOTIMPL;
  effect->SetTechnique(technique);
  // Pads the pair to the one float4 element that is uploaded, as the mask passes do.
  const float blend[4] = {blend2[0], blend2[1], 0.0f, 0.0f};
  effect->SetVectorArray(ParameterHandle("afXY_DepthOfFieldLevelBlendFactor16"), blend, 1);
  // A null texture is bound too, so that the pass reads zero rather than an earlier pass's texture.
  effect->SetTexture(m_shaderSet.m_hsamp2D_Texture0, texture);
  return DrawRect2D_Tex2D1(x, y, width, height, left, top, right, bottom, flags);
}

// Picks one of four techniques from two independent choices, whether there is a mask and whether
// dilation is on. A null texture is accepted without dilation only.
HRESULT CTextureUtil::DrawRectGPU_FrontBlurBlendFactor(float x, float y, float width, float height, float left,
                                                       float top, float right, float bottom, const float* colorA4,
                                                       const float* colorB4, bool dilation, IGPUTexture* texture,
                                                       IGPUTexture* mask, uint32_t flags) {
  if (!AllFinite({x, y, width, height, left, top, right, bottom}) || !AllFinite(colorA4, 4) || !AllFinite(colorB4, 4) ||
      !Placeable(GetDevice(), x, y, width, height, {left, top, right, bottom})) {
    return E_INVALIDARG;
  }
  // The dilation taps are sized by the texture.
  if (colorA4 == nullptr || colorB4 == nullptr || (dilation && texture == nullptr)) return E_INVALIDARG;
  IGPUEffect* effect = m_shaderSet.m_pEffect;
  const uint32_t technique =
      mask != nullptr ? (dilation ? m_shaderSet.tech_DepthOfField_FrontBlurBlendFactorDilationMask
                                  : m_shaderSet.tech_DepthOfField_FrontBlurBlendFactorMask)
                      : (dilation ? m_shaderSet.tech_DepthOfField_FrontBlurBlendFactorDilation
                                  : m_shaderSet.tech_DepthOfField_FrontBlurBlendFactor);
  if (technique == 0 || effect == nullptr) return E_NOTIMPL;
  effect->SetTechnique(technique);
  // The scratch array receives two float4 values back to back, colorA4 in elements 0 to 3 and
  // colorB4 in 4 to 7. The count of 2 in the upload is in vectors, not floats.
  float* colors = GetScratchColorOffsets();
  std::memcpy(colors, colorA4, 4 * sizeof(float));
  std::memcpy(colors + 4, colorB4, 4 * sizeof(float));
  effect->SetVectorArray(ParameterHandle("afRGBA_Modulate"), colors, 2);
  effect->SetTexture(m_shaderSet.m_hsamp2D_Texture0, texture);
  // Set even when mask is null, so the slot does not keep a texture from an earlier pass.
  effect->SetTexture(m_shaderSet.m_ahsamp2D_Texture[1], mask);
  if (dilation) {
    // UploadTexCoordOffsets stages through the vector staging array itself, so the taps are built
    // apart from it.
    float taps[4 * 5] = {};
    GPUMath_BuildFiveTapDiagonalOffsets(texture->GetPixels().Width, texture->GetPixels().Height, taps, 1.0f);
    UploadTexCoordOffsets(5, taps, 5, 8);
  }
  return DrawRect2D_Tex2D1(x, y, width, height, left, top, right, bottom, flags);
}

// ---- Blur factor into alpha ----

namespace {

// v[0] and v[1] map depth to the factor, and w maps the factor to the stored value, so the result
// is w[0] * (v[0] * d + v[1]) + w[1] as long as the factor stays within the limits. With v = (9.9,
// -9) and w = (0.5, 0.5), a depth of 1 gives 0.9 and is stored as 0.95. The second pair of v stays
// (1, 0) in both blur-factor passes.
struct BlurFactorVectors {
  float v[4];
  float w[2];
};

// Steps shared by both blur-factor passes once the cast type and the vectors are known.
HRESULT DrawBlurFactor(CTextureUtil& util, float x, float y, float width, float height, float left, float top,
                       float right, float bottom, IGPUTexture* source, int32_t cast, IGPUTexture* colorTexture,
                       uint32_t m, BlurFactorVectors vectors, IGPUTexture* lookup, float lookupOffset,
                       const float* modulate4, uint32_t flags) {
  IGPUEffect* effect = util.m_shaderSet.m_pEffect;
  const TEXSHADERSET& set = util.m_shaderSet;
  // Stays 0 for a cast outside the tables, for an m outside the colour tables and for a null
  // effect, so the one test below refuses all of these before any state changes. Without a colour
  // texture m is not looked at.
  uint32_t technique = 0;
  if (cast >= 0 && cast < FXDCT_NUM && effect != nullptr) {
    if (colorTexture != nullptr) {
      if (m < TEXSHADERSET_PAIRS) {
        technique = lookup != nullptr ? set.tech_DepthOfField_BlurFactorAlphaFromDepthTextureTypeCastLutT1_Sn[0][0][cast][m]
                                      : set.tech_DepthOfField_BlurFactorAlphaFromDepthTextureTypeCastT1_Sn[0][0][cast][m];
      }
    } else {
      technique = lookup != nullptr ? set.tech_DepthOfField_BlurFactorAlphaFromDepthTextureTypeCastLut[cast][0]
                                    : set.tech_DepthOfField_BlurFactorAlphaFromDepthTextureTypeCast[cast][0];
    }
  }
  if (technique == 0) return E_NOTIMPL;
  // The factor before the post map is held within the largest half float (the programs' limits),
  // and the colour image is modulated: the post map and the modulation must leave those finite.
  if (!GainDrawable({kHalfMax, ScaleOffsetGain(vectors.w, 1)}) ||
      (colorTexture != nullptr && !GainDrawable({WeightGain(modulate4, 1)}))) {
    return E_INVALIDARG;
  }
  // Depth is never filtered: neighbouring depths do not average to a depth in between. Set only once
  // the pass will draw, so that a refused call leaves the texture's sampler mode as it was.
  source->SetSamplerStateMode_Filter(kFilterPointTop);
  effect->SetTechnique(technique);
  // Holds the post map and then its inverse: w = (2, 1) uploads (2, 1, 0.5, -0.5).
  const float w[4] = {vectors.w[0], vectors.w[1], 1.0f / vectors.w[0], -vectors.w[1] / vectors.w[0]};
  effect->SetVector(util.ParameterHandle("fParam_DepthCastScaleOffset"), vectors.v);
  effect->SetVector(util.ParameterHandle("fParam_DepthOfFieldConvertDepthFactor"), w);
  // This parameter carries the limits of the factor here, while
  // DrawRectGPU_DepthFromDofFactorNearFar puts the near and far planes into it. Neither pass can
  // rely on the value the other left.
  const float perspective[4] = {-kHalfMax, kHalfMax, 0.0f, 0.0f};
  effect->SetVector(util.ParameterHandle("fParam_PerspectiveFactor"), perspective);
  if (lookup != nullptr) {
    // Only x carries the lookup offset. The other three are zeroed because the scratch array may
    // still hold values from its last use.
    float* staging = CTextureUtil::GetScratchVectors();
    staging[0] = lookupOffset;
    staging[1] = staging[2] = staging[3] = 0.0f;
    effect->SetVectorArray(util.ParameterHandle("afUV_TexCoordOffsetP32"), staging, 1);
  }
  effect->SetTexture(set.m_ahsamp2D_Texture[0], source);
  effect->SetTexture(set.m_ahsamp2D_Texture[1], colorTexture);
  if (lookup != nullptr) {
    // Wrapping makes the lookup periodic: a coordinate of 1.25 reads the same texel as 0.25. Point
    // sampling returns table entries without blending neighbours.
    lookup->SetSamplerStateMode(kModePointWrap);
    effect->SetTexture(set.m_ahsamp2D_Texture[2], lookup);
  }
  if (colorTexture != nullptr) {
    static constexpr float kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    // A null modulate4 stands for white, which multiplies the colour by 1. The parameter is set in
    // both cases so that no value from another pass is applied.
    effect->SetVectorArray(util.ParameterHandle("afRGBA_Modulate"), modulate4 != nullptr ? modulate4 : kWhite, 1);
  }
  return util.DrawRect2D_Tex2D1(x, y, width, height, left, top, right, bottom, flags);
}

// Folds the input map of the lookup into v: with v = (2, 1) and lookupIn2 = (0.5, 0.25) the result
// is (1, 0.75), which is 0.5 * (2d + 1) + 0.25. lookupOut2 replaces w instead of being combined
// with it, so this has to run before ApplyPost or the post map would be lost. Without a lookup
// texture both pairs are ignored.
void ApplyLookupInput(BlurFactorVectors* vectors, IGPUTexture* lookup, const float* lookupIn2,
                      const float* lookupOut2) {
  if (lookup == nullptr) return;
  if (lookupIn2 != nullptr) {
    vectors->v[0] *= lookupIn2[0];
    vectors->v[1] = vectors->v[1] * lookupIn2[0] + lookupIn2[1];
  }
  if (lookupOut2 != nullptr) {
    vectors->w[0] = lookupOut2[0];
    vectors->w[1] = lookupOut2[1];
  }
}

// Puts post2 after the map already in w. With w = (2, 1) and post2 = (3, 4) the result is (6, 7):
// an input of 1 gives 3 and then 13 in two steps, and 6 + 7 = 13 in one.
void ApplyPost(BlurFactorVectors* vectors, const float* post2) {
  vectors->w[0] = vectors->w[0] * post2[0];
  vectors->w[1] = vectors->w[1] * post2[0] + post2[1];
}

}  // namespace

// The general form of the blur-factor pass, for sources that may hold depth in a colour format. It
// settles the cast type, builds the vectors and leaves the drawing to DrawBlurFactor. nearZ, farZ
// and focus take part only when conversion is set and preScaleOffset4 is given; otherwise the
// source value goes through the scale and offset alone.
HRESULT CTextureUtil::DrawRectGPU_BlurFactorAlphaFromDepthTextureTypeCast(
    float x, float y, float width, float height, float left, float top, float right, float bottom, float nearZ,
    float farZ, float focus, bool conversion, IGPUTexture* source, int32_t factorType, IGPUTexture* colorTexture,
    uint32_t m, int32_t castType, const float* preScaleOffset4, const float* postScaleOffset2, IGPUTexture* lookup,
    const float* lookupIn2, const float* lookupOut2, float lookupOffset, const float* modulate4, uint32_t flags) {
  if (!AllFinite({x, y, width, height, left, top, right, bottom, nearZ, farZ, focus, lookupOffset}) ||
      !AllFinite(preScaleOffset4, 4) || !AllFinite(postScaleOffset2, 2) || !AllFinite(lookupIn2, 2) ||
      !AllFinite(lookupOut2, 2) || !AllFinite(modulate4, 4) ||
      !Placeable(GetDevice(), x, y, width, height, {left, top, right, bottom})) {
    return E_INVALIDARG;
  }
  if (source == nullptr) return E_INVALIDARG;
  // The pass sets its textures' sampler modes before it draws.
  if (ReadsBoundTarget(GetDevice(), {source, colorTexture, lookup})) return E_INVALIDARG;
  const uint32_t format = FormatOf(source);
  int32_t cast = -1;
  // With conversion set, the format alone decides: a format that is not listed gives -1 and
  // castType is not tried. If neither branch applies, cast stays -1 and DrawBlurFactor returns
  // E_NOTIMPL.
  if (conversion || IsDirectDepthFormat(format)) {
    cast = FXDCT_GetDepthCastTypeFromDepthFormat(format);
  } else if (castType >= 0 && castType <= 3) {
    cast = castType;
  }
  // Starts from identity maps, so each optional argument that is null leaves its step without
  // effect.
  BlurFactorVectors vectors{{1.0f, 0.0f, 1.0f, 0.0f}, {1.0f, 0.0f}};
  if (preScaleOffset4 != nullptr) {
    // Only the second pair of preScaleOffset4 is used, the scale in [2] and the offset in [3].
    vectors.v[0] = preScaleOffset4[2];
    vectors.v[1] = preScaleOffset4[3];
    if (conversion) {
      float k = 0.0f, c = 0.0f;
      FactorScaleOffset(nearZ, farZ, focus, &k, &c);
      // A near plane at 0 gives no factor: every pixel would be NaN.
      if (!std::isfinite(k) || !std::isfinite(c)) return E_INVALIDARG;
      // Applies the pre map first and the depth-to-factor map second. For near 1, far 100 and
      // focus 10, K is 9.9 and C is -9; a pre map of (-1, 1), which flips reversed depth, gives
      // (-9.9, 0.9). That is the same pair DrawRectGPU_BlurFactorAlphaFromDepthTexture builds for
      // reversed depth.
      vectors.v[0] = preScaleOffset4[2] * k;
      vectors.v[1] = preScaleOffset4[3] * k + c;
    }
  }
  ApplyLookupInput(&vectors, lookup, lookupIn2, lookupOut2);
  // Without conversion the post map applies for any factorType; with conversion it applies only
  // for factorType 1, as in the pass that starts from a depth texture.
  if (postScaleOffset2 != nullptr && (!conversion || factorType == 1)) ApplyPost(&vectors, postScaleOffset2);
  return DrawBlurFactor(*this, x, y, width, height, left, top, right, bottom, source, cast, colorTexture, m, vectors,
                        lookup, lookupOffset, modulate4, flags);
}

// The form for real depth textures: the cast always comes from the format, and the near, far and
// focus map is always applied. It shares the lookup and post steps and DrawBlurFactor with the
// type-cast form.
HRESULT CTextureUtil::DrawRectGPU_BlurFactorAlphaFromDepthTexture(
    float x, float y, float width, float height, float left, float top, float right, float bottom, float nearZ,
    float farZ, float focus, IGPUTexture* depth, int32_t factorType, IGPUTexture* colorTexture, uint32_t m,
    bool reversed, const float* postScaleOffset2, IGPUTexture* lookup, const float* lookupIn2, const float* lookupOut2,
    int32_t /*ignored*/, float lookupOffset, const float* modulate4, uint32_t flags) {
  if (!AllFinite({x, y, width, height, left, top, right, bottom, nearZ, farZ, focus, lookupOffset}) ||
      !AllFinite(postScaleOffset2, 2) || !AllFinite(lookupIn2, 2) || !AllFinite(lookupOut2, 2) ||
      !AllFinite(modulate4, 4) || !Placeable(GetDevice(), x, y, width, height, {left, top, right, bottom})) {
    return E_INVALIDARG;
  }
  if (depth == nullptr) return E_INVALIDARG;
  // The pass sets its textures' sampler modes before it draws.
  if (ReadsBoundTarget(GetDevice(), {depth, colorTexture, lookup})) return E_INVALIDARG;
  const int32_t cast = FXDCT_GetDepthCastTypeFromDepthFormat(FormatOf(depth));
  float k = 0.0f, c = 0.0f;
  // The factor is K * d + C. For near 1, far 100 and focus 10 this is 9.9 * d - 9: the near plane
  // at depth 0 gives -9, the far plane at depth 1 gives 0.9, and the factor crosses zero at d =
  // 0.909, which is the depth of the focus distance.
  FactorScaleOffset(nearZ, farZ, focus, &k, &c);
  // A near plane at 0 gives no factor: every pixel would be NaN.
  if (!std::isfinite(k) || !std::isfinite(c)) return E_INVALIDARG;
  // Reversed depth stores 1 - d: the same factor is -K (1 - d) + K + C.
  BlurFactorVectors vectors{{reversed ? -k : k, reversed ? k + c : c, 1.0f, 0.0f}, {1.0f, 0.0f}};
  ApplyLookupInput(&vectors, lookup, lookupIn2, lookupOut2);
  // The post map comes last because ApplyLookupInput may overwrite w. For other values of
  // factorType postScaleOffset2 is left out without an error.
  if (postScaleOffset2 != nullptr && factorType == 1) ApplyPost(&vectors, postScaleOffset2);
  return DrawBlurFactor(*this, x, y, width, height, left, top, right, bottom, depth, cast, colorTexture, m, vectors,
                        lookup, lookupOffset, modulate4, flags);
}

// Maps channel c of textureA through the pre and post maps. With textureB null a plain alpha
// technique is used and m is ignored; otherwise m picks the variant that combines both textures.
// Null maps count as identity and a null modulate4 as white.
HRESULT CTextureUtil::DrawRectGPU_MadAlphaColorT2(float x, float y, float width, float height, float left, float top,
                                                  float right, float bottom, IGPUTexture* textureA,
                                                  IGPUTexture* textureB, const float* preScaleOffset4,
                                                  const float* postScaleOffset4, uint32_t c, uint32_t m,
                                                  IGPUTexture* lookup, const float* lookupIn2, const float* lookupOut2,
                                                  float lookupOffset, const float* modulate4, uint32_t flags) {
  if (!AllFinite({x, y, width, height, left, top, right, bottom, lookupOffset}) || !AllFinite(preScaleOffset4, 4) ||
      !AllFinite(postScaleOffset4, 4) || !AllFinite(lookupIn2, 2) || !AllFinite(lookupOut2, 2) ||
      !AllFinite(modulate4, 4) || !Placeable(GetDevice(), x, y, width, height, {left, top, right, bottom})) {
    return E_INVALIDARG;
  }
  if (c > 3) return E_INVALIDARG;
  // The channel tables have no alpha-spread column and no lookup form: the blur-factor tables do both.
  if (lookup != nullptr || m == 21) {
    // The blur-factor pass takes a two-float post map, so the first two of the four floats are
    // copied out. The local array is passed on only when the caller gave a post map; otherwise
    // null goes through.
    const float post[2] = {postScaleOffset4 != nullptr ? postScaleOffset4[0] : 1.0f,
                           postScaleOffset4 != nullptr ? postScaleOffset4[1] : 0.0f};
    // With conversion off, the near, far and focus values are not used, so zeros are enough, and
    // factorType -1 does not block the post map. The channel index c goes in as castType, so a
    // source with a depth-stencil format takes the cast of that format instead.
    return DrawRectGPU_BlurFactorAlphaFromDepthTextureTypeCast(
        x, y, width, height, left, top, right, bottom, 0.0f, 0.0f, 0.0f, false, textureA, -1, textureB, m,
        static_cast<int32_t>(c), preScaleOffset4, postScaleOffset4 != nullptr ? post : nullptr, lookup, lookupIn2,
        lookupOut2, lookupOffset, modulate4, flags);
  }
  IGPUEffect* effect = m_shaderSet.m_pEffect;
  uint32_t technique = 0;
  if (textureB == nullptr) {
    const uint32_t alpha[4] = {m_shaderSet.tech_Alpha_R, m_shaderSet.tech_Alpha_G, m_shaderSet.tech_Alpha_B,
                               m_shaderSet.tech_Alpha_A};
    technique = alpha[c];
  } else {
    technique = m_shaderSet.GetHandle_tech_MadAlphaColorT2_Sn(static_cast<int32_t>(c), 1, static_cast<int32_t>(m));
  }
  if (technique == 0 || effect == nullptr) return E_NOTIMPL;
  const float ps = preScaleOffset4 != nullptr ? preScaleOffset4[2] : 1.0f;
  const float po = preScaleOffset4 != nullptr ? preScaleOffset4[3] : 0.0f;
  const float qs = postScaleOffset4 != nullptr ? postScaleOffset4[0] : 1.0f;
  const float qo = postScaleOffset4 != nullptr ? postScaleOffset4[1] : 0.0f;
  // The channel goes through the pre map, the post map and the modulation in turn: one gain each.
  const float pre[2] = {ps, po}, post[2] = {qs, qo};
  if (!GainDrawable({ScaleOffsetGain(pre, 1), ScaleOffsetGain(post, 1), WeightGain(modulate4, 1)})) {
    return E_INVALIDARG;
  }
  effect->SetTechnique(technique);
  UploadTexCoordOffsets(1, nullptr, 1, 8);
  // Joins the two maps into one gain and one offset. With (ps, po) = (2, 1) and (qs, qo) = (0.5,
  // 0.25), g is 1 and h is 0.75, the same as 0.5 * (2x + 1) + 0.25.
  const float g = qs * ps, h = qs * po + qo;
  float* colors = GetScratchColorOffsets();
  static constexpr float kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  const float* modulate = modulate4 != nullptr ? modulate4 : kWhite;
  // Element 0 of the upload holds the channel gain in all four components, and element 1 holds the
  // modulation.
  for (int i = 0; i < 4; ++i) {
    colors[i] = g;
    colors[4 + i] = modulate[i];
  }
  effect->SetVectorArray(ParameterHandle("afRGBA_Modulate"), colors, 2);
  // Overwrites the gain in the same scratch array, so this must stay after the upload of the
  // modulation above.
  for (int i = 0; i < 4; ++i) colors[i] = h;
  effect->SetVectorArray(ParameterHandle("afRGBA_Offset"), colors, 1);
  effect->SetTexture(m_shaderSet.m_hsamp2D_Texture0, textureA);
  effect->SetTexture(m_shaderSet.m_hsamp2D_Texture1, textureB);
  return DrawRect2D_Tex2D1(x, y, width, height, left, top, right, bottom, flags);
}

// ---- Depth encode and depth from the factor ----

HRESULT CTextureUtil::DrawRectGPU_DepthEncode(float x, float y, float width, float height, float left, float top,
                                              float right, float bottom, IGPUTexture* depth, bool reversed,
                                              uint32_t flags) {
  if (!AllFinite({x, y, width, height, left, top, right, bottom}) ||
      !Placeable(GetDevice(), x, y, width, height, {left, top, right, bottom})) {
    return E_INVALIDARG;
  }
  if (depth == nullptr) return E_INVALIDARG;
  IGPUEffect* effect = m_shaderSet.m_pEffect;
  const int32_t cast = FXDCT_GetDepthCastTypeFromDepthFormat(FormatOf(depth));
  // An unlisted format has cast -1, and the range test keeps it from being used as an index; it
  // ends as E_NOTIMPL.
  const uint32_t technique = cast >= 0 && cast < FXDCT_NUM ? m_shaderSet.tech_DepthEncode[cast] : 0;
  if (technique == 0 || effect == nullptr) return E_NOTIMPL;
  effect->SetTechnique(technique);
  // Reversed depth is turned round with 1 - d, so a stored 0.25 is encoded as 0.75. Otherwise the
  // map is the identity.
  const float scaleOffset[4] = {reversed ? -1.0f : 1.0f, reversed ? 1.0f : 0.0f, 0.0f, 0.0f};
  effect->SetVector(ParameterHandle("fParam_DepthCastScaleOffset"), scaleOffset);
  effect->SetTexture(m_shaderSet.m_ahsamp2D_Texture[0], depth);
  return DrawRect2D_Tex2D1(x, y, width, height, left, top, right, bottom, flags);
}

// k is the flat index into the table that DrawRectGPU_DepthFromDofFactorNearFar addresses as 4 * r
// + c, so k = 6 is r = 1 with c = 2. This form takes the factor-to-depth map ready made instead of
// deriving it from the planes and the focus.
HRESULT CTextureUtil::DrawRectGPU_DepthFromDofFactor(float x, float y, float width, float height, float left,
                                                     float top, float right, float bottom, const float* scaleOffset2,
                                                     IGPUTexture* factor, uint32_t k, uint32_t flags) {
  if (!AllFinite({x, y, width, height, left, top, right, bottom}) || !AllFinite(scaleOffset2, 2) ||
      !Placeable(GetDevice(), x, y, width, height, {left, top, right, bottom})) {
    return E_INVALIDARG;
  }
  // (s, o) maps a stored factor to depth: a gain on it.
  if (k > 7 || scaleOffset2 == nullptr || !GainDrawable({ScaleOffsetGain(scaleOffset2, 1)})) return E_INVALIDARG;
  IGPUEffect* effect = m_shaderSet.m_pEffect;
  const uint32_t technique = m_shaderSet.tech_DepthFromDofFactor[k];
  if (technique == 0 || effect == nullptr) return E_NOTIMPL;
  effect->SetTechnique(technique);
  // (s, o) maps a factor to depth; the vector keeps the map from depth first, as everywhere else.
  const float s = scaleOffset2[0], o = scaleOffset2[1];
  // For s = 0.5 and o = 0.25 the vector is (2, -0.5, 0.5, 0.25): a factor of 1 gives depth 0.75,
  // and 2 * 0.75 - 0.5 leads back to 1.
  const float convert[4] = {1.0f / s, -o / s, s, o};
  effect->SetVector(ParameterHandle("fParam_DepthOfFieldConvertDepthFactor"), convert);
  effect->SetTexture(m_shaderSet.m_ahsamp2D_Texture[0], factor);
  return DrawRect2D_Tex2D1(x, y, width, height, left, top, right, bottom, flags);
}

// Derives the map from the same planes and focus as the blur-factor passes, so the values must
// match those the factor was made with, or the recovered depth will be off.
HRESULT CTextureUtil::DrawRectGPU_DepthFromDofFactorNearFar(float x, float y, float width, float height, float left,
                                                            float top, float right, float bottom, float nearZ,
                                                            float farZ, float focus, IGPUTexture* factor, uint32_t r,
                                                            uint32_t c, uint32_t flags) {
  if (!AllFinite({x, y, width, height, left, top, right, bottom, nearZ, farZ, focus}) ||
      !Placeable(GetDevice(), x, y, width, height, {left, top, right, bottom})) {
    return E_INVALIDARG;
  }
  if (r > 1 || c > 3) return E_INVALIDARG;
  float k = 0.0f, o = 0.0f;
  // With near 1, far 100 and focus 10, k is 9.9 and o is -9, and the inverse pair is about (0.101,
  // 0.909). A stored factor of 0 therefore reads back as depth 0.909, the focus plane.
  FactorScaleOffset(nearZ, farZ, focus, &k, &o);
  // Depth -> factor first, as the scale-offset form has it; the programs run the inverse half.
  const float convert[4] = {k, o, 1.0f / k, -o / k};
  // A near plane or a focus at 0 (or planes that meet) has no factor to invert: the depth drawn
  // would be NaN.
  for (const float v : convert) {
    if (!std::isfinite(v)) return E_INVALIDARG;
  }
  IGPUEffect* effect = m_shaderSet.m_pEffect;
  // The limits on r and c keep the index from 0 to 7, the range that the scale-offset form accepts
  // as k.
  const uint32_t technique = m_shaderSet.tech_DepthFromDofFactor[4 * r + c];
  if (technique == 0 || effect == nullptr) return E_NOTIMPL;
  effect->SetTechnique(technique);
  // Replaces the factor limits that a blur-factor pass leaves in this parameter.
  const float perspective[4] = {nearZ, farZ, 0.0f, 0.0f};
  effect->SetVector(ParameterHandle("fParam_PerspectiveFactor"), perspective);
  effect->SetFloat(ParameterHandle("fParam_FocusDistance"), focus);
  effect->SetVector(ParameterHandle("fParam_DepthOfFieldConvertDepthFactor"), convert);
  effect->SetTexture(m_shaderSet.m_ahsamp2D_Texture[0], factor);
  return DrawRect2D_Tex2D1(x, y, width, height, left, top, right, bottom, flags);
}

// ---- Wrappers ----

HRESULT CTextureUtil::BlurFactorAlphaFromDepthTexture(CRenderTexture* source, CRenderTexture* destination,
                                                      float nearZ, float farZ, float focus, int32_t factorType,
                                                      CRenderTexture* colorTexture, uint32_t m, bool reversed,
                                                      const float* postScaleOffset2, CRenderTexture* lookup,
                                                      const float* lookupIn2, const float* lookupOut2, int32_t ignored,
                                                      float lookupOffset, const float* modulate4, bool reset) {
  IGPUDevice* device = GetDevice();
  if (device == nullptr) return E_FAIL;
  if (source == nullptr || destination == nullptr || source->GetTexture() == nullptr) return E_INVALIDARG;
  IGPUTexture* colour = colorTexture != nullptr ? colorTexture->GetTexture() : nullptr;
  if (reset) ResetDeviceStates();
  // Created before the target is changed, and each return after this point goes through Settle. A
  // new early return has to do the same.
  BindingKeeper keeper(device);
  // Without a colour texture only the factor is written; the destination's colour stays.
  const bool alphaOnly = colour == nullptr;
  if (alphaOnly) {
    // In Direct3D's write mask 8 is the alpha bit alone and 15 is all four channels. The two
    // settings made here are undone as a pair, both when binding fails and after the draw.
    device->ApplyRenderState_ColorWriteEnable(8);
    device->SetRenderStateMode_WriteMask(2);
    m = 0;
  }
  const HRESULT bound = BindDestination(destination);
  if (bound < 0) {
    // Later passes must not inherit the alpha-only mask.
    if (alphaOnly) {
      device->ApplyRenderState_ColorWriteEnable(15);
      device->SetRenderStateMode_WriteMask(0);
    }
    return keeper.Settle(bound);
  }
  IGPUTexture* depth = source->GetTexture();
  // Both modes are read before anything below changes them; they are needed if the draw is
  // refused.
  const int32_t depthMode = depth->GetSamplerStateMode();
  const int32_t colourMode = colour != nullptr ? colour->GetSamplerStateMode() : 0;
  if (colour != nullptr) {
    colour->SetSamplerStateMode(kModePointClamp);
    // Viewports of equal size map texel to texel, so point sampling copies the colour unchanged. A
    // 960 x 540 colour image drawn into a 1920 x 1080 destination is filtered bilinearly instead.
    const bool same = colorTexture->GetViewportWidth() == destination->GetViewportWidth() &&
                      colorTexture->GetViewportHeight() == destination->GetViewportHeight();
    colour->SetSamplerStateMode_Filter(same ? kFilterPointTop : kFilterBilinear);
  }
  depth->SetSamplerStateMode(kModePointClamp);
  float u = 0.0f, v = 0.0f;
  // A source viewport of 960 x 540 at the origin of a 1920 x 1080 texture, with texel sizes 1/1920
  // and 1/1080, gives u = v = 0.5, so the draw reads only the part in use.
  SourceExtent(source, &u, &v);
  const HRESULT drawn = DrawRectGPU_BlurFactorAlphaFromDepthTexture(
      0, 0, static_cast<float>(destination->GetViewportWidth()), static_cast<float>(destination->GetViewportHeight()),
      0, 0, u, v, nearZ, farZ, focus, depth, factorType, colour, m, reversed, postScaleOffset2,
      lookup != nullptr ? lookup->GetTexture() : nullptr, lookupIn2, lookupOut2, ignored, lookupOffset, modulate4, 0);
  // The full write mask comes back before the result of the draw is looked at, so a refused draw
  // cannot leave later passes writing alpha only.
  if (alphaOnly) {
    device->ApplyRenderState_ColorWriteEnable(15);
    device->SetRenderStateMode_WriteMask(0);
  } else {
    colour->SetSamplerStateMode_Filter(kFilterBilinear);
  }
  // A refused draw leaves the textures' modes as the caller had them.
  if (drawn < 0) {
    depth->SetSamplerStateMode(depthMode);
    if (colour != nullptr) colour->SetSamplerStateMode(colourMode);
  }
  return keeper.Settle(drawn);
}

HRESULT CTextureUtil::DepthOfFieldLayerMask(CRenderTexture* source, CRenderTexture* destination, const float* blend2,
                                            const float* threshold2, uint32_t r, uint32_t m, bool background,
                                            bool reset, bool pointSample, float scaleX, float scaleY, int32_t step) {
  if (source == nullptr || destination == nullptr || source->GetTexture() == nullptr) return E_INVALIDARG;
  // Direct3D cannot read a texture that is also the render target. The test stands before the
  // reset and the binding, so a refused call changes no device state.
  if (SameTexture(source->GetTexture(), destination->GetTexture())) return E_INVALIDARG;
  if (reset) ResetDeviceStates();
  BindingKeeper keeper(GetDevice());
  const HRESULT bound = BindDestination(destination);
  if (bound < 0) return keeper.Settle(bound);
  IGPUTexture* texture = source->GetTexture();
  const float sw = static_cast<float>(source->GetViewportWidth());
  const float sh = static_cast<float>(source->GetViewportHeight());
  // A positive scale sizes the drawn rectangle from the source viewport, and otherwise the
  // destination viewport sets it. With a source 1920 wide, scaleX 0.25 draws 480 pixels; scaleX 0
  // draws the full width of the destination. The two axes are decided separately.
  const float w = scaleX > 0.0f ? sw * scaleX : static_cast<float>(destination->GetViewportWidth());
  const float h = scaleY > 0.0f ? sh * scaleY : static_cast<float>(destination->GetViewportHeight());
  // At most 5 taps per axis: 25, the largest row of the tables.
  float taps[4 * 25] = {};
  // The tap offsets depend on the full texture size, on the source viewport and on the size being
  // drawn, so w and h must be final before this call.
  const int count = GPUMath_BuildResampleTapOffsets(texture->GetDesc().Width, texture->GetDesc().Height, sw, sh, w, h,
                                                    taps, 5, pointSample, scaleX, scaleY, step, 0.0f);
  float u = 0.0f, v = 0.0f;
  SourceExtent(source, &u, &v);
  // The clamp makes a negative count 0 before the conversion to unsigned, which would otherwise
  // turn it into a huge number. A count of 0 finds no technique in the draw and comes back as
  // E_NOTIMPL.
  const HRESULT drawn =
      DrawRectGPU_DepthOfFieldLayerMask(0, 0, w, h, 0, 0, u, v, background, pointSample,
                                        static_cast<uint32_t>(std::clamp(count, 0, 25)), taps, blend2, threshold2,
                                        texture, r, m, 0);
  return keeper.Settle(drawn);
}

HRESULT CTextureUtil::DepthOfFieldLayerMaskMakeColor(CRenderTexture* source, CRenderTexture* destination,
                                                     CRenderTexture* mask, int32_t kernelSize, const float* blend2,
                                                     uint32_t r, int32_t precision, bool background, int32_t dense,
                                                     bool reset) {
  if (source == nullptr || destination == nullptr || source->GetTexture() == nullptr) return E_INVALIDARG;
  // Neither input may be the destination, as both are sampled while it is being written. A null
  // mask is allowed and selects the variant without one.
  if (SameTexture(source->GetTexture(), destination->GetTexture()) ||
      (mask != nullptr && SameTexture(mask->GetTexture(), destination->GetTexture()))) {
    return E_INVALIDARG;
  }
  const int32_t g = std::clamp(dense, 0, 1);
  IGPUTexture* texture = source->GetTexture();
  const bool sm3 = IGPUDevice::IsSupported_ShaderModel3(GetDevice());
  float taps[4 * 33] = {};
  // The tap limit follows the shader model: 33 for dense and 17 otherwise with shader model 3, and
  // 9 without it. All three fit the array of 33 taps and the draw's own limit. Without shader
  // model 3 dense is dropped here and again in the draw call, so the offsets and the technique
  // stay in step.
  const int count = GPUMath_BuildDilatedSampleOffsets(texture->GetDesc().Width, texture->GetDesc().Height, kernelSize,
                                                      taps, 1.0f, sm3 ? (g == 1 ? 33 : 17) : 9, sm3 && g == 1);
  if (reset) ResetDeviceStates();
  BindingKeeper keeper(GetDevice());
  const HRESULT bound = BindDestination(destination);
  if (bound < 0) return keeper.Settle(bound);
  const int32_t saved = texture->GetSamplerStateMode();
  texture->SetSamplerStateMode(kModePointMirror);
  float u = 0.0f, v = 0.0f;
  SourceExtent(source, &u, &v);
  // The count is clamped before it becomes unsigned. Unlike the layer mask, a count of 0 is
  // refused by this draw as E_INVALIDARG.
  const HRESULT drawn = DrawRectGPU_DepthOfFieldLayerMaskMakeColor(
      0, 0, static_cast<float>(destination->GetViewportWidth()), static_cast<float>(destination->GetViewportHeight()),
      0, 0, u, v, background, static_cast<uint32_t>(std::clamp(count, 0, 33)), taps, blend2, texture,
      mask != nullptr ? mask->GetTexture() : nullptr, r, precision, sm3 ? g : 0, 0);
  texture->SetSamplerStateMode(saved);
  return keeper.Settle(drawn);
}

HRESULT CTextureUtil::NormalizeBackgroundBlurFactor(CRenderTexture* source, CRenderTexture* destination,
                                                    const float* blend2, uint32_t r, bool reset) {
  if (source == nullptr || destination == nullptr) return E_INVALIDARG;
  // Without a texture the pass would sample what an earlier pass left bound.
  if (source->GetTexture() == nullptr || SameTexture(source->GetTexture(), destination->GetTexture())) {
    return E_INVALIDARG;
  }
  if (reset) ResetDeviceStates();
  BindingKeeper keeper(GetDevice());
  // Comes after the keeper and before the draw, which uses the target bound at that moment.
  const HRESULT bound = BindDestination(destination);
  if (bound < 0) return keeper.Settle(bound);
  float u = 0.0f, v = 0.0f;
  SourceExtent(source, &u, &v);
  // Covers the whole destination viewport. The blend pair and r are checked inside the draw, so a
  // bad value is reported only after the destination has been bound, and the result still goes
  // through Settle.
  const HRESULT drawn = DrawRectGPU_NormalizeBackgroundBlurFactor(
      0, 0, static_cast<float>(destination->GetViewportWidth()), static_cast<float>(destination->GetViewportHeight()),
      0, 0, u, v, blend2, source->GetTexture(), r, 0);
  return keeper.Settle(drawn);
}

}  // namespace PPFX
