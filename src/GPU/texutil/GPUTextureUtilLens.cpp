// The lens ray-convergence texture: the table of GPUMath_ComputeLensRayConvergence as a 16-bit
// float texture and an 8-bit texture.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "GPUInterfaceDevice.h"
#include "GPUInterfaceTexture.h"
#include "GPUTextureUtil.h"
#include "GPUUtil.h"
#include "ppfxLog.h"

#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPUTextureUtil.cpp"

namespace PPFX {

namespace {

constexpr double kLensLargestHalf = 65504.0;
// Each ray is traced through every column: a count past this is no chart anyone waits for, and at
// the largest count the ray arithmetic overflows.
constexpr int32_t kLensMaxRays = 1 << 16;

// Whether the runs of floats [a, a + n) and [b, b + m) share an element (null runs share none).
bool Overlap(const float* a, size_t n, const float* b, size_t m) {
  if (a == nullptr || b == nullptr) return false;
  const auto first = reinterpret_cast<uintptr_t>(a), second = reinterpret_cast<uintptr_t>(b);
  return first < second + m * sizeof(float) && second < first + n * sizeof(float);
}

}  // namespace

HRESULT GPUTexUtil_CalcLensRayTexCoordMapping(float* forward4, float* inverse4, uint32_t width, uint32_t height,
                                              float nearDistance, float farDistance, float maxRadius) {
  // A texture without texels has no steps, and a span that is empty or not finite no mapping:
  // nothing is written rather than infinities or NaN.
  if (width == 0 || height == 0) return E_INVALIDARG;
  // Through the texel steps, which cancel: the texture spans near..far and 0..maxRadius exactly.
  const float columnStep = (farDistance - nearDistance) / static_cast<float>(width);
  const float rowStep = maxRadius / static_cast<float>(height);
  const float columnSpan = columnStep * static_cast<float>(width);
  const float rowSpan = rowStep * static_cast<float>(height);
  const float forward[4] = {1.0f / columnSpan, 1.0f / rowSpan, -nearDistance / columnSpan, 0.0f};
  const float inverse[4] = {columnSpan, rowSpan, nearDistance, 0.0f};
  for (int i = 0; i < 4; ++i) {
    if (!std::isfinite(forward[i]) || !std::isfinite(inverse[i])) return E_INVALIDARG;
  }
  if (forward4 != nullptr) std::memcpy(forward4, forward, sizeof(forward));
  if (inverse4 != nullptr) std::memcpy(inverse4, inverse, sizeof(inverse));
  return S_OK;
}

HRESULT CTextureUtil::CreateLensRayConvergenceTexture(
    IGPUTexture** ppOutGPUTexture_16F, IGPUTexture** ppOutGPUTexture_8, float* bestFocus, float* forward4,
    float* inverse4, uint32_t width, uint32_t height, int32_t sampleCount, const float* lensValues3,
    float apertureRadius, float nearDistance, float farDistance, float maxRadius, bool sphereForm,
    GPUMathLensRayModel model, const void* lensDescription, float exponent, float brightness, int32_t rayCount,
    int32_t mode, float dispersionBase, bool secondPass, bool falloff, float hueAngle, const float* extrapolation2) {
  if (width == 0 || height == 0 || lensValues3 == nullptr || !(farDistance > nearDistance) || !(maxRadius > 0.0f) ||
      rayCount > kLensMaxRays) {
    return E_INVALIDARG;
  }
  // Outputs that are one object would be written over each other (the first texture lost).
  if ((ppOutGPUTexture_16F != nullptr && ppOutGPUTexture_16F == ppOutGPUTexture_8) ||
      Overlap(bestFocus, 1, forward4, 4) || Overlap(bestFocus, 1, inverse4, 4) || Overlap(forward4, 4, inverse4, 4)) {
    return E_INVALIDARG;
  }
  const bool singlePass = !secondPass && static_cast<uint32_t>(mode) <= 1;
  // A non-finite exponent, or a non-finite brightness where it counts, turns texels into NaN,
  // which no byte or half can hold; a negative brightness would make every light negative, whose
  // square root the 16-bit texture cannot store.
  if (!std::isfinite(exponent) || (!singlePass && !(std::isfinite(brightness) && brightness >= 0.0f))) {
    return E_INVALIDARG;
  }
  // Distances or a radius with no finite mapping are refused before anything is computed.
  float forward[4], inverse[4];
  if (FAILED(GPUTexUtil_CalcLensRayTexCoordMapping(forward, inverse, width, height, nearDistance, farDistance,
                                                   maxRadius))) {
    return E_INVALIDARG;
  }
  if (ppOutGPUTexture_16F != nullptr) *ppOutGPUTexture_16F = nullptr;
  if (ppOutGPUTexture_8 != nullptr) *ppOutGPUTexture_8 = nullptr;
  const double g = singlePass ? 1.0 : static_cast<double>(brightness);
  const size_t entries = size_t{width} * height;
  // The kit's arrays count their elements in 32 bits: a larger table cannot be had, and a count
  // cut to 32 bits would hand the table computation a block far smaller than it fills.
  if (entries > UINT32_MAX / 4) {
    PPFX_ERROR("CTextureUtil::CreateLensRayConvergenceTexture(): out of memory.\n");
    return E_OUTOFMEMORY;
  }

  double* raw = AllocateKitArray<double>(static_cast<uint32_t>(entries * 4), PPFX_SOURCE_FILE, __LINE__, "LensRay::T");
  double* display =
      AllocateKitArray<double>(static_cast<uint32_t>(entries * 4), PPFX_SOURCE_FILE, __LINE__, "LensRay::U");
  LensRayColumnRecord* records =
      AllocateKitArray<LensRayColumnRecord>(width, PPFX_SOURCE_FILE, __LINE__, "LensRay::records");
  uint16_t* image16 =
      AllocateKitArray<uint16_t>(static_cast<uint32_t>(entries * 4), PPFX_SOURCE_FILE, __LINE__, "LensRay::16F");
  uint8_t* image8 =
      AllocateKitArray<uint8_t>(static_cast<uint32_t>(entries * 4), PPFX_SOURCE_FILE, __LINE__, "LensRay::8");
  auto freeAll = [&]() {
    FreeKitArray(raw);
    FreeKitArray(display);
    FreeKitArray(records);
    FreeKitArray(image16);
    FreeKitArray(image8);
  };
  if (raw == nullptr || display == nullptr || records == nullptr || image16 == nullptr || image8 == nullptr) {
    PPFX_ERROR("CTextureUtil::CreateLensRayConvergenceTexture(): out of memory.\n");
    freeAll();
    return E_OUTOFMEMORY;
  }

  float focus = -1.0f;
  float scratchForward[4], scratchInverse[4];
  if (secondPass) {
    focus = GPUMath_ComputeLensRayConvergence(raw, records, scratchForward, scratchInverse, width, height, sampleCount,
                                              lensValues3, apertureRadius, nearDistance, farDistance, maxRadius,
                                              sphereForm, model, lensDescription, static_cast<int32_t>(height), 1.0f,
                                              mode, dispersionBase, false, false, falloff, hueAngle, extrapolation2);
  }
  const float mainFocus = GPUMath_ComputeLensRayConvergence(
      raw, records, scratchForward, scratchInverse, width, height, sampleCount, lensValues3, apertureRadius,
      nearDistance, farDistance, maxRadius, sphereForm, model, lensDescription, rayCount, 1.0f, mode, dispersionBase,
      false, secondPass, falloff, hueAngle, extrapolation2);
  if (!secondPass) focus = mainFocus;
  // Lens values, an aperture, a dispersion, a hue or an extrapolation that is not a number reach the
  // table as NaN, which neither texture can hold (and no byte can be made of): refused with nothing
  // written, as are the settings checked above.
  if (!std::isfinite(focus) || !std::all_of(raw, raw + entries * 4, [](double v) { return !std::isnan(v); })) {
    freeAll();
    return E_INVALIDARG;
  }

  if (secondPass) {
    // The largest radius goes to the first row.
    std::memcpy(display, raw, entries * 4 * sizeof(double));
    for (uint32_t k = 0; k < height; ++k) {
      std::memcpy(&raw[size_t{k} * width * 4], &display[size_t{height - 1 - k} * width * 4], width * 4 * sizeof(double));
    }
  }
  std::memcpy(display, raw, entries * 4 * sizeof(double));
  if (forward4 != nullptr) std::memcpy(forward4, forward, sizeof(forward));
  if (inverse4 != nullptr) std::memcpy(inverse4, inverse, sizeof(inverse));

  if (singlePass) {
    for (uint32_t j = 0; j < width; ++j) {
      double m = 0.0;
      for (uint32_t k = 0; k < height; ++k) {
        double* entry = &display[(size_t{k} * width + j) * 4];
        for (int i = 0; i < 4; ++i) entry[i] *= 2.0;
        m = std::max({m, entry[0], entry[1], entry[2]});
      }
      if (m <= 0.0) continue;
      const double e = std::pow(m, static_cast<double>(0.9f));
      for (uint32_t k = 0; k < height; ++k) {
        double* entry = &display[(size_t{k} * width + j) * 4];
        for (int i = 0; i < 3; ++i) entry[i] = std::max(0.0, entry[i]) / e;
        entry[3] = std::sqrt(e);
      }
    }
  }

  const double inverseExponent = 1.0 / static_cast<double>(exponent);
  for (size_t t = 0; t < entries; ++t) {
    const double* in = &raw[t * 4];
    for (int i = 0; i < 4; ++i) {
      // A hue rotation leaves some channels of saturated light below zero: no light, which the
      // 8-bit texture shows as 0, and whose square root would be NaN. Values past the largest
      // half are held at it rather than rounded to infinity.
      const double value = (i < 3 || secondPass) ? std::sqrt(std::max(0.0, g * in[i])) : g * in[i];
      image16[t * 4 + i] = FloatToHalf(static_cast<float>(std::clamp(value, -kLensLargestHalf, kLensLargestHalf)));
    }
    const double* shown = &display[t * 4];
    for (int i = 0; i < 4; ++i) {
      double v = g * shown[i];
      if (inverseExponent != 1.0 && v > 0.0 && (i < 3 || !singlePass)) v = std::pow(v, inverseExponent);
      image8[t * 4 + i] = v >= 1.0 ? 255 : v <= 0.0 ? 0 : static_cast<uint8_t>(v * 255.99989318847656);
    }
  }

  if (ppOutGPUTexture_16F != nullptr && m_pGPUDevice != nullptr) {
    const HRESULT hr = m_pGPUDevice->CreateTexture(width, height, 0, 0, DXGI_FORMAT_R16G16B16A16_FLOAT,
                                                   GPUMULTISAMPLE_NONE, 0, ppOutGPUTexture_16F, 0);
    if (FAILED(hr)) {
      PPFX_ERROR("CTextureUtil::CreateLensRayConvergenceTexture(): m_pGPUDevice->CreateTexture(ppOutGPUTexture_16F) "
                 "failed (0x%x: %s).\n",
                 static_cast<unsigned>(hr), GetErrorCodeName(hr));
    } else {
      (*ppOutGPUTexture_16F)->SetImage2D(image16, 0, 0, 1);
    }
  }
  if (ppOutGPUTexture_8 != nullptr && m_pGPUDevice != nullptr) {
    const HRESULT hr = m_pGPUDevice->CreateTexture(width, height, 1, 0, DXGI_FORMAT_R8G8B8A8_UNORM,
                                                   GPUMULTISAMPLE_NONE, 0, ppOutGPUTexture_8, 0);
    if (FAILED(hr)) {
      PPFX_ERROR("CTextureUtil::CreateLensRayConvergenceTexture(): m_pGPUDevice->CreateTexture(ppOutGPUTexture_8) "
                 "failed (0x%x: %s).\n",
                 static_cast<unsigned>(hr), GetErrorCodeName(hr));
    } else {
      (*ppOutGPUTexture_8)->SetImage2D(image8, 0, 0, 1);
    }
  }
  freeAll();
  if (bestFocus != nullptr) *bestFocus = focus;
  return S_OK;
}

}  // namespace PPFX
