/*
 * Works out the sizes, formats and order of the buffers the post-effect passes draw through, then
 * creates them. The free planning functions see the device only through the callbacks and values
 * in PostEffectDeviceAnswers, and leave their result in a PostEffectBufferPlan. PlanBuffers must
 * run first and fills the sizes; CreateRenderBuffer then completes the formats and publishes the
 * entry indices, on which the remaining Create methods and AllocateBufferChains depend.
 * CreateFeedbackBuffers has to precede CreateTonemapResampleTexture, which reads the switch it
 * sets. The chains and two tone mapping textures are borrowed from the shared pool and must go
 * back to it.
 */
#include "GPUPostEffectBuffers.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "GPUInterfaceDevice.h"
#include "GPUInterfaceSurface.h"
#include "GPUPostEffectNames.h"
#include "GPUPostEffectObject.h"
#include "GPURenderGlare.h"
#include "GPURenderTexture.h"
#include "GPURenderTextureArray.h"
#include "GPURenderTexturePool.h"
#include "GPUTextureUtil.h"
#include "ppfxLog.h"

// A fixed path handed to AllocateKitArray beside __LINE__, so the text does not vary with the
// directory of the build as __FILE__ could.
#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPUPostEffectBuffers.cpp"

namespace PPFX {

namespace {

// Capability bits for CheckDeviceFormatCaps; they are combined with a bitwise or, and the device
// must accept the whole set for a format to pass.
constexpr uint32_t kCapsRenderTarget = 0x1;
constexpr uint32_t kCapsBlendable = 0x80000;
constexpr uint32_t kCapsFilteredTexture = 0x20001;  // filtered 2D texture and render target

// Bits for RenderTextureDesc::Flags, separate from the initialisation flags the planners receive
// even where the numbers coincide, as 0x40000 does.
constexpr uint32_t kEntryRenderScene = 0x100;
constexpr uint32_t kEntryNoMultisample = 0x40000;
constexpr uint32_t kEntryHistory = 0x400;
// Set on a scene entry whose texture comes from outside; BuildRenderBufferEntries leaves the
// sample count of such an entry as requested.
constexpr uint32_t kEntryExternal = 0x80000000u;

bool Accepted(const PostEffectDeviceAnswers& device, DXGI_FORMAT format, uint32_t caps) {
  // An empty callback counts as a refusal, so without a device the format searches run through to
  // their fallback.
  return device.FormatAccepted && device.FormatAccepted(format, caps);
}

// The size given in the record when above 0, else the fallback: a negative size is no size.
uint32_t GivenOr(int32_t given, uint32_t fallback) { return given > 0 ? static_cast<uint32_t>(given) : fallback; }

bool HasFlag(uint32_t flags, uint32_t bit) { return (flags & bit) != 0; }

// A computed size as a pixel count: extreme record values (tiny ratios, huge scales) saturate
// instead of overflowing the conversion, and the device then refuses the size.
uint32_t ToSize(float value) {
  // Written as a negated comparison so that NaN also gives 0; a plain test for value <= 0 would
  // let it through to the conversion.
  if (!(value > 0.0f)) return 0;
  // 4294967040 is the largest float below 2^32. The next float up no longer fits a uint32_t, and
  // converting it would be undefined.
  if (value >= 4294967040.0f) return UINT32_MAX;
  return static_cast<uint32_t>(value);
}

// The height that keeps the ratio, rounded as the effect objects expect.
uint32_t HeightAtRatio(uint32_t width, float ratio) { return ToSize(static_cast<float>(width) / ratio + 0.499999f); }

// NaN fails the comparison and infinity the second test, so a ratio that passes can be divided by.
bool IsPositiveFinite(float value) { return value > 0.0f && std::isfinite(value); }

// The work format chosen when neither the record nor the scene format names one.
DXGI_FORMAT ChooseWorkFormat(uint32_t flags, const PostEffectDerivedSwitches& derived, DXGI_FORMAT encodedStorage,
                             const PostEffectDeviceAnswers& device) {
  // Plain storage encoding fixes the format, so the device is not asked here.
  if (derived.PlainStorageEncoding) return encodedStorage;
  // With flag 0x1000 a candidate must be blendable as well as a render target, which can push the
  // choice further down the list.
  const uint32_t caps = kCapsRenderTarget | (HasFlag(flags, 0x1000) ? kCapsBlendable : 0);
  // The order is the preference: 16 bits per channel first, then 32-bit float, then the 10 and
  // 8-bit formats. The first one accepted wins.
  for (DXGI_FORMAT candidate :
       {DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R16G16B16A16_UNORM, DXGI_FORMAT_R32G32B32A32_FLOAT,
        DXGI_FORMAT_R10G10B10A2_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_B8G8R8A8_UNORM}) {
    if (Accepted(device, candidate, caps)) return candidate;
  }
  // With no candidate accepted the first choice is returned anyway, so the caller gets a real
  // format and a refusal shows up when the texture is created.
  return DXGI_FORMAT_R16G16B16A16_FLOAT;
}

// Flag 0x40 restricts the search to formats of at most 4 bytes per pixel and starts it at
// R10G10B10A2 in place of R11G11B10_FLOAT.
DXGI_FORMAT ChooseGlareSourceFormat(uint32_t flags, const PostEffectDeviceAnswers& device) {
  const bool precise = HasFlag(flags, 0x40);
  const DXGI_FORMAT first = precise ? DXGI_FORMAT_R10G10B10A2_UNORM : DXGI_FORMAT_R11G11B10_FLOAT;
  // The first choice may come up again later in the list; asking the device twice about it changes
  // nothing.
  for (DXGI_FORMAT candidate : {first, DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R16G16B16A16_UNORM,
                                DXGI_FORMAT_R10G10B10A2_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_B8G8R8A8_UNORM,
                                DXGI_FORMAT_B8G8R8X8_UNORM}) {
    // Skips the two 16-bit-per-channel formats, which take 8 bytes, so the search goes from
    // R10G10B10A2 on to the 8-bit formats.
    if (precise && GetFormatBytesPerPixel(candidate) > 4) continue;
    if (Accepted(device, candidate, kCapsFilteredTexture)) return candidate;
  }
  return first;
}

}  // namespace

// ---- Size rules ----

uint32_t ScaledBufferWidth(uint32_t reference, float scale) {
  // Adding 0.99 before the truncation rounds up nearly every fraction but leaves whole results
  // alone: 1280 * 0.25 gives 320.99 and so 320, while 1921 * 0.5 gives 961.49 and so 961.
  const float width = static_cast<float>(reference) * scale + 0.99f;
  // Also catches a NaN scale, which must not reach the integer conversion.
  if (!(width > 0.0f)) return 0;
  // Caps the result at the reference, so a scale above 1 does not enlarge; a scale of exactly 1
  // ends here too, because of the added 0.99.
  if (width >= static_cast<float>(reference)) return reference;
  return static_cast<uint32_t>(width);
}

// Halves and rounds up: 5 becomes 3 and 4 becomes 2. A size of 1 stays 1, so repeated halving does
// not bring a side down to 0.
uint32_t HalveBufferSize(uint32_t size) { return static_cast<uint32_t>(0.99f + 0.5f * static_cast<float>(size)); }

// Raises the shorter side to 16 and derives the other from the ratio, so a small buffer keeps its
// shape: 40 x 10 at ratio 4 becomes 64 x 16. The ratio must be positive, as it is a divisor in one
// branch.
void ApplyMinimumBufferSize(uint32_t* width, uint32_t* height, float ratio) {
  if (*width < 16 || *height < 16) {
    // Equal sides take the other branch, where the height is fixed at 16 and the width follows
    // from the ratio.
    if (*width < *height) {
      *width = 16;
      *height = ToSize(16.0f / ratio + 0.499999f);
    } else {
      *height = 16;
      *width = ToSize(16.0f * ratio + 0.499999f);
    }
  }
  // A frame hundreds of times wider than tall (or taller than wide) keeps its ratio only past the
  // largest texture side: the long side stops there, the passes read the buffer stretched.
  constexpr uint32_t kLargest = D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION;
  *width = std::min(*width, kLargest);
  *height = std::min(*height, kLargest);
}

// Counts the halvings to do between scene and work size, leaving the last step to the pass that
// writes the work entry. A scene of 7680 x 4320 and a work size of 1920 x 1080 give 1 level, 3840
// x 2160.
int32_t GetReductionChainLevels(uint32_t sceneWidth, uint32_t sceneHeight, uint32_t workWidth, uint32_t workHeight) {
  if (sceneWidth == 0 || sceneHeight == 0) return 0;
  // The larger quotient is the direction that shrinks less, so neither side is reduced too far.
  // The added 1 keeps exact ratios off the boundary: 1921 / 7680 lies just above 0.25, so its
  // logarithm stays just under 2 and rounds up to 2, not 3.
  const float ratio = std::max(static_cast<float>(workWidth + 1) / static_cast<float>(sceneWidth),
                               static_cast<float>(workHeight + 1) / static_cast<float>(sceneHeight));
  // Dividing by log(0.5) turns the ratio into a number of halvings. A scene no larger than the
  // work size comes out at zero or below, which the next line turns into 0.
  const double levels = std::ceil(std::log(static_cast<double>(ratio)) / std::log(0.5)) - 1.0;
  return levels > 0.0 ? static_cast<int32_t>(levels) : 0;
}

// Number of halvings that keep the width above 16. For 1920 the ratio needs about 6.9 halvings,
// rounded up to 7 and less one is 6, and the last level is 30 wide.
int32_t GetDownsamplePairLevels(uint32_t workWidth) {
  // A zero width would make the ratio infinite, so it is answered before the division.
  if (workWidth == 0) return 0;
  const float ratio = 16.0f / static_cast<float>(workWidth);
  const double levels = std::ceil(std::log(static_cast<double>(ratio)) / std::log(0.5)) - 1.0;
  return levels > 0.0 ? static_cast<int32_t>(levels) : 0;
}

// A count of 0 means one shaft, while a negative count, like one that is too high, means the
// maximum of 16.
int32_t ClampLightShaftCount(int32_t count) {
  if (count == 0) return 1;
  if (count < 0 || count > 16) return 16;
  return count;
}

// ---- Plans ----

PostEffectBufferPlan PlanPostEffectSizes(uint32_t flags, const PostEffectFeatureSwitches& switches,
                                         const PostEffectDerivedSwitches& derived, PFX_INITPARAM* param,
                                         int32_t glareQuality, int32_t depthOfFieldQuality,
                                         const PostEffectDeviceAnswers& device) {
  // Besides filling the plan this corrects the record in place: the aspect ratios and the light
  // shaft count are written back to param, so later readers see the values the plan was made with.
  // The order matters, as most sizes build on the render size and ratios settled first.
  PostEffectBufferPlan plan;
  plan.RenderWidth = GivenOr(param->m_uiRenderWidth, device.BackBufferWidth);
  plan.RenderHeight = GivenOr(param->m_uiRenderHeight, device.BackBufferHeight);
  plan.SceneWidth = GivenOr(param->m_uiSourceWidth, plan.RenderWidth);
  plan.SceneHeight = GivenOr(param->m_uiSourceHeight, plan.RenderHeight);
  const uint32_t W = plan.RenderWidth;
  const uint32_t H = plan.RenderHeight;

  plan.GlareQuality = std::clamp(glareQuality, 0, PFX_GLARE_QUALITY_MAX);
  // Any negative quality means depth of field is off and is stored as -1; the test for
  // DepthOfField below relies on that.
  plan.DepthOfFieldQuality = depthOfFieldQuality < 0 ? -1 : std::min(depthOfFieldQuality, PFX_DEPTHOFFIELD_QUALITY_MAX);
  GetMultisampleTypeFromSampleCount(param->m_nMultisampleCount, param->m_nMultisampleQuality, &plan.MultisampleType,
                                    &plan.MultisampleQuality);
  plan.Multisampled = IsMultisampled(plan.MultisampleType, plan.MultisampleQuality);
  // With flag 0x200 and no given width, effect buffers are scaled from 1280 whatever the render
  // size, so their size does not grow with the resolution.
  plan.ReferenceWidth = GivenOr(param->m_uiReferenceWidth, HasFlag(flags, 0x200) ? 1280u : W);

  // A ratio that is not a positive finite number counts as not given.
  if (!IsPositiveFinite(param->m_fAspectRatio)) {
    // A zero height would make the division infinite, so the ratio falls back to 1.
    param->m_fAspectRatio = H > 0 ? static_cast<float>(W) / static_cast<float>(H) : 1.0f;
  }
  if (HasFlag(flags, 0x20000000)) {
    // The defaults apply to values at or below zero. NaN fails that comparison and is left for the
    // loop that follows, which sets it to 1.
    if (param->m_fAspectRatioWide <= 0.0f) param->m_fAspectRatioWide = 1.5f;
    if (param->m_fAspectRatioReference <= 0.0f) param->m_fAspectRatioReference = 4.0f / 3.0f;
  }
  if (HasFlag(flags, 0x40000000) && param->m_fAspectRatioTall <= 0.0f) param->m_fAspectRatioTall = 2.0f / 3.0f;
  for (float* ratio : {&param->m_fAspectRatioReference, &param->m_fAspectRatioWide, &param->m_fAspectRatioTall}) {
    // A ratio of 1 is neutral: dividing the picture's ratio by it leaves the buffer at the
    // picture's shape. It also keeps the divisions below away from zero.
    if (!IsPositiveFinite(*ratio)) *ratio = 1.0f;
  }
  const float a = param->m_fAspectRatio;
  plan.Aspect = a;
  plan.AspectReference = param->m_fAspectRatioReference;
  plan.AspectWide = param->m_fAspectRatioWide;
  plan.AspectTall = param->m_fAspectRatioTall;

  param->m_nLightShafts = HasFlag(flags, PFXINIT_LIGHTSHAFT) ? ClampLightShaftCount(param->m_nLightShafts) : 0;
  plan.LightShafts = param->m_nLightShafts;

  // The device layer always offers depth textures, but not multisampled ones.
  plan.DepthTexture = HasFlag(flags, PFXINIT_DEPTHTEXTURE) && !plan.Multisampled;
  plan.DepthOfField = plan.DepthOfFieldQuality >= 0;
  // Depth is needed when some effect reads it and there is also somewhere to read it from, either
  // the depth texture or the depth factor source. Under multisampling the texture is ruled out,
  // leaving only the second.
  plan.DepthNeeded = (switches.AmbientOcclusion || switches.MotionBlur || plan.DepthOfField || switches.HeatShimmer ||
                      HasFlag(flags, PFXINIT_LIGHTSHAFT) || switches.AntialiasDistanceFalloff) &&
                     (plan.DepthTexture || derived.DepthFactorSource);

  const PfxGlarePreset& glare = GetGlareQualityPreset(plan.GlareQuality);
  // Quality -1 is raised to 0 for the lookup, so the preset index is valid even with depth of
  // field off.
  const PfxDepthOfFieldPreset& dof = GetDepthOfFieldQualityPreset(std::max(plan.DepthOfFieldQuality, 0));
  // A value of 0 or more in the record overrides the preset; a negative one means the preset
  // decides.
  plan.ApertureFilterMode = param->m_eApertureFilterMode >= 0 ? param->m_eApertureFilterMode : dof.m_eApertureFilterMode;
  plan.EdgeQuality =
      param->m_eDepthOfFieldEdgeQuality >= 0 ? param->m_eDepthOfFieldEdgeQuality : dof.m_eDepthOfFieldEdgeQuality;

  plan.RenderBuffers = std::clamp(param->m_nRenderBuffers, 0, 16);
  // Beyond the most the render buffer takes the count only needs to stay refusable.
  plan.WorkBuffers = std::clamp(param->m_nWorkBuffers, 0, PFX_MAX_WORK_BUFFERS + 1);
  // The flags set a minimum count and do not lower a higher one from the record.
  if (HasFlag(flags, 0x40000)) plan.WorkBuffers = std::max(plan.WorkBuffers, 1);
  if (HasFlag(flags, 0x80000)) plan.WorkBuffers = std::max(plan.WorkBuffers, 2);

  // Glare base: a picture wider than the wide ratio keeps the glare's height instead of its width.
  float s = param->m_fGlareBufferScale > 0.0f ? param->m_fGlareBufferScale : glare.m_fGlareBufferScale;
  // g is the ratio of the glare buffer itself. At 16:9 with a wide ratio of 1.5 it is about 1.185,
  // so a scale of 0.25 drops to about 0.167. From a reference of 1280 this gives 214 x 181,
  // against 320 x 180 unadjusted: the width shrinks and the height is nearly unchanged.
  const float g = a / plan.AspectWide;
  if (a > g) s = s * g / a;
  plan.GlareWidth = GivenOr(param->m_uiGlareBufferWidth, std::min(ScaledBufferWidth(plan.ReferenceWidth, s), W));
  plan.GlareHeight = HeightAtRatio(plan.GlareWidth, g);
  // Must follow the height calculation, and takes g, not the picture's ratio, so that an enlarged
  // buffer keeps the glare's shape.
  ApplyMinimumBufferSize(&plan.GlareWidth, &plan.GlareHeight, g);

  if (plan.DepthOfField) {
    float t = param->m_fDepthOfFieldBufferScale > 0.0f ? param->m_fDepthOfFieldBufferScale : dof.m_fDepthOfFieldBufferScale;
    const float u = a / plan.AspectTall;
    // Without scaling by aspect the square root keeps the pixel count roughly constant. With a
    // tall ratio of 2/3, u / a is 1.5, so the width grows by about 1.22 and the height shrinks by
    // the same factor. The other branch widens by the full 1.5 and keeps the height.
    if (param->m_bScaleBuffersByAspect == 0) {
      t = t * std::sqrt(u / a);
    } else if (a < u) {
      t = t * u / a;
    }
    plan.DepthOfFieldWidth =
        GivenOr(param->m_uiDepthOfFieldBufferWidth, std::min(ScaledBufferWidth(plan.ReferenceWidth, t), W));
    plan.DepthOfFieldHeight = HeightAtRatio(plan.DepthOfFieldWidth, u);
    ApplyMinimumBufferSize(&plan.DepthOfFieldWidth, &plan.DepthOfFieldHeight, u);
  }

  const float z = param->m_fVelocityBufferScale > 0.0f ? param->m_fVelocityBufferScale : 0.5f;
  plan.VelocityWidth = GivenOr(param->m_uiVelocityBufferWidth, ScaledBufferWidth(plan.ReferenceWidth, z));
  // The height follows from the width at the picture's ratio and is capped at the render height,
  // which a given width or a wider reference could otherwise exceed.
  plan.VelocityHeight = std::min(HeightAtRatio(plan.VelocityWidth, a), H);
  const float y = param->m_fAmbientOcclusionBufferScale > 0.0f ? param->m_fAmbientOcclusionBufferScale : 0.5f;
  plan.AmbientOcclusionWidth = GivenOr(param->m_uiAmbientOcclusionBufferWidth, ScaledBufferWidth(plan.ReferenceWidth, y));
  plan.AmbientOcclusionHeight = std::min(HeightAtRatio(plan.AmbientOcclusionWidth, a), H);

  // A render size other than the back buffer's must be resampled by the tone mapping.
  const int32_t filter = param->m_eTonemapResampleFilter;
  if (device.BackBufferWidth != W || device.BackBufferHeight != H) {
    // A filter of -1 means automatic: 1 when the sizes differ, 0 when they match. Any other value
    // in the record is kept, including an explicit 0.
    plan.TonemapResampleFilter = filter == -1 ? 1 : filter;
  } else {
    plan.TonemapResampleFilter = filter != -1 ? filter : 0;
  }
  // The colour grading table needs the intermediate step even when nothing is resampled, so its
  // flag is enough by itself.
  plan.TonemapResample = plan.TonemapResampleFilter >= 1 || HasFlag(flags, PFXINIT_COLORGRADINGLUT);

  return plan;
}

void PlanPostEffectFormats(PostEffectBufferPlan* plan, uint32_t flags, const PostEffectFeatureSwitches& switches,
                           const PostEffectDerivedSwitches& derived, const PFX_INITPARAM& param,
                           const PostEffectDeviceAnswers& device) {
  // Works on a plan that PlanPostEffectSizes has already filled, since sizes, buffer counts and
  // depth needs all influence the formats and the entry layout.
  PostEffectBufferPlan& p = *plan;
  p.EncodedStorageFormat = derived.SrgbEncoding ? DXGI_FORMAT_R8G8B8A8_UNORM_SRGB : DXGI_FORMAT_R8G8B8A8_UNORM;
  // F is the work format and G the scene format. Either may start out unknown, and the order of
  // the steps below decides which one fills in for the other.
  DXGI_FORMAT F = static_cast<DXGI_FORMAT>(param.m_eRenderBufferFormat);
  DXGI_FORMAT G = static_cast<DXGI_FORMAT>(param.m_eRenderBufferFormatAlt);
  // A scaled encoding keeps the scene's format apart from the work format.
  if (!derived.ScaledEncoding) {
    // One given format serves for both. If neither is given both stay unknown here, and F is
    // chosen just below.
    if (G == DXGI_FORMAT_UNKNOWN) G = F;
    if (F == DXGI_FORMAT_UNKNOWN) F = G;
  }
  if (F == DXGI_FORMAT_UNKNOWN) F = ChooseWorkFormat(flags, derived, p.EncodedStorageFormat, device);

  p.GlareSourceFormat = param.m_eGlareSourceFormat != 0 ? static_cast<DXGI_FORMAT>(param.m_eGlareSourceFormat)
                                                         : ChooseGlareSourceFormat(flags, device);
  DXGI_FORMAT result = static_cast<DXGI_FORMAT>(param.m_eGlareResultFormat);
  if (result == DXGI_FORMAT_UNKNOWN && HasFlag(flags, 0x20)) {
    // Set before the search so that flag 0x20 leads to a real format even when the device accepts
    // none of the candidates.
    result = DXGI_FORMAT_R10G10B10A2_UNORM;
    for (DXGI_FORMAT candidate : {DXGI_FORMAT_R10G10B10A2_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM,
                                  DXGI_FORMAT_B8G8R8A8_UNORM, DXGI_FORMAT_B8G8R8X8_UNORM}) {
      if (Accepted(device, candidate, kCapsFilteredTexture)) {
        result = candidate;
        break;
      }
    }
  }
  // An unknown result format may remain after this; it is replaced here only when the glare source
  // has 8-bit channels and the encoding is sRGB.
  if (result == DXGI_FORMAT_UNKNOWN && IsFormat8BitChannels(p.GlareSourceFormat) && derived.SrgbEncoding) {
    result = DXGI_FORMAT_R8G8B8A8_UNORM_SRGB;
  }
  p.GlareResultFormat = result;

  DXGI_FORMAT dof = param.m_eDepthOfFieldLevelFormat != 0 ? static_cast<DXGI_FORMAT>(param.m_eDepthOfFieldLevelFormat) : F;
  // With this encoding only float and 16-bit integer formats are kept, without asking the device.
  // Otherwise a format that cannot be both filtered and rendered to falls back to unknown.
  if (derived.EncodedForm4) {
    if (!IsFormatFloat(dof) && !IsFormat16BitIntegerChannels(dof)) dof = DXGI_FORMAT_UNKNOWN;
  } else if (dof != DXGI_FORMAT_UNKNOWN && !Accepted(device, dof, kCapsFilteredTexture)) {
    dof = DXGI_FORMAT_UNKNOWN;
  }
  p.DepthOfFieldFormat = dof;
  p.DepthStencilFormat = param.m_eDepthStencilFormat != 0 ? param.m_eDepthStencilFormat : PFX_DEPTHSTENCIL_FROM_BOUND;
  // Velocities are numbers, not colours, so the sRGB variant of the work format is replaced by its
  // linear counterpart.
  p.VelocityFormat = param.m_eVelocityBufferFormat != 0 ? static_cast<DXGI_FORMAT>(param.m_eVelocityBufferFormat)
                                                        : GetUnormFormatFromSrgbFormat(F);

  const DXGI_FORMAT sceneFormat = G != DXGI_FORMAT_UNKNOWN ? G : F;
  const bool external = HasFlag(flags, PFXINIT_RENDERSCENE_EXTERNAL);
  // The scene gets an entry apart from the work entry when one texture cannot serve both uses. A
  // scene of 2560 x 1440 with a render size of 1920 x 1080 is enough for that; an unknown G does
  // not count as a different format.
  p.SeparateScene = param.m_bAlphaOutputEnable != 0 || derived.EncodedForm8 || external || derived.ScaledEncoding ||
                    (G != DXGI_FORMAT_UNKNOWN && F != DXGI_FORMAT_UNKNOWN && G != F) ||
                    p.SceneWidth != p.RenderWidth || p.SceneHeight != p.RenderHeight ||
                    (p.DepthNeeded && !Accepted(device, sceneFormat, kCapsRenderTarget | kCapsBlendable));
  // A pass that runs reads the work entry and writes another; without one of its own the work
  // entry is the scene entry, which the alpha picture of alpha output 2 is drawn again from.
  const bool anyWorkPass = switches.AmbientOcclusion || p.DepthOfField || switches.LensDistortion ||
                           switches.ApertureAiryDisc || switches.MotionBlur || switches.GeometryBlur ||
                           switches.GaussianBlur || switches.HeatShimmer || HasFlag(flags, PFXINIT_FEEDBACK) ||
                           switches.Antialias || switches.AntialiasTemporal || switches.ChromaticAberration;
  // The separate work entry can be left out when no pass would write it and the scene is no larger
  // than the render size. A larger scene still needs it as the target of the reduction.
  p.NoWorkEntry = p.SeparateScene && !anyWorkPass && !derived.EncodedForm8 && !external &&
                  p.SceneWidth <= p.RenderWidth && p.SceneHeight <= p.RenderHeight;

  if (p.SeparateScene) {
    if (derived.EncodedForm8) {
      if (G == DXGI_FORMAT_UNKNOWN) G = p.EncodedStorageFormat;
    } else if (G == DXGI_FORMAT_UNKNOWN) {
      // A scaled encoding skipped the sharing of formats above, so an unknown scene format is
      // chosen by its own search here rather than copied from the work format.
      G = derived.ScaledEncoding ? ChooseWorkFormat(flags, derived, p.EncodedStorageFormat, device) : F;
    }
  }
  p.WorkFormat = F;
  p.SceneFormat = G;

  const int32_t N = p.RenderBuffers;
  // The entries are ordered as scene, extra scene copies, work entry, ping-pong entries. With 2
  // copies, a separate work entry and 2 ping-pong entries the indices are 0, 1 to 2, 3 and 4 to 5,
  // and EntryCount is 6. BuildRenderBufferEntries fills the array by the same layout, so both must
  // change together.
  p.ExtraEntryBase = N > 0 ? 1 : 0;
  const bool separateWork = p.SeparateScene && !p.NoWorkEntry;
  p.WorkEntryIndex = separateWork ? N + 1 : 0;
  p.EntryCount = N + 1 + (separateWork ? 1 : 0);
  // Depth of field filters through ping-pong entries; the scatter modes need two.
  p.PingPongCount = p.WorkBuffers;
  if (p.DepthOfField) {
    const bool scatter = p.ApertureFilterMode >= 5 && p.ApertureFilterMode <= 7;
    p.PingPongCount = std::max(p.PingPongCount, scatter ? 2 : 1);
  }
  if (p.PingPongCount > 0) {
    // The maximum covers both layouts: without a work entry of its own WorkEntryIndex is 0 and the
    // copies end the list, otherwise the work entry does.
    p.FirstPingPongIndex = std::max(N, p.WorkEntryIndex) + 1;
    p.EntryCount += p.PingPongCount;
  } else {
    // Without ping-pong entries the index refers to the work entry, so it still names an existing
    // one.
    p.FirstPingPongIndex = p.WorkEntryIndex;
  }
  p.CreationFlags = (p.DepthTexture ? 0x20000u : 0u) | (HasFlag(flags, 0x2000) ? 0x10000u : 0u);

  // Without a work entry of its own the scene entry is the one measured.
  const bool sceneIsWork = p.SeparateScene && p.WorkEntryIndex == 0;
  const uint32_t workWidth = sceneIsWork ? p.SceneWidth : p.RenderWidth;
  const uint32_t workHeight = sceneIsWork ? p.SceneHeight : p.RenderHeight;
  // Luminance measurement: a power of two below an eighth of the work size, at most 128 wide.
  const auto powerOfTwoBelow = [](uint32_t size) -> uint32_t {
    // Starts at 1, so a work size under 8 pixels still gives a side of 1. A size that is itself a
    // power of two is returned unchanged; the bound on power stops the doubling before it
    // overflows.
    uint32_t power = 1;
    while (power * 2 <= size && power < 0x80000000u) power *= 2;
    return power;
  };
  p.MeasureWidth = powerOfTwoBelow(workWidth / 8);
  p.MeasureHeight = powerOfTwoBelow(workHeight / 8);
  // Beyond 128 the height comes from the ratio, not from its own power of two: 1920 x 1080
  // measures at 128 x 128, but 3840 x 2160 would be 256 wide and becomes 128 x 72.
  if (p.MeasureWidth > 128) {
    p.MeasureWidth = 128;
    p.MeasureHeight = ToSize(128.0f / p.Aspect + 0.49999f);
  }
  // A frame more than 256 times wider than tall rounds the kept ratio to no row at all, and a
  // tiny ratio from the record to more rows than a texture may have.
  p.MeasureHeight = std::clamp(p.MeasureHeight, 1u, static_cast<uint32_t>(D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION));
}

void LowerMultisampleUntilSupported(DXGI_FORMAT format, DXGI_FORMAT depthFormat, GPUMULTISAMPLE_TYPE* type,
                                    int32_t* quality, const PostEffectDeviceAnswers& device) {
  // Without a callback nothing is known about support, so type and quality stay as requested.
  if (!device.MultisampleSupported) return;
  const auto supported = [&]() {
    // Colour and depth are bound together and must share a sample count, so both have to support
    // the setting. An unknown depth format leaves the colour format to decide alone.
    if (!device.MultisampleSupported(format, *type, *quality)) return false;
    return depthFormat == DXGI_FORMAT_UNKNOWN || device.MultisampleSupported(depthFormat, *type, *quality);
  };
  // Lowers the quality to 0 first and then the type one step at a time: type 4 at quality 2 is
  // followed by 4 at 1, 4 at 0, 3 at 0 and so on. The quality is not raised again for a lower
  // type, and the loop ends at the latest with no multisampling.
  while (*type != GPUMULTISAMPLE_NONE && !supported()) {
    if (*quality > 0) {
      --*quality;
    } else {
      *type = static_cast<GPUMULTISAMPLE_TYPE>(*type - 1);
    }
  }
  // Quality has no meaning without multisampling, so one that came in with that type is cleared as
  // well.
  if (*type == GPUMULTISAMPLE_NONE) *quality = 0;
}

std::vector<RenderTextureDesc> BuildRenderBufferEntries(const PostEffectBufferPlan& plan, uint32_t flags,
                                                        const PostEffectDeviceAnswers& device) {
  // At least one element is made, because entry 0 is accessed unconditionally below.
  std::vector<RenderTextureDesc> entries(static_cast<size_t>(std::max(plan.EntryCount, 1)));
  const auto samples = static_cast<uint32_t>(plan.MultisampleType);
  const auto quality = static_cast<uint32_t>(plan.MultisampleQuality);
  RenderTextureDesc& scene = entries[0];
  if (plan.SeparateScene) {
    scene = {kEntryRenderScene | (HasFlag(flags, PFXINIT_RENDERSCENE_EXTERNAL) ? kEntryExternal : 0u),
             plan.SceneWidth, plan.SceneHeight, plan.SceneFormat, 1, samples, quality, plan.SceneFormat};
  }
  // With a shared entry the texture is made in the work format and viewed in the scene format. If
  // the latter is unknown, readers of ViewFormat fall back to Format.
  if (plan.WorkEntryIndex == 0 && !plan.SeparateScene) {
    scene = {kEntryRenderScene, plan.RenderWidth, plan.RenderHeight, plan.WorkFormat, 1, samples, quality,
             plan.SceneFormat};
  } else if (plan.WorkEntryIndex != 0) {
    entries[static_cast<size_t>(plan.WorkEntryIndex)] = {
        kEntryNoMultisample, plan.RenderWidth, plan.RenderHeight, plan.WorkFormat, 1, 0, 0, DXGI_FORMAT_UNKNOWN};
  }
  // The copies take over the finished scene description, flags and samples included, so this must
  // come after both branches that fill it.
  for (int32_t i = 1; i <= plan.RenderBuffers; ++i) entries[static_cast<size_t>(i)] = scene;
  // Ping-pong entries copy the work entry, which may be the scene entry itself; the scene flag and
  // the samples are therefore removed. The external bit cannot come along, as an external scene
  // forces a separate work entry.
  RenderTextureDesc pingPong = entries[static_cast<size_t>(plan.WorkEntryIndex)];
  pingPong.Flags = (pingPong.Flags & ~kEntryRenderScene) | kEntryNoMultisample;
  pingPong.MultisampleCount = 0;
  pingPong.MultisampleQuality = 0;
  for (int32_t i = 0; i < plan.PingPongCount; ++i) entries[static_cast<size_t>(plan.FirstPingPongIndex + i)] = pingPong;

  DXGI_FORMAT depth = DXGI_FORMAT_D24_UNORM_S8_UINT;
  // The depth format matters here only for the multisample test. A bound surface that is absent
  // leaves it unknown, and then just the colour format is tested.
  if (plan.DepthStencilFormat == PFX_DEPTHSTENCIL_FROM_BOUND) {
    depth = device.BoundDepthFormat;
  } else if (plan.DepthStencilFormat != 0) {
    depth = static_cast<DXGI_FORMAT>(plan.DepthStencilFormat);
  }
  for (RenderTextureDesc& entry : entries) {
    // An external texture already exists with its own sample count, so lowering the number here
    // would no longer describe it. Entries with no samples have nothing to lower.
    if ((entry.Flags & kEntryExternal) != 0 || entry.MultisampleCount == 0) continue;
    auto type = static_cast<GPUMULTISAMPLE_TYPE>(entry.MultisampleCount);
    auto q = static_cast<int32_t>(entry.MultisampleQuality);
    const DXGI_FORMAT view = entry.ViewFormat != DXGI_FORMAT_UNKNOWN ? entry.ViewFormat : entry.Format;
    // The scene and its copies have equal descriptions and get equal answers, so they end up with
    // the same sample count.
    LowerMultisampleUntilSupported(view, depth, &type, &q, device);
    entry.MultisampleCount = static_cast<uint32_t>(type);
    entry.MultisampleQuality = static_cast<uint32_t>(q);
  }
  return entries;
}

// ---- Creation members of the post-effect object ----

namespace {

// Returns the code it was given, so a caller can log and return in one statement.
HRESULT LogInitializeFailure(const char* member, HRESULT hr) {
  constexpr std::string_view kOwner = "CPostEffect::";
  // Members arrive with or without the class prefix; removing it gives both the same form in the
  // log.
  if (std::string_view(member).substr(0, kOwner.size()) == kOwner) member += kOwner.size();
  PPFX_ERROR("CPostEffect::Initialize(): %s->Initialize() failed (0x%x: %s).\n", member, static_cast<unsigned>(hr),
             GetErrorCodeName(hr));
  return hr;
}

HRESULT LogAllocationFailure(const char* what) {
  PPFX_ERROR("CPostEffect::Initialize(): Failed to allocate %s.\n", what);
  return E_OUTOFMEMORY;
}

int32_t ViewArrayCount(const void* elements) {
  // Reads the 64-bit count stored directly before the first element. The pointer must therefore be
  // one from AllocateKitArray that has not been freed, or null, which counts as empty.
  return elements == nullptr ? 0 : static_cast<int32_t>(reinterpret_cast<const uint64_t*>(elements)[-1]);
}

// May return null, so callers test the pool before using it.
CRenderTexturePool* SharedPool() {
  CTextureUtil* util = CSingleTextureUtil::GetInstance();
  return util != nullptr ? util->GetTexturePool() : nullptr;
}

// Describes a device surface as the plan needs it; false without one.
bool DescribeSurface(IGPUSurface* surface, uint32_t* width, uint32_t* height, DXGI_FORMAT* format) {
  if (surface == nullptr) return false;
  const GPUResourceDesc& desc = surface->GetDesc();
  *width = desc.LevelWidth;
  *height = desc.LevelHeight;
  *format = static_cast<DXGI_FORMAT>(desc.Format);
  return true;
}

// Constructs a kit render texture or array under its member name when Initialize did not.
template <class T>
HRESULT Construct(T*& object, const char* name) {
  // An object left from an earlier call is kept and initialised again, not replaced. One whose
  // Initialize fails later also stays in its member.
  if (object == nullptr) object = PFX_NEW(name) T(name);
  return object != nullptr ? S_OK : LogAllocationFailure(name);
}

HRESULT InitializeTexture(CRenderTexture*& texture, const char* name, const RenderTextureDesc& desc) {
  HRESULT hr = Construct(texture, name);
  if (FAILED(hr)) return hr;
  hr = texture->Initialize(desc);
  return FAILED(hr) ? LogInitializeFailure(name, hr) : S_OK;
}

}  // namespace

// Collects what the planners ask of the device, preferring the stored surface descriptions over
// the bound surfaces. With no device the callbacks stay empty, which the planners read as no
// format accepted and multisampling left alone.
PostEffectDeviceAnswers CPostEffect::GetDeviceAnswers() const {
  PostEffectDeviceAnswers answers;
  if (m_pBackBufferDesc != nullptr) {
    // The size of the bound level comes first, as it is smaller than the texture when a lower mip
    // level is the target; 0 means it was not filled in.
    answers.BackBufferWidth = m_pBackBufferDesc->LevelWidth != 0 ? m_pBackBufferDesc->LevelWidth : m_pBackBufferDesc->Width;
    answers.BackBufferHeight =
        m_pBackBufferDesc->LevelHeight != 0 ? m_pBackBufferDesc->LevelHeight : m_pBackBufferDesc->Height;
    answers.BackBufferFormat = static_cast<DXGI_FORMAT>(m_pBackBufferDesc->Format);
  }
  if (m_pDepthStencilDesc != nullptr) answers.BoundDepthFormat = static_cast<DXGI_FORMAT>(m_pDepthStencilDesc->Format);
  IGPUDevice* device = m_pGPUDevice;
  if (device == nullptr) return answers;
  // Before Initialize has described the surfaces, the device's bound ones stand for them.
  if (m_pBackBufferDesc == nullptr) {
    IGPUSurface* target = nullptr;
    if (SUCCEEDED(device->GetRenderTarget(0, &target)) && target != nullptr) {
      DescribeSurface(target, &answers.BackBufferWidth, &answers.BackBufferHeight, &answers.BackBufferFormat);
      // The getter hands out a reference, which has to be given back once the description is
      // copied.
      target->Release();
    }
  }
  if (m_pDepthStencilDesc == nullptr) {
    IGPUSurface* depth = nullptr;
    if (SUCCEEDED(device->GetDepthStencilSurface(&depth)) && depth != nullptr) {
      uint32_t w = 0;
      uint32_t h = 0;
      DescribeSurface(depth, &w, &h, &answers.BoundDepthFormat);
      depth->Release();
    }
  }
  // The lambda holds the bare device pointer without a reference, so the answers must not outlive
  // the device. Only S_OK is acceptance; another success code counts as a refusal.
  answers.FormatAccepted = [device](DXGI_FORMAT format, uint32_t caps) {
    return device->CheckDeviceFormatCaps(caps, 3, format) == S_OK;
  };
  answers.MultisampleSupported = [device](DXGI_FORMAT format, GPUMULTISAMPLE_TYPE type, int32_t quality) {
    return device->CheckDeviceMultisampleType(format, type, quality) == S_OK;
  };
  return answers;
}

void CPostEffect::PlanBuffers(int32_t glareQuality, int32_t depthOfFieldQuality) {
  // The record is passed by address because planning corrects it. Afterwards the switch, the depth
  // texture state and the clamped counts are copied back, so code reading the members agrees with
  // the plan.
  m_BufferPlan = PlanPostEffectSizes(m_uiInitFlags, m_Switches, m_Derived, &m_initParam, glareQuality,
                                     depthOfFieldQuality, GetDeviceAnswers());
  m_Switches.DepthOfField = m_BufferPlan.DepthOfField ? 1 : 0;
  m_bDepthTextureInUse = m_BufferPlan.DepthTexture ? 1 : 0;
  m_initParam.m_nRenderBuffers = m_BufferPlan.RenderBuffers;
  m_initParam.m_nWorkBuffers = m_BufferPlan.WorkBuffers;
}

HRESULT CPostEffect::CreateRenderBuffer() {
  // PlanPostEffectSizes limits the count to one above the maximum, precisely so that an excessive
  // request is still recognised and refused here.
  if (m_BufferPlan.WorkBuffers > PFX_MAX_WORK_BUFFERS) {
    PPFX_ERROR("CPostEffect::Initialize(): PFX_INITPARAM::m_nWorkBuffers must be at most %d.\n", PFX_MAX_WORK_BUFFERS);
    return LogInitializeFailure("m_pRenderBuffer", E_INVALIDARG);
  }
  const PostEffectDeviceAnswers answers = GetDeviceAnswers();
  // Completes the plan in place. The later Create methods take their work and velocity formats
  // from it, so they have to run after this.
  PlanPostEffectFormats(&m_BufferPlan, m_uiInitFlags, m_Switches, m_Derived, m_initParam, answers);
  const std::vector<RenderTextureDesc> entries = BuildRenderBufferEntries(m_BufferPlan, m_uiInitFlags, answers);
  HRESULT hr = Construct(m_pRenderBuffer, "CPostEffect::m_pRenderBuffer");
  if (FAILED(hr)) return hr;
  hr = m_pRenderBuffer->Initialize(static_cast<int32_t>(entries.size()), entries.data(), m_BufferPlan.DepthStencilFormat,
                                   false, static_cast<int32_t>(m_BufferPlan.CreationFlags));
  if (FAILED(hr)) return LogInitializeFailure("m_pRenderBuffer", hr);
  PPFX_INFO("CPostEffect::Initialize(): m_pRenderBuffer->Initialize() succeeded.\n");
  // The indices are published after the buffer exists; on an earlier failure the members keep
  // their previous values.
  m_iSceneEntryIndex = 0;
  m_iExtraEntryBase = m_BufferPlan.ExtraEntryBase;
  m_iWorkEntryIndex = m_BufferPlan.WorkEntryIndex;
  m_iFirstPingPongIndex = m_BufferPlan.FirstPingPongIndex;
  m_eRenderBufferFormat = entries[0].Format;
  m_eRenderBufferViewFormat = entries[0].ViewFormat != DXGI_FORMAT_UNKNOWN ? entries[0].ViewFormat : entries[0].Format;
  return S_OK;
}

HRESULT CPostEffect::CreateTemporalAntialiasHistories() {
  if (!m_Switches.AntialiasTemporal) return S_OK;
  // The textures are released before their array is freed, because both the pointers and the
  // element count are stored in that block.
  for (int32_t i = 0; i < ViewArrayCount(m_ppTemporalAntialias_History); ++i) ReleaseRef(m_ppTemporalAntialias_History[i]);
  FreeKitArray(m_ppTemporalAntialias_History);
  FreeKitArray(m_pfTemporalAntialiasWeight0);
  FreeKitArray(m_pfTemporalAntialiasWeight1);
  FreeKitArray(m_pfTemporalAntialiasLuminanceScale);
  FreeKitArray(m_pTemporalAntialiasRecord);
  // At least one view is assumed, so a count of 0 or below still yields arrays with one element.
  const auto views = static_cast<uint32_t>(std::max(m_initParam.m_nEffectViews, 1));
  m_ppTemporalAntialias_History = AllocateKitArray<CRenderTexture*>(views, PPFX_SOURCE_FILE, __LINE__,
                                                                    "CPostEffect::m_ppTemporalAntialias_History");
  m_pfTemporalAntialiasWeight0 = AllocateKitArray<float>(views, PPFX_SOURCE_FILE, __LINE__,
                                                         "CPostEffect::m_pfTemporalAntialiasWeight0");
  m_pfTemporalAntialiasWeight1 = AllocateKitArray<float>(views, PPFX_SOURCE_FILE, __LINE__,
                                                         "CPostEffect::m_pfTemporalAntialiasWeight1");
  m_pfTemporalAntialiasLuminanceScale = AllocateKitArray<float>(views, PPFX_SOURCE_FILE, __LINE__,
                                                                "CPostEffect::m_pfTemporalAntialiasLuminanceScale");
  m_pTemporalAntialiasRecord = AllocateKitArray<TemporalAntialiasRecord>(views, PPFX_SOURCE_FILE, __LINE__,
                                                                         "CPostEffect::m_pTemporalAntialiasRecord");
  // On a partial failure the arrays that were obtained stay in their members; the next call frees
  // them at its start.
  if (m_ppTemporalAntialias_History == nullptr || m_pfTemporalAntialiasWeight0 == nullptr ||
      m_pfTemporalAntialiasWeight1 == nullptr || m_pfTemporalAntialiasLuminanceScale == nullptr ||
      m_pTemporalAntialiasRecord == nullptr) {
    return LogAllocationFailure("CPostEffect::m_ppTemporalAntialias_History");
  }
  // Histories have the render size and the work format and are not multisampled, so the plan's
  // formats must be settled first.
  const RenderTextureDesc desc{kEntryHistory, m_BufferPlan.RenderWidth, m_BufferPlan.RenderHeight,
                               m_BufferPlan.WorkFormat, 1, 0, 0, DXGI_FORMAT_UNKNOWN};
  for (uint32_t i = 0; i < views; ++i) {
    const PostEffectName name = MakePostEffectName("CPostEffect::m_ppTemporalAntialias_History[%u]", i);
    m_ppTemporalAntialias_History[i] = PFX_NEW(name.c_str()) CRenderTexture(name.c_str());
    if (m_ppTemporalAntialias_History[i] == nullptr) return LogAllocationFailure(name.c_str());
    // A history that cannot be made only leaves its view without temporal anti-aliasing.
    m_ppTemporalAntialias_History[i]->Initialize(desc);
  }
  return S_OK;
}

void CPostEffect::AllocateBufferChains() {
  // Returns textures of an earlier call to the pool before the pointers are overwritten. It also
  // sets both counts to 0, so the early returns below leave empty chains.
  ReleaseBufferChains();
  CRenderTexturePool* pool = SharedPool();
  if (pool == nullptr || m_pRenderBuffer == nullptr) return;
  const CRenderTexture* work = m_pRenderBuffer->GetRenderTexture(m_iWorkEntryIndex);
  const CRenderTexture* scene = m_pRenderBuffer->GetRenderTexture(m_iSceneEntryIndex);
  if (work == nullptr || scene == nullptr) return;
  const RenderTextureDesc& workDesc = work->GetDesc();
  const RenderTextureDesc& sceneDesc = scene->GetDesc();

  // When scene and work share an entry there is no size difference to bridge.
  if (m_iWorkEntryIndex != m_iSceneEntryIndex) {
    // The cap is the length of the member array, so an extreme size ratio cannot write past its
    // end.
    const int32_t levels = std::min(
        GetReductionChainLevels(sceneDesc.Width, sceneDesc.Height, workDesc.Width, workDesc.Height),
        kMaxBufferChainLevels);
    uint32_t width = sceneDesc.Width;
    uint32_t height = sceneDesc.Height;
    for (int32_t k = 0; k < levels; ++k) {
      // Halving comes before the allocation, so level 0 already has half the scene's size.
      width = HalveBufferSize(width);
      height = HalveBufferSize(height);
      pool->AllocateTexture(&m_apReductionChain[k], width, height, sceneDesc.Format, true, 0, 0);
      // The count rises whether or not the pool delivered a texture. A counted level can therefore
      // be null, which ReleaseBufferChains checks for.
      m_nReductionChainLevels = k + 1;
    }
  }
  if (m_Derived.DownsamplePairsRequested != 0) {
    const int32_t levels = std::min(GetDownsamplePairLevels(workDesc.Width), kMaxBufferChainLevels);
    uint32_t width = workDesc.Width;
    uint32_t height = workDesc.Height;
    for (int32_t k = 0; k < levels; ++k) {
      width = HalveBufferSize(width);
      height = HalveBufferSize(height);
      pool->AllocateTextures(2, m_apDownsamplePairChain[k], width, height, workDesc.Format, true, 0, 0);
      m_nDownsamplePairLevels = k + 1;
    }
    // The request is replaced by the number of levels made. If that is 0, a later call skips the
    // pairs until the request is set again.
    m_Derived.DownsamplePairsRequested = m_nDownsamplePairLevels;
  }
}

// Walks just the counted levels and then clears the counts, so a second call does nothing. Without
// a pool the pointers are dropped, as there is nowhere to return them.
void CPostEffect::ReleaseBufferChains() {
  CRenderTexturePool* pool = SharedPool();
  for (int32_t k = 0; k < m_nReductionChainLevels; ++k) {
    if (pool != nullptr && m_apReductionChain[k] != nullptr) pool->ReleaseTexture(m_apReductionChain[k]);
    m_apReductionChain[k] = nullptr;
  }
  m_nReductionChainLevels = 0;
  for (int32_t k = 0; k < m_nDownsamplePairLevels; ++k) {
    for (CRenderTexture*& texture : m_apDownsamplePairChain[k]) {
      if (pool != nullptr && texture != nullptr) pool->ReleaseTexture(texture);
      texture = nullptr;
    }
  }
  m_nDownsamplePairLevels = 0;
}

void CPostEffect::ReleasePooledTextures() {
  // These textures belong to the pool and are handed back through it, unlike the arrays and
  // textures constructed by this class.
  ReleaseBufferChains();
  CRenderTexturePool* pool = SharedPool();
  for (CRenderTexture** texture : {&m_pFeedbackTonemapTexture, &m_pTonemapConvolutionTexture}) {
    if (pool != nullptr && *texture != nullptr) pool->ReleaseTexture(*texture);
    *texture = nullptr;
  }
}

HRESULT CPostEffect::CreateGlareModulatorWork() {
  if (!m_Switches.GlareModulator) return S_OK;
  HRESULT hr = Construct(m_pGlareModulatorWork, "CPostEffect::m_pGlareModulatorWork");
  if (FAILED(hr)) return hr;
  uint32_t width = m_BufferPlan.GlareWidth;
  uint32_t height = m_BufferPlan.GlareHeight;
  // Once the glare object has a size, that one is used, since it may differ from the planned size.
  if (m_pRenderGlare != nullptr && m_pRenderGlare->m_Param.uiWidth != 0) {
    width = m_pRenderGlare->m_Param.uiWidth;
    height = m_pRenderGlare->m_Param.uiHeight;
  }
  const auto format = static_cast<DXGI_FORMAT>(m_initParam.m_eGlareModulatorFormat);
  // Both sides are at least half the render size: a glare of 320 x 180 at 1920 x 1080 gives 960 x
  // 540. Without a format in the record, the texture takes the work format and is viewed in the
  // render buffer's format, which CreateRenderBuffer must have set.
  const RenderTextureDesc desc{0,
                               std::max(width, m_BufferPlan.RenderWidth / 2),
                               std::max(height, m_BufferPlan.RenderHeight / 2),
                               format != DXGI_FORMAT_UNKNOWN ? format : m_BufferPlan.WorkFormat,
                               1,
                               0,
                               0,
                               format != DXGI_FORMAT_UNKNOWN ? format : m_eRenderBufferFormat};
  hr = m_pGlareModulatorWork->Initialize(1, &desc, 0, false, 0);
  return FAILED(hr) ? LogInitializeFailure("m_pGlareModulatorWork", hr) : S_OK;
}

HRESULT CPostEffect::CreateEffectMaskWork() {
  if (!m_Switches.EffectMaskWork) return S_OK;
  HRESULT hr = Construct(m_pEffectColorAlphaDestinationWork, "CPostEffect::m_pEffectColorAlphaDestinationWork");
  if (FAILED(hr)) return hr;
  const PostEffectDeviceAnswers answers = GetDeviceAnswers();
  const RenderTextureDesc desc{0, answers.BackBufferWidth, answers.BackBufferHeight, answers.BackBufferFormat, 1, 0, 0,
                               DXGI_FORMAT_UNKNOWN};
  // Alpha output 2 needs a second texture. Both share the single description, passed with true,
  // whereas CreateRenderBuffer passes a whole array with false.
  hr = m_pEffectColorAlphaDestinationWork->Initialize(m_initParam.m_eAlphaOutput == 2 ? 2 : 1, &desc, 0, true, 0);
  return FAILED(hr) ? LogInitializeFailure("m_pEffectColorAlphaDestinationWork", hr) : S_OK;
}

HRESULT CPostEffect::CreateMotionBlurVelocityTexture() {
  if (!m_Switches.MotionBlurInternalVelocityTexture) return S_OK;
  // The size comes from PlanBuffers but the format from CreateRenderBuffer, so both must have run.
  const RenderTextureDesc desc{0, m_BufferPlan.VelocityWidth, m_BufferPlan.VelocityHeight, m_BufferPlan.VelocityFormat,
                               1, 0, 0, DXGI_FORMAT_UNKNOWN};
  const HRESULT hr = Construct(m_pMotionBlurInternalVelocityTexture, "CPostEffect::m_pMotionBlurInternalVelocityTexture");
  if (FAILED(hr)) return hr;
  const HRESULT made = m_pMotionBlurInternalVelocityTexture->Initialize(desc);
  return FAILED(made) ? LogInitializeFailure("m_pMotionBlurInternalVelocityTexture", made) : S_OK;
}

HRESULT CPostEffect::CreateAmbientOcclusionTextures() {
  const PostEffectBufferPlan& p = m_BufferPlan;
  const DXGI_FORMAT normalDepth = m_initParam.m_eAmbientOcclusionNormalDepthFormat != 0
                                      ? static_cast<DXGI_FORMAT>(m_initParam.m_eAmbientOcclusionNormalDepthFormat)
                                      : DXGI_FORMAT_R16G16B16A16_FLOAT;
  const DXGI_FORMAT result = m_initParam.m_eAmbientOcclusionResultFormat != 0
                                 ? static_cast<DXGI_FORMAT>(m_initParam.m_eAmbientOcclusionResultFormat)
                                 : DXGI_FORMAT_R32_FLOAT;
  const auto desc = [](uint32_t width, uint32_t height, DXGI_FORMAT format) {
    return RenderTextureDesc{0, width, height, format, 1, 0, 0, DXGI_FORMAT_UNKNOWN};
  };
  HRESULT hr = S_OK;
  // The full-size normal and depth texture has its own switch and is made even when ambient
  // occlusion itself is off.
  if (m_Switches.AmbientOcclusionNormalDepth) {
    hr = InitializeTexture(m_pAmbientOcclusion_NormalDepthTexture, "CPostEffect::m_pAmbientOcclusion_NormalDepthTexture",
                           desc(p.RenderWidth, p.RenderHeight, normalDepth));
    if (FAILED(hr)) return hr;
  }
  // Cleared before the early return, so no pointer to an earlier result remains when ambient
  // occlusion is switched off.
  m_pAmbientOcclusion_Result = nullptr;
  if (!m_Switches.AmbientOcclusion) return S_OK;
  struct Made {
    CRenderTexture** texture;
    const char* name;
    RenderTextureDesc desc;
  };
  // The first texture is reduced in height alone and the other four in both directions. At 1920 x
  // 1080 with a scale of 0.5 and no other reference width that means 1920 x 540 and then 960 x
  // 540.
  const Made made[] = {
      {&m_pAmbientOcclusion_NormalDepthTexture_ReducedVertical,
       "CPostEffect::m_pAmbientOcclusion_NormalDepthTexture_ReducedVertical",
       desc(p.RenderWidth, p.AmbientOcclusionHeight, normalDepth)},
      {&m_pAmbientOcclusion_NormalDepthTexture_Reduced, "CPostEffect::m_pAmbientOcclusion_NormalDepthTexture_Reduced",
       desc(p.AmbientOcclusionWidth, p.AmbientOcclusionHeight, normalDepth)},
      {&m_pAmbientOcclusion_Result_Reduced, "CPostEffect::m_pAmbientOcclusion_Result_Reduced",
       desc(p.AmbientOcclusionWidth, p.AmbientOcclusionHeight, result)},
      {&m_pAmbientOcclusion_Result_Reduced2, "CPostEffect::m_pAmbientOcclusion_Result_Reduced2",
       desc(p.AmbientOcclusionWidth, p.AmbientOcclusionHeight, result)},
      {&m_pAmbientOcclusion_Result_ReducedVertical, "CPostEffect::m_pAmbientOcclusion_Result_ReducedVertical",
       desc(p.AmbientOcclusionWidth, p.AmbientOcclusionHeight, result)},
  };
  // All are constructed before the first is initialised, as the failure of one leaves the others
  // for Uninitialize to release.
  for (const Made& m : made) {
    hr = Construct(*m.texture, m.name);
    if (FAILED(hr)) return hr;
  }
  for (const Made& m : made) {
    hr = (*m.texture)->Initialize(m.desc);
    if (FAILED(hr)) return LogInitializeFailure(m.name, hr);
  }
  return S_OK;
}

HRESULT CPostEffect::CreateFeedbackBuffers() {
  if (!HasFlag(m_uiInitFlags, PFXINIT_FEEDBACK)) return S_OK;
  // CreateTonemapResampleTexture reads this switch to decide whether it needs a texture of its
  // own.
  m_Switches.Feedback = 1;
  // As with the histories, the buffers are released while the array that holds their pointers and
  // count still exists.
  for (int32_t i = 0; i < ViewArrayCount(m_ppFeedbackBuffer); ++i) ReleaseRef(m_ppFeedbackBuffer[i]);
  FreeKitArray(m_ppFeedbackBuffer);
  const auto views = static_cast<uint32_t>(std::max(m_initParam.m_nEffectViews, 1));
  m_ppFeedbackBuffer = AllocateKitArray<CRenderTextureArray*>(views, PPFX_SOURCE_FILE, __LINE__,
                                                              "CPostEffect::m_ppFeedbackBuffer");
  if (m_ppFeedbackBuffer == nullptr) return LogAllocationFailure("CPostEffect::m_ppFeedbackBuffer");
  const PostEffectDeviceAnswers answers = GetDeviceAnswers();
  const RenderTextureDesc desc{kEntryHistory, m_BufferPlan.RenderWidth, m_BufferPlan.RenderHeight,
                               answers.BackBufferFormat, 1, 0, 0, DXGI_FORMAT_UNKNOWN};
  for (uint32_t i = 0; i < views; ++i) {
    const PostEffectName name = MakePostEffectName("CPostEffect::m_ppFeedbackBuffer[%u]", i);
    m_ppFeedbackBuffer[i] = PFX_NEW(name.c_str()) CRenderTextureArray(name.c_str());
    if (m_ppFeedbackBuffer[i] == nullptr) return LogAllocationFailure(name.c_str());
    // Two textures per view, made from the same description in the back buffer's format and
    // sharing the depth surface that is bound.
    const HRESULT hr = m_ppFeedbackBuffer[i]->Initialize(2, &desc, RENDERTEXTUREARRAY_DEPTH_BOUND, true, 0);
    if (FAILED(hr)) {
      PPFX_ERROR("CPostEffect::Initialize(): m_ppFeedbackBuffer[%d]->Initialize() failed (0x%x: %s).\n",
                 static_cast<int>(i), static_cast<unsigned>(hr), GetErrorCodeName(hr));
      return hr;
    }
  }
  // With this flag the feedback arrays are enough and no intermediate tone mapping texture is
  // fetched.
  if (HasFlag(m_uiInitFlags, 0x1000000)) return S_OK;
  CRenderTexturePool* pool = SharedPool();
  // A texture that is already there is kept at its old size, so ReleasePooledTextures has to come
  // first when the render size changes. A missing pool ends in the same error as a failed
  // allocation.
  if (m_pFeedbackTonemapTexture == nullptr && pool != nullptr) {
    pool->AllocateTexture(&m_pFeedbackTonemapTexture, m_BufferPlan.RenderWidth, m_BufferPlan.RenderHeight,
                          answers.BackBufferFormat, true, 0, 0);
  }
  if (m_pFeedbackTonemapTexture == nullptr) {
    PPFX_ERROR("CPostEffect::Initialize(): pTexUtil->GetTexturePool()->AllocateTexture(&m_pFeedbackTonemapTexture) "
               "failed.\n");
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CPostEffect::CreateTonemapResampleTexture() {
  m_Switches.TonemapResample = m_BufferPlan.TonemapResample ? 1 : 0;
  m_Switches.ColorGradingLut = HasFlag(m_uiInitFlags, PFXINIT_COLORGRADINGLUT) ? 1 : 0;
  // With feedback active no separate texture is made here, which is why the feedback switch must
  // be settled before this call.
  if (!m_Switches.TonemapResample || m_Switches.Feedback) return S_OK;
  CRenderTexturePool* pool = SharedPool();
  // The same rule holds as for the feedback texture: one already held is reused unchanged until
  // ReleasePooledTextures gives it back.
  if (m_pTonemapConvolutionTexture == nullptr && pool != nullptr) {
    pool->AllocateTexture(&m_pTonemapConvolutionTexture, m_BufferPlan.RenderWidth, m_BufferPlan.RenderHeight,
                          GetDeviceAnswers().BackBufferFormat, true, 0, 0);
  }
  if (m_pTonemapConvolutionTexture == nullptr) {
    PPFX_ERROR("CPostEffect::Initialize(): pTexUtil->GetTexturePool()->AllocateTexture(&m_pTonemapConvolutionTexture) "
               "failed.\n");
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// ---- the passes' view of the render buffer (shared by the scene-preparation and the blur passes) ----

void CPostEffect::ResolvePassTargets() {
  // Once resolved, every pass reads and writes the single-sample surfaces (alternate 1), whatever
  // the scene was drawn into; only the final tone mapping goes back to the object's alternate.
  CRenderTexture::ResolveCurrentRenderTargets(1);
  if (m_pRenderBuffer != nullptr) m_pRenderBuffer->SetAlternateIndex(1, RENDERTEXTUREARRAY_INDEX_ALL);
}

CRenderTexture* CPostEffect::GetPassEntry(int32_t entry) const {
  // Gives null before the render buffer exists, so passes have to check the result before drawing.
  return m_pRenderBuffer != nullptr ? m_pRenderBuffer->GetRenderTexture(entry) : nullptr;
}

}  // namespace PPFX
