// The argument checks of the texture utility's public drawing members, made before a member
// changes anything. A value that is not finite (or an array holding one) has no picture to draw;
// null arrays are a member's defaults and pass. A rectangle must also stay finite where the
// drawing core places it, so that the core's own refusal never comes after a member has set its
// sampler modes. Finite values can still overflow where a program multiplies them: a gain (tap
// colours, weights, a colour matrix, a scale and offset) must leave a unit picture finite, and a
// texture coordinate (a tap offset, a texel size, a position) must stay finite in texels.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <initializer_list>

#include "GPUInterfaceDevice.h"
#include "GPUInterfaceTexture.h"
#include "GPURenderTexture.h"

namespace PPFX {

// What binding a wrapper's destination changes: the device's colour targets, depth target and
// viewport, and the render textures' binding table. A wrapper binds before its drawing member
// checks the arguments (the member places its rectangle in the bound viewport), so it takes this
// first and, when the draw refuses, puts it all back: a refusal changes nothing.
class BindingKeeper {
 public:
  explicit BindingKeeper(IGPUDevice* device);
  ~BindingKeeper();
  BindingKeeper(const BindingKeeper&) = delete;
  BindingKeeper& operator=(const BindingKeeper&) = delete;

  // The answer of the binding or the draw, with the wrappers' success folded to S_OK; a failure
  // first restores what was taken.
  HRESULT Settle(HRESULT result);

 private:
  // Held in the keeper itself: a wrapper takes one every pass, which must neither cost nor fail an
  // allocation.
  struct Taken {
    IGPUDevice* device = nullptr;
    ID3D11RenderTargetView* views[D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT] = {};
    ID3D11DepthStencilView* depthView = nullptr;
    UINT viewportCount = D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE;
    D3D11_VIEWPORT viewports[D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE] = {};
    IGPUSurface* surfaces[GPUDEVICE_RENDERTARGET_COUNT] = {};
    IGPUSurface* depthSurface = nullptr;
    CRenderTexture* boundTextures[RENDERTEXTURE_SLOT_COUNT] = {};
    int32_t boundLevels[RENDERTEXTURE_SLOT_COUNT] = {};
    IGPUTexture* boundDepthTexture = nullptr;
  };
  Taken m_Taken;
};

inline bool AllFinite(std::initializer_list<float> values) {
  return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

inline bool AllFinite(const float* values, size_t n) {
  return values == nullptr || std::all_of(values, values + n, [](float v) { return std::isfinite(v); });
}

// The most n weights multiply a picture of values within [-1, 1] by: the absolute weights summed
// in the channel where that is largest, `channels` floats a weight (1 for scalar weights, 4 for
// colours). Infinite or NaN when a weight is (a NaN in any channel wins); white (1) without
// weights.
inline double WeightGain(const float* weights, size_t n, size_t channels = 4) {
  if (weights == nullptr) return 1.0;
  double gain = 0.0;
  for (size_t c = 0; c < channels; ++c) {
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i) sum += std::fabs(static_cast<double>(weights[channels * i + c]));
    if (std::isnan(sum)) return sum;
    gain = std::max(gain, sum);
  }
  return gain;
}

// Chained gains multiply: a unit picture must come out finite, so their product has to stay below
// half the largest float (the other half is room for the rounding of the sums). Asked with every
// gain of every pass before the first is drawn.
inline bool GainDrawable(std::initializer_list<double> gains) {
  double product = 1.0;
  for (double g : gains) product *= g;
  return product <= 0.5 * static_cast<double>(FLT_MAX);
}

// The gain of y = s x + o over a unit x: |s| + |o|; of the pairs (s, o) in a scale-and-offset
// array, the largest.
inline double ScaleOffsetGain(const float* scaleOffset, size_t pairs) {
  if (scaleOffset == nullptr) return 1.0;
  double gain = 0.0;
  for (size_t i = 0; i < pairs; ++i) {
    const double g =
        std::fabs(static_cast<double>(scaleOffset[2 * i])) + std::fabs(static_cast<double>(scaleOffset[2 * i + 1]));
    if (std::isnan(g)) return g;
    gain = std::max(gain, g);
  }
  return gain;
}

// Near and far planes a program turns a depth into a distance with (n f / (f - d (f - n))): their
// product and their span must stay finite. The distance then lies between them.
inline bool PlanesDrawable(float nearZ, float farZ) {
  const double n = std::fabs(static_cast<double>(nearZ)), f = std::fabs(static_cast<double>(farZ));
  return GainDrawable({n, f}) && GainDrawable({n + f});
}

// A circle-of-confusion vector (scale, offset, and the two bounds the factor is held between)
// weighs every tap by a factor within its bounds: a gain of the larger bound's magnitude. White (1)
// without a vector.
inline double CocGain(const float* coc4) {
  if (coc4 == nullptr) return 1.0;
  const double lower = std::fabs(static_cast<double>(coc4[2]));
  const double upper = std::fabs(static_cast<double>(coc4[3]));
  return std::isnan(lower) || std::isnan(upper) ? lower + upper : std::max(lower, upper);
}

// A 4 x 4 matrix applied to a unit vector moves no entry by more than all its entries' magnitudes
// summed, whichever way its rows and columns are read.
inline double MatrixGain(const float* matrix16) { return WeightGain(matrix16, 16, 1); }

// How far a texture coordinate (a tap offset, a texel size, a position on the picture) may reach:
// the sampler multiplies it by the texture's side (at most D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION
// texels) and a program adds a few such terms (a coordinate, offsets, a step times a tap index of
// no more than the side), so that a value within this reach stays finite in texels on every
// texture.
inline constexpr double kCoordinateReach =
    static_cast<double>(FLT_MAX) / (4.0 * D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION * D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION);

inline bool WithinReach(std::initializer_list<float> values) {
  return std::all_of(values.begin(), values.end(),
                     [](float v) { return std::fabs(static_cast<double>(v)) <= kCoordinateReach; });
}

inline bool WithinReach(const float* values, size_t n) {
  return values == nullptr ||
         std::all_of(values, values + n, [](float v) { return std::fabs(static_cast<double>(v)) <= kCoordinateReach; });
}

// n taps' offsets (float4 each) within a coordinate's reach and their colours (`channels` floats a
// tap) a gain that leaves a unit picture finite; null arrays are the defaults (no offset, white).
inline bool TapsDrawable(size_t n, const float* offsets4, const float* colors, size_t channels = 4) {
  return WithinReach(offsets4, 4 * n) && GainDrawable({WeightGain(colors, n, channels)});
}

// The corners the drawing core computes (CalcDrawRectGeometry): the triangle doubles the rectangle
// to the right and upward in the viewport's clip space, and each source rectangle (left, top,
// right, bottom in turn) likewise, its corners within a texture coordinate's reach. A viewport
// without area draws nothing and places nothing.
inline bool Placeable(IGPUDevice* device, float x, float y, float width, float height,
                      std::initializer_list<float> sources = {}) {
  GPUViewport viewport{};
  if (device != nullptr) device->GetViewport(&viewport);
  if (viewport.Width == 0 || viewport.Height == 0) return true;
  const float w = static_cast<float>(viewport.Width), h = static_cast<float>(viewport.Height);
  const float left = x - 0.5f * w, bottom = y - 0.5f * h + height;
  const float right = left + 2.0f * width, top = bottom - 2.0f * height;
  if (!AllFinite({left * 2.0f / w, right * 2.0f / w, top * 2.0f / h, bottom * 2.0f / h})) return false;
  // The source corners are texture coordinates, so within reach as well as finite.
  const float* s = sources.begin();
  for (size_t i = 0; i + 3 < sources.size(); i += 4) {
    if (!WithinReach({s[i], s[i + 1], s[i + 2], s[i + 3], s[i] + 2.0f * (s[i + 2] - s[i]),
                      s[i + 3] + 2.0f * (s[i + 1] - s[i + 3])})) {
      return false;
    }
  }
  return true;
}

// Whether two texture arguments are one texture underneath (two wrappers of one resource count as
// one): a pass that reads one while it draws into the other would read what it writes. A member
// asks this at its entry for the pairs its passes read and write at once, so that the refusal
// comes before a sampler mode, a target or an earlier pass has changed anything.
inline bool SameTexture(const IGPUBaseTexture* a, const IGPUBaseTexture* b) {
  if (a == nullptr || b == nullptr) return false;
  return a == b || (a->GetD3DResource() != nullptr && a->GetD3DResource() == b->GetD3DResource());
}

// Whether any of the textures is the surface's resource: a pass that draws into the surface would
// read what it writes. Asked before the surface is bound, so that the refusal changes nothing.
inline bool ReadsSurface(const IGPUPixelContainer* surface, std::initializer_list<const IGPUBaseTexture*> textures) {
  if (surface == nullptr || surface->GetD3DResource() == nullptr) return false;
  for (const IGPUBaseTexture* texture : textures) {
    if (texture != nullptr && texture->GetD3DResource() == surface->GetD3DResource()) return true;
  }
  return false;
}

// Whether any of the textures is drawn into by a colour target bound on the device now: a member
// that draws into the caller's target asks this for the textures it reads. A view of other mip
// levels than the one bound is no conflict (a chain reads one level while it writes the next).
inline bool ReadsBoundTarget(IGPUDevice* device, std::initializer_list<const IGPUBaseTexture*> textures) {
  ID3D11DeviceContext* context = device != nullptr ? device->GetD3DDeviceContext() : nullptr;
  if (context == nullptr) return false;
  ID3D11RenderTargetView* targets[D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT] = {};
  context->OMGetRenderTargets(D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT, targets, nullptr);
  bool found = false;
  for (ID3D11RenderTargetView* target : targets) {
    if (target == nullptr) continue;
    for (const IGPUBaseTexture* texture : textures) {
      if (!found && texture != nullptr) found = ShaderViewReadsTarget(texture->GetD3DShaderResourceView(), target);
    }
    target->Release();
  }
  return found;
}

}  // namespace PPFX
