// The constants with which the encoding programs pack and unpack HDR colour, and the multiply-add
// tap passes that use them.
#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPUTextureUtilMad.cpp"
#include <algorithm>
#include <cmath>
#include <cstring>

#include "GPUInterfaceDevice.h"
#include "GPUInterfaceEffect.h"
#include "GPUInterfaceTexture.h"
#include "GPUTextureUtil.h"
#include "GPUTextureUtilArguments.h"
#include "ppfxLog.h"
#include "texutil/HdrEncoding.h"

namespace PPFX {

uint32_t GPUTexUtil_WalkTechniqueTable(const TEXSHADERSET& set, IGPUDevice* device, GPUTexUtilTableRead read,
                                       uint32_t n, uint32_t limit, uint32_t m, uint32_t* count) {
  if (m >= TEXSHADERSET_PAIRS) return 0;
  const uint32_t last = IGPUDevice::IsSupported_ShaderModel3(device) ? limit : n;
  for (uint32_t k = n; k <= last; ++k) {
    const uint32_t handle = (set.*read)(static_cast<int32_t>(k), static_cast<int32_t>(m));
    if (handle != 0) {
      *count = k;
      return handle;
    }
  }
  return 0;
}

// The handles were looked up when the effect was made (and are again whenever it is made anew);
// only the name's place among them is found here.
uint32_t CTextureUtil::GetParameterHandle(const char* name) const {
  const int32_t index = TEXSHADERSET::FindParameterIndex(name);
  return index >= 0 ? m_shaderSet.m_ahParameter[index] : 0;
}

float GPUTexUtil_CalcLogRGBExponent(float x, int32_t iterations) {
  x = std::max(x, 1.0f);
  if (x <= 1.0f) return 0.0f;
  if (iterations == 0) {
    if (x >= 10.0f) {
      iterations = 5;
    } else if (x >= 1.7f) {
      iterations = 10;
    } else if (x >= 1.5f) {
      iterations = 20;
    } else if (x >= 1.1f) {
      iterations = 100;
    } else {
      // The iteration converges ever more slowly towards 1; the root grows linearly there.
      return (x - 1.0f) * GPUTexUtil_CalcLogRGBExponent(1.1f, 100);
    }
  }
  if (iterations < 0) return 1.0f;
  float r = 1.0f;
  for (int32_t i = 0; i < iterations; ++i) r = std::log(r * x + 1.0f);
  return r;
}

HRESULT CTextureUtil::SetHDRFormatFactor(float a, float b) {
  IGPUEffect* effect = m_shaderSet.m_pEffect;
  if (effect == nullptr) return E_FAIL;
  if (a / b < 1.01f) {
    b = a / 1.01f;
  } else if (a / b > 4096.0f) {
    b = a / 4096.0f;
  }
  const float g = a / b;
  const float f = GPUTexUtil_CalcLogRGBExponent(g, 0);
  // One formula for the vectors here and for the kernels' and tests' decoders.
  const texutil::HdrFactors k = texutil::MakeHdrFactors(a, b, f);
  // A range or scale that is not finite, or one the ratio's clamp cannot save (a range of 0, or one
  // past the largest float's reach), makes factors the decoders would turn into NaN: refused with the
  // constants as they were.
  if (!AllFinite({a, b}) || !AllFinite(k.logRGB, 4) || !AllFinite(k.rgbaLum, 4) || !AllFinite(k.reinhardRGB, 4)) {
    return E_INVALIDARG;
  }
  effect->SetVector(ParameterHandle("fParam_HDRFormatFactor_LOGRGB"), k.logRGB);
  effect->SetVector(ParameterHandle("fParam_HDRFormatFactor_RGBALUM"), k.rgbaLum);
  return effect->SetVector(ParameterHandle("fParam_HDRFormatFactor_REINHARDRGB"), k.reinhardRGB);
}

HRESULT CTextureUtil::SetVignetteSimulateParameters(float power, float centre, float halfWidth, float value) {
  IGPUEffect* effect = m_shaderSet.m_pEffect;
  if (effect == nullptr) return E_FAIL;
  // (s, o, d, e): the programs blend from 1 to d by saturate(s r + o), which is 1 inside c - w, one
  // half at c and 0 beyond c + w. A negative width leaves the blend at 1: the pure cosine law.
  // A half-width of 0 (a blur of 0 from the optics) asks for a hard edge at c; the slope -0.5/w
  // would be infinite and c/w NaN at c = 0, so the edge is made a hundred-thousandth wide, which no
  // pixel of a picture resolves, with every uploaded value finite.
  constexpr float kHardEdgeHalfWidth = 1e-5f;
  if (!AllFinite({power, centre, halfWidth, value})) return E_INVALIDARG;  // a NaN width is no negative one
  float simulate[4] = {0.0f, 1.0f, value, 1.0f};
  if (halfWidth >= 0.0f) {
    const float w = std::max(halfWidth, kHardEdgeHalfWidth);
    const float ratio = std::min(centre / w, 1.0f);
    simulate[0] = -0.5f / w;
    simulate[1] = 0.5f + 0.5f * centre / w;
    simulate[3] = ratio * ratio;
  }
  // The blend and the cosine's power are read by every vignetting pass after this one.
  if (!AllFinite(simulate, 4) || !AllFinite({power / 2.0f})) return E_INVALIDARG;
  effect->SetVector(ParameterHandle("fParam_VignetteSimulate"), simulate);
  return effect->SetFloat(ParameterHandle("fParam_VignettePowerOfCosine"), power / 2.0f);
}

}  // namespace PPFX

// ---- Multiply-add tap passes ----

namespace PPFX {

namespace {

using TableRead = GPUTexUtilTableRead;

constexpr float kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};

// The tap colours into "afRGBA_Modulate": the n given (white without any), and colour 0 for the
// taps a larger technique adds, so that those add nothing.
void UploadTapColors(const CTextureUtil& util, IGPUEffect* effect, uint32_t n, const float* colors4, uint32_t count) {
  float* colors = CTextureUtil::GetScratchColorOffsets();
  std::memset(colors, 0, 4 * sizeof(float) * count);
  for (uint32_t k = 0; k < n; ++k) {
    std::memcpy(colors + 4 * k, colors4 != nullptr ? colors4 + 4 * k : kWhite, sizeof(kWhite));
  }
  effect->SetVectorArray(util.ParameterHandle("afRGBA_Modulate"), colors, count);
}

// Selects the coloured-tap technique of n taps of pair m (or the next larger one) from `read` and
// uploads its offsets and tap colours. Both coloured-tap passes log under MadT1's name, as the
// two-texture pass reports its failed lookup.
HRESULT SelectColouredTaps(CTextureUtil& util, TableRead read, uint32_t n, uint32_t limit, uint32_t m,
                           bool alphaPairAllowed, const float* offsets4, const float* colors4) {
  IGPUEffect* effect = util.m_shaderSet.m_pEffect;
  uint32_t count = 0;
  const uint32_t technique = m < TEXSHADERSET_PAIRS && (alphaPairAllowed || m != 21)
                                 ? GPUTexUtil_WalkTechniqueTable(util.m_shaderSet, util.GetDevice(), read, n, limit, m, &count)
                                 : 0;
  if (technique == 0 || effect == nullptr) {
    PPFX_ERROR("CTextureUtil::DrawRectGPU_MadT1_Sn(): GetHandle_tech_MadT1_Sn(%d, %d) failed.\n",
               static_cast<int>(n), static_cast<int>(m));
    return E_NOTIMPL;
  }
  // The n taps, read once the count has a program: refused before anything is selected or bound.
  if (!TapsDrawable(n, offsets4, colors4)) return E_INVALIDARG;
  effect->SetTechnique(technique);
  util.UploadTexCoordOffsets(n, offsets4, count, 8);
  UploadTapColors(util, effect, n, colors4, count);
  return S_OK;
}

}  // namespace

HRESULT CTextureUtil::DrawRectGPU_MadT1_Sn(float x, float y, float width, float height, float left, float top,
                                           float right, float bottom, uint32_t n, const float* offsets4,
                                           const float* colors4, IGPUTexture* texture, uint32_t m, uint32_t flags) {
  if (!AllFinite({x, y, width, height, left, top, right, bottom}) ||
      !Placeable(GetDevice(), x, y, width, height, {left, top, right, bottom})) {
    return E_INVALIDARG;
  }
  if (n < 1 || n > 28) return E_NOTIMPL;
  const HRESULT selected =
      SelectColouredTaps(*this, &TEXSHADERSET::GetHandle_tech_MadT1_Sn, n, 28, m, true, offsets4, colors4);
  if (FAILED(selected)) return selected;
  // Bound also when null: a null input reads nothing, never what an earlier pass left bound.
  m_shaderSet.m_pEffect->SetTexture(m_shaderSet.m_hsamp2D_Texture0, texture);
  return DrawRect2D_Tex2D1(x, y, width, height, left, top, right, bottom, flags);
}

HRESULT CTextureUtil::DrawRectGPU_MadScalarWeightT1_Sn(float x, float y, float width, float height, float left,
                                                       float top, float right, float bottom, uint32_t n,
                                                       const float* offsets4, const float* weights,
                                                       IGPUTexture* texture, uint32_t m, uint32_t flags) {
  if (!AllFinite({x, y, width, height, left, top, right, bottom}) ||
      !Placeable(GetDevice(), x, y, width, height, {left, top, right, bottom})) {
    return E_INVALIDARG;
  }
  if (n < 1 || n > 32) return E_NOTIMPL;
  // The weights have no default as the tap colours have: without them there is nothing to draw.
  if (weights == nullptr) return E_INVALIDARG;
  if (n <= 20 || m_shaderSet.GetHandle_tech_MadT1_Sn(static_cast<int32_t>(n), static_cast<int32_t>(m)) != 0) {
    if (n > 28) return E_NOTIMPL;
    float colors[4 * 28];
    for (uint32_t k = 0; k < n; ++k) {
      for (int c = 0; c < 4; ++c) colors[4 * k + c] = weights[k];
    }
    return DrawRectGPU_MadT1_Sn(x, y, width, height, left, top, right, bottom, n, offsets4, colors, texture, m,
                                flags);
  }
  // Column 21 has no scalar-weight techniques.
  IGPUEffect* effect = m_shaderSet.m_pEffect;
  uint32_t count = 0;
  const uint32_t technique =
      m < TEXSHADERSET_PAIRS && m != 21
          ? GPUTexUtil_WalkTechniqueTable(m_shaderSet, GetDevice(), &TEXSHADERSET::GetHandle_tech_MadScalarWeightT1_Sn, n, 32, m, &count)
          : 0;
  if (technique == 0 || effect == nullptr) return E_NOTIMPL;
  if (!TapsDrawable(n, offsets4, weights, 1)) return E_INVALIDARG;
  effect->SetTechnique(technique);
  UploadTexCoordOffsets(n, offsets4, count, 8);
  float packed[4 * 32] = {};
  std::memcpy(packed, weights, sizeof(float) * n);
  effect->SetVectorArray(ParameterHandle("afRGBA_Modulate"), packed, (count + 3) / 4);
  effect->SetTexture(m_shaderSet.m_hsamp2D_Texture0, texture);
  return DrawRect2D_Tex2D1(x, y, width, height, left, top, right, bottom, flags);
}

HRESULT CTextureUtil::DrawRectGPU_MadT2_Sn(float x, float y, float width, float height, float left, float top,
                                           float right, float bottom, uint32_t n, const float* offsets4,
                                           const float* colors4, IGPUTexture* textureA, IGPUTexture* textureB,
                                           uint32_t m, uint32_t flags) {
  if (!AllFinite({x, y, width, height, left, top, right, bottom}) ||
      !Placeable(GetDevice(), x, y, width, height, {left, top, right, bottom})) {
    return E_INVALIDARG;
  }
  if (n < 1 || n > 5) return E_NOTIMPL;
  const HRESULT selected =
      SelectColouredTaps(*this, &TEXSHADERSET::GetHandle_tech_MadT2_Sn, n, 5, m, false, offsets4, colors4);
  if (FAILED(selected)) return selected;
  IGPUEffect* effect = m_shaderSet.m_pEffect;
  effect->SetTexture(m_shaderSet.m_hsamp2D_Texture1, textureA);
  effect->SetTexture(m_shaderSet.m_hsamp2D_Texture0, textureB);
  const HRESULT drawn = DrawRect2D_Tex2D1(x, y, width, height, left, top, right, bottom, flags);
  ReleasePassTextures(1, 1);
  return drawn;
}

HRESULT CTextureUtil::DrawRectGPU_MadCocT2_Sn(float x, float y, float width, float height, float left, float top,
                                              float right, float bottom, uint32_t n, const float* offsets4,
                                              const float* colors4, const float* coc4, IGPUTexture* textureA,
                                              IGPUTexture* textureB, uint32_t m, uint32_t flags) {
  if (!AllFinite({x, y, width, height, left, top, right, bottom}) || !AllFinite(coc4, 4) ||
      !Placeable(GetDevice(), x, y, width, height, {left, top, right, bottom})) {
    return E_INVALIDARG;
  }
  constexpr uint32_t kCounts[] = {3, 4, 5, 7, 8, 9, 15, 19};
  if (std::find(std::begin(kCounts), std::end(kCounts), n) == std::end(kCounts) || m != 0) return E_NOTIMPL;
  if (coc4 == nullptr) return E_INVALIDARG;
  IGPUEffect* effect = m_shaderSet.m_pEffect;
  const uint32_t technique = m_shaderSet.GetHandle_tech_MadCocT2_Sn(static_cast<int32_t>(n), 0);
  if (technique == 0 || effect == nullptr) {
    PPFX_ERROR("CTextureUtil::DrawRectGPU_MadCocT2_Sn(): GetHandle_tech_MadCocT2_Sn(%d, %d) failed.\n",
               static_cast<int>(n), 0);
    return E_NOTIMPL;
  }
  // The CoC factor weighs every tap on top of its colour.
  if (!TapsDrawable(n, offsets4, colors4) || !GainDrawable({WeightGain(colors4, n), CocGain(coc4)})) {
    return E_INVALIDARG;
  }
  effect->SetTechnique(technique);
  // Every tap relative to tap 0, which sits on the pixel.
  UploadTexCoordOffsets(n, offsets4, n, 0);
  UploadTapColors(*this, effect, n, colors4, n);
  // The program clamps the factor between the last two components, lower one first.
  float coc[4] = {coc4[0], coc4[1], coc4[2], coc4[3]};
  if (coc[2] > coc[3]) std::swap(coc[2], coc[3]);
  effect->SetVectorArray(ParameterHandle("afRGBA_Offset"), coc, 1);
  effect->SetTexture(m_shaderSet.m_hsamp2D_Texture0, textureA);
  effect->SetTexture(m_shaderSet.m_hsamp2D_Texture1, textureB);
  const HRESULT drawn = DrawRect2D_Tex2D1(x, y, width, height, left, top, right, bottom, flags);
  ReleasePassTextures(1, 1);
  return drawn;
}

HRESULT CTextureUtil::DrawRectGPU_TexCoordOffsetMadTn(float x, float y, float width, float height, float left,
                                                      float top, float right, float bottom, uint32_t n,
                                                      const float* offsets4, const float* colors4,
                                                      IGPUTexture* const* textures, uint32_t m, uint32_t flags) {
  if (!AllFinite({x, y, width, height, left, top, right, bottom}) ||
      !Placeable(GetDevice(), x, y, width, height, {left, top, right, bottom})) {
    return E_INVALIDARG;
  }
  if (n < 1 || n > 2) return E_NOTIMPL;
  IGPUEffect* effect = m_shaderSet.m_pEffect;
  uint32_t count = 0;
  const uint32_t technique = GPUTexUtil_WalkTechniqueTable(
      m_shaderSet, GetDevice(), &TEXSHADERSET::GetHandle_tech_TexCoordOffsetMadTn, n, 2, m, &count);
  if (technique == 0 || effect == nullptr) {
    PPFX_ERROR(
        "CTextureUtil::DrawRectGPU_TexCoordOffsetMadTn(): GetHandle_tech_TexCoordOffsetMadTn(%d, %d) failed.\n",
        static_cast<int>(n), static_cast<int>(m));
    return E_NOTIMPL;
  }
  if (!TapsDrawable(n, offsets4, colors4)) return E_INVALIDARG;
  effect->SetTechnique(technique);
  UploadTexCoordOffsets(n, offsets4, count, 8);
  UploadTapColors(*this, effect, n, colors4, count);
  // Without a list the taps read nothing, never an earlier pass's textures.
  for (uint32_t j = 0; j < n; ++j) {
    effect->SetTexture(m_shaderSet.m_ahsamp2D_Texture[j], textures != nullptr ? textures[j] : nullptr);
  }
  const HRESULT drawn = DrawRect2D_Tex2D1(x, y, width, height, left, top, right, bottom, flags);
  ReleasePassTextures(1, 1);
  return drawn;
}

HRESULT CTextureUtil::DrawRectGPU_TexCoordMadT1_Sn(float x, float y, float width, float height, float, float, float,
                                                   float, const float* lefts, const float* tops, const float* rights,
                                                   const float* bottoms, uint32_t n, const float* colors4,
                                                   IGPUTexture* texture, uint32_t m, uint32_t flags) {
  if (!AllFinite({x, y, width, height}) || !Placeable(GetDevice(), x, y, width, height)) return E_INVALIDARG;
  if (n < 1 || n > 4 || m != 0) return E_NOTIMPL;
  if (lefts == nullptr || tops == nullptr || rights == nullptr || bottoms == nullptr) return E_INVALIDARG;
  IGPUEffect* effect = m_shaderSet.m_pEffect;
  const uint32_t technique = m_shaderSet.GetHandle_tech_TexCoordMadT1_Sn(static_cast<int32_t>(n));
  if (technique == 0 || effect == nullptr) {
    PPFX_ERROR("CTextureUtil::DrawRectGPU_TexCoordMadT1_Sn(): GetHandle_tech_TexCoordMadT1_Sn(%d) failed.\n",
               static_cast<int>(n));
    return E_NOTIMPL;
  }
  if (!WithinReach(lefts, n) || !WithinReach(tops, n) || !WithinReach(rights, n) || !WithinReach(bottoms, n) ||
      !TapsDrawable(n, nullptr, colors4)) {
    return E_INVALIDARG;
  }
  effect->SetTechnique(technique);
  UploadTapColors(*this, effect, n, colors4, n);
  effect->SetTexture(m_shaderSet.m_hsamp2D_Texture0, texture);
  // The primitive reads four of each; the caller gives n.
  float l[4] = {}, t[4] = {}, r[4] = {}, b[4] = {};
  std::copy(lefts, lefts + n, l);
  std::copy(tops, tops + n, t);
  std::copy(rights, rights + n, r);
  std::copy(bottoms, bottoms + n, b);
  return DrawRect2D_TexN(x, y, width, height, l, t, r, b, n, flags);
}

HRESULT CTextureUtil::DrawRectGPU_MadColorGradingLutT1_Sn(float x, float y, float width, float height, float left,
                                                          float top, float right, float bottom, uint32_t n,
                                                          const float* offsets4, const float* colors4,
                                                          IGPUTexture* texture, IGPUVolumeTexture* lookup, uint32_t m,
                                                          uint32_t flags) {
  if (!AllFinite({x, y, width, height, left, top, right, bottom}) ||
      !Placeable(GetDevice(), x, y, width, height, {left, top, right, bottom})) {
    return E_INVALIDARG;
  }
  if (n < 1 || n > 4) return E_NOTIMPL;
  if (lookup == nullptr) {
    return DrawRectGPU_MadT1_Sn(x, y, width, height, left, top, right, bottom, n, offsets4, colors4, texture, m,
                                flags);
  }
  const float w = static_cast<float>(lookup->GetPixels().Width);
  const float h = static_cast<float>(lookup->GetPixels().Height);
  const float d = static_cast<float>(lookup->GetDepth());
  // A lookup without texels has no texel centres to map onto.
  if (w < 1.0f || h < 1.0f || d < 1.0f) return E_INVALIDARG;
  const HRESULT selected = SelectColouredTaps(*this, &TEXSHADERSET::GetHandle_tech_MadColorGradingLutT1_Sn, n, 4, m,
                                              true, offsets4, colors4);
  if (FAILED(selected)) return selected;
  IGPUEffect* effect = m_shaderSet.m_pEffect;
  effect->SetTexture(m_shaderSet.m_ahsamp2D_Texture[0], texture);
  lookup->SetSamplerStateMode(4);
  effect->SetVolumeTexture(m_shaderSet.m_ahsamp3D_Texture[0], lookup);
  // Colour 0 and 1 onto the first and the last texel centre of each axis.
  const float mapping[8] = {(w - 1.0f) / w, (h - 1.0f) / h, (d - 1.0f) / d, 0.0f, 0.5f / w, 0.5f / h, 0.5f / d, 0.5f};
  effect->SetVectorArray(ParameterHandle("afRGBA_Offset"), mapping, 2);
  return DrawRect2D_Tex2D1(x, y, width, height, left, top, right, bottom, flags);
}

}  // namespace PPFX
