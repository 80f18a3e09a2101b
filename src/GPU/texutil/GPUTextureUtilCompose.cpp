// The passes that combine several textures, one texture element each: sums, sums with an offset
// and limits, luminance gamma, per-channel maxima, and the one-texture offset pass with its
// vignette.
#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPUTextureUtilCompose.cpp"
#include <cmath>
#include <cstring>

#include "GPUInterfaceDevice.h"
#include "GPUInterfaceEffect.h"
#include "GPUInterfaceTexture.h"
#include "GPURenderTexture.h"
#include "GPUTextureUtil.h"
#include "GPUTextureUtilArguments.h"

namespace PPFX {

namespace {

constexpr uint32_t kMaxTextures = 16;
constexpr float kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};

// Every texture a texture-count pass reads must be given: a null one would read as black and hide
// a caller's fault.
bool AllGiven(uint32_t n, IGPUTexture* const* textures) {
  if (textures == nullptr) return false;
  for (uint32_t j = 0; j < n; ++j) {
    if (textures[j] == nullptr) return false;
  }
  return true;
}

// The current textures of n render textures (n already checked against kMaxTextures); false for a
// null array or a null render texture.
bool Gather(uint32_t n, CRenderTexture* const* renderTextures, IGPUTexture** out) {
  if (renderTextures == nullptr) return false;
  for (uint32_t j = 0; j < n; ++j) {
    if (renderTextures[j] == nullptr) return false;
    out[j] = renderTextures[j]->GetTexture();
  }
  return true;
}

// n colours (white without any) followed by zeros up to the technique's count, so that the
// textures a larger technique adds contribute nothing.
void StageColours(uint32_t n, const float* colors4, uint32_t count, float* staged) {
  std::memset(staged, 0, 4 * sizeof(float) * count);
  for (uint32_t j = 0; j < n; ++j) std::memcpy(staged + 4 * j, colors4 != nullptr ? colors4 + 4 * j : kWhite, sizeof(kWhite));
}

// Textures 0..n-1 on their elements; the elements a larger technique adds are unbound, so that no
// texture of an earlier pass is read through them.
void BindTextures(const CTextureUtil& util, uint32_t n, IGPUTexture* const* textures, uint32_t count) {
  IGPUEffect* effect = util.m_shaderSet.m_pEffect;
  for (uint32_t j = 0; j < count && j < kMaxTextures; ++j) {
    effect->SetTexture(util.m_shaderSet.m_ahsamp2D_Texture[j], j < n ? textures[j] : nullptr);
  }
}

// The technique of n or more textures in column m of `read` (up to 16), selected; 0 when none.
uint32_t SelectTextureCount(CTextureUtil& util, GPUTexUtilTableRead read, uint32_t n, uint32_t m, uint32_t* count) {
  IGPUEffect* effect = util.m_shaderSet.m_pEffect;
  if (effect == nullptr) return 0;
  const uint32_t technique =
      GPUTexUtil_WalkTechniqueTable(util.m_shaderSet, util.GetDevice(), read, n, kMaxTextures, m, count);
  if (technique != 0) effect->SetTechnique(technique);
  return technique;
}

// The destination and source rectangles every pass hands to its primitive.
struct Rects {
  float x, y, width, height, left, top, right, bottom;
};

// The common body of the texture-count passes: all n textures given, the technique of n or more
// textures in column m, n colours (white without any) staged in `staging` (16 float4) and padded
// with zeros, the textures bound and the extra elements unbound, `extra` uploading the pass's own
// vectors, one rectangle drawn.
template <class Extra>
HRESULT DrawCounted(CTextureUtil& util, GPUTexUtilTableRead read, uint32_t n, IGPUTexture* const* textures,
                    const float* colors4, float* staging, uint32_t m, const Rects& r, uint32_t flags, Extra extra,
                    double furtherGain = 1.0) {
  if (!AllGiven(n, textures)) return E_INVALIDARG;
  uint32_t count = 0;
  if (SelectTextureCount(util, read, n, m, &count) == 0) return E_NOTIMPL;
  // The n colours, read once the count has a program: refused before anything is bound. A further
  // gain the pass applies (the maximum passes' colour) multiplies theirs.
  if (!GainDrawable({WeightGain(colors4, n), furtherGain})) return E_INVALIDARG;
  IGPUEffect* effect = util.m_shaderSet.m_pEffect;
  StageColours(n, colors4, count, staging);
  effect->SetVectorArray(util.ParameterHandle("afRGBA_Modulate"), staging, count);
  BindTextures(util, n, textures, count);
  extra(effect);
  const HRESULT drawn = util.DrawRect2D_Tex2D1(r.x, r.y, r.width, r.height, r.left, r.top, r.right, r.bottom, flags);
  util.ReleasePassTextures(1, count);
  return drawn;
}

// Each weight as a grey colour (1 without weights), for the maximum passes.
void WeightsAsColours(uint32_t n, const float* weights, float* colors) {
  for (uint32_t j = 0; j < n; ++j) {
    for (int c = 0; c < 4; ++c) colors[4 * j + c] = weights != nullptr ? weights[j] : 1.0f;
  }
}

// The limits of the offset passes when the caller gives none: no offset, nothing below 0 and
// nothing above the largest finite half float.
constexpr float kDefaultOffsetBlock[12] = {0, 0, 0, 0, 0, 0, 0, 0, 64512, 64512, 64512, 64512};

}  // namespace

HRESULT CTextureUtil::DrawRectGPU_MadTn(float x, float y, float width, float height, float left, float top,
                                        float right, float bottom, uint32_t n, IGPUTexture* const* textures,
                                        const float* colors4, uint32_t m, uint32_t flags) {
  if (!AllFinite({x, y, width, height, left, top, right, bottom}) ||
      !Placeable(GetDevice(), x, y, width, height, {left, top, right, bottom})) {
    return E_INVALIDARG;
  }
  if (n < 1 || n > kMaxTextures) return E_NOTIMPL;
  if (!AllGiven(n, textures)) return E_INVALIDARG;
  uint32_t count = 0;
  if (SelectTextureCount(*this, &TEXSHADERSET::GetHandle_tech_MadTn, n, m, &count) == 0) return E_NOTIMPL;
  if (!GainDrawable({WeightGain(colors4, n)})) return E_INVALIDARG;
  float colors[4 * kMaxTextures];
  StageColours(n, colors4, count, colors);
  m_shaderSet.m_pEffect->SetVectorArray(ParameterHandle("afRGBA_Modulate"), colors, count);
  BindTextures(*this, n, textures, count);
  const HRESULT drawn = DrawRect2D_Tex2D1(x, y, width, height, left, top, right, bottom, flags);
  ReleasePassTextures(1, count);
  return drawn;
}

HRESULT CTextureUtil::DrawRectGPU_MadTn(float x, float y, float width, float height, float left, float top,
                                        float right, float bottom, uint32_t n, CRenderTexture* const* textures,
                                        const float* colors4, uint32_t m, uint32_t flags) {
  if (n < 1 || n > kMaxTextures) return E_NOTIMPL;
  IGPUTexture* gathered[kMaxTextures];
  if (!Gather(n, textures, gathered)) return E_INVALIDARG;
  return DrawRectGPU_MadTn(x, y, width, height, left, top, right, bottom, n, gathered, colors4, m, flags);
}

HRESULT CTextureUtil::DrawRectGPU_MadLumGammaTn(float x, float y, float width, float height, float left, float top,
                                                float right, float bottom, float gamma, uint32_t n,
                                                IGPUTexture* const* textures, const float* colors4, uint32_t m,
                                                uint32_t flags) {
  if (!AllFinite({x, y, width, height, left, top, right, bottom, gamma}) ||
      !Placeable(GetDevice(), x, y, width, height, {left, top, right, bottom})) {
    return E_INVALIDARG;
  }
  if (n < 1 || n > kMaxTextures) return E_NOTIMPL;
  if (gamma == 1.0f || gamma <= 0.0f) {
    return DrawRectGPU_MadTn(x, y, width, height, left, top, right, bottom, n, textures, colors4, m, flags);
  }
  // A NaN gamma would turn every pixel into NaN.
  if (std::isnan(gamma)) return E_INVALIDARG;
  float colors[4 * kMaxTextures];
  return DrawCounted(*this, &TEXSHADERSET::GetHandle_tech_MadLumGammaTn, n, textures, colors4, colors, m,
                     Rects{x, y, width, height, left, top, right, bottom}, flags, [&](IGPUEffect* effect) {
                       effect->SetFloat(ParameterHandle("fParam_GammaCorrection"), 1.0f / gamma);
                     });
}

HRESULT CTextureUtil::DrawRectGPU_MadLumGammaTn(float x, float y, float width, float height, float left, float top,
                                                float right, float bottom, float gamma, uint32_t n,
                                                CRenderTexture* const* textures, const float* colors4, uint32_t m,
                                                uint32_t flags) {
  if (n < 1 || n > kMaxTextures) return E_NOTIMPL;
  IGPUTexture* gathered[kMaxTextures];
  if (!Gather(n, textures, gathered)) return E_INVALIDARG;
  return DrawRectGPU_MadLumGammaTn(x, y, width, height, left, top, right, bottom, gamma, n, gathered, colors4, m,
                                   flags);
}

HRESULT CTextureUtil::DrawRectGPU_MadOffsetTn(float x, float y, float width, float height, float left, float top,
                                              float right, float bottom, uint32_t n, IGPUTexture* const* textures,
                                              const float* colors4, const float* offsets12, uint32_t m,
                                              uint32_t flags) {
  if (!AllFinite({x, y, width, height, left, top, right, bottom}) || !AllFinite(offsets12, 12) ||
      !Placeable(GetDevice(), x, y, width, height, {left, top, right, bottom})) {
    return E_INVALIDARG;
  }
  if (n < 1 || n > kMaxTextures) return E_NOTIMPL;
  return DrawCounted(*this, &TEXSHADERSET::GetHandle_tech_MadOffsetTn, n, textures, colors4, GetScratchColorOffsets(),
                     m, Rects{x, y, width, height, left, top, right, bottom}, flags, [&](IGPUEffect* effect) {
                       effect->SetVectorArray(ParameterHandle("afRGBA_Offset"),
                                              offsets12 != nullptr ? offsets12 : kDefaultOffsetBlock, 3);
                     });
}

HRESULT CTextureUtil::DrawRectGPU_MadOffsetTn(float x, float y, float width, float height, float left, float top,
                                              float right, float bottom, uint32_t n, CRenderTexture* const* textures,
                                              const float* colors4, const float* offsets12, uint32_t m,
                                              uint32_t flags) {
  if (n < 1 || n > kMaxTextures) return E_NOTIMPL;
  IGPUTexture* gathered[kMaxTextures];
  if (!Gather(n, textures, gathered)) return E_INVALIDARG;
  return DrawRectGPU_MadOffsetTn(x, y, width, height, left, top, right, bottom, n, gathered, colors4, offsets12, m,
                                 flags);
}

HRESULT CTextureUtil::DrawRectGPU_MadOffsetT1(float x, float y, float width, float height, float left, float top,
                                              float right, float bottom, const float* color4, const float* offset4,
                                              const float* limits8, const float* vignetteRect4, uint8_t simulate,
                                              float p0, float p1, float p2, float p3, IGPUTexture* texture,
                                              uint32_t m, uint32_t flags) {
  if (!AllFinite({x, y, width, height, left, top, right, bottom, p0, p1, p2, p3}) || !AllFinite(color4, 4) ||
      !AllFinite(offset4, 4) || !AllFinite(limits8, 8) || !AllFinite(vignetteRect4, 4) ||
      !Placeable(GetDevice(), x, y, width, height, {left, top, right, bottom})) {
    return E_INVALIDARG;
  }
  if (color4 == nullptr || offset4 == nullptr) return E_INVALIDARG;
  IGPUEffect* effect = m_shaderSet.m_pEffect;
  if (effect == nullptr) return E_NOTIMPL;
  const bool vignette = vignetteRect4 != nullptr && (vignetteRect4[0] != 0.0f || vignetteRect4[1] != 0.0f ||
                                                     vignetteRect4[2] != 0.0f || vignetteRect4[3] != 0.0f);
  const int32_t pair = static_cast<int32_t>(m);
  const uint32_t technique = !vignette  ? m_shaderSet.GetHandle_tech_MadOffsetTn(1, pair)
                             : simulate ? m_shaderSet.GetHandle_tech_MadOffsetVignetteSimulateTn(1, pair)
                                        : m_shaderSet.GetHandle_tech_MadOffsetVignetteTn(1, pair);
  // The vignette forms exist for a few pairs only; without a technique the pass must not draw with
  // whichever technique an earlier pass selected.
  if (technique == 0) return E_NOTIMPL;
  float* staged = GetScratchColorOffsets();
  std::memcpy(staged, offset4, 4 * sizeof(float));
  std::memcpy(staged + 4, limits8 != nullptr ? limits8 : kDefaultOffsetBlock + 4, 8 * sizeof(float));
  effect->SetVectorArray(ParameterHandle("afRGBA_Modulate"), color4, 1);
  effect->SetVectorArray(ParameterHandle("afRGBA_Offset"), staged, 3);
  // Bound also when null: a null input reads nothing, never what an earlier pass left bound.
  effect->SetTexture(m_shaderSet.m_hsamp2D_Texture0, texture);
  effect->SetTechnique(technique);
  if (simulate != 0) SetVignetteSimulateParameters(p1, p2, std::fabs(p3), p0);
  if (!vignette) return DrawRect2D_Tex2D1(x, y, width, height, left, top, right, bottom, flags);
  return DrawRect2D_Tex2D2(x, y, width, height, left, top, right, bottom, vignetteRect4[0], vignetteRect4[1],
                           vignetteRect4[2], vignetteRect4[3], flags);
}

HRESULT CTextureUtil::DrawRectGPU_MaxColorTn(float x, float y, float width, float height, float left, float top,
                                             float right, float bottom, uint32_t n, IGPUTexture* const* textures,
                                             const float* color4, const float* weights, uint32_t m, uint32_t flags) {
  if (!AllFinite({x, y, width, height, left, top, right, bottom}) || !AllFinite(color4, 4) ||
      !Placeable(GetDevice(), x, y, width, height, {left, top, right, bottom})) {
    return E_INVALIDARG;
  }
  if (n < 1 || n > kMaxTextures) return E_NOTIMPL;
  if (color4 == nullptr) return E_INVALIDARG;
  if (n == 1) {
    // The maximum of one texture is the texture: the plain sum with the weighted colour.
    const float w = weights != nullptr ? weights[0] : 1.0f;
    const float colour[4] = {color4[0] * w, color4[1] * w, color4[2] * w, color4[3] * w};
    return DrawRectGPU_MadTn(x, y, width, height, left, top, right, bottom, 1, textures, colour, m, flags);
  }
  float weightColours[4 * kMaxTextures];
  WeightsAsColours(n, weights, weightColours);
  float colors[4 * kMaxTextures];
  return DrawCounted(
      *this, &TEXSHADERSET::GetHandle_tech_MaxColorTn, n, textures, weightColours, colors, m,
      Rects{x, y, width, height, left, top, right, bottom}, flags,
      [&](IGPUEffect* effect) { effect->SetVectorArray(ParameterHandle("afRGBA_Offset"), color4, 1); },
      WeightGain(color4, 1));
}

HRESULT CTextureUtil::DrawRectGPU_MaxColorTn(float x, float y, float width, float height, float left, float top,
                                             float right, float bottom, uint32_t n, CRenderTexture* const* textures,
                                             const float* color4, const float* weights, uint32_t m, uint32_t flags) {
  if (n < 1 || n > kMaxTextures) return E_NOTIMPL;
  IGPUTexture* gathered[kMaxTextures];
  if (!Gather(n, textures, gathered)) return E_INVALIDARG;
  return DrawRectGPU_MaxColorTn(x, y, width, height, left, top, right, bottom, n, gathered, color4, weights, m, flags);
}

HRESULT CTextureUtil::DrawRectGPU_MaxColorLumGammaTn(float x, float y, float width, float height, float left,
                                                     float top, float right, float bottom, float gamma, uint32_t n,
                                                     IGPUTexture* const* textures, const float* color4,
                                                     const float* weights, uint32_t m, uint32_t flags) {
  if (!AllFinite({x, y, width, height, left, top, right, bottom, gamma}) || !AllFinite(color4, 4) ||
      !Placeable(GetDevice(), x, y, width, height, {left, top, right, bottom})) {
    return E_INVALIDARG;
  }
  if (n < 1 || n > kMaxTextures) return E_NOTIMPL;
  if (gamma == 1.0f || gamma <= 0.0f) {
    return DrawRectGPU_MaxColorTn(x, y, width, height, left, top, right, bottom, n, textures, color4, weights, m,
                                  flags);
  }
  if (color4 == nullptr || std::isnan(gamma)) return E_INVALIDARG;
  float weightColours[4 * kMaxTextures];
  WeightsAsColours(n, weights, weightColours);
  float colors[4 * kMaxTextures];
  return DrawCounted(
      *this, &TEXSHADERSET::GetHandle_tech_MaxColorLumGammaTn, n, textures, weightColours, colors, m,
      Rects{x, y, width, height, left, top, right, bottom}, flags,
      [&](IGPUEffect* effect) {
        effect->SetVectorArray(ParameterHandle("afRGBA_Offset"), color4, 1);
        effect->SetFloat(ParameterHandle("fParam_GammaCorrection"), 1.0f / gamma);
      },
      WeightGain(color4, 1));
}

HRESULT CTextureUtil::DrawRectGPU_MaxColorLumGammaTn(float x, float y, float width, float height, float left,
                                                     float top, float right, float bottom, float gamma, uint32_t n,
                                                     CRenderTexture* const* textures, const float* color4,
                                                     const float* weights, uint32_t m, uint32_t flags) {
  if (n < 1 || n > kMaxTextures) return E_NOTIMPL;
  IGPUTexture* gathered[kMaxTextures];
  if (!Gather(n, textures, gathered)) return E_INVALIDARG;
  return DrawRectGPU_MaxColorLumGammaTn(x, y, width, height, left, top, right, bottom, gamma, n, gathered, color4,
                                        weights, m, flags);
}

}  // namespace PPFX
