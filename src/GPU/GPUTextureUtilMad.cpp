// The constants with which the encoding programs pack and unpack HDR colour, and the multiply-add
// tap passes that use them.
#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPUTextureUtilMad.cpp"
#include <algorithm>
#include <cmath>
#include <cstring>

#include "GPUInterfaceDevice.h"
#include "GPUInterfaceEffect.h"
#include "GPUTextureUtil.h"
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

uint32_t CTextureUtil::GetParameterHandle(const char* name) const {
  for (uint32_t i = 0; i < TEXSHADERSET_PARAMETERS; ++i) {
    const char* entry = TEXSHADERSET::GetParameterName(i);
    if (entry != nullptr && std::strcmp(entry, name) == 0) return m_shaderSet.m_ahParameter[i];
  }
  return 0;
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
  effect->SetVector(GetParameterHandle("fParam_HDRFormatFactor_LOGRGB"), k.logRGB);
  effect->SetVector(GetParameterHandle("fParam_HDRFormatFactor_RGBALUM"), k.rgbaLum);
  return effect->SetVector(GetParameterHandle("fParam_HDRFormatFactor_REINHARDRGB"), k.reinhardRGB);
}

HRESULT CTextureUtil::SetVignetteSimulateParameters(float power, float centre, float halfWidth, float value) {
  IGPUEffect* effect = m_shaderSet.m_pEffect;
  if (effect == nullptr) return E_FAIL;
  // (s, o, d, e): the programs blend from 1 to d by saturate(s r + o), which is 1 inside c - w, one
  // half at c and 0 beyond c + w. A negative width leaves the blend at 1: the pure cosine law.
  float simulate[4] = {0.0f, 1.0f, value, 1.0f};
  if (halfWidth >= 0.0f) {
    const float ratio = std::min(centre / halfWidth, 1.0f);
    simulate[0] = -0.5f / halfWidth;
    simulate[1] = 0.5f + 0.5f * centre / halfWidth;
    simulate[3] = ratio * ratio;
  }
  effect->SetVector(GetParameterHandle("fParam_VignetteSimulate"), simulate);
  return effect->SetFloat(GetParameterHandle("fParam_VignettePowerOfCosine"), power / 2.0f);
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
  effect->SetVectorArray(util.GetParameterHandle("afRGBA_Modulate"), colors, count);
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
  effect->SetTechnique(technique);
  util.UploadTexCoordOffsets(n, offsets4, count, 8);
  UploadTapColors(util, effect, n, colors4, count);
  return S_OK;
}

}  // namespace

HRESULT CTextureUtil::DrawRectGPU_MadT1_Sn(float x, float y, float width, float height, float left, float top,
                                           float right, float bottom, uint32_t n, const float* offsets4,
                                           const float* colors4, IGPUTexture* texture, uint32_t m, uint32_t flags) {
  if (n < 1 || n > 28) return E_NOTIMPL;
  const HRESULT selected =
      SelectColouredTaps(*this, &TEXSHADERSET::GetHandle_tech_MadT1_Sn, n, 28, m, true, offsets4, colors4);
  if (FAILED(selected)) return selected;
  if (texture != nullptr) m_shaderSet.m_pEffect->SetTexture(m_shaderSet.m_hsamp2D_Texture0, texture);
  return DrawRect2D_Tex2D1(x, y, width, height, left, top, right, bottom, flags);
}

HRESULT CTextureUtil::DrawRectGPU_MadScalarWeightT1_Sn(float x, float y, float width, float height, float left,
                                                       float top, float right, float bottom, uint32_t n,
                                                       const float* offsets4, const float* weights,
                                                       IGPUTexture* texture, uint32_t m, uint32_t flags) {
  if (n < 1 || n > 32) return E_NOTIMPL;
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
  effect->SetTechnique(technique);
  UploadTexCoordOffsets(n, offsets4, count, 8);
  float packed[4 * 32] = {};
  std::memcpy(packed, weights, sizeof(float) * n);
  effect->SetVectorArray(GetParameterHandle("afRGBA_Modulate"), packed, (count + 3) / 4);
  if (texture != nullptr) effect->SetTexture(m_shaderSet.m_hsamp2D_Texture0, texture);
  return DrawRect2D_Tex2D1(x, y, width, height, left, top, right, bottom, flags);
}

HRESULT CTextureUtil::DrawRectGPU_MadT2_Sn(float x, float y, float width, float height, float left, float top,
                                           float right, float bottom, uint32_t n, const float* offsets4,
                                           const float* colors4, IGPUTexture* textureA, IGPUTexture* textureB,
                                           uint32_t m, uint32_t flags) {
  if (n < 1 || n > 5) return E_NOTIMPL;
  const HRESULT selected =
      SelectColouredTaps(*this, &TEXSHADERSET::GetHandle_tech_MadT2_Sn, n, 5, m, false, offsets4, colors4);
  if (FAILED(selected)) return selected;
  IGPUEffect* effect = m_shaderSet.m_pEffect;
  if (textureA != nullptr) effect->SetTexture(m_shaderSet.m_hsamp2D_Texture1, textureA);
  if (textureB != nullptr) effect->SetTexture(m_shaderSet.m_hsamp2D_Texture0, textureB);
  return DrawRect2D_Tex2D1(x, y, width, height, left, top, right, bottom, flags);
}

}  // namespace PPFX
