// The bokeh images of the scatter method and the image-based bokeh blur: the optical images built
// from the built-in profiles, the user picture, and the statistics that keep a highlight's
// brightness independent of the image that draws it. Statistics are gathered in double precision,
// the byte encodings of the levels in single precision.
#include <algorithm>
#include <cmath>

#include "GPUDepthOfField.h"
#include "GPUDepthOfFieldBokeh.h"
#include "GPUInterfaceDevice.h"
#include "GPUInterfaceTexture.h"
#include "GPUMath.h"
#include "GPUMathColor.h"
#include "ppfx.h"
#include "ppfxLog.h"
#include "ppfxMemoryAllocator.h"

#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPUDepthOfField.cpp"

namespace PPFX {

const float BokehDitherTable[16] = {0.0f,  2.0f,  0.5f,  2.5f,  3.0f,  1.0f,  3.5f,  1.5f,
                                    0.75f, 2.75f, 0.25f, 2.25f, 3.75f, 1.75f, 3.25f, 1.25f};

namespace {

constexpr float kPiSingle = 3.1415927f;
constexpr double kPi = 3.141592653589793;
constexpr double kTwoOverPi = 0.6366197546520227;
constexpr int32_t kSamplerTrilinearClamp = 7;
constexpr int32_t kSamplerTrilinearBorder = 3;

void ReleaseTexture(IGPUTexture*& texture) {
  if (texture != nullptr) texture->Release();
  texture = nullptr;
}

// Hands a texture to its destination, or lets it go when nobody takes it.
void HandOut(IGPUTexture*& texture, IGPUTexture** destination) {
  if (destination != nullptr) {
    *destination = texture;
    texture = nullptr;
  } else {
    ReleaseTexture(texture);
  }
}

uint32_t Channel(uint32_t word, int c) { return (word >> (16 - 8 * c)) & 0xFFu; }
uint32_t Alpha(uint32_t word) { return word >> 24; }
uint32_t Word(const uint32_t* rgb, uint32_t a) { return a << 24 | rgb[0] << 16 | rgb[1] << 8 | rgb[2]; }

// The byte of a value in 0..1: 255 from 1 up, 0 from 0 down (and for a value that is not a number).
uint32_t Q(double v) {
  if (v >= 1.0) return 255;
  if (!(v > 0.0)) return 0;
  return static_cast<uint32_t>(std::trunc(v * 255.9999));
}

// Levels of a picture's chain, from its smaller side with single-precision logarithms; below 1
// for a side under 4.
int32_t ChainLevels(uint32_t width, uint32_t height) {
  const float lg = std::log(static_cast<float>(std::min(width, height))) / std::log(2.0f);
  return static_cast<int32_t>(std::trunc(lg)) - 1;
}

bool UsablePower(float p) { return std::isfinite(p) && p > 0.0f; }

// The CPU images of one chain: level l at levels[l], each width_l x height_l 4-byte texels.
struct Chain {
  uint32_t* levels[16] = {};
  uint32_t width[16] = {};
  uint32_t height[16] = {};
  int32_t count = 0;

  bool Allocate(uint32_t w, uint32_t h, int32_t n) {
    count = std::min(n, 16);
    for (int32_t l = 0; l < count; ++l) {
      width[l] = GetMipLevelSize(w, l);
      height[l] = GetMipLevelSize(h, l);
      levels[l] = AllocateKitArray<uint32_t>(width[l] * height[l], PPFX_SOURCE_FILE, __LINE__, "BokehChainLevel");
      if (levels[l] == nullptr) return false;
    }
    return true;
  }
  ~Chain() {
    for (uint32_t*& level : levels) FreeKitArray(level);
  }
};

// Source columns (or rows) of texel i of a level from the level above: the pair 2i, 2i + 1 when
// the level halved that side, the same one twice when it did not.
void Sources(uint32_t i, uint32_t size, uint32_t sizeAbove, uint32_t* a, uint32_t* b) {
  if (size < sizeAbove) {
    *a = std::min(2 * i, sizeAbove - 1);
    *b = std::min(2 * i + 1, sizeAbove - 1);
  } else {
    *a = *b = i;
  }
}

// Builds levels 1.. of a chain from the level above each: reduce(four, x, y, W, H) gives texel
// (x, y) of a W x H level from its four source texels.
template <typename Reduce>
void BuildChainLevels(Chain& chain, Reduce reduce) {
  for (int32_t l = 1; l < chain.count; ++l) {
    const uint32_t W = chain.width[l], H = chain.height[l], Wa = chain.width[l - 1], Ha = chain.height[l - 1];
    const uint32_t* above = chain.levels[l - 1];
    for (uint32_t y = 0; y < H; ++y) {
      uint32_t y0, y1;
      Sources(y, H, Ha, &y0, &y1);
      for (uint32_t x = 0; x < W; ++x) {
        uint32_t x0, x1;
        Sources(x, W, Wa, &x0, &x1);
        const uint32_t four[4] = {above[size_t{y0} * Wa + x0], above[size_t{y0} * Wa + x1],
                                  above[size_t{y1} * Wa + x0], above[size_t{y1} * Wa + x1]};
        chain.levels[l][size_t{y} * W + x] = reduce(four, x, y, W, H);
      }
    }
  }
}

// The dither of a chain texel: the table on levels whose larger side is at least 4, else 2.
float Dither(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  return std::max(w, h) >= 4 ? BokehDitherTable[4 * (x % 4) + (y % 4)] : 2.0f;
}

// Level 0 of a chain: each colour channel decoded with the power p, balanced by f and encoded as
// the root (the images store square roots); alpha kept.
void EncodeLevelZero(const uint32_t* from, size_t count, float p, const float* f, uint32_t* to) {
  for (size_t i = 0; i < count; ++i) {
    uint32_t rgb[3];
    for (int c = 0; c < 3; ++c) {
      const float v = std::pow(static_cast<float>(Channel(from[i], c)) / 255.0f, p) * f[c];
      rgb[c] = Q(std::sqrt(v));
    }
    to[i] = Word(rgb, Alpha(from[i]));
  }
}

// The images are built as 0xAARRGGBB words; the textures are R8G8B8A8, red in the lowest byte.
// Uploading the words as they are would swap red and blue on the device.
void ToTextureOrder(uint32_t* image, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const uint32_t w = image[i];
    image[i] = (w & 0xFF00FF00u) | (w >> 16 & 0xFFu) | (w & 0xFFu) << 16;
  }
}

// Restores the precision field however the statistics end.
class PrecisionBracket {
 public:
  PrecisionBracket() : m_saved(_controlfp(0, 0)) { _controlfp(0x10000, 0x30000); }
  ~PrecisionBracket() { _controlfp(m_saved & 0x30000, 0x30000); }
  PrecisionBracket(const PrecisionBracket&) = delete;
  PrecisionBracket& operator=(const PrecisionBracket&) = delete;

 private:
  unsigned int m_saved;
};

}  // namespace

void CDepthOfField::NormalizeBokehOpticsColumns(uint32_t* image, uint32_t width, uint32_t height, float tR, float tG,
                                                float tB, bool fold) {
  if (image == nullptr || width == 0 || height == 0) return;
  // An energy that is not a finite, non-negative number has no column to be scaled to.
  if (!(std::isfinite(tR) && std::isfinite(tG) && std::isfinite(tB) && tR >= 0.0f && tG >= 0.0f && tB >= 0.0f)) {
    return;
  }
  const double target[3] = {tR, tG, tB};
  for (uint32_t x = 0; x < width; ++x) {
    uint32_t& rim = image[x];
    if (fold && height > 1 && (rim & 0x00FFFFFFu) != 0) {
      // The rim row's light moves one row inwards, so the sharp outer edge of a level does not
      // hold energy that its coarser neighbours would spread outside the disc.
      uint32_t& inner = image[width + x];
      double c[3];
      for (int k = 0; k < 3; ++k) {
        const double c0 = Channel(rim, k) / 255.0, c1 = Channel(inner, k) / 255.0;
        c[k] = std::sqrt(c0 * c0 + c1 * c1);
      }
      inner = PackColorArgb8(c[0], c[1], c[2], Alpha(inner) / 255.0);
      rim = PackColorArgb8(0.0, 0.0, 0.0, Alpha(rim) / 255.0);
    }
    double S[3] = {};
    for (uint32_t i = 0; i < height; ++i) {
      const double r = static_cast<double>(static_cast<float>(height) - static_cast<float>(i) - 0.5f);
      const double weight = kPi * r / height;
      const uint32_t word = image[static_cast<size_t>(i) * width + x];
      for (int k = 0; k < 3; ++k) {
        const double c = Channel(word, k) / 255.0;
        S[k] += weight * c * c / height;
      }
    }
    for (uint32_t i = 0; i < height; ++i) {
      uint32_t& word = image[static_cast<size_t>(i) * width + x];
      uint32_t rgb[3];
      for (int k = 0; k < 3; ++k) {
        const double c = Channel(word, k) / 255.0;
        rgb[k] = S[k] > 0.0 ? Q(std::sqrt(c * c * target[k] / (S[k] * kTwoOverPi))) : 0;
      }
      word = Word(rgb, Alpha(word));
    }
  }
}

uint32_t CDepthOfField::FindBrightestBokehOpticsColumn(const uint32_t* image, uint32_t width, uint32_t height) {
  if (image == nullptr) return 0;
  uint32_t best = 0;
  float bestL = 0.0f;
  for (uint32_t x = 0; x < width; ++x) {
    float q[3] = {};
    for (uint32_t y = 0; y < height; ++y) {
      const uint32_t word = image[static_cast<size_t>(y) * width + x];
      for (int k = 0; k < 3; ++k) {
        const float c = static_cast<float>(Channel(word, k)) / 255.0f;
        q[k] += c * c;
      }
    }
    const float L = 0.7152f * q[1] + 0.2126f * q[0] + 0.0722f * q[2];
    if (L > bestL) {
      bestL = L;
      best = x;
    }
  }
  return best;
}

HRESULT CDepthOfField::CreateScatterBokehOpticsTexture(uint32_t w, uint32_t h, const uint32_t* pixels, float p,
                                                       float hue, float sat, float e, IGPUTexture** outTexture,
                                                       IGPUTexture** outMinTexture, float* energy4, float* energy,
                                                       float* peakPosition) {
  if (m_pGPUDevice == nullptr) return E_FAIL;
  const int32_t levelCount = pixels != nullptr && w != 0 && h != 0 ? ChainLevels(w, h) : 0;
  if (levelCount < 1 || !UsablePower(p) || !std::isfinite(hue) || !std::isfinite(sat) || !std::isfinite(e)) {
    return E_INVALIDARG;
  }

  // 1. Colour matrix, hue rotation first (row vectors).
  const bool matrix = !(hue == 0.0f && sat == 1.0f);
  float M[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  if (hue != 0.0f) {
    float rotation[16];
    GPUMath_MatrixMultiply(M, M, GPUMath_ColorMatrixHueRotation(rotation, hue, true));
  }
  if (sat != 1.0f) {
    float saturation[16];
    GPUMath_MatrixMultiply(M, M, GPUMath_ColorMatrixSaturation(saturation, sat, sat, sat, false));
  }

  // 2. Textures.
  const uint32_t extraFlags = levelCount == 1 ? 0u : 4u;
  const uint32_t hm = std::min(static_cast<uint32_t>(CeilPowerOfTwo(10.0)), h);
  IGPUTexture* texture = nullptr;
  HRESULT hr = m_pGPUDevice->CreateTexture(w, h, static_cast<uint32_t>(levelCount), 0, DXGI_FORMAT_R8G8B8A8_UNORM,
                                           GPUMULTISAMPLE_NONE, 0, &texture, extraFlags);
  if (FAILED(hr) || texture == nullptr) {
    if (SUCCEEDED(hr)) hr = E_FAIL;
    PPFX_ERROR(
        "CDepthOfField::CreateScatterBokehOpticsTexture(): m_pGPUDevice->CreateTexture(&pGPUScatterBokehOpticsTexture) "
        "failed (0x%x: %s).\n",
        static_cast<unsigned>(hr), GetErrorCodeName(hr));
    return hr;
  }
  IGPUTexture* minTexture = nullptr;
  hr = m_pGPUDevice->CreateTexture(w, hm, 1, 0, DXGI_FORMAT_R8G8B8A8_UNORM, GPUMULTISAMPLE_NONE, 0, &minTexture,
                                   extraFlags);
  if (FAILED(hr) || minTexture == nullptr) {
    if (SUCCEEDED(hr)) hr = E_FAIL;
    PPFX_ERROR(
        "CDepthOfField::CreateScatterBokehOpticsTexture(): "
        "m_pGPUDevice->CreateTexture(&pGPUScatterBokehOpticsMinTexture) "
        "failed (0x%x: %s).\n",
        static_cast<unsigned>(hr), GetErrorCodeName(hr));
    ReleaseTexture(texture);
    return hr;
  }

  const size_t count = size_t{w} * h;
  Chain chain;
  uint32_t* work = AllocateKitArray<uint32_t>(w * h, PPFX_SOURCE_FILE, __LINE__, "BokehOpticsWork");
  uint32_t* minImage = AllocateKitArray<uint32_t>(w * hm, PPFX_SOURCE_FILE, __LINE__, "BokehOpticsMin");
  if (work == nullptr || minImage == nullptr || !chain.Allocate(w, h, static_cast<int32_t>(texture->GetLevelCount()))) {
    FreeKitArray(work);
    FreeKitArray(minImage);
    ReleaseTexture(texture);
    ReleaseTexture(minTexture);
    return E_OUTOFMEMORY;
  }

  // 3. Working copy.
  std::copy(pixels, pixels + count, work);

  // 4. First pass: decode, adjust, record maxima and the middle column's disc energy.
  double Mx[3] = {}, E[3] = {};
  const bool luminance = e != 1.0f;
  const uint32_t middle = w / 2;
  for (uint32_t x = 0; x < w; ++x) {
    for (uint32_t y = 0; y < h; ++y) {
      uint32_t& word = work[static_cast<size_t>(y) * w + x];
      double c[3];
      for (int k = 0; k < 3; ++k) {
        const uint32_t byte = Channel(word, k);
        c[k] = byte == 0 ? 0.0 : std::pow(byte / 255.0, static_cast<double>(p));
      }
      if (luminance) {
        const double Y = 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
        if (Y > 0.0) {
          const double scale = std::pow(Y, static_cast<double>(e)) / Y;
          for (double& v : c) v *= scale;
        }
      }
      if (matrix) {
        const float in[3] = {static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2])};
        float out[3];
        GPUMath_TransformPoint3(out, in, M);
        for (int k = 0; k < 3; ++k) c[k] = std::clamp(static_cast<double>(out[k]), 0.0, 1.0);
      }
      if (matrix || luminance) {
        double enc[3];
        for (int k = 0; k < 3; ++k) enc[k] = c[k] > 0.0 ? std::pow(c[k], 1.0 / p) : 0.0;
        word = PackColorArgb8(enc[0], enc[1], enc[2], Alpha(word) / 255.0);
      }
      for (int k = 0; k < 3; ++k) Mx[k] = std::max(Mx[k], c[k]);
      if (x == middle) {
        const double ry = (h - y - 0.5) / h;
        for (int k = 0; k < 3; ++k) E[k] += (1.0 / h) * (2.0 * kPiSingle * ry) * c[k];
      }
    }
  }

  // 5. Channel balance: the channel of least disc energy keeps its scale, the brightest
  // normalised channel peaks at 1. A channel without energy makes the balance undefined: 0.
  for (double& v : E) v *= kTwoOverPi;
  const double m = std::min({E[0], E[1], E[2]});
  float f[3] = {};
  if (m > 0.0) {
    float k[3], peak = 0.0f;
    for (int c = 0; c < 3; ++c) {
      k[c] = static_cast<float>(m) / static_cast<float>(E[c]);
      peak = std::max(peak, static_cast<float>(Mx[c]) * k[c]);
    }
    if (peak > 0.0f) {
      for (int c = 0; c < 3; ++c) f[c] = k[c] / peak;
    }
  }

  // 6. Energies of the middle column after the balance: the target of every column.
  double G[4] = {};
  for (uint32_t y = 0; y < h; ++y) {
    const uint32_t word = work[static_cast<size_t>(y) * w + middle];
    const double weight = kPiSingle * ((h - y - 0.5) / h) / h;
    for (int c = 0; c < 3; ++c) G[c] += weight * std::pow(Channel(word, c) / 255.0, static_cast<double>(p)) * f[c];
    G[3] += weight * (Alpha(word) / 255.0);
  }
  float T[4] = {};
  for (int c = 0; c < 4; ++c) T[c] = 0.63661975f * static_cast<float>(G[c]);
  // An exponent that drives a dim texel's luminance past the largest float leaves no energy to
  // hand out: the picture is refused whole.
  if (!std::all_of(T, T + 4, [](float v) { return std::isfinite(v); })) {
    FreeKitArray(work);
    FreeKitArray(minImage);
    ReleaseTexture(texture);
    ReleaseTexture(minTexture);
    return E_INVALIDARG;
  }
  if (!(std::max({T[0], T[1], T[2]}) > 0.0f)) T[0] = T[1] = T[2] = T[3] = 0.0f;

  // 7. Level 0.
  EncodeLevelZero(work, count, p, f, chain.levels[0]);
  // 8. The chain, as the root of the mean square of four texels of the level above.
  BuildChainLevels(chain, [](const uint32_t* four, uint32_t x, uint32_t y, uint32_t W, uint32_t H) {
    const float d = Dither(x, y, W, H);
    uint32_t rgb[3];
    for (int c = 0; c < 3; ++c) {
      float sum = 0.0f;
      for (int t = 0; t < 4; ++t) {
        const float v = static_cast<float>(Channel(four[t], c)) / 255.0f;
        sum += v * v;
      }
      const float v = std::sqrt(sum / 4.0f);
      rgb[c] = static_cast<uint32_t>(std::trunc(std::clamp(255.9999f * v + 0.25f * d - 0.25f, 0.0f, 255.0f)));
    }
    float a = 0.0f;
    for (int t = 0; t < 4; ++t) a += static_cast<float>(Alpha(four[t])) / 255.0f;
    const uint32_t alpha = static_cast<uint32_t>(std::trunc(std::clamp(255.9999f * (a / 4.0f), 0.0f, 255.0f)));
    return Word(rgb, alpha);
  });
  // 9. Minimum-size image: the root mean square of k rows of level 0 per row.
  const uint32_t k = h / hm;
  for (uint32_t j = 0; j < hm; ++j) {
    for (uint32_t x = 0; x < w; ++x) {
      double sq[3] = {}, a = 0.0;
      for (uint32_t y = k * j; y < k * j + k; ++y) {
        const uint32_t word = chain.levels[0][size_t{y} * w + x];
        for (int c = 0; c < 3; ++c) {
          const double v = Channel(word, c) / 255.0;
          sq[c] += v * v;
        }
        a += Alpha(word) / 255.0;
      }
      uint32_t rgb[3];
      for (int c = 0; c < 3; ++c) rgb[c] = Q(std::sqrt(sq[c] / k));
      minImage[size_t{j} * w + x] = Word(rgb, Q(a / k));
    }
  }
  // 10.-12. Column energies, peak position, and the chain's columns.
  NormalizeBokehOpticsColumns(minImage, w, hm, T[0], T[1], T[2], false);
  float P = static_cast<float>(FindBrightestBokehOpticsColumn(minImage, w, hm) + 1) / static_cast<float>(w);
  if (P < 0.1f || P > 0.9f) P = 0.5f;
  for (int32_t l = 0; l < chain.count; ++l) {
    NormalizeBokehOpticsColumns(chain.levels[l], chain.width[l], chain.height[l], T[0], T[1], T[2], true);
  }

  // 13. Upload.
  for (int32_t l = 0; l < chain.count; ++l) {
    ToTextureOrder(chain.levels[l], size_t{chain.width[l]} * chain.height[l]);
    texture->SetImage2D(chain.levels[l], l, 0, 1);
  }
  ToTextureOrder(minImage, size_t{w} * hm);
  minTexture->SetImage2D(minImage, 0, 0, 1);
  texture->SetSamplerStateMode(kSamplerTrilinearClamp);
  minTexture->SetSamplerStateMode(kSamplerTrilinearClamp);
  FreeKitArray(work);
  FreeKitArray(minImage);

  // 14. Hand out.
  HandOut(texture, outTexture);
  HandOut(minTexture, outMinTexture);
  if (energy4 != nullptr) std::copy(T, T + 4, energy4);
  if (energy != nullptr) *energy = T[0];
  if (peakPosition != nullptr) *peakPosition = P;
  return S_OK;
}

HRESULT CDepthOfField::CreateScatterBokehTexture(uint32_t w, uint32_t h, const uint32_t* pixels, float p,
                                                 IGPUTexture** outTexture, IGPUTexture** outMinTexture, float* mean4,
                                                 float* meanValue, float* coverage) {
  if (m_pGPUDevice == nullptr) return E_FAIL;
  const int32_t levelCount = pixels != nullptr && w != 0 && h != 0 ? ChainLevels(w, h) : 0;
  if (levelCount < 1 || !UsablePower(p)) return E_INVALIDARG;

  // 1. Textures. The minimum-size texture is filled from the level whose width is closest to n
  // from above; a narrow or flat picture has no level of n x n, so the texture takes that level's
  // own size.
  const uint32_t extraFlags = levelCount == 1 ? 0u : 4u;
  const double n = CeilPowerOfTwo(std::trunc(std::sqrt(static_cast<float>(g_nDiscTapCount) * 1.2732395f)));
  IGPUTexture* texture = nullptr;
  HRESULT hr = m_pGPUDevice->CreateTexture(w, h, static_cast<uint32_t>(levelCount), 0, DXGI_FORMAT_R8G8B8A8_UNORM,
                                           GPUMULTISAMPLE_NONE, 0, &texture, extraFlags);
  if (FAILED(hr) || texture == nullptr) {
    if (SUCCEEDED(hr)) hr = E_FAIL;
    PPFX_ERROR(
        "CDepthOfField::CreateScatterBokehTexture(): m_pGPUDevice->CreateTexture(&pGPUScatterBokehTexture) "
        "failed (0x%x: %s).\n",
        static_cast<unsigned>(hr), GetErrorCodeName(hr));
    return hr;
  }
  const int32_t chainLevels = static_cast<int32_t>(texture->GetLevelCount());
  const float lg = std::log(static_cast<float>(w) / static_cast<float>(n)) / std::log(2.0f);
  const int32_t minLevel = std::clamp(static_cast<int32_t>(std::trunc(lg)), 0, std::max(chainLevels - 1, 0));
  IGPUTexture* minTexture = nullptr;
  hr = m_pGPUDevice->CreateTexture(GetMipLevelSize(w, minLevel), GetMipLevelSize(h, minLevel), 1, 0,
                                   DXGI_FORMAT_R8G8B8A8_UNORM, GPUMULTISAMPLE_NONE, 0, &minTexture, extraFlags);
  if (FAILED(hr) || minTexture == nullptr) {
    if (SUCCEEDED(hr)) hr = E_FAIL;
    PPFX_ERROR(
        "CDepthOfField::CreateScatterBokehTexture(): m_pGPUDevice->CreateTexture(&pGPUScatterBokehMinTexture) "
        "failed (0x%x: %s).\n",
        static_cast<unsigned>(hr), GetErrorCodeName(hr));
    ReleaseTexture(texture);
    return hr;
  }
  Chain chain;
  if (!chain.Allocate(w, h, chainLevels)) {
    ReleaseTexture(texture);
    ReleaseTexture(minTexture);
    return E_OUTOFMEMORY;
  }

  float mean[4] = {};
  double meanV = 0.0, cover = 0.0;
  {
    // 2. The statistics run with the floating-point unit at double precision.
    PrecisionBracket precision;
    const size_t N = size_t{w} * h;
    // 3. First pass.
    double S[3] = {}, Mx[3] = {};
    size_t K = 0;
    for (size_t i = 0; i < N; ++i) {
      bool lit = false;
      for (int c = 0; c < 3; ++c) {
        const uint32_t byte = Channel(pixels[i], c);
        const double v = byte == 0 ? 0.0 : std::pow(byte / 255.0, static_cast<double>(p));
        S[c] += v;
        Mx[c] = std::max(Mx[c], v);
        lit = lit || v > 0.0;
      }
      if (lit) ++K;
    }
    // 4. Coverage and the channel balance (undefined for a channel without light: 0).
    cover = static_cast<double>(K) / static_cast<double>(N);
    double mu[3];
    for (int c = 0; c < 3; ++c) mu[c] = S[c] / static_cast<double>(N);
    const double m = std::min({mu[0], mu[1], mu[2]});
    float f[3] = {};
    if (m > 0.0) {
      float k[3], peak = 0.0f;
      for (int c = 0; c < 3; ++c) {
        k[c] = static_cast<float>(m) / static_cast<float>(mu[c]);
        peak = std::max(peak, static_cast<float>(Mx[c]) * k[c]);
      }
      if (peak > 0.0f) {
        for (int c = 0; c < 3; ++c) f[c] = k[c] / peak;
      }
    }
    // 5. Second pass: means of the balanced picture.
    double Tsum[4] = {}, V = 0.0;
    for (size_t i = 0; i < N; ++i) {
      double sum = 0.0;
      for (int c = 0; c < 3; ++c) {
        const uint32_t byte = Channel(pixels[i], c);
        const double v = (byte == 0 ? 0.0 : std::pow(byte / 255.0, static_cast<double>(p))) * f[c];
        Tsum[c] += v;
        sum += v;
      }
      Tsum[3] += Alpha(pixels[i]) / 255.0;
      V += sum;
    }
    meanV = V / (3.0 * static_cast<double>(N));
    for (int c = 0; c < 4; ++c) mean[c] = static_cast<float>(Tsum[c]) * (1.0f / static_cast<float>(N));

    // 6. Level 0, then the chain in the byte domain.
    EncodeLevelZero(pixels, N, p, f, chain.levels[0]);
    BuildChainLevels(chain, [](const uint32_t* four, uint32_t x, uint32_t y, uint32_t W, uint32_t H) {
      const float d = Dither(x, y, W, H);
      uint32_t rgb[3];
      for (int c = 0; c < 3; ++c) {
        float sum = d;
        for (int t = 0; t < 4; ++t) sum += static_cast<float>(Channel(four[t], c));
        rgb[c] = std::min(255u, static_cast<uint32_t>(std::trunc(sum / 4.0f)));
      }
      return Word(rgb, 0);
    });
    // 7. Every level gets the mean square of the balanced picture; alpha is 0 throughout.
    for (int32_t l = 0; l < chain.count; ++l) {
      const size_t texels = size_t{chain.width[l]} * chain.height[l];
      uint32_t* level = chain.levels[l];
      double q[3] = {};
      for (size_t i = 0; i < texels; ++i) {
        for (int c = 0; c < 3; ++c) {
          const double v = Channel(level[i], c) / 255.0;
          q[c] += v * v;
        }
      }
      for (double& v : q) v /= static_cast<double>(texels);
      for (size_t i = 0; i < texels; ++i) {
        uint32_t rgb[3];
        for (int c = 0; c < 3; ++c) {
          const double v = Channel(level[i], c) / 255.0;
          rgb[c] = q[c] > 0.0 ? Q(std::sqrt(v * v * mean[c] / q[c])) : 0;
        }
        level[i] = Word(rgb, 0);
      }
    }
  }

  // 8. Upload.
  for (int32_t l = 0; l < chain.count; ++l) {
    ToTextureOrder(chain.levels[l], size_t{chain.width[l]} * chain.height[l]);
    texture->SetImage2D(chain.levels[l], l, 0, 1);
  }
  minTexture->SetImage2D(chain.levels[minLevel], 0, 0, 1);
  texture->SetSamplerStateMode(kSamplerTrilinearBorder);
  minTexture->SetSamplerStateMode(kSamplerTrilinearBorder);

  // 9. Hand out.
  HandOut(texture, outTexture);
  HandOut(minTexture, outMinTexture);
  if (mean4 != nullptr) std::copy(mean, mean + 4, mean4);
  if (meanValue != nullptr) *meanValue = static_cast<float>(meanV);
  if (coverage != nullptr) *coverage = static_cast<float>(cover);
  return S_OK;
}

HRESULT CDepthOfField::SetScatterBokehTexture(uint32_t width, uint32_t height, const uint32_t* pixels, float power) {
  const bool build = width != 0 && height != 0 && pixels != nullptr;
  // A picture that cannot make a chain is refused while the current one still stands.
  if (build && (std::min(width, height) < 4 || !UsablePower(power))) return E_INVALIDARG;
  ReleaseTexture(m_pGPUScatterBokehTexture);
  ReleaseTexture(m_pGPUScatterBokehMinTexture);
  if (!build) return S_OK;
  return CreateScatterBokehTexture(width, height, pixels, power, &m_pGPUScatterBokehTexture,
                                   &m_pGPUScatterBokehMinTexture, m_vScatterBokehMean,
                                   &m_fScatterBokehRadiusScaleDefault, &m_fScatterBokehLutValueDefault);
}

HRESULT CDepthOfField::CreateScatterBokehOpticsImages() {
  HRESULT first = S_OK;
  for (int32_t i = 0; i < kScatterOpticsShapes; ++i) {
    ReleaseTexture(m_apGPUScatterBokehOpticsTexture[i]);
    ReleaseTexture(m_apGPUScatterBokehOpticsMinTexture[i]);
    // An image that fails keeps no statistics of an earlier device: its radius scale is 0.
    std::fill(m_avScatterBokehOpticsEnergy[i], m_avScatterBokehOpticsEnergy[i] + 4, 0.0f);
    m_afScatterBokehOpticsEnergy[i] = 0.0f;
    m_afScatterBokehOpticsPeakPosition[i] = 0.0f;
    const HRESULT hr = CreateScatterBokehOpticsTexture(
        kBokehOpticsProfileWidth, kBokehOpticsProfileHeight, g_aauiBokehOpticsProfile[i], 2.0f,
        m_dofParam.m_fBokehOpticsParam0, m_dofParam.m_fBokehOpticsParam1, m_dofParam.m_fBokehOpticsParam2,
        &m_apGPUScatterBokehOpticsTexture[i], &m_apGPUScatterBokehOpticsMinTexture[i], m_avScatterBokehOpticsEnergy[i],
        &m_afScatterBokehOpticsEnergy[i], &m_afScatterBokehOpticsPeakPosition[i]);
    if (FAILED(hr) && SUCCEEDED(first)) first = hr;
  }
  return first;
}

void CDepthOfField::ReleaseScatterBokehImages() {
  for (int32_t i = 0; i < kScatterOpticsShapes; ++i) {
    ReleaseTexture(m_apGPUScatterBokehOpticsTexture[i]);
    ReleaseTexture(m_apGPUScatterBokehOpticsMinTexture[i]);
  }
  ReleaseTexture(m_pGPUScatterBokehTexture);
  ReleaseTexture(m_pGPUScatterBokehMinTexture);
}

void CDepthOfField::GetBokehBrightness(bool useLens, float* bright, float* second) const {
  float b = 0.0f, s = 0.5f;
  if (useLens) {
    if (m_iScatterOpticsShape == 5) {
      // The falloff image carries its brightness in the aperture ratio instead of a peak.
      s = GetScaledApertureRatio();
    } else {
      const float* e = m_vBokehShapeSettings;
      const float f = m_fFocalLength;
      b = std::pow(m_fFNumber / 2.0f, e[1]) * (8.0f / m_fApertureFalloffScale) *
          std::pow(4.0f * m_fTanHalfFieldOfView, e[0]) / std::pow(f / (m_fFocusDistance - f) + 1.0f, e[2]);
      if (m_iScatterOpticsShape >= 0 && m_iScatterOpticsShape < kScatterOpticsShapes) {
        s = m_afScatterBokehOpticsPeakPosition[m_iScatterOpticsShape];
      }
    }
  }
  if (bright != nullptr) *bright = b;
  if (second != nullptr) *second = s;
}

}  // namespace PPFX
