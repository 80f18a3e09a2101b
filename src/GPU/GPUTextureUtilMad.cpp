// The constants with which the encoding programs pack and unpack HDR colour.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "GPUInterfaceEffect.h"
#include "GPUTextureUtil.h"
#include "texutil/HdrEncoding.h"

namespace PPFX {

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

}  // namespace PPFX
