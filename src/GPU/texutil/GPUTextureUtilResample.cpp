// The resampling core: every resize and copy of the kit goes through here, as a tap grid of the
// multiply-add passes fitted to the source and destination sizes.
#include <algorithm>
#include <cstring>

#include "GPUInterfaceDevice.h"
#include "GPUInterfaceSurface.h"
#include "GPUInterfaceTexture.h"
#include "GPUMathKernels.h"
#include "GPURenderTexture.h"
#include "GPUTextureUtil.h"
#include "GPUTextureUtilArguments.h"

namespace PPFX {

namespace {

// The grid writes at most 5 x 5 taps, each widened into at most a 2 x 2 square, plus the second
// source's tap.
constexpr uint32_t kTapCapacity = 101;
constexpr float kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};
constexpr int32_t kPointFilter = 1;
constexpr int32_t kLinearFilter = 0;

}  // namespace

// Builds the tap offsets and their weights, binds the one target given, draws a single rectangle
// with them and puts the result through the keeper. With a usable second source the two-texture
// pass runs and slot 0 of both arrays belongs to that source; otherwise the one-texture pass runs
// with its taps from slot 0 on.
HRESULT CTextureUtil::ResampleCore(CRenderTexture* source, CRenderTexture* destination, IGPUSurface* destinationSurface,
                                   uint32_t pair, const float* colorScale4, uint32_t bindingFlags, bool resetStates,
                                   bool forcePointSampling, float scaleX, float scaleY, int32_t step, float widening,
                                   float gain, const float* secondColor4, CRenderTexture* secondSource) {
  // Exactly one target may be given: the test is true, and the call refused, when both are null
  // and also when both are set.
  if ((destination == nullptr) == (destinationSurface == nullptr)) return E_INVALIDARG;
  IGPUDevice* device = GetDevice();
  if (device == nullptr) return E_FAIL;
  IGPUTexture* sourceTexture = source != nullptr ? source->GetTexture() : nullptr;
  if (sourceTexture == nullptr) return E_INVALIDARG;
  const float* scale = colorScale4 != nullptr ? colorScale4 : kWhite;
  // The second source counts only if its colour has a component above zero: {0, 0, 0, 0.5} gives
  // 0.5 and enables it, while all zero or all negative leaves the one-texture pass.
  float secondMax = 0.0f;
  if (secondColor4 != nullptr) secondMax = std::max(std::max(secondColor4[0], secondColor4[1]), std::max(secondColor4[2], secondColor4[3]));
  IGPUTexture* secondTexture = secondMax > 0.0f && secondSource != nullptr ? secondSource->GetTexture() : nullptr;
  const bool second = secondTexture != nullptr;

  if (resetStates) ResetDeviceStates();
  if (destinationSurface != nullptr) CRenderTexture::ResolveCurrentRenderTargets(1);

  // A format that can't be filtered is forced to point sampling. This has to be settled before the
  // tap builder runs, because the builder takes the choice as an argument.
  bool point = forcePointSampling || (sourceTexture->GetFormatCaps() & GPUFORMATCAPS_TEXTURE2D_FILTER) == 0;
  const float sw = static_cast<float>(source->GetViewportWidth());
  const float sh = static_cast<float>(source->GetViewportHeight());
  // Far corner of the viewport in texture coordinates: 960 pixels at a texel width of 1/1920 with
  // origin 0 give 0.5.
  const float farU = sw * source->GetTexelWidth() + source->GetViewportOriginU();
  const float farV = sh * source->GetTexelHeight() + source->GetViewportOriginV();
  float dw, dh;
  if (destination != nullptr) {
    dw = static_cast<float>(destination->GetViewportWidth());
    dh = static_cast<float>(destination->GetViewportHeight());
  } else {
    dw = static_cast<float>(destinationSurface->GetDesc().LevelWidth);
    dh = static_cast<float>(destinationSurface->GetDesc().LevelHeight);
  }
  // A positive scale sizes the drawn rectangle from the source, not from the target: a source 1920
  // wide at 0.5 draws 960 pixels even into a wider target. Zero or less takes the target's width.
  const float outW = scaleX > 0.0f ? sw * scaleX : dw;
  const float outH = scaleY > 0.0f ? sh * scaleY : dh;

  float offsets[4 * kTapCapacity] = {};
  float colors[4 * kTapCapacity] = {};
  const GPUResourceDesc& level0 = sourceTexture->GetDesc();
  int taps = GPUMath_BuildResampleTapOffsets(level0.Width, level0.Height, sw, sh, outW, outH,
                                             offsets + (second ? 4 : 0), 5, point, scaleX, scaleY, step, widening);
  // One entry is held back, so adding the second source's tap below can't run past the arrays: at
  // most 100 + 1.
  taps = std::clamp(taps, 0, static_cast<int>(kTapCapacity) - 1);
  for (int k = 0; k < taps; ++k) {
    // Each tap gets an equal share, so the weights add up to scale times gain: four taps with
    // scale 1 and gain 1 carry 0.25 each. With no taps the loop doesn't run and nothing is divided
    // by zero.
    for (int c = 0; c < 4; ++c) colors[4 * (k + (second ? 1 : 0)) + c] = scale[c] * gain / static_cast<float>(taps);
  }
  if (second) {
    ++taps;
    // The second source has one tap to itself, so its weight is not divided by the tap count; the
    // gain is not applied to it either.
    for (int c = 0; c < 4; ++c) colors[c] = scale[c] * secondColor4[c];
  }

  BindingKeeper keeper(GetDevice());
  HRESULT bound;
  if (destinationSurface != nullptr) {
    device->SetDepthStencilSurface(nullptr);
    bound = device->SetRenderTarget(0, destinationSurface);
  } else {
    // The binding reads all eight slots: the others are explicitly empty.
    CRenderTexture* targets[8] = {destination};
    bound = CRenderTexture::SetRenderTargets(8, targets, nullptr, nullptr, 0, nullptr, 1.0f, 0, bindingFlags, 0);
  }
  if (bound < 0) return keeper.Settle(bound);

  // Equal sizes copy texel for texel, which only point sampling guarantees. The size written is
  // the output's: a scaled resample into a target of the source's size is a reduction.
  if (widening == 0.0f && sw == outW && sh == outH) point = true;
  const int32_t sourceMode = sourceTexture->GetSamplerStateMode();
  const int32_t secondMode = second ? secondTexture->GetSamplerStateMode() : 0;
  sourceTexture->SetSamplerStateMode_Filter(point ? kPointFilter : kLinearFilter);
  if (second) {
    const bool secondPoint = static_cast<float>(secondSource->GetViewportWidth()) == dw &&
                             static_cast<float>(secondSource->GetViewportHeight()) == dh;
    secondTexture->SetSamplerStateMode_Filter(secondPoint ? kPointFilter : kLinearFilter);
  }
  const HRESULT drawn =
      second ? DrawRectGPU_MadT2_Sn(0, 0, outW, outH, 0, 0, farU, farV, static_cast<uint32_t>(taps), offsets, colors,
                                    sourceTexture, secondTexture, pair, 0)
             : DrawRectGPU_MadT1_Sn(0, 0, outW, outH, 0, 0, farU, farV, static_cast<uint32_t>(taps), offsets, colors,
                                    sourceTexture, pair, 0);
  if (drawn < 0) {
    // A refused draw leaves the textures' modes as the caller had them.
    sourceTexture->SetSamplerStateMode(sourceMode);
    if (second) secondTexture->SetSamplerStateMode(secondMode);
  } else {
    // After a successful draw the filter is left linear, whatever it was before; the saved modes
    // serve the refused case alone.
    sourceTexture->SetSamplerStateMode_Filter(0);
    if (second) secondTexture->SetSamplerStateMode_Filter(0);
  }
  return keeper.Settle(drawn);
}

// Forwards with a null surface, so a null render texture leaves both targets null and the core
// answers E_INVALIDARG.
HRESULT CTextureUtil::Resample(CRenderTexture* source, CRenderTexture* destination, uint32_t pair,
                               const float* colorScale4, uint32_t bindingFlags, bool resetStates,
                               bool forcePointSampling, float scaleX, float scaleY, int32_t step, float widening,
                               float gain, const float* secondColor4, CRenderTexture* secondSource) {
  return ResampleCore(source, destination, nullptr, pair, colorScale4, bindingFlags, resetStates, forcePointSampling,
                      scaleX, scaleY, step, widening, gain, secondColor4, secondSource);
}

HRESULT CTextureUtil::Resample(CRenderTexture* source, IGPUSurface* destination, uint32_t pair,
                               const float* colorScale4, uint32_t bindingFlags, bool resetStates,
                               bool forcePointSampling, float scaleX, float scaleY, int32_t step, float widening,
                               float gain, const float* secondColor4, CRenderTexture* secondSource) {
  return ResampleCore(source, nullptr, destination, pair, colorScale4, bindingFlags, resetStates, forcePointSampling,
                      scaleX, scaleY, step, widening, gain, secondColor4, secondSource);
}

}  // namespace PPFX
