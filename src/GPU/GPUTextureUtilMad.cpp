// The constants with which the encoding programs pack and unpack HDR colour.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "GPUInterfaceEffect.h"
#include "GPUTextureUtil.h"

namespace PPFX {

namespace {

// The handle of a global parameter of the shader set, found by its name in the set's table.
uint32_t ParameterHandle(const TEXSHADERSET& set, const char* name) {
  for (uint32_t i = 0; i < TEXSHADERSET_PARAMETERS; ++i) {
    const char* entry = TEXSHADERSET::GetParameterName(i);
    if (entry != nullptr && std::strcmp(entry, name) == 0) return set.m_ahParameter[i];
  }
  return 0;
}

}  // namespace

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
  const float ef = std::exp(f) - 1.0f;
  const float logRGB[4] = {f, 1.0f / f, ef / a, a / ef};
  const float rgbaLum[4] = {b, 1.0f / b, g - 1.0f, 1.0f / (g - 1.0f)};
  const float reinhard[4] = {4.0f / (g * g) - 2.0f, 1.0f / b, 1.0f / (g * g), a * a / (2.0f * b)};
  effect->SetVector(ParameterHandle(m_shaderSet, "fParam_HDRFormatFactor_LOGRGB"), logRGB);
  effect->SetVector(ParameterHandle(m_shaderSet, "fParam_HDRFormatFactor_RGBALUM"), rgbaLum);
  return effect->SetVector(ParameterHandle(m_shaderSet, "fParam_HDRFormatFactor_REINHARDRGB"), reinhard);
}

}  // namespace PPFX
