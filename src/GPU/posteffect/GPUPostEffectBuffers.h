// The post-effect object's buffer plan: every size, format and render-buffer entry that
// Initialize creates, decided from the init flags, the initialisation record and what the device
// answers. The deciding functions are pure so that each rule can be checked on its own; the
// object's creation members apply them.
#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <vector>

#include <dxgiformat.h>

#include "GPUPostEffectInitParam.h"
#include "GPURenderTexture.h"
#include "GPUUtil.h"

namespace PPFX {

struct PostEffectFeatureSwitches;
struct PostEffectDerivedSwitches;

// What the plan asks of the device. Either function may be empty: an empty format test accepts
// nothing, an empty multisample test supports everything.
struct PostEffectDeviceAnswers {
  uint32_t BackBufferWidth = 0;
  uint32_t BackBufferHeight = 0;
  DXGI_FORMAT BackBufferFormat = DXGI_FORMAT_UNKNOWN;
  DXGI_FORMAT BoundDepthFormat = DXGI_FORMAT_UNKNOWN;  // the bound depth-stencil surface's; unknown: none
  // The device takes the format as a 2D texture with every capability bit asked.
  std::function<bool(DXGI_FORMAT format, uint32_t caps)> FormatAccepted;
  // The device multisamples the format at the type and quality.
  std::function<bool(DXGI_FORMAT format, GPUMULTISAMPLE_TYPE type, int32_t quality)> MultisampleSupported;
};

// The most ping-pong entries the render buffer is made with; a record asking more is refused.
constexpr int32_t PFX_MAX_WORK_BUFFERS = 256;

// The render-buffer depth format that asks the array for the bound depth buffer's.
constexpr int32_t PFX_DEPTHSTENCIL_FROM_BOUND = INT_MAX;

struct PostEffectBufferPlan {
  // ---- Sizes and settings (PlanPostEffectSizes) ----
  uint32_t RenderWidth = 0;  // W x H
  uint32_t RenderHeight = 0;
  uint32_t SceneWidth = 0;  // Ws x Hs
  uint32_t SceneHeight = 0;
  int32_t GlareQuality = 0;         // clamped to the table
  int32_t DepthOfFieldQuality = -1;  // clamped; negative: no depth of field
  GPUMULTISAMPLE_TYPE MultisampleType = GPUMULTISAMPLE_NONE;
  int32_t MultisampleQuality = 0;
  bool Multisampled = false;
  uint32_t ReferenceWidth = 0;
  float Aspect = 1.0f;
  float AspectReference = 1.0f;
  float AspectWide = 1.0f;
  float AspectTall = 1.0f;
  int32_t LightShafts = 0;
  bool DepthTexture = false;
  bool DepthOfField = false;
  bool DepthNeeded = false;
  int32_t ApertureFilterMode = 0;  // resolved
  int32_t EdgeQuality = 0;         // resolved
  int32_t WorkBuffers = 0;         // after raising by the flags
  int32_t RenderBuffers = 0;       // extra entries, 0..16
  uint32_t GlareWidth = 0;
  uint32_t GlareHeight = 0;
  uint32_t DepthOfFieldWidth = 0;
  uint32_t DepthOfFieldHeight = 0;
  uint32_t VelocityWidth = 0;
  uint32_t VelocityHeight = 0;
  uint32_t AmbientOcclusionWidth = 0;
  uint32_t AmbientOcclusionHeight = 0;
  int32_t TonemapResampleFilter = 0;  // resolved
  bool TonemapResample = false;
  // ---- Formats and layout (PlanPostEffectFormats) ----
  DXGI_FORMAT EncodedStorageFormat = DXGI_FORMAT_R8G8B8A8_UNORM;  // E
  DXGI_FORMAT WorkFormat = DXGI_FORMAT_UNKNOWN;                   // F
  DXGI_FORMAT SceneFormat = DXGI_FORMAT_UNKNOWN;                  // G
  DXGI_FORMAT GlareSourceFormat = DXGI_FORMAT_UNKNOWN;
  DXGI_FORMAT GlareResultFormat = DXGI_FORMAT_UNKNOWN;
  DXGI_FORMAT DepthOfFieldFormat = DXGI_FORMAT_UNKNOWN;
  DXGI_FORMAT VelocityFormat = DXGI_FORMAT_UNKNOWN;
  int32_t DepthStencilFormat = PFX_DEPTHSTENCIL_FROM_BOUND;
  bool SeparateScene = false;
  bool NoWorkEntry = false;
  int32_t ExtraEntryBase = 0;
  int32_t WorkEntryIndex = 0;
  int32_t PingPongCount = 0;
  int32_t FirstPingPongIndex = 0;
  int32_t EntryCount = 1;
  uint32_t CreationFlags = 0;  // of the render-buffer array
  uint32_t MeasureWidth = 0;   // luminance measurement
  uint32_t MeasureHeight = 0;
};

// ---- Size rules ----
// (s of R): (unsigned)(R x s + 0.99), at most R.
uint32_t ScaledBufferWidth(uint32_t reference, float scale);
// One halving step of the chains: (unsigned)(0.99 + 0.5 x size).
uint32_t HalveBufferSize(uint32_t size);
// Widens the smaller side of a too small glare or depth-of-field base to 16 at the ratio.
void ApplyMinimumBufferSize(uint32_t* width, uint32_t* height, float ratio);
// Levels of the reduction chain from the scene entry down to the work entry's size.
int32_t GetReductionChainLevels(uint32_t sceneWidth, uint32_t sceneHeight, uint32_t workWidth, uint32_t workHeight);
// Levels of the downsample pair chain below a work width.
int32_t GetDownsamplePairLevels(uint32_t workWidth);
// A light-shaft count the records can hold: 0 gives 1, above 16 or negative gives 16.
int32_t ClampLightShaftCount(int32_t count);

// Sizes, qualities, aspect ratios, switches and the tone-map filter. Writes the resolved aspect
// ratios and the light-shaft count back into the record as the effect passes read them there.
PostEffectBufferPlan PlanPostEffectSizes(uint32_t initFlags, const PostEffectFeatureSwitches& switches,
                                         const PostEffectDerivedSwitches& derived, PFX_INITPARAM* param,
                                         int32_t glareQuality, int32_t depthOfFieldQuality,
                                         const PostEffectDeviceAnswers& device);
// Formats, the separate-scene and no-work-entry decisions and the render-buffer layout.
void PlanPostEffectFormats(PostEffectBufferPlan* plan, uint32_t initFlags, const PostEffectFeatureSwitches& switches,
                           const PostEffectDerivedSwitches& derived, const PFX_INITPARAM& param,
                           const PostEffectDeviceAnswers& device);
// The render buffer's entry descriptions, multisampling lowered until the device takes it.
std::vector<RenderTextureDesc> BuildRenderBufferEntries(const PostEffectBufferPlan& plan, uint32_t initFlags,
                                                        const PostEffectDeviceAnswers& device);
// The lowered multisample type and quality at which the device takes both formats.
void LowerMultisampleUntilSupported(DXGI_FORMAT format, DXGI_FORMAT depthFormat, GPUMULTISAMPLE_TYPE* type,
                                    int32_t* quality, const PostEffectDeviceAnswers& device);

}  // namespace PPFX
