// The aperture and small-kernel blurs: each filter is a short plan of passes drawn with the
// multiply-add tap passes; binding, sizes and the per-pass draw are shared below so the filters
// only say where their taps go and what they weigh.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <iterator>

#include "GPUInterfaceDevice.h"
#include "GPUInterfaceTexture.h"
#include "GPUMathKernels.h"
#include "GPURenderTexture.h"
#include "GPUTextureUtil.h"
#include "GPUTextureUtilArguments.h"

namespace PPFX {

namespace {

constexpr float kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};
// The largest per-pass tap arrays: merged taps of the separable box, and the 3 x 3 kernel.
constexpr int32_t kSeparableMaxMerged = 15;
constexpr int32_t kDefaultWeightCount = 29;
constexpr int32_t kDirectionalMaxTaps = 15;
constexpr uint32_t kFilterableCaps = 0x20000u;
// Room for the longest tap pattern of a filter (25) and one more tap on the pixel.
constexpr uint32_t kCocMaxTaps = 26;
// The steps of the rotated box: 3^9 texels is past the largest texture side (16384).
constexpr int32_t kCocMaxSteps = 10;

// The default weights: a plain box.
constexpr float kDefaultWeights[kDefaultWeightCount] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                                        1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

constexpr float kDisc3Kernel[9] = {0.4f, 1.0f, 0.4f, 1.0f, 1.0f, 1.0f, 0.4f, 1.0f, 0.4f};

bool IsWhite(const float* c) { return c[0] == 1.0f && c[1] == 1.0f && c[2] == 1.0f && c[3] == 1.0f; }

bool Usable(const CRenderTexture* t) { return t != nullptr && t->GetTexture() != nullptr; }

// Whether two render textures hold one texture: every pass binds level 0 of its target and reads
// the whole of its source, so one that is both would read what it writes.
bool OneTexture(const CRenderTexture* a, const CRenderTexture* b) {
  return a != nullptr && b != nullptr && SameTexture(a->GetTexture(), b->GetTexture());
}

// The read-write pairs of a one-pass filter (source -> destination) and of a two-pass one
// (source -> temporary -> destination), the CoC texture read by every pass: asked at a filter's
// entry, so that a pass that would read its own target is refused before an earlier pass has drawn
// or a sampler mode changed. A two-pass filter may write its source: only its first pass reads it.
bool OnePassAliases(const CRenderTexture* source, const CRenderTexture* destination,
                    const CRenderTexture* coc = nullptr) {
  return OneTexture(source, destination) || OneTexture(coc, destination);
}
bool TwoPassAliases(const CRenderTexture* source, const CRenderTexture* temporary, const CRenderTexture* destination,
                    const CRenderTexture* coc = nullptr) {
  return OneTexture(temporary, source) || OneTexture(temporary, destination) || OneTexture(coc, temporary) ||
         OneTexture(coc, destination);
}

// The two passes of a separable filter share its scale: each takes the root of its magnitude and
// the second its sign, so a negative scale negates the picture instead of making it NaN.
struct SplitScale {
  float first;
  float second;
  explicit SplitScale(float scale) : first(std::sqrt(std::fabs(scale))), second(std::copysign(first, scale)) {}
};

// The size a filter works at: the overrides when given, else the render texture's viewport.
struct FilterSize {
  uint32_t width;
  uint32_t height;

  float W(const CRenderTexture* t) const {
    return static_cast<float>(width != 0 ? static_cast<int32_t>(width) : t->GetViewportWidth());
  }
  float H(const CRenderTexture* t) const {
    return static_cast<float>(height != 0 ? static_cast<int32_t>(height) : t->GetViewportHeight());
  }
  // Right and bottom of the source rectangle in texture coordinates.
  float ExtentU(const CRenderTexture* t) const { return W(t) * t->GetTexelWidth() + t->GetViewportOriginU(); }
  float ExtentV(const CRenderTexture* t) const { return H(t) * t->GetTexelHeight() + t->GetViewportOriginV(); }
};

// How a pass weighs its taps.
enum class TapForm { kColours, kScalar, kCoc };

struct FilterPass {
  CRenderTexture* target;
  CRenderTexture* source;
  uint32_t n;
  const float* offsets4;
  const float* weights;  // float4 per tap (kColours) or one float per tap (kScalar)
  TapForm form;
  uint32_t pair;
  bool unbindDepth;
  CRenderTexture* coc = nullptr;  // kCoc: the circle-of-confusion texture and its vector
  const float* coc4 = nullptr;
  // Where the destination rectangle and the source extent come from, when not the target and the
  // source: some filters draw every pass at the size of their ends.
  const CRenderTexture* rectOf = nullptr;
  const CRenderTexture* extentOf = nullptr;
};

// The tap counts the CoC pass has programs for.
constexpr uint32_t kCocCounts[] = {3, 4, 5, 7, 8, 9, 15, 19};

bool OnPixel(const float* offsets4, uint32_t k) { return offsets4[4 * k] == 0.0f && offsets4[4 * k + 1] == 0.0f; }

// The taps a CoC pass draws: the pattern's, and a weightless one on the pixel when it has none.
uint32_t CocDrawnTaps(uint32_t n, const float* offsets4) {
  for (uint32_t k = 0; k < n; ++k) {
    if (OnPixel(offsets4, k)) return n;
  }
  return n + 1;
}

// Whether a pass of the form has a program for n taps (n as drawn) in the pair: the table walks
// the tap passes make, asked before anything is bound. A filter asks it for each of its passes
// first, so that a pair or a count that a later pass cannot draw is refused while the targets,
// the viewport and the sampler modes are still as the caller left them.
bool PassDrawable(const CTextureUtil& util, TapForm form, uint32_t n, uint32_t pair) {
  const TEXSHADERSET& set = util.m_shaderSet;
  if (set.m_pEffect == nullptr || pair >= TEXSHADERSET_PAIRS || n < 1) return false;
  uint32_t count = 0;
  switch (form) {
    case TapForm::kCoc:
      return pair == 0 && std::find(std::begin(kCocCounts), std::end(kCocCounts), n) != std::end(kCocCounts) &&
             set.GetHandle_tech_MadCocT2_Sn(static_cast<int32_t>(n), 0) != 0;
    case TapForm::kScalar:
      if (n > 32) return false;
      // The scalar pass draws through the coloured one wherever that has the count.
      if (n > 20 && set.GetHandle_tech_MadT1_Sn(static_cast<int32_t>(n), static_cast<int32_t>(pair)) == 0) {
        return pair != 21 &&
               GPUTexUtil_WalkTechniqueTable(set, util.GetDevice(), &TEXSHADERSET::GetHandle_tech_MadScalarWeightT1_Sn,
                                             n, 32, pair, &count) != 0;
      }
      [[fallthrough]];
    case TapForm::kColours:
      return n <= 28 && GPUTexUtil_WalkTechniqueTable(set, util.GetDevice(), &TEXSHADERSET::GetHandle_tech_MadT1_Sn, n,
                                                      28, pair, &count) != 0;
  }
  return false;
}

// The same for the plain sum of n textures that ends some filters.
bool SumDrawable(const CTextureUtil& util, uint32_t n, uint32_t pair) {
  uint32_t count = 0;
  return util.m_shaderSet.m_pEffect != nullptr &&
         GPUTexUtil_WalkTechniqueTable(util.m_shaderSet, util.GetDevice(), &TEXSHADERSET::GetHandle_tech_MadTn, n, 16,
                                       pair, &count) != 0;
}

bool PassDrawable(const CTextureUtil& util, TapForm form, uint32_t n, const float* offsets4, uint32_t pair) {
  return PassDrawable(util, form, form == TapForm::kCoc ? CocDrawnTaps(n, offsets4) : n, pair);
}

// The most a pass multiplies a picture of values within [-1, 1] by (WeightGain): one float per tap
// for the scalar form, else a float4.
double PassGain(TapForm form, uint32_t n, const float* weights) {
  return WeightGain(weights, n, form == TapForm::kScalar ? 1 : 4);
}

// A filter whose kernels sum to one: its scale times its colour's largest magnitude, a drawable gain.
bool ScaleDrawable(float scale, const float* colour4) {
  return GainDrawable(
      {std::fabs(static_cast<double>(scale)), PassGain(TapForm::kColours, 1, colour4 != nullptr ? colour4 : kWhite)});
}

// Every tap offset within a coordinate's reach: one that is not has no texel to read.
bool OffsetsInReach(uint32_t n, const float* offsets4) { return WithinReach(offsets4, 4 * static_cast<size_t>(n)); }

// Bind the target (colour slot 0, level 0, its viewport), unbind depth when the plan asks, draw
// the pass over the target's rectangle reading the source's extent. Returns the first failure; a
// pass without a program for its taps and pair is refused before its target is bound.
HRESULT DrawFilterPass(CTextureUtil& util, const FilterSize& size, const FilterPass& pass) {
  if (pass.form == TapForm::kCoc && pass.coc4 == nullptr) return E_INVALIDARG;
  if (!PassDrawable(util, pass.form, pass.n, pass.offsets4, pass.pair)) return E_NOTIMPL;
  if (!OffsetsInReach(pass.n, pass.offsets4) ||
      !GainDrawable(
          {PassGain(pass.form, pass.n, pass.weights), pass.form == TapForm::kCoc ? CocGain(pass.coc4) : 1.0})) {
    return E_INVALIDARG;
  }
  const HRESULT bound = pass.target->SetRenderTarget(0, 0, true, 0);
  if (bound < 0) return bound;
  if (pass.unbindDepth) CRenderTexture::SetDepthStencilSurface(nullptr, nullptr);
  const CRenderTexture* rect = pass.rectOf != nullptr ? pass.rectOf : pass.target;
  const CRenderTexture* extent = pass.extentOf != nullptr ? pass.extentOf : pass.source;
  const float w = size.W(rect), h = size.H(rect);
  const float u = size.ExtentU(extent), v = size.ExtentV(extent);
  HRESULT drawn = 0;
  switch (pass.form) {
    case TapForm::kScalar:
      drawn = util.DrawRectGPU_MadScalarWeightT1_Sn(0.0f, 0.0f, w, h, 0.0f, 0.0f, u, v, pass.n, pass.offsets4,
                                                    pass.weights, pass.source->GetTexture(), pass.pair, 0);
      break;
    case TapForm::kCoc: {
      // The CoC pass hands its program every tap relative to the first, which the program reads
      // on the pixel itself: a first tap off the pixel would move the whole picture. The sum does
      // not care about order, so the tap on the pixel goes first; a pattern without one gets a
      // weightless tap there.
      float offsets[4 * kCocMaxTaps] = {};
      float colours[4 * kCocMaxTaps] = {};
      uint32_t n = pass.n;
      if (n + 1 > kCocMaxTaps) return E_NOTIMPL;
      std::copy(pass.offsets4, pass.offsets4 + 4 * n, offsets);
      std::copy(pass.weights, pass.weights + 4 * n, colours);
      uint32_t centre = 0;
      while (centre < n && !OnPixel(offsets, centre)) ++centre;
      if (centre == n) {
        std::copy_backward(offsets, offsets + 4 * n, offsets + 4 * (n + 1));
        std::copy_backward(colours, colours + 4 * n, colours + 4 * (n + 1));
        std::fill(offsets, offsets + 4, 0.0f);
        std::fill(colours, colours + 4, 0.0f);
        ++n;
      } else if (centre != 0) {
        std::swap_ranges(offsets, offsets + 4, offsets + 4 * centre);
        std::swap_ranges(colours, colours + 4, colours + 4 * centre);
      }
      drawn = util.DrawRectGPU_MadCocT2_Sn(0.0f, 0.0f, w, h, 0.0f, 0.0f, u, v, n, offsets, colours, pass.coc4,
                                           pass.source->GetTexture(), pass.coc->GetTexture(), pass.pair, 0);
      break;
    }
    case TapForm::kColours:
      drawn = util.DrawRectGPU_MadT1_Sn(0.0f, 0.0f, w, h, 0.0f, 0.0f, u, v, pass.n, pass.offsets4, pass.weights,
                                        pass.source->GetTexture(), pass.pair, 0);
      break;
  }
  return drawn < 0 ? drawn : 0;
}

// Point taps may become bilinear fetches only when the caller allows it, the pair survives
// averaging of encoded texels and the source's format can be filtered.
bool BilinearPermitted(const CRenderTexture* source, uint32_t pair, bool pointTaps) {
  return !pointTaps && IsBilinearFilterableFormatPair(pair) &&
         (source->GetTexture()->GetFormatCaps() & kFilterableCaps) != 0;
}

uint32_t TextureWidth(const CRenderTexture* t) { return t->GetTexture()->GetPixels().Width; }
uint32_t TextureHeight(const CRenderTexture* t) { return t->GetTexture()->GetPixels().Height; }

// One pass of n taps whose colour is weight_i x colour; the reset the caller asked for comes once
// the pass is known to have a program, so that a refusal leaves the device alone.
HRESULT DrawWeightedTaps(CTextureUtil& util, CRenderTexture* source, CRenderTexture* destination, uint32_t n,
                         const float* offsets4, const float* weights, float factor, const float* colour4, uint32_t pair,
                         const FilterSize& size, bool reset) {
  if (!PassDrawable(util, TapForm::kColours, n, pair)) return E_NOTIMPL;
  float colours[4 * 28];
  for (uint32_t i = 0; i < n; ++i) {
    for (int c = 0; c < 4; ++c) colours[4 * i + c] = factor * weights[i] * colour4[c];
  }
  if (!OffsetsInReach(n, offsets4) || !GainDrawable({PassGain(TapForm::kColours, n, colours)})) return E_INVALIDARG;
  if (reset) util.ResetDeviceStates();
  return DrawFilterPass(util, size, {destination, source, n, offsets4, colours, TapForm::kColours, pair, true});
}

}  // namespace

bool IsBilinearFilterableFormatPair(uint32_t pair) {
  switch (pair) {
    case 0:
    case 2:
    case 3:
    case 5:
    case 8:
    case 9:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 20:
      return true;
    default:
      return false;
  }
}

HRESULT CTextureUtil::SeparableFilter(CRenderTexture* source, CRenderTexture* temporary, CRenderTexture* destination,
                                      int32_t n, const float* weights, bool normalise, float scale, uint32_t pair,
                                      const float* colour4, bool reset, uint32_t width, uint32_t height) {
  if (GetDevice() == nullptr) return E_FAIL;
  if (!Usable(source) || !Usable(temporary) || !Usable(destination)) return E_INVALIDARG;
  if (TwoPassAliases(source, temporary, destination)) return E_INVALIDARG;
  if (!AllFinite({scale}) || !AllFinite(colour4, 4)) return E_INVALIDARG;
  // The merged taps must fit the pass's array, and the default table holds only 29 weights.
  const int32_t limit = weights != nullptr ? 2 * kSeparableMaxMerged : kDefaultWeightCount;
  if (n < 1 || n > limit || !AllFinite(weights, static_cast<size_t>(n))) return E_INVALIDARG;
  const float* w = weights != nullptr ? weights : kDefaultWeights;
  const float* colour = colour4 != nullptr ? colour4 : kWhite;

  const int32_t h = n / 2;
  const int32_t m = (n + 1) / 2;
  float position[kSeparableMaxMerged];
  float merged[kSeparableMaxMerged];
  float sum = 0.0f;
  for (int32_t i = 0; i < m; ++i) {
    const float o0 = static_cast<float>(2 * i - h);
    if (2 * i + 1 < n) {
      GPUMath_BlendByWeights(o0, o0 + 1.0f, w[2 * i], w[2 * i + 1], &position[i], &merged[i]);
    } else {
      position[i] = o0;  // the odd last tap stands alone
      merged[i] = w[2 * i] * 0.5f;
    }
    sum += merged[i];
  }
  const float factor = normalise && sum != 0.0f ? 1.0f / sum : 1.0f;
  const SplitScale root(scale);
  const float k = root.first * factor, kLast = root.second * factor;

  const float tw = source->GetTexelWidth(), th = source->GetTexelHeight();
  float offsetsH[4 * kSeparableMaxMerged] = {};
  float offsetsV[4 * kSeparableMaxMerged] = {};
  for (int32_t i = 0; i < m; ++i) {
    offsetsH[4 * i] = position[i] * tw;
    offsetsV[4 * i + 1] = position[i] * th;
  }
  const FilterSize size{width, height};
  const bool scalar = IsWhite(colour);
  float first[4 * kSeparableMaxMerged];
  float second[4 * kSeparableMaxMerged];
  if (scalar) {
    for (int32_t i = 0; i < m; ++i) {
      first[i] = k * merged[i];
      second[i] = kLast * merged[i];
    }
  } else {
    for (int32_t i = 0; i < m; ++i) {
      for (int c = 0; c < 4; ++c) {
        first[4 * i + c] = k * merged[i];
        second[4 * i + c] = kLast * merged[i] * colour[c];
      }
    }
  }
  const TapForm form = scalar ? TapForm::kScalar : TapForm::kColours;
  const auto count = static_cast<uint32_t>(m);
  if (!PassDrawable(*this, form, count, pair)) return E_NOTIMPL;
  if (!GainDrawable({PassGain(form, count, first), PassGain(form, count, second)})) return E_INVALIDARG;
  if (reset) ResetDeviceStates();
  const HRESULT done = DrawFilterPass(*this, size, {temporary, source, count, offsetsH, first, form, pair, true});
  if (done < 0) return done;
  return DrawFilterPass(*this, size, {destination, temporary, count, offsetsV, second, form, pair, false});
}

HRESULT CTextureUtil::KernelFilter3x3(CRenderTexture* source, CRenderTexture* destination, const float* kernel9,
                                      bool normalise, uint32_t pair, const float* colour4, bool reset, bool pointTaps,
                                      uint32_t width, uint32_t height) {
  if (GetDevice() == nullptr) return E_FAIL;
  if (!Usable(source) || !Usable(destination) || kernel9 == nullptr) return E_INVALIDARG;
  if (OnePassAliases(source, destination)) return E_INVALIDARG;
  if (!AllFinite(kernel9, 9) || !AllFinite(colour4, 4)) return E_INVALIDARG;
  const float* colour = colour4 != nullptr ? colour4 : kWhite;
  float offsets[4 * 9] = {};
  float weights[9];
  uint32_t n = 9;
  if (BilinearPermitted(source, pair, pointTaps)) {
    GPUMath_Build3x3KernelBilinearTaps(TextureWidth(source), TextureHeight(source), kernel9, offsets, weights, 1.0f);
    n = 5;
  } else {
    const float tw = source->GetTexelWidth(), th = source->GetTexelHeight();
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) {
        offsets[4 * (3 * r + c)] = static_cast<float>(c - 1) * tw;
        offsets[4 * (3 * r + c) + 1] = static_cast<float>(r - 1) * th;
        weights[3 * r + c] = kernel9[3 * r + c];
      }
    }
  }
  float sum = 0.0f;
  for (uint32_t i = 0; i < n; ++i) sum += weights[i];
  const float factor = normalise && sum != 0.0f ? 1.0f / sum : 1.0f;
  return DrawWeightedTaps(*this, source, destination, n, offsets, weights, factor, colour, pair,
                          FilterSize{width, height}, reset);
}

HRESULT CTextureUtil::BilinearBoxFilter(CRenderTexture* source, CRenderTexture* destination, float scale, uint32_t pair,
                                        const float* colour4, float radius, bool reset, bool pointTaps, uint32_t width,
                                        uint32_t height) {
  if (GetDevice() == nullptr) return E_FAIL;
  if (!Usable(source) || !Usable(destination)) return E_INVALIDARG;
  if (OnePassAliases(source, destination)) return E_INVALIDARG;
  if (!AllFinite({scale, radius}) || !AllFinite(colour4, 4)) return E_INVALIDARG;
  const float* colour = colour4 != nullptr ? colour4 : kWhite;
  // Below half a texel the diagonal taps would cross over; the box cannot be narrower than one texel.
  const float r = std::fmax(radius, 0.5f);
  float scaled[4];
  for (int c = 0; c < 4; ++c) scaled[c] = scale * colour[c];
  if (!BilinearPermitted(source, pair, pointTaps)) {
    const float g = (1.0f - r / 2.0f) / (r / 2.0f);
    const float kernel[9] = {1.0f, 2.0f * g, 1.0f, 2.0f * g, 4.0f * g * g, 2.0f * g, 1.0f, 2.0f * g, 1.0f};
    return KernelFilter3x3(source, destination, kernel, true, pair, scaled, reset, pointTaps, width, height);
  }
  float offsets[4 * 4] = {};
  GPUMath_BuildFourTapDiagonalOffsets(TextureWidth(source), TextureHeight(source), offsets, nullptr, r);
  const float quarter[4] = {0.25f, 0.25f, 0.25f, 0.25f};
  return DrawWeightedTaps(*this, source, destination, 4, offsets, quarter, 1.0f, scaled, pair,
                          FilterSize{width, height}, reset);
}

HRESULT CTextureUtil::DiscFilter(CRenderTexture* source, CRenderTexture* destination, int32_t diameter, float scale,
                                 uint32_t pair, const float* colour4, bool reset, bool pointTaps, uint32_t width,
                                 uint32_t height) {
  switch (diameter) {
    case 3:
      return DiscFilter3(source, destination, scale, pair, colour4, reset, pointTaps, width, height);
    case 5:
      return DiscFilter5(source, destination, scale, pair, colour4, reset, pointTaps, width, height);
    case 9:
      return DiscFilter9(source, destination, scale, pair, colour4, reset, pointTaps, width, height);
    default:
      return E_NOTIMPL;
  }
}

HRESULT CTextureUtil::DiscFilter3(CRenderTexture* source, CRenderTexture* destination, float scale, uint32_t pair,
                                  const float* colour4, bool reset, bool pointTaps, uint32_t width, uint32_t height) {
  const float* colour = colour4 != nullptr ? colour4 : kWhite;
  const float scaled[4] = {scale * colour[0], scale * colour[1], scale * colour[2], scale * colour[3]};
  return KernelFilter3x3(source, destination, kDisc3Kernel, true, pair, scaled, reset, pointTaps, width, height);
}

HRESULT CTextureUtil::DiscFilter5(CRenderTexture* source, CRenderTexture* destination, float scale, uint32_t pair,
                                  const float* colour4, bool reset, bool /*pointTaps*/, uint32_t width,
                                  uint32_t height) {
  if (GetDevice() == nullptr) return E_FAIL;
  if (!Usable(source) || !Usable(destination)) return E_INVALIDARG;
  if (OnePassAliases(source, destination)) return E_INVALIDARG;
  if (!AllFinite({scale}) || !AllFinite(colour4, 4)) return E_INVALIDARG;
  const float* colour = colour4 != nullptr ? colour4 : kWhite;
  float offsets[4 * 9] = {};
  float weights[9] = {};
  GPUMath_BuildFixedNineTapKernel(TextureWidth(source), TextureHeight(source), offsets, weights, 1.0f);
  return DrawWeightedTaps(*this, source, destination, 9, offsets, weights, scale, colour, pair,
                          FilterSize{width, height}, reset);
}

HRESULT CTextureUtil::DiscFilter9(CRenderTexture* source, CRenderTexture* destination, float scale, uint32_t pair,
                                  const float* colour4, bool reset, bool /*pointTaps*/, uint32_t width,
                                  uint32_t height) {
  if (GetDevice() == nullptr) return E_FAIL;
  if (!Usable(source) || !Usable(destination)) return E_INVALIDARG;
  if (OnePassAliases(source, destination)) return E_INVALIDARG;
  if (!AllFinite({scale}) || !AllFinite(colour4, 4)) return E_INVALIDARG;
  const float* colour = colour4 != nullptr ? colour4 : kWhite;
  float offsets[4 * 25] = {};
  float weights[25] = {};
  GPUMath_BuildDiscKernelTapsRadius3(TextureWidth(source), TextureHeight(source), offsets, weights, 1.0f);
  return DrawWeightedTaps(*this, source, destination, 25, offsets, weights, scale, colour, pair,
                          FilterSize{width, height}, reset);
}

HRESULT CTextureUtil::DirectionalFilter(CRenderTexture* source, CRenderTexture* temporary, CRenderTexture* destination,
                                        int32_t n, float angle, const float* weights, bool normalise, float length,
                                        float scale, uint32_t pair, const float* colour4, CRenderTexture* coc,
                                        const float* coc4, bool reset, uint32_t width, uint32_t height) {
  if (GetDevice() == nullptr) return E_FAIL;
  if (!Usable(source) || !Usable(temporary) || !Usable(destination)) return E_INVALIDARG;
  if (TwoPassAliases(source, temporary, destination, coc)) return E_INVALIDARG;
  if (!AllFinite({angle, length, scale}) || !AllFinite(colour4, 4) || !AllFinite(coc4, 4)) return E_INVALIDARG;
  if (coc != nullptr && (coc->GetTexture() == nullptr || coc4 == nullptr)) return E_INVALIDARG;
  if (n < 1 || n > kDirectionalMaxTaps || !AllFinite(weights, static_cast<size_t>(n))) return E_INVALIDARG;
  const float* w = weights != nullptr ? weights : kDefaultWeights;
  const float* colour = colour4 != nullptr ? colour4 : kWhite;

  const float step = length > 0.0f ? length / static_cast<float>(n) : 1.0f;
  float sum = 0.0f;
  for (int32_t i = 0; i < n; ++i) sum += w[i];
  const float factor = normalise && sum != 0.0f ? 1.0f / sum : 1.0f;
  const SplitScale root(scale);
  const float k = root.first * factor, kLast = root.second * factor;
  const float ca = std::cos(angle), sa = std::sin(angle);
  const float tw = source->GetTexelWidth(), th = source->GetTexelHeight();
  float along[4 * kDirectionalMaxTaps] = {};
  float across[4 * kDirectionalMaxTaps] = {};
  float first[4 * kDirectionalMaxTaps];
  float second[4 * kDirectionalMaxTaps];
  const bool scalar = coc == nullptr && IsWhite(colour);
  for (int32_t i = 0; i < n; ++i) {
    const float t = static_cast<float>(i - (n - 1) / 2) * step;
    along[4 * i] = t * ca * tw;
    along[4 * i + 1] = t * sa * th;
    across[4 * i] = -t * sa * tw;
    across[4 * i + 1] = t * ca * th;
    if (scalar) {
      first[i] = k * w[i];
      second[i] = kLast * w[i];
      continue;
    }
    for (int c = 0; c < 4; ++c) {
      first[4 * i + c] = k * w[i];
      second[4 * i + c] = kLast * w[i] * colour[c];
    }
  }
  const TapForm form = coc != nullptr ? TapForm::kCoc : (scalar ? TapForm::kScalar : TapForm::kColours);
  const FilterSize size{width, height};
  const auto count = static_cast<uint32_t>(n);
  if (!PassDrawable(*this, form, count, along, 0) || !PassDrawable(*this, form, count, across, pair)) return E_NOTIMPL;
  // With a CoC image each of the two passes also weighs its taps by the held factor.
  const double cocGain = form == TapForm::kCoc ? CocGain(coc4) : 1.0;
  if (!OffsetsInReach(count, along) || !OffsetsInReach(count, across) ||
      !GainDrawable({PassGain(form, count, first), PassGain(form, count, second), cocGain, cocGain})) {
    return E_INVALIDARG;
  }
  if (reset) ResetDeviceStates();
  const HRESULT done = DrawFilterPass(*this, size, {temporary, source, count, along, first, form, 0, true, coc, coc4});
  if (done < 0) return done;
  return DrawFilterPass(*this, size, {destination, temporary, count, across, second, form, pair, false, coc, coc4});
}

HRESULT CTextureUtil::DirectionalFilterUniform(CRenderTexture* source, CRenderTexture* temporary,
                                               CRenderTexture* destination, int32_t n, float angle, float length,
                                               float scale, uint32_t pair, const float* colour4, CRenderTexture* coc,
                                               const float* coc4, bool reset, uint32_t width, uint32_t height) {
  return DirectionalFilter(source, temporary, destination, n, angle, nullptr, true, length, scale, pair, colour4, coc,
                           coc4, reset, width, height);
}

HRESULT CTextureUtil::DirectionalFilterCoc(CRenderTexture* source, CRenderTexture* temporary,
                                           CRenderTexture* destination, int32_t count, float angle, float gain,
                                           uint32_t pair, const float* colour4, CRenderTexture* coc, const float* coc4,
                                           bool reset, uint32_t width, uint32_t height) {
  if (GetDevice() == nullptr) return E_FAIL;
  if (!Usable(source) || !Usable(temporary) || !Usable(destination)) return E_INVALIDARG;
  if (TwoPassAliases(source, temporary, destination, coc)) return E_INVALIDARG;
  if (!AllFinite({angle, gain}) || !AllFinite(colour4, 4) || !AllFinite(coc4, 4)) return E_INVALIDARG;
  if (coc != nullptr && (coc->GetTexture() == nullptr || coc4 == nullptr)) return E_INVALIDARG;
  // Step p spaces its taps 3^p texels: past kCocMaxSteps steps a tap lies beyond the largest
  // texture side, and a count of millions would keep the caller for hours.
  if (count > kCocMaxSteps) return E_INVALIDARG;
  const TapForm form = coc != nullptr ? TapForm::kCoc : TapForm::kColours;
  // Every pass has three taps, the middle one on the pixel; the last pass alone takes the pair.
  if (count > 0 && (!PassDrawable(*this, form, 3, 0) || !PassDrawable(*this, form, 3, pair))) return E_NOTIMPL;
  const float* colour = colour4 != nullptr ? colour4 : kWhite;
  // The passes together multiply by the gain and, in the last, the colour; with a CoC image each of
  // the 2 count passes also by the held factor.
  const double cocPass = form == TapForm::kCoc ? CocGain(coc4) : 1.0;
  const double cocPasses = count > 0 ? std::pow(cocPass, 2.0 * count) : 1.0;
  if (count > 0 &&
      !GainDrawable({std::fabs(static_cast<double>(gain)), PassGain(TapForm::kColours, 1, colour), cocPasses})) {
    return E_INVALIDARG;
  }
  // The reset is the caller's request for a clean device whether or not a pass follows.
  if (reset) ResetDeviceStates();
  if (count <= 0) return 0;
  // Every one of the 2c passes carries the same share of the gain's magnitude, and the last its
  // sign: a negative gain negates the picture instead of making it NaN.
  const float root = std::pow(std::fabs(gain), 1.0f / (2.0f * static_cast<float>(count)));
  const float third = root / 3.0f;
  const float lastThird = std::copysign(root, gain) / 3.0f;
  const float ca = std::cos(angle), sa = std::sin(angle);
  const float tw = source->GetTexelWidth(), th = source->GetTexelHeight();
  const FilterSize size{width, height};
  float plain[4 * 3];
  float last[4 * 3];
  for (int i = 0; i < 3; ++i) {
    for (int c = 0; c < 4; ++c) {
      plain[4 * i + c] = third;
      last[4 * i + c] = lastThird * colour[c];
    }
  }
  CRenderTexture* current = source;
  float u = 1.0f;
  for (int32_t p = 0; p < count; ++p, u *= 3.0f) {
    const bool final = p + 1 == count;
    const float x = u * ca, y = u * sa;
    const float along[4 * 3] = {-x * tw, -y * th, 0, 0, 0, 0, 0, 0, x * tw, y * th, 0, 0};
    // The perpendicular (-y, x) of each tap.
    const float across[4 * 3] = {y * tw, -x * th, 0, 0, 0, 0, 0, 0, -y * tw, x * th, 0, 0};
    HRESULT done = DrawFilterPass(*this, size, {temporary, current, 3, along, plain, form, 0, true, coc, coc4});
    if (done < 0) return done;
    done = DrawFilterPass(
        *this, size,
        {destination, temporary, 3, across, final ? last : plain, form, final ? pair : 0u, false, coc, coc4});
    if (done < 0) return done;
    current = destination;
  }
  return 0;
}

HRESULT CTextureUtil::DiscFilter15(CRenderTexture* source, CRenderTexture* destination, float scale, bool wide,
                                   uint32_t pair, const float* colour4, bool reset, bool /*unused*/, uint32_t width,
                                   uint32_t height) {
  if (GetDevice() == nullptr) return E_FAIL;
  if (!Usable(source) || !Usable(destination)) return E_INVALIDARG;
  if (OnePassAliases(source, destination)) return E_INVALIDARG;
  if (!AllFinite({scale}) || !AllFinite(colour4, 4)) return E_INVALIDARG;
  const float* colour = colour4 != nullptr ? colour4 : kWhite;
  float offsets[4 * 28] = {};
  float weights[28] = {};
  GPUMath_BuildDiscKernelTapsRadius7(TextureWidth(source), TextureHeight(source), offsets, weights, wide, 1.0f);
  return DrawWeightedTaps(*this, source, destination, wide ? 28 : 24, offsets, weights, scale, colour, pair,
                          FilterSize{width, height}, reset);
}

HRESULT CTextureUtil::DiscFilterLarge(CRenderTexture* source, CRenderTexture* workA, CRenderTexture* workB,
                                      CRenderTexture* result, float scale, bool wide, uint32_t pair,
                                      const float* colour4, bool reset, bool /*unused*/, uint32_t width,
                                      uint32_t height) {
  if (GetDevice() == nullptr) return E_FAIL;
  if (!Usable(source) || !Usable(workA) || !Usable(workB) || !Usable(result)) return E_INVALIDARG;
  if (!AllFinite({scale}) || !AllFinite(colour4, 4)) return E_INVALIDARG;
  // Work B is the box's temporary and then the disc's target while work A still holds the box: a
  // shared texture would overwrite one part with the other.
  if (workA == workB || workA == source || workB == source || workB == result) return E_INVALIDARG;
  // The result may be work A itself: the disc part is then added onto the box part where it lies,
  // which saves a texture. A format pair would convert only the added part, so that form takes none.
  const bool inPlace = workA == result;
  if (inPlace && pair != 0) return E_INVALIDARG;
  // The box's seven merged taps, the disc's and the sum: each pass is asked for its program first.
  const bool boxScalar = colour4 == nullptr || IsWhite(colour4);
  if (!PassDrawable(*this, boxScalar ? TapForm::kScalar : TapForm::kColours, 7, 0) ||
      !PassDrawable(*this, TapForm::kColours, wide ? 28 : 24, 0) || !SumDrawable(*this, inPlace ? 1 : 2, pair)) {
    return E_NOTIMPL;
  }
  // The two parts share the scale and the colour, each part's kernel summing to at most one.
  if (!ScaleDrawable(scale, colour4)) return E_INVALIDARG;
  if (reset) ResetDeviceStates();
  // The two parts are weighed by their areas: the box's 13 x 13 against the disc's share.
  const float g = wide ? 0.58f : 0.64f;
  const float h = g * 80.0f + 8.0f;
  static constexpr float kBoxWeights[13] = {0.95f, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0.95f};
  HRESULT done = SeparableFilter(source, workB, workA, 13, kBoxWeights, true, scale * 169.0f / (h + 169.0f), 0, colour4,
                                 false, width, height);
  if (done < 0) return done;
  done = DiscFilter15(source, workB, scale * h / (h + 169.0f), wide, 0, colour4, false, false, width, height);
  if (done < 0) return done;
  // Both parts are at the result's size: point sampling reads them texel for texel.
  workA->GetTexture()->SetSamplerStateMode_Filter(1);
  workB->GetTexture()->SetSamplerStateMode_Filter(1);
  HRESULT composed = S_OK;
  if (inPlace) {
    IGPUDevice* device = GetDevice();
    const int32_t saved = device->GetRenderStateMode();
    device->SetRenderStateMode_Blend(GPURENDERSTATEMODE_BLEND_ADD);
    device->SetRenderStateMode_WriteMask(GPURENDERSTATEMODE_WRITEMASK_RGBA);
    CRenderTexture* const part[1] = {workB};
    composed = CompositeWeightedTextures(workA, 1, part, nullptr, 1.0f, 1.0f, 0, false);
    device->SetRenderStateMode(saved);
  } else {
    composed = CompositeWeightedTextures(result, workA, workB, nullptr, 1.0f, 1.0f, pair, false);
  }
  workA->GetTexture()->SetSamplerStateMode_Filter(0);
  workB->GetTexture()->SetSamplerStateMode_Filter(0);
  return composed;
}

// ---- Gaussian filters ----

namespace {

// The most taps one Gaussian pass takes: the 15 of the radius-7 and radius-14 kernels, and the 31
// of the radius-30 bilinear kernel.
constexpr int32_t kGaussianMaxTaps = 15;
constexpr int32_t kGaussianWideTaps = 31;
// A tap count asked for through a negative cut-off; anything beyond is as good as the full kernel
// and must not reach an int.
constexpr float kLargestAskedCount = 1000.0f;
// The search for the cut-off needs a spread; sigma 0 becomes the narrowest the builders allow.
constexpr float kSmallestSigma = 1e-8f;

bool IsGrey(const float* c) { return c[0] == c[1] && c[1] == c[2] && c[2] == c[3]; }

bool Filterable(const CRenderTexture* t) { return (t->GetTexture()->GetFormatCaps() & kFilterableCaps) != 0; }

// The sigma vector as read by every Gaussian: absolute values, whether they are equal, whether the
// first was negative (which allows bilinear taps for unequal sigmas), the largest and its channel.
struct Sigmas {
  float s[4];
  bool uniform;
  bool negative;
  float largest;
  int largestChannel;

  explicit Sigmas(const float* sigma4) {
    for (int c = 0; c < 4; ++c) s[c] = std::fabs(sigma4[c]);
    uniform = s[0] == s[1] && s[1] == s[2] && s[2] == s[3];
    negative = sigma4[0] < 0.0f;
    largestChannel = 0;
    for (int c = 1; c < 4; ++c) {
      if (s[c] > s[largestChannel]) largestChannel = c;
    }
    largest = s[largestChannel];
  }
  // Unequal sigmas take point taps unless the caller allowed bilinear ones.
  bool ForcePoint() const { return !uniform && !negative; }
  float Kernel() const { return uniform ? s[0] : largest; }
  // What is handed on to another Gaussian: absolute values, all negated when the first was.
  void Signed(float* out4) const {
    for (int c = 0; c < 4; ++c) out4[c] = negative ? -s[c] : s[c];
  }
};

// The one-sided weights w(0..count-1) of the analytic Gaussian, and the index where the cut-off a
// ends the kernel: the first i >= 2 whose weight is below a once the kept weight exceeds 1 - 2a;
// count when none does.
int32_t CutOffIndex(float sigma, float a, int32_t count) {
  float w[kGaussianWideTaps];
  GPUMath_ComputeGaussianWeights(std::fmax(sigma, kSmallestSigma), count, w, true);
  float kept = w[0] + 2.0f * w[1];
  for (int32_t i = 2; i < count; ++i) {
    if (w[i] < a && kept > 1.0f - 2.0f * a) return i;
    kept += 2.0f * w[i];
  }
  return count;
}

// -trunc(a) for a <= 0, held where an int can carry it.
int32_t AskedCount(float a) { return static_cast<int32_t>(std::fmin(-a, kLargestAskedCount)); }

using Gaussian1D = void (*)(UINT, float*, float*, float, bool, float);

// A one-dimensional kernel per channel (one for all when uniform): offsets (texture coordinates
// along the axis) shared by the channels, their mean where the channels' offsets differ, and the
// weights per channel.
struct AxisKernel {
  float offset[kGaussianWideTaps];
  float weight[4][kGaussianWideTaps];

  void Build(Gaussian1D build, int32_t taps, UINT size, const Sigmas& sg, bool analytic) {
    if (sg.uniform) {
      build(size, offset, weight[0], sg.s[0], analytic, 1.0f);
      for (int c = 1; c < 4; ++c) std::copy(weight[0], weight[0] + taps, weight[c]);
      return;
    }
    float channel[4][kGaussianWideTaps];
    for (int c = 0; c < 4; ++c) build(size, channel[c], weight[c], sg.s[c], analytic, 1.0f);
    for (int32_t i = 0; i < taps; ++i) {
      offset[i] = (channel[0][i] + channel[1][i] + channel[2][i] + channel[3][i]) * 0.25f;
    }
  }
};

// Offsets along x (horizontal) or y, and the tap weights of a pass: one float each for the
// scalar form, else a float4 of factor x weight_c x colour_c.
void AxisOffsets(const AxisKernel& k, int32_t n, bool vertical, float* offsets4) {
  for (int32_t i = 0; i < n; ++i) {
    offsets4[4 * i] = vertical ? 0.0f : k.offset[i];
    offsets4[4 * i + 1] = vertical ? k.offset[i] : 0.0f;
    offsets4[4 * i + 2] = 0.0f;
    offsets4[4 * i + 3] = 0.0f;
  }
}
void AxisColours(const AxisKernel& k, int32_t n, float factor, const float* colour4, float* colours4) {
  for (int32_t i = 0; i < n; ++i) {
    for (int c = 0; c < 4; ++c) colours4[4 * i + c] = factor * k.weight[c][i] * colour4[c];
  }
}

// Sets the filter field of the sampler modes of the two textures (1 point, 0 bilinear).
void SetFilterFields(CRenderTexture* a, CRenderTexture* b, int32_t filter) {
  a->GetTexture()->SetSamplerStateMode_Filter(filter);
  b->GetTexture()->SetSamplerStateMode_Filter(filter);
}

}  // namespace

HRESULT CTextureUtil::GaussianFilterMax29x29_2Pass(CRenderTexture* source, CRenderTexture* temporary,
                                                   CRenderTexture* destination, const float* sigma4, float scale,
                                                   float cutoff, uint32_t pair, const float* colour4, bool analytic,
                                                   bool reset, bool pointTaps, uint32_t width, uint32_t height) {
  if (GetDevice() == nullptr) return E_FAIL;
  if (!Usable(source) || !Usable(temporary) || !Usable(destination) || sigma4 == nullptr) return E_INVALIDARG;
  if (TwoPassAliases(source, temporary, destination)) return E_INVALIDARG;
  if (!AllFinite({scale, cutoff}) || !AllFinite(sigma4, 4) || !AllFinite(colour4, 4)) return E_INVALIDARG;
  if (!ScaleDrawable(scale, colour4)) return E_INVALIDARG;
  const Sigmas sg(sigma4);
  const bool pointAsked = pointTaps || sg.ForcePoint();
  float colour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  if (colour4 != nullptr) std::copy(colour4, colour4 + 4, colour);
  // A grey colour is a scale: it then leaves room for the cheaper scalar weights.
  if (IsGrey(colour) && colour[0] != 1.0f) {
    scale *= colour[0];
    std::fill(colour, colour + 4, 1.0f);
  }
  const bool scalar = IsGrey(colour) && sg.uniform;
  const bool point = pointAsked || !Filterable(source) || !Filterable(temporary);

  int32_t r = 0;
  int32_t count = 0;
  if (cutoff <= 0.0f) {
    const int32_t t = AskedCount(cutoff);
    r = point ? 2 * t - 1 : t;
    count = r >= 29 || r % 2 == 0 ? kGaussianMaxTaps : r;
  } else {
    r = CutOffIndex(sg.Kernel(), cutoff, kGaussianMaxTaps);
    count = point ? 2 * r - 1 : (r / 2) * 2 + 1;
  }
  // No taps asked for means the whole kernel, and no count may read past its 15 taps.
  if (count < 1 || count > kGaussianMaxTaps) count = kGaussianMaxTaps;

  float handed[4];
  sg.Signed(handed);
  if (r == 2) {
    // One 3 x 3 pass cannot read the image it writes.
    if (!pointAsked && source->GetSurface() != destination->GetLevelSurface(0)) {
      return GaussianFilter3x3(source, destination, handed, scale, pair, colour, analytic, reset, false, width,
                               height);
    }
    return GaussianFilterRadius1_2Pass(source, temporary, destination, handed, scale, 0.0f, pair, colour, analytic,
                                       reset, pointAsked, width, height);
  }
  if (r == 4) {
    return GaussianFilterRadius3_2Pass(source, temporary, destination, handed, scale, 0.0f, pair, colour, analytic,
                                       reset, pointAsked, width, height);
  }
  if (r == 6) {
    return GaussianFilterRadius5_2Pass(source, temporary, destination, handed, scale, 0.0f, pair, colour, analytic,
                                       reset, pointAsked, width, height);
  }

  const auto n = static_cast<uint32_t>(count);
  const TapForm form = scalar ? TapForm::kScalar : TapForm::kColours;
  // The second pass alone takes the pair.
  if (!PassDrawable(*this, form, n, 0) || !PassDrawable(*this, form, n, pair)) return E_NOTIMPL;
  if (reset) ResetDeviceStates();
  SetFilterFields(source, temporary, point ? 1 : 0);
  const Gaussian1D build = point ? &GPUMath_BuildGaussian1DRadius7Taps : &GPUMath_BuildGaussian1DRadius14BilinearTaps;
  const SplitScale root(scale);
  const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  const FilterSize size{width, height};
  float offsets[4 * kGaussianMaxTaps];
  float weights[4 * kGaussianMaxTaps];
  HRESULT done = 0;
  for (int pass = 0; pass < 2 && done >= 0; ++pass) {
    const bool vertical = pass == 1;
    const float k = vertical ? root.second : root.first;
    AxisKernel kernel;
    kernel.Build(build, kGaussianMaxTaps, vertical ? TextureHeight(temporary) : TextureWidth(source), sg, analytic);
    AxisOffsets(kernel, count, vertical, offsets);
    if (scalar) {
      for (int32_t i = 0; i < count; ++i) weights[i] = k * kernel.weight[0][i];
    } else {
      AxisColours(kernel, count, k, vertical ? colour : white, weights);
    }
    done = vertical ? DrawFilterPass(*this, size, {destination, temporary, n, offsets, weights, form, pair, true})
                    : DrawFilterPass(*this, size, {temporary, source, n, offsets, weights, form, 0, true});
  }
  SetFilterFields(source, temporary, 0);
  return done < 0 ? done : 0;
}

namespace {

// The fixed-size square kernels: their point and bilinear builders and tap counts.
struct SquareKernel {
  void (*point)(UINT, UINT, float*, float*, float, bool, float);
  void (*bilinear)(UINT, UINT, float*, float*, float, bool, float);
  uint32_t pointTaps;
  uint32_t bilinearTaps;
  bool dropEmptyTail;
};

// One pass of the 3 x 3 (half side 1) or 5 x 5 Gaussian.
HRESULT GaussianSquare(CTextureUtil& util, CRenderTexture* source, CRenderTexture* destination, int32_t halfSide,
                       const float* sigma4, float scale, uint32_t pair, const float* colour4, bool analytic,
                       bool reset, bool pointTaps, uint32_t width, uint32_t height) {
  if (util.GetDevice() == nullptr) return E_FAIL;
  if (!Usable(source) || !Usable(destination) || sigma4 == nullptr) return E_INVALIDARG;
  if (OnePassAliases(source, destination)) return E_INVALIDARG;
  if (!AllFinite({scale}) || !AllFinite(sigma4, 4) || !AllFinite(colour4, 4)) return E_INVALIDARG;
  if (!ScaleDrawable(scale, colour4)) return E_INVALIDARG;
  static constexpr SquareKernel kSquares[2] = {
      {&GPUMath_BuildGaussian3x3NineTaps, &GPUMath_BuildGaussian3x3FiveBilinearTaps, 9, 5, true},
      {&GPUMath_BuildGaussian5x5TwentyFiveTaps, &GPUMath_BuildGaussian5x5NineBilinearTaps, 25, 9, false},
  };
  const SquareKernel& square = kSquares[halfSide == 1 ? 0 : 1];
  const Sigmas sg(sigma4);
  const float* colour = colour4 != nullptr ? colour4 : kWhite;
  const bool point =
      pointTaps || sg.ForcePoint() || !IsBilinearFilterableFormatPair(pair) || !Filterable(source);
  const auto builder = point ? square.point : square.bilinear;
  uint32_t n = point ? square.pointTaps : square.bilinearTaps;
  // A pass cut down to one tap below walks the table from 1 up, which finds what n finds.
  if (!PassDrawable(util, TapForm::kColours, n, pair)) return E_NOTIMPL;
  if (reset) util.ResetDeviceStates();
  const UINT w = TextureWidth(source), h = TextureHeight(source);
  float offsets[4 * 25] = {};
  float weights[4][25] = {};
  // Unequal sigmas share the taps of the widest channel; each channel keeps its own weights.
  float unused[4 * 25];
  for (int c = 0; c < 4; ++c) {
    if (sg.uniform && c > 0) {
      std::copy(weights[0], weights[0] + n, weights[c]);
      continue;
    }
    const bool positions = sg.uniform || c == sg.largestChannel;
    builder(w, h, positions ? offsets : unused, weights[c], sg.uniform ? sg.s[0] : sg.s[c], analytic, 1.0f);
  }
  float colours[4 * 25];
  bool emptyTail = true;
  for (uint32_t i = 0; i < n; ++i) {
    for (int c = 0; c < 4; ++c) {
      colours[4 * i + c] = scale * weights[c][i] * colour[c];
      if (i > 0 && colours[4 * i + c] != 0.0f) emptyTail = false;
    }
  }
  if (square.dropEmptyTail && emptyTail) n = 1;
  return DrawFilterPass(util, FilterSize{width, height},
                        {destination, source, n, offsets, colours, TapForm::kColours, pair, true});
}

// The two-pass Gaussians of radius 1, 3 and 5: point taps 2R + 1, bilinear R + 1.
HRESULT GaussianFixed2Pass(CTextureUtil& util, CRenderTexture* source, CRenderTexture* temporary,
                           CRenderTexture* destination, int32_t radius, const float* sigma4, float scale,
                           uint32_t pair, const float* colour4, bool analytic, bool reset, bool pointTaps,
                           uint32_t width, uint32_t height) {
  if (util.GetDevice() == nullptr) return E_FAIL;
  if (!Usable(source) || !Usable(temporary) || !Usable(destination) || sigma4 == nullptr) return E_INVALIDARG;
  if (TwoPassAliases(source, temporary, destination)) return E_INVALIDARG;
  if (!AllFinite({scale}) || !AllFinite(sigma4, 4) || !AllFinite(colour4, 4)) return E_INVALIDARG;
  if (!ScaleDrawable(scale, colour4)) return E_INVALIDARG;
  struct Fixed {
    Gaussian1D point;
    Gaussian1D bilinear;
  };
  static constexpr Fixed kFixed[3] = {
      {&GPUMath_BuildGaussian1DRadius1Taps, &GPUMath_BuildGaussian1DRadius1BilinearTaps},
      {&GPUMath_BuildGaussian1DRadius3Taps, &GPUMath_BuildGaussian1DRadius3BilinearTaps},
      {&GPUMath_BuildGaussian1DRadius5Taps, &GPUMath_BuildGaussian1DRadius5BilinearTaps},
  };
  const Fixed& fixed = kFixed[radius / 2];
  const Sigmas sg(sigma4);
  const float* colour = colour4 != nullptr ? colour4 : kWhite;
  const bool point = pointTaps || sg.ForcePoint() || !IsBilinearFilterableFormatPair(pair) || !Filterable(source) ||
                     !Filterable(temporary);
  const Gaussian1D build = point ? fixed.point : fixed.bilinear;
  const int32_t taps = point ? 2 * radius + 1 : radius + 1;
  if (!PassDrawable(util, TapForm::kColours, static_cast<uint32_t>(taps), pair)) return E_NOTIMPL;
  if (reset) util.ResetDeviceStates();
  SetFilterFields(source, temporary, point ? 1 : 0);
  const SplitScale root(scale);
  const FilterSize size{width, height};
  float offsets[4 * 11];
  float weights[4 * 11];
  uint32_t n = static_cast<uint32_t>(taps);
  HRESULT done = 0;
  for (int pass = 0; pass < 2 && done >= 0; ++pass) {
    const bool vertical = pass == 1;
    const float k = vertical ? root.second : root.first;
    AxisKernel kernel;
    kernel.Build(build, taps, vertical ? TextureHeight(temporary) : TextureWidth(source), sg, analytic);
    AxisOffsets(kernel, taps, vertical, offsets);
    AxisColours(kernel, taps, k, vertical ? colour : kWhite, weights);
    if (!vertical && std::all_of(weights + 4, weights + 4 * taps, [](float v) { return v == 0.0f; })) n = 1;
    done = vertical ? DrawFilterPass(util, size, {destination, temporary, n, offsets, weights, TapForm::kColours,
                                                   pair, true})
                    : DrawFilterPass(util, size, {temporary, source, n, offsets, weights, TapForm::kColours, pair,
                                                   true});
  }
  SetFilterFields(source, temporary, 0);
  return done < 0 ? done : 0;
}

}  // namespace

HRESULT CTextureUtil::GaussianFilter3x3(CRenderTexture* source, CRenderTexture* destination, const float* sigma4,
                                        float scale, uint32_t pair, const float* colour4, bool analytic, bool reset,
                                        bool pointTaps, uint32_t width, uint32_t height) {
  return GaussianSquare(*this, source, destination, 1, sigma4, scale, pair, colour4, analytic, reset, pointTaps, width,
                              height);
}

HRESULT CTextureUtil::GaussianFilter5x5(CRenderTexture* source, CRenderTexture* destination, const float* sigma4,
                                        float scale, uint32_t pair, const float* colour4, bool analytic, bool reset,
                                        bool pointTaps, uint32_t width, uint32_t height) {
  return GaussianSquare(*this, source, destination, 2, sigma4, scale, pair, colour4, analytic, reset, pointTaps, width,
                              height);
}

HRESULT CTextureUtil::GaussianFilterRadius1_2Pass(CRenderTexture* source, CRenderTexture* temporary,
                                                  CRenderTexture* destination, const float* sigma4, float scale,
                                                  float /*unused*/, uint32_t pair, const float* colour4,
                                                  bool analytic, bool reset, bool pointTaps, uint32_t width,
                                                  uint32_t height) {
  return GaussianFixed2Pass(*this, source, temporary, destination, 1, sigma4, scale, pair, colour4, analytic, reset,
                                  pointTaps, width, height);
}

HRESULT CTextureUtil::GaussianFilterRadius3_2Pass(CRenderTexture* source, CRenderTexture* temporary,
                                                  CRenderTexture* destination, const float* sigma4, float scale,
                                                  float /*unused*/, uint32_t pair, const float* colour4,
                                                  bool analytic, bool reset, bool pointTaps, uint32_t width,
                                                  uint32_t height) {
  return GaussianFixed2Pass(*this, source, temporary, destination, 3, sigma4, scale, pair, colour4, analytic, reset,
                                  pointTaps, width, height);
}

HRESULT CTextureUtil::GaussianFilterRadius5_2Pass(CRenderTexture* source, CRenderTexture* temporary,
                                                  CRenderTexture* destination, const float* sigma4, float scale,
                                                  float /*unused*/, uint32_t pair, const float* colour4,
                                                  bool analytic, bool reset, bool pointTaps, uint32_t width,
                                                  uint32_t height) {
  return GaussianFixed2Pass(*this, source, temporary, destination, 5, sigma4, scale, pair, colour4, analytic, reset,
                                  pointTaps, width, height);
}

HRESULT CTextureUtil::GaussianFilter(CRenderTexture* source, CRenderTexture* temporary, CRenderTexture* destination,
                                     const float* sigma4, float scale, float cutoff, uint32_t pair,
                                     const float* colour4, bool analytic, bool reset, bool pointTaps, uint32_t width,
                                     uint32_t height) {
  if (GetDevice() == nullptr) return E_FAIL;
  if (!Usable(source) || !Usable(temporary) || !Usable(destination) || sigma4 == nullptr) return E_INVALIDARG;
  if (TwoPassAliases(source, temporary, destination)) return E_INVALIDARG;
  if (!AllFinite({scale, cutoff}) || !AllFinite(sigma4, 4) || !AllFinite(colour4, 4)) return E_INVALIDARG;
  if (!ScaleDrawable(scale, colour4)) return E_INVALIDARG;
  const Sigmas sg(sigma4);
  const float* colour = colour4 != nullptr ? colour4 : kWhite;
  float handed[4];
  sg.Signed(handed);
  if (!IsGrey(colour) || !sg.uniform) {
    return GaussianFilterMax29x29_2Pass(source, temporary, destination, handed, scale, cutoff, pair, colour4, analytic,
                                        reset, pointTaps, width, height);
  }
  const float greyScale = scale * colour[0];
  const bool point = pointTaps || !IsBilinearFilterableFormatPair(pair) || !Filterable(source) || !Filterable(temporary);
  if (pair != 0 || point) return E_NOTIMPL;

  int32_t i = 0;
  int32_t count = 0;
  if (cutoff <= 0.0f) {
    i = AskedCount(cutoff);
    // An odd count up to the kernel's 31 taps is honoured; anything else takes the whole kernel.
    count = i % 2 == 1 && i <= kGaussianWideTaps ? i : kGaussianWideTaps;
  } else {
    i = CutOffIndex(sg.s[0], cutoff, kGaussianWideTaps);
    count = std::min((i / 2) * 2 + 1, kGaussianWideTaps);
  }
  if (i % 2 == 0 && i <= kGaussianMaxTaps) {
    return GaussianFilterMax29x29_2Pass(source, temporary, destination, handed, scale, cutoff, 0, colour4, analytic,
                                        reset, pointTaps, width, height);
  }

  const auto n = static_cast<uint32_t>(count);
  if (!PassDrawable(*this, TapForm::kScalar, n, 0)) return E_NOTIMPL;
  if (reset) ResetDeviceStates();
  SetFilterFields(source, temporary, 0);
  const SplitScale root(greyScale);
  const FilterSize size{width, height};
  float offsets[4 * kGaussianWideTaps];
  float weights[kGaussianWideTaps];
  HRESULT done = 0;
  for (int pass = 0; pass < 2 && done >= 0; ++pass) {
    const bool vertical = pass == 1;
    const float k = vertical ? root.second : root.first;
    AxisKernel kernel;
    kernel.Build(&GPUMath_BuildGaussian1DRadius30BilinearTaps, kGaussianWideTaps,
                 vertical ? TextureHeight(temporary) : TextureWidth(source), sg, analytic);
    AxisOffsets(kernel, count, vertical, offsets);
    for (int32_t t = 0; t < count; ++t) weights[t] = k * kernel.weight[0][t];
    done = vertical
               ? DrawFilterPass(*this, size, {destination, temporary, n, offsets, weights, TapForm::kScalar, 0, true})
               : DrawFilterPass(*this, size, {temporary, source, n, offsets, weights, TapForm::kScalar, 0, true});
  }
  SetFilterFields(source, temporary, 0);
  return done < 0 ? done : 0;
}

}  // namespace PPFX

namespace PPFX {

namespace {

// The most pyramid levels: 16384 texels halved 15 times is one.
constexpr int32_t kBlurMaxLevels = 16;
// Levels the blur may go down when the sigma is far above the threshold: a level every doubling.
constexpr float kFirstBlend = 0.75f;  // the share of a level at the top where blending starts
constexpr float kLaterBlend = 0.65f;
// The first step down may skip levels only on a large source, where one widened fetch per level
// would otherwise cost more than the skipped levels save.
constexpr int32_t kSkipMinimumWidth = 320;

}  // namespace

HRESULT CTextureUtil::GaussianBlurFilter(CRenderTexture* source, CRenderTexture* temporary, CRenderTexture* levelZero,
                                         CRenderTexture* destination, const float* sigma4, float scale, float cutoff,
                                         uint32_t pair, const float* colour4, int32_t levels,
                                         CRenderTexture* const* pyramid, float threshold, int32_t levelStep,
                                         bool analytic, bool reset, bool pointTaps, uint32_t width, uint32_t height) {
  if (GetDevice() == nullptr) return E_FAIL;
  if (!Usable(source) || !Usable(temporary) || !Usable(destination) || sigma4 == nullptr || levels < 0) {
    return E_INVALIDARG;
  }
  if (levelZero != nullptr && !Usable(levelZero)) return E_INVALIDARG;
  if (levels > 0 && pyramid == nullptr) return E_INVALIDARG;
  // Each level halves the one above: past kBlurMaxLevels a level of the largest texture has no
  // texel left, and a larger count would walk past any pyramid a caller holds.
  if (levels > kBlurMaxLevels) return E_INVALIDARG;
  if (!AllFinite({scale, cutoff, threshold}) || !AllFinite(sigma4, 4) || !AllFinite(colour4, 4)) return E_INVALIDARG;
  for (int32_t i = 0; i < 2 * levels; ++i) {
    if (!Usable(pyramid[i])) return E_INVALIDARG;
  }
  const Sigmas sg(sigma4);
  const float d = std::log(sg.largest / threshold) / std::log(2.0f) + 1.0f;
  // Below the threshold, or with no sensible quotient, the blur stays at the top.
  const float D = d >= 0.0f ? std::fmin(static_cast<float>(levels), d) : 0.0f;
  const auto E = static_cast<int32_t>(D);
  const float f = D - static_cast<float>(E);
  const float F = E == 0 ? kFirstBlend : kLaterBlend;
  const float G = E < levels && f > F ? std::clamp((f - F) / (1.0f - F), 0.0f, 1.0f) : 0.0f;
  float sigmas[4];
  float halved[4];
  for (int c = 0; c < 4; ++c) {
    sigmas[c] = std::ldexp(sigma4[c], -E);
    halved[c] = sigmas[c] * 0.5f;
  }
  auto image = [pyramid](int32_t level) { return pyramid[2 * (level - 1)]; };
  auto spare = [pyramid](int32_t level) { return pyramid[2 * (level - 1) + 1]; };
  // The Gaussians run after the resamples down the pyramid: what they would refuse is refused
  // before the first resample. A uniform grey blur takes the wide bilinear kernel, which has no
  // pair and needs textures it can filter; any other the two-pass kernel of up to 15 taps.
  {
    const float* colour = colour4 != nullptr ? colour4 : kWhite;
    if (!ScaleDrawable(scale, colour4)) return E_INVALIDARG;
    if (IsGrey(colour) && sg.uniform) {
      const auto filterable = [](const CRenderTexture* a, const CRenderTexture* b) {
        return Filterable(a) && Filterable(b);
      };
      const bool top = E > 0 ? filterable(image(E), spare(E)) : filterable(source, temporary);
      const bool next = G == 0.0f || filterable(image(E + 1), spare(E + 1));
      if (pair != 0 || pointTaps || !top || !next) return E_NOTIMPL;
    } else if (!PassDrawable(*this, TapForm::kColours, kGaussianMaxTaps, pair)) {
      return E_NOTIMPL;
    }
  }
  const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  // The passes run twice: first as a plan that only follows which texture holds which picture,
  // then for real. A pyramid or a level-0 result that shares a texture with another argument would
  // make a pass read its own target or overwrite a picture a later pass still reads; the plan finds
  // that before anything is drawn, so that the refusal leaves the caller's source as it was.
  struct Picture {
    CRenderTexture* texture;
    int32_t made;  // the pass that drew it, 0 for the caller's source
  };
  struct Held {
    const IGPUTexture* texture;
    int32_t made;
  };
  Held held[2 * kBlurMaxLevels + 4] = {};
  int32_t heldCount = 0;
  int32_t passCount = 0;
  bool planning = true;
  bool aliased = false;
  auto holder = [&](const CRenderTexture* t) -> Held* {
    for (int32_t i = 0; i < heldCount; ++i) {
      if (SameTexture(held[i].texture, t->GetTexture())) return &held[i];
    }
    held[heldCount] = {t->GetTexture(), -1};
    return &held[heldCount++];
  };
  // Whether a pass from `from` into `to` reads what it should and writes none of it.
  auto readable = [&](const Picture& from, const CRenderTexture* to) {
    return holder(from.texture)->made == from.made && !OneTexture(from.texture, to);
  };
  auto drawn = [&](CRenderTexture* to) {
    holder(to)->made = ++passCount;
    return Picture{to, passCount};
  };
  auto resample = [&](const Picture& from, CRenderTexture* to, float widening, HRESULT* hr) {
    if (planning) {
      aliased = aliased || !readable(from, to);
    } else {
      *hr = ResampleCore(from.texture, to, nullptr, 0, white, 0, false, false, 0.0f, 0.0f, 1, widening, 1.0f, nullptr,
                         nullptr);
    }
    return drawn(to);
  };
  // A two-pass Gaussian into `to` through `spare`; it may write its own source.
  auto gaussian = [&](const Picture& from, CRenderTexture* work, CRenderTexture* to, const float* sigmas4,
                      HRESULT* hr) {
    if (planning) {
      aliased = aliased || holder(from.texture)->made != from.made || TwoPassAliases(from.texture, work, to);
      drawn(work);
    } else {
      *hr = GaussianFilter(from.texture, work, to, sigmas4, scale, cutoff, pair, colour4, analytic, reset, pointTaps,
                           width, height);
    }
    return drawn(to);
  };
  auto composite = [&](const Picture& a, const Picture& b, CRenderTexture* to, HRESULT* hr) {
    if (planning) {
      aliased = aliased || !readable(a, to) || !readable(b, to);
    } else {
      const float weights[8] = {1.0f - G, 1.0f - G, 1.0f - G, 1.0f - G, G, G, G, G};
      *hr = CompositeWeightedTextures(to, a.texture, b.texture, weights, 1.0f, 1.0f, 0, false);
    }
    return drawn(to);
  };
  const auto run = [&]() -> HRESULT {
    heldCount = 0;
    passCount = 0;
    holder(source)->made = 0;
    HRESULT hr = 0;
    // Down the pyramid to level E.
    Picture current{source, 0};
    for (int32_t done = 0; done < E;) {
      int32_t next = done + 1;
      float widening = 1.0f;
      if (done == 0) {
        // A level step below 2 skips nothing.
        const int32_t skip = levelStep >= 2 ? static_cast<int32_t>(std::log2(static_cast<float>(levelStep))) : 1;
        const CRenderTexture* first = image(1);
        if (first->GetViewportWidth() * 2 == source->GetViewportWidth() &&
            first->GetViewportHeight() * 2 == source->GetViewportHeight() &&
            first->GetViewportWidth() > kSkipMinimumWidth) {
          next = std::min(skip, E);
          widening = 0.0f;
        }
      }
      current = resample(current, image(next), widening, &hr);
      if (hr < 0) return hr;
      done = next;
    }

    CRenderTexture* T = E > 0 ? spare(E) : temporary;
    CRenderTexture* Y = E > 0 ? image(E) : destination;
    if (E == 0 && G != 0.0f) Y = levelZero != nullptr ? levelZero : source;
    // At the top the blend reads the full-size blur; where that is the destination (a blur in
    // place without a level-0 result), the blend goes to the temporary, free by then, and is copied.
    const bool blendViaTemporary = E == 0 && G != 0.0f && OneTexture(Y, destination);
    Picture nextLevel{nullptr, -1};
    if (G != 0.0f) {
      nextLevel = resample(current, image(E + 1), 1.0f, &hr);
      if (hr < 0) return hr;
    }
    Picture blurred = gaussian(current, T, Y, sigmas, &hr);
    if (hr < 0) return hr;
    Picture B{nullptr, -1};
    if (G != 0.0f) {
      B = gaussian(nextLevel, spare(E + 1), image(E + 1), halved, &hr);
      if (hr < 0) return hr;
      if (E > 0) {
        B = resample(B, spare(E), 1.0f, &hr);
        if (hr < 0) return hr;
      }
    }
    if (E > 0) {
      if (E >= 2) {
        blurred = resample(blurred, image(E - 1), 1.0f, &hr);
        if (hr < 0) return hr;
      }
      if (G == 0.0f) {
        resample(blurred, destination, 0.0f, &hr);
        return hr < 0 ? hr : 0;
      }
    }
    // With E = 0 and G = 0 the destination already holds the result.
    if (G == 0.0f) return 0;
    if (blendViaTemporary) {
      const Picture blend = composite(blurred, B, temporary, &hr);
      if (hr < 0) return hr;
      resample(blend, destination, 0.0f, &hr);
    } else {
      composite(blurred, B, destination, &hr);
    }
    return hr < 0 ? hr : 0;
  };
  run();
  if (aliased) return E_INVALIDARG;
  planning = false;
  return run();
}

}  // namespace PPFX

// ---- Iterated pattern and hexagonal filters ----

namespace PPFX {

namespace {

constexpr int32_t kPatternMaxTaps = 25;
// Iterations of a pattern filter: at the hexagon's doubling, 16 spread a tap 2^15 texels, past the
// largest texture side.
constexpr int32_t kPatternMaxIterations = 16;
constexpr int32_t kHexagonTaps = 7;
constexpr int32_t kBokehMaxTaps = 19;
constexpr float kPi = 3.14159274f;
// Bilinear on the top level with mirrored addressing: rotated taps fall between texels and
// beyond the border.
constexpr int32_t kBokehSamplerMode = 8;

float g_hexagonTaps[4 * kHexagonTaps];
bool g_hexagonBuilt = false;

}  // namespace

const float* GetHexagonTapTable() {
  if (!g_hexagonBuilt) {
    for (int i = 0; i < 4 * kHexagonTaps; ++i) g_hexagonTaps[i] = 0.0f;
    for (int i = 0; i < 6; ++i) {
      const float a = static_cast<float>(i) * 60.0f * kPi / 180.0f;
      g_hexagonTaps[4 * (i + 1)] = -std::sin(a);
      g_hexagonTaps[4 * (i + 1) + 1] = std::cos(a);
    }
    g_hexagonBuilt = true;
  }
  return g_hexagonTaps;
}

HRESULT CTextureUtil::IteratedPatternFilter(CRenderTexture* source, CRenderTexture* destination,
                                            CRenderTexture* temporaryA, CRenderTexture* temporaryB, int32_t tapCount,
                                            const float* taps4, int32_t iterations, float angle, float gain,
                                            float radius, float growth, float centreLast, float centreOther,
                                            uint32_t pair, const float* colour4, CRenderTexture* coc,
                                            const float* coc4, bool reset, uint32_t width, uint32_t height) {
  if (GetDevice() == nullptr) return E_FAIL;
  if (!Usable(source) || !Usable(destination) || taps4 == nullptr) return E_INVALIDARG;
  if (!AllFinite({angle, gain, radius, growth, centreLast, centreOther}) || !AllFinite(colour4, 4) ||
      !AllFinite(coc4, 4)) {
    return E_INVALIDARG;
  }
  if (coc != nullptr && (coc->GetTexture() == nullptr || coc4 == nullptr)) return E_INVALIDARG;
  if (tapCount < 1 || tapCount > kPatternMaxTaps) return E_INVALIDARG;
  // Temporaries are written only when there is more than one iteration (B from the third on).
  if ((iterations > 1 && !Usable(temporaryA)) || (iterations > 2 && !Usable(temporaryB))) return E_INVALIDARG;
  // Each iteration is a full pass; a runaway count would keep the caller for hours.
  if (iterations > kPatternMaxIterations) return E_INVALIDARG;
  // The iterations ping-pong through the temporaries into the destination: none may draw into
  // what it reads.
  {
    const CRenderTexture* current = source;
    for (int32_t p = 0; p < iterations; ++p) {
      const CRenderTexture* target = p + 1 == iterations ? destination : (p % 2 == 0 ? temporaryA : temporaryB);
      if (OneTexture(target, current) || OneTexture(target, coc)) return E_INVALIDARG;
      current = target;
    }
  }
  const float ca = std::cos(angle), sa = std::sin(angle);
  const float tw = source->GetTexelWidth(), th = source->GetTexelHeight();
  const TapForm form = coc != nullptr ? TapForm::kCoc : TapForm::kColours;
  const auto n = static_cast<uint32_t>(tapCount);
  const float* colour = colour4 != nullptr ? colour4 : kWhite;
  // The weights of an iteration are normalised to sum 1, so the gain, shared out over the
  // iterations, would cancel: it is left out, so that a gain of 0 (or one whose root underflows)
  // cannot leave every weight 0 and the picture black.
  // Iteration p's offsets and tap colours.
  const auto passOf = [&](int32_t p, float spread, float* offsets, float* colours) {
    const bool last = p + 1 == iterations;
    float weights[kPatternMaxTaps];
    float sum = 0.0f;
    for (int32_t j = 0; j < tapCount; ++j) {
      weights[j] = j == 0 ? (last ? centreLast : centreOther) : 1.0f;
      sum += weights[j];
    }
    // A zero sum is left as it is.
    const float factor = sum != 0.0f ? 1.0f / sum : 1.0f;
    for (int32_t j = 0; j < tapCount; ++j) {
      const float x = taps4[4 * j], y = taps4[4 * j + 1];
      offsets[4 * j] = (x * ca - y * sa) * spread * tw;
      offsets[4 * j + 1] = (x * sa + y * ca) * spread * th;
      for (int c = 0; c < 4; ++c) colours[4 * j + c] = weights[j] * factor * (last ? colour[c] : 1.0f);
    }
  };
  // Every pass is asked for its program, its offsets and its gain before the first is drawn (the
  // CoC form's count depends on whether a tap falls on the pixel).
  {
    double through = 1.0;
    float spread = radius;
    for (int32_t p = 0; p < iterations; ++p, spread *= growth) {
      float offsets[4 * kPatternMaxTaps] = {};
      float colours[4 * kPatternMaxTaps];
      passOf(p, spread, offsets, colours);
      if (!PassDrawable(*this, form, n, offsets, p + 1 == iterations ? pair : 0u)) return E_NOTIMPL;
      if (!OffsetsInReach(n, offsets)) return E_INVALIDARG;
      through *= PassGain(form, n, colours) * (form == TapForm::kCoc ? CocGain(coc4) : 1.0);
    }
    if (!GainDrawable({through})) return E_INVALIDARG;
  }
  // The reset is the caller's request for a clean device whether or not a pass follows.
  if (reset) ResetDeviceStates();
  if (iterations <= 0) return 0;
  const FilterSize size{width, height};
  CRenderTexture* current = source;
  float spread = radius;
  for (int32_t p = 0; p < iterations; ++p, spread *= growth) {
    const bool last = p + 1 == iterations;
    float offsets[4 * kPatternMaxTaps] = {};
    float colours[4 * kPatternMaxTaps];
    passOf(p, spread, offsets, colours);
    CRenderTexture* target = last ? destination : (p % 2 == 0 ? temporaryA : temporaryB);
    FilterPass pass{target, current, n, offsets, colours, form, last ? pair : 0u, false, coc, coc4};
    pass.rectOf = destination;
    pass.extentOf = source;
    const HRESULT done = DrawFilterPass(*this, size, pass);
    if (done < 0) return done;
    current = target;
  }
  return 0;
}

HRESULT CTextureUtil::HexagonalFilter(CRenderTexture* source, CRenderTexture* destination, CRenderTexture* temporaryA,
                                      CRenderTexture* temporaryB, int32_t iterations, float angle, float gain,
                                      float radius, float centreLast, uint32_t pair, const float* colour4,
                                      CRenderTexture* coc, const float* coc4, bool reset, uint32_t width,
                                      uint32_t height) {
  return IteratedPatternFilter(source, destination, temporaryA, temporaryB, kHexagonTaps, GetHexagonTapTable(),
                               iterations, angle, gain, radius, 2.0f, centreLast, 2.0f, pair, colour4, coc, coc4,
                               reset, width, height);
}

HRESULT CTextureUtil::HexagonalBokehFilter(CRenderTexture* source, CRenderTexture* destination,
                                           CRenderTexture* const* work, int32_t count, float angle, float gain,
                                           float radius, uint32_t pair, const float* colour4, CRenderTexture* coc,
                                           const float* coc4, bool reset, uint32_t width, uint32_t height) {
  if (GetDevice() == nullptr) return E_FAIL;
  if (!Usable(source) || !Usable(destination)) return E_INVALIDARG;
  if (OnePassAliases(source, destination, coc)) return E_INVALIDARG;
  if (!AllFinite({angle, gain, radius}) || !AllFinite(colour4, 4) || !AllFinite(coc4, 4)) return E_INVALIDARG;
  if (coc != nullptr && (coc->GetTexture() == nullptr || coc4 == nullptr)) return E_INVALIDARG;
  // Only these counts define every tap they draw.
  if (count != 3 && count != 5 && count != 9 && count != 17) return E_UNEXPECTED;
  const bool rhombi = count > 5;
  if (rhombi) {
    if (work == nullptr) return E_INVALIDARG;
    for (int i = 0; i < 4; ++i) {
      if (!Usable(work[i])) return E_INVALIDARG;
    }
    // Each rhombus draws a line of the source into work 3 and the rhombus from that line into its
    // own work texture; the sum reads the source and the three rhombi into the destination.
    if (OneTexture(work[3], source) || OneTexture(coc, work[3])) return E_INVALIDARG;
    for (int g = 0; g < 3; ++g) {
      if (OneTexture(work[g], work[3]) || OneTexture(work[g], destination) || OneTexture(coc, work[g])) {
        return E_INVALIDARG;
      }
    }
  }
  const float* colour = colour4 != nullptr ? colour4 : kWhite;
  const TapForm form = coc != nullptr ? TapForm::kCoc : TapForm::kColours;
  // The pair is taken by the one pass, or by the sum of the rhombi; both are asked for first.
  const bool drawable =
      rhombi ? PassDrawable(*this, form, static_cast<uint32_t>(count / 2), 0) &&
                   PassDrawable(*this, form, static_cast<uint32_t>(count / 2 + 1), 0) && SumDrawable(*this, 4, pair)
             : PassDrawable(*this, form, static_cast<uint32_t>(count == 3 ? kHexagonTaps : kBokehMaxTaps), pair);
  if (!drawable) return E_NOTIMPL;
  // The farthest tap lies count / 2 steps of the radius out (twice the radius for count 5); the
  // one pass weighs gain x colour, the rhombi's sum the colour alone.
  const float sx = (source->GetTexelWidth() + source->GetViewportOriginU()) * radius;
  const float sy = (source->GetTexelHeight() + source->GetViewportOriginV()) * radius;
  const float reach = static_cast<float>(count);
  // With a CoC image the one pass, or a rhombus's line and the rhombus drawn from it, also weigh
  // their taps by the held factor.
  const double cocGain = form == TapForm::kCoc ? CocGain(coc4) : 1.0;
  if (!AllFinite({sx * reach, sy * reach}) ||
      !GainDrawable({rhombi ? 1.0 : std::fabs(static_cast<double>(gain)), PassGain(TapForm::kColours, 1, colour),
                     cocGain, rhombi ? cocGain : 1.0})) {
    return E_INVALIDARG;
  }
  if (reset) ResetDeviceStates();

  // Every texture touched samples bilinear and mirrored; each gets its own mode back at the end
  // (in reverse, so a texture touched twice ends as it began), also when a pass fails. The CoC image
  // too: its factor weighs each tap where the source is sampled, and so it is sampled alike, which
  // also lets a CoC held in the source's own alpha draw as a separate image of it does.
  IGPUTexture* touched[7] = {source->GetTexture(), destination->GetTexture()};
  int32_t kept[7] = {};
  int touchedCount = 2;
  if (work != nullptr) {
    for (int i = 0; i < 4; ++i) {
      if (work[i] != nullptr && work[i]->GetTexture() != nullptr) touched[touchedCount++] = work[i]->GetTexture();
    }
  }
  if (coc != nullptr) touched[touchedCount++] = coc->GetTexture();
  for (int i = 0; i < touchedCount; ++i) {
    kept[i] = touched[i]->GetSamplerStateMode();
    touched[i]->SetSamplerStateMode(kBokehSamplerMode);
  }
  auto finish = [&](HRESULT result) {
    for (int i = touchedCount - 1; i >= 0; --i) touched[i]->SetSamplerStateMode(kept[i]);
    return result < 0 ? result : 0;
  };

  const FilterSize size{width, height};
  auto draw = [&](CRenderTexture* target, CRenderTexture* from, uint32_t n, const float* offsets, const float* colours,
                  uint32_t passPair) {
    FilterPass pass{target, from, n, offsets, colours, form, passPair, false, coc, coc4};
    pass.rectOf = destination;
    pass.extentOf = source;
    return DrawFilterPass(*this, size, pass);
  };

  float offsets[4 * kBokehMaxTaps] = {};
  float colours[4 * kBokehMaxTaps];
  if (!rhombi) {
    const float* hexagon = GetHexagonTapTable();
    const float ca = std::cos(angle), sa = std::sin(angle);
    float e[kHexagonTaps][2];
    for (int i = 0; i < kHexagonTaps; ++i) {
      const float x = hexagon[4 * i], y = hexagon[4 * i + 1];
      e[i][0] = (x * ca - y * sa) * sx;
      e[i][1] = (x * sa + y * ca) * sy;
      offsets[4 * i] = e[i][0];
      offsets[4 * i + 1] = e[i][1];
    }
    const int n = count == 3 ? kHexagonTaps : kBokehMaxTaps;
    if (count == 5) {
      // The outer ring: the six directions doubled, and between each two neighbours their sum.
      for (int i = 1; i <= 6; ++i) {
        const int next = i % 6 + 1;
        offsets[4 * (6 + i)] = 2.0f * e[i][0];
        offsets[4 * (6 + i) + 1] = 2.0f * e[i][1];
        offsets[4 * (12 + i)] = e[i][0] + e[next][0];
        offsets[4 * (12 + i) + 1] = e[i][1] + e[next][1];
      }
    }
    for (int i = 0; i < n; ++i) {
      for (int c = 0; c < 4; ++c) colours[4 * i + c] = gain / static_cast<float>(n) * colour[c];
    }
    return finish(draw(destination, source, static_cast<uint32_t>(n), offsets, colours, pair));
  }

  const int32_t m = count / 2;
  for (int32_t g = 0; g < 3; ++g) {
    const float ag = static_cast<float>(g) * 120.0f * kPi / 180.0f + angle;
    const float dx = -std::sin(ag) * sx, dy = std::cos(ag) * sy;
    for (int32_t i = 0; i < m; ++i) {
      offsets[4 * i] = static_cast<float>(i + 1) * dx;
      offsets[4 * i + 1] = static_cast<float>(i + 1) * dy;
      for (int c = 0; c < 4; ++c) colours[4 * i + c] = 1.0f / static_cast<float>(m);
    }
    HRESULT done = draw(work[3], source, static_cast<uint32_t>(m), offsets, colours, 0);
    if (done < 0) return finish(done);
    const float bg = ag - 2.09439516f;
    const float ex = -std::sin(bg) * sx, ey = std::cos(bg) * sy;
    for (int32_t i = 0; i <= m; ++i) {
      offsets[4 * i] = static_cast<float>(i) * ex;
      offsets[4 * i + 1] = static_cast<float>(i) * ey;
      for (int c = 0; c < 4; ++c) colours[4 * i + c] = 1.0f / static_cast<float>(m + 1);
    }
    done = draw(work[g], work[3], static_cast<uint32_t>(m + 1), offsets, colours, 0);
    if (done < 0) return finish(done);
  }
  // The three rhombi meet at the centre, which the source alone adds once more.
  const float N = 1.0f / static_cast<float>(m * (m + 1));
  const float O = 1.0f / (N + 3.0f);
  float weights[16];
  for (int c = 0; c < 4; ++c) {
    weights[c] = N * O * colour[c];
    for (int k = 1; k < 4; ++k) weights[4 * k + c] = O * colour[c];
  }
  source->GetTexture()->SetSamplerStateMode_Filter(1);
  for (int i = 0; i < 3; ++i) work[i]->GetTexture()->SetSamplerStateMode_Filter(1);
  CRenderTexture* const parts[4] = {source, work[0], work[1], work[2]};
  return finish(CompositeWeightedTextures(destination, 4, parts, weights, 1.0f, 1.0f, pair, false));
}

}  // namespace PPFX
