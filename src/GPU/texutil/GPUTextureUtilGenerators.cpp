// CPU texel generators of the lookup images, the CPU mip-chain builder and the film-grain image.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "GPUInterfaceTexture.h"
#include "GPUTextureUtil.h"
#include "GPUTextureUtilArguments.h"
#include "GPUUtil.h"
#include "ppfxLog.h"

#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPUTextureUtil.cpp"

namespace PPFX {

namespace {

constexpr float kPi = 3.14159265358979323846f;

// Texel centres map so that the first and last texel of a row lie exactly on -1 and +1.
float EdgeNormalised(float coordinate, float texel) {
  return ((coordinate - texel / 2.0f) / texel) / (1.0f / texel - 1.0f) * 2.0f - 1.0f;
}

float EdgeDistance(const float* uv2, const float* texel2, float* u = nullptr, float* v = nullptr) {
  const float x = EdgeNormalised(uv2[0], texel2[0]);
  const float y = EdgeNormalised(uv2[1], texel2[1]);
  if (u != nullptr) *u = x;
  if (v != nullptr) *v = y;
  return std::sqrt(x * x + y * y);
}

float* Splat(float* out4, float value) {
  out4[0] = out4[1] = out4[2] = out4[3] = value;
  return out4;
}

// A texel size outside (0, 1), or one that is not finite, belongs to no image with texel centres
// to map: the generators then write an empty texel (0), as they do for parameters that are not
// finite, rather than NaN.
bool TexelUsable(const float* texel2) {
  return texel2[0] > 0.0f && texel2[0] < 1.0f && texel2[1] > 0.0f && texel2[1] < 1.0f;
}

}  // namespace

float* GPUTexUtil_FillRadiusFade(float* out4, const float* uv2, const float* texel2, void* innerRadius) {
  const float r0 = *static_cast<const float*>(innerRadius);
  if (!TexelUsable(texel2) || !std::isfinite(r0)) return Splat(out4, 0.0f);
  const float d = EdgeDistance(uv2, texel2);
  float f = 0.0f;
  if (d <= r0) {
    f = 1.0f;
  } else if (d < 1.0f) {
    f = (1.0f - d) / (1.0f - r0);
  }
  return Splat(out4, f);
}

float* GPUTexUtil_FillRadiusGaussianFade(float* out4, const float* uv2, const float* texel2, void* sharpness) {
  const float g = *static_cast<const float*>(sharpness);
  if (!TexelUsable(texel2) || !std::isfinite(g)) return Splat(out4, 0.0f);
  const float d = EdgeDistance(uv2, texel2);
  const float width = 1.0f / g;
  // A sharpness so large that the width squared underflows leaves the centre alone lit.
  const float spread = width * width;
  const float e = spread > 0.0f ? std::exp(-(d * d) / spread) : (d == 0.0f ? 1.0f : 0.0f);
  float f = 0.0f;
  if (d <= 0.75f) {
    f = e;
  } else if (d < 1.0f) {
    f = e * (1.0f - d) * 4.0f;
  }
  return Splat(out4, f);
}

float* GPUTexUtil_FillCosineRing(float* out4, const float* uv2, const float* texel2, void* frequencyAmplitude) {
  const float* p = static_cast<const float*>(frequencyAmplitude);
  const float k = p[0];
  const float a = p[1];
  if (!TexelUsable(texel2) || !std::isfinite(k) || !std::isfinite(a)) return Splat(out4, 0.0f);
  const float d = EdgeDistance(uv2, texel2);
  // A frequency near the largest float takes the phase past the float range: it is then formed in
  // double, where it stays finite.
  const float phase = d * kPi * k + kPi;
  const float wave = std::isfinite(phase)
                         ? std::cos(phase)
                         : static_cast<float>(std::cos(static_cast<double>(d) * kPi * static_cast<double>(k) + kPi));
  float f = d >= 1.0f ? 0.0f : (wave * a + 1.0f) * 0.5f;
  if (d > 0.8f) {
    if (d < 1.0f) {
      const float s = (1.0f - d) / 0.19999999f;
      const float sine = std::sin(s * kPi);
      // The rise at the edge lifts the ring by up to 2.1: an amplitude near the largest float
      // is held there instead of overflowing.
      f = static_cast<float>(std::clamp(static_cast<double>(f) * (sine * sine * 1.1f + s),
                                        -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX)));
    } else {
      f = f * 0.0f;
    }
  }
  return Splat(out4, f);
}

float* GPUTexUtil_FillPolygonAperture(float* out4, const float* uv2, const float* texel2, void* aperture) {
  auto* param = static_cast<POLYGONAPERTURE_PARAM*>(aperture);
  // Fewer than three blades make no polygon, and a shape value that is not finite no outline: the
  // texel is outside the aperture.
  if (!TexelUsable(texel2) || param->nBlades < 3 ||
      !AllFinite({param->fRotation, param->fRoundness, param->fCurvature, param->fLobeSplit})) {
    Splat(out4, 0.0f);
    return out4;
  }
  const float n = static_cast<float>(param->nBlades);
  const float alpha = 2.0f * kPi / n;
  const float h = std::cos(alpha / 2.0f);
  param->fEdgeFactor = h;
  float u = 0.0f;
  float v = 0.0f;
  const float d = EdgeDistance(uv2, texel2, &u, &v);
  const float twoPi = 2.0f * kPi;
  float phi = std::atan2(v, u) - param->fRotation + kPi / 2.0f;
  if (phi > twoPi) {
    phi -= twoPi * std::trunc(phi / twoPi);
  } else if (phi < 0.0f) {
    phi = phi - twoPi * std::trunc(phi / twoPi) + twoPi;
  }
  const float sector = phi / alpha;
  const float g = sector - std::floor(sector);
  const float delta = g * alpha - alpha / 2.0f;
  const float straight = h / std::cos(std::fabs(delta));
  const float c = param->fCurvature;
  const float l = c < 0.0f ? 1.0f - param->fLobeSplit : param->fLobeSplit;
  float b;
  if (g < l) {
    b = std::pow(std::sin(kPi * g / l), 0.75f);
  } else {
    b = -std::pow(-std::sin(kPi * (1.0f + (g - l) * (1.0f / (1.0f - l)))), 0.75f) * (1.0f - l) / l;
  }
  const float o = param->fRoundness;
  float r = (1.0f + std::sin(o * kPi) * b * c * o / n) * straight;
  // The negative lobe is weighted (1 - l) / l. A split that leaves the positive lobe no width
  // (l = 0, or l = 1 with the sign mirrored) has no finite weight, and the bulge would turn every
  // texel of the image into NaN, an empty aperture: the blade stays straight instead.
  if (!std::isfinite(r)) r = straight;
  const float boundary = (1.0f - r) * o + r;
  const float q = d / boundary;
  const float f = 1.0f - (d + (q - d) * q);
  out4[0] = out4[1] = out4[2] = f;
  out4[3] = f > 0.0f ? 1.0f : 0.0f;
  return out4;
}

bool GPUTexUtil_IsDistanceFalloffActive(float nearDistance, float farDistance, float start, float end) {
  if (end <= 0.0f || start <= 0.0f || start == end) return false;
  if (start > end && nearDistance >= start) return false;
  if (start < end && farDistance <= start) return false;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Mip builder

void GPUTexUtil_FreeMipmapLevels(uint8_t**& levels) {
  if (levels == nullptr) return;
  const uint64_t count = *reinterpret_cast<const uint64_t*>(reinterpret_cast<uint8_t*>(levels) - sizeof(uint64_t));
  for (uint64_t i = 0; i < count; ++i) FreeKitArray(levels[i]);
  FreeKitArray(levels);
}

bool GPUTexUtil_IsMipmapBuildableFormat(DXGI_FORMAT format) {
  // The averaging below works on unsigned bytes: a signed, floating-point or packed texel of the same
  // size would be averaged as four unrelated bytes.
  switch (format) {
    case DXGI_FORMAT_R8G8B8A8_UNORM:
    case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
    case DXGI_FORMAT_R8G8B8A8_UINT:
    case DXGI_FORMAT_B8G8R8A8_UNORM:
    case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB:
    case DXGI_FORMAT_B8G8R8X8_UNORM:
    case DXGI_FORMAT_B8G8R8X8_UNORM_SRGB:
      return true;
    default:
      return false;
  }
}

HRESULT GPUTexUtil_Build2DMipmaps(IGPUTexture* texture, const void* pixels, float, uint8_t colorDither,
                                  uint8_t alphaDither, uint8_t*** levelsOut) {
  static constexpr float kDither[4][4] = {
      {0.0f, 2.0f, 0.5f, 2.5f}, {3.0f, 1.0f, 3.5f, 1.5f}, {0.75f, 2.75f, 0.25f, 2.25f}, {3.75f, 1.75f, 3.25f, 1.25f}};
  if (texture == nullptr || pixels == nullptr) return E_INVALIDARG;
  const GPUPixelDesc& desc = texture->GetPixels();
  const uint32_t width = desc.Width;
  const uint32_t height = desc.Height;
  const uint32_t count = texture->GetLevelCount();
  const uint32_t b = static_cast<uint32_t>(GetFormatBytesPerPixel(desc.Format));
  // Only four unsigned bytes per texel are averaged; other sizes would be read past their rows.
  if (b != 4 || !GPUTexUtil_IsMipmapBuildableFormat(desc.Format)) return E_INVALIDARG;
  if (count == 0) return S_OK;

  uint8_t** levels = AllocateKitArray<uint8_t*>(count, PPFX_SOURCE_FILE, __LINE__, nullptr);
  if (levels == nullptr) return E_OUTOFMEMORY;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t w = GetMipLevelSize(width, static_cast<int32_t>(i));
    const uint32_t h = GetMipLevelSize(height, static_cast<int32_t>(i));
    levels[i] = AllocateKitArray<uint8_t>(b * w * h, PPFX_SOURCE_FILE, __LINE__, nullptr);
    if (levels[i] == nullptr) {
      GPUTexUtil_FreeMipmapLevels(levels);
      return E_OUTOFMEMORY;
    }
    if (i == 0) {
      std::memcpy(levels[0], pixels, size_t{b} * w * h);
      continue;
    }
    const uint32_t sw = GetMipLevelSize(width, static_cast<int32_t>(i - 1));
    const uint32_t sh = GetMipLevelSize(height, static_cast<int32_t>(i - 1));
    const bool ditherable = std::max(w, h) >= 4;
    const bool ditherColor = ditherable && colorDither != 0;
    const bool ditherAlpha = ditherable && alphaDither != 0;
    const uint8_t* source = levels[i - 1];
    uint8_t* target = levels[i];
    for (uint32_t y = 0; y < h; ++y) {
      const uint32_t y0 = sh > h ? 2 * y : y;
      const uint32_t y1 = sh > h ? 2 * y + 1 : y;
      for (uint32_t x = 0; x < w; ++x) {
        const uint32_t x0 = sw > w ? 2 * x : x;
        const uint32_t x1 = sw > w ? 2 * x + 1 : x;
        const float dc = ditherColor ? kDither[x % 4][y % 4] : 2.0f;
        const float da = ditherAlpha ? kDither[x % 4][y % 4] : 2.0f;
        for (uint32_t channel = 0; channel < 4; ++channel) {
          const uint32_t sum = source[(y0 * sw + x0) * b + channel] + source[(y0 * sw + x1) * b + channel] +
                               source[(y1 * sw + x0) * b + channel] + source[(y1 * sw + x1) * b + channel];
          const float dither = channel < 3 ? dc : da;
          target[(y * w + x) * b + channel] = static_cast<uint8_t>((static_cast<float>(sum) + dither) * 0.25f);
        }
      }
    }
  }
  HRESULT result = S_OK;
  for (uint32_t i = 0; i < count; ++i) result = texture->SetImage2D(levels[i], static_cast<int32_t>(i), 0, 1);
  if (levelsOut != nullptr) {
    *levelsOut = levels;
  } else {
    GPUTexUtil_FreeMipmapLevels(levels);
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// Film grain

uint8_t* GPUTexUtil_CreateFilmGrainImage() {
  constexpr uint32_t kTexels = 256 * 256;
  uint8_t* image = AllocateKitArray<uint8_t>(kTexels * 4, PPFX_SOURCE_FILE, __LINE__, "CTextureUtil::FilmGrain");
  if (image == nullptr) return nullptr;
  // Each byte is floor(128 + 17 z) with z the sum of twelve uniform numbers less 6 (near normal,
  // mean 0, variance 1) from a fixed xorshift32 stream: mean 127.5, deviation about 17, clamped to
  // the range 58..195. Every channel draws its own numbers, so the channels are independent.
  uint32_t state = 0x9E3779B9u;
  auto uniform = [&state]() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<double>(state) * (1.0 / 4294967296.0);
  };
  for (uint32_t i = 0; i < kTexels * 4; ++i) {
    double z = -6.0;
    for (int k = 0; k < 12; ++k) z += uniform();
    const double value = std::floor(128.0 + 17.0 * z);
    image[i] = static_cast<uint8_t>(std::min(195.0, std::max(58.0, value)));
  }
  return image;
}

}  // namespace PPFX
