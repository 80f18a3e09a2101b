// Scene plus glare, tonemapped into a rectangle of the destination surface.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "GPUInterfaceDevice.h"
#include "GPUInterfaceSurface.h"
#include "GPUInterfaceTexture.h"
#include "GPURenderGlare.h"
#include "GPUTextureUtil.h"
#include "ppfxCheckedConversion.h"
#include "ppfxLog.h"

#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPURenderGlareTonemap.cpp"

namespace PPFX {

namespace {

// Far edge of the viewport in texture coordinates: its size in texels times the size of one texel,
// plus its origin. A 960 texel viewport with a texel width of 1/1920 and an origin of 0 ends at
// 0.5.
float ExtentU(const CRenderTexture* t) {
  return static_cast<float>(t->GetViewportWidth()) * t->GetTexelWidth() + t->GetViewportOriginU();
}
float ExtentV(const CRenderTexture* t) {
  return static_cast<float>(t->GetViewportHeight()) * t->GetTexelHeight() + t->GetViewportOriginV();
}

}  // namespace

// Runs in three stages: check the arguments and find the target, plan rectangles, gamma and
// blending with the GlarePlan helpers, then draw one of two passes. When curve is -1 the scene
// goes through the lookup volume without glare or exposure; any other value takes the full tonemap
// pass. Blend and sRGB write states are put back before returning.
HRESULT CRenderGlare::TonemapToSurface(IGPUSurface* destination, uint8_t bind, float width, float height, float x,
                                       float y, CRenderTexture* scene, float glareWeight, uint8_t gammaFlag,
                                       float gamma, int32_t curve, float curveValue, float curveScale,
                                       const float* curveData, float dither, const float* preMatrix16,
                                       const float* colorMatrix16, float exposure, const float* modulate4,
                                       float modulate3, float grainIntensity, float noiseValue, float q1, float q2,
                                       float grainScale, float grainAspect, uint8_t animateGrain, const float* crop4,
                                       int32_t blendMode, int32_t tapMode, float tapOffset,
                                       IGPUVolumeTexture* lookup) {
  IGPUDevice* device = m_pGPUDevice;
  if (device == nullptr) return E_FAIL;
  if (scene == nullptr || scene->GetTexture() == nullptr || blendMode < 0 || blendMode > 5) return E_INVALIDARG;
  // Without a destination the size, format and capabilities are those of what is bound.
  IGPUSurface* target = destination;
  // Stays null when a destination is given. Otherwise it holds the reference obtained from
  // GetRenderTarget, so each exit after that call has to release it.
  IGPUSurface* bound = nullptr;
  if (target == nullptr) {
    device->GetRenderTarget(0, &bound);
    if (bound == nullptr) return E_INVALIDARG;
    target = bound;
  }
  // A target stored in the scene's own texture would be read and written by one draw: refused
  // before anything is bound.
  if (target->GetD3DResource() != nullptr && target->GetD3DResource() == scene->GetTexture()->GetD3DResource()) {
    ReleaseRef(bound);
    return E_INVALIDARG;
  }
  CTextureUtil* util = CSingleTextureUtil::Acquire();
  if (util == nullptr) {
    ReleaseRef(bound);
    return E_FAIL;
  }
  // From here on the utility is held, and a new early return would have to call
  // CSingleTextureUtil::Release as well as release bound.
  util->SetDefaultStates(2, 1, 3);

  const GPUPixelDesc& pixels = target->GetPixels();
  GlareTonemapGamma g;
  GlarePlanTonemapGamma(gammaFlag != 0, gamma, target->GetFormatCaps(), static_cast<int32_t>(pixels.Format),
                        device->GetDeviceCaps().m_bTreatTargetsAsSrgb != 0, &g);

  // With bind at zero a given destination supplies just size, format and capabilities. The draw
  // then goes to whatever is bound, so the caller must have bound the surface already.
  if (bind != 0 && destination != nullptr) {
    CRenderTexture::ResolveCurrentRenderTargets(31);
    device->SetDepthStencilSurface(nullptr);
    device->SetRenderTarget(0, destination);
  }
  const float step = GlarePlanTonemapDither(dither, true, static_cast<int32_t>(pixels.Format));

  // Zero stands for the full extent of the target. This has to come before the rectangle, the
  // aperture limit and the size comparisons below, which all use the final numbers.
  if (width == 0.0f) width = static_cast<float>(pixels.Width);
  if (height == 0.0f) height = static_cast<float>(pixels.Height);
  GPUViewport viewport{};
  device->GetViewport(&viewport);
  float rect[4];
  GlarePlanTonemapRect(x, y, width, height, static_cast<float>(pixels.Width), static_cast<float>(pixels.Height),
                       static_cast<float>(viewport.Width), static_cast<float>(viewport.Height), rect);
  // The rectangle comes from the application's scale and offset: whatever they were (a product
  // that overflowed, a sum of opposite infinities), the edges become pixels and the far edge never
  // lies before the near one.
  const uint32_t left = SaturatingCast<uint32_t>(rect[0]);
  const uint32_t top = SaturatingCast<uint32_t>(rect[1]);
  const uint32_t right = std::max(left, SaturatingCast<uint32_t>(rect[2]));
  const uint32_t bottom = std::max(top, SaturatingCast<uint32_t>(rect[3]));
  // The unsigned differences cannot wrap, because right and bottom were raised to at least left
  // and top. Edges 100, 50, 740 and 410 give a viewport of 640 by 360 at (100, 50).
  const GPUViewport drawViewport{left, top, right - left, bottom - top, 0.0f, 1.0f};
  device->SetViewport(&drawViewport);
  // Drawing positions count from the viewport's corner, not the surface's. With x = -20 and a left
  // edge of 0, drawX stays -20, so the part cut off falls outside the viewport while the picture
  // keeps its scale.
  const float drawX = x - static_cast<float>(drawViewport.X);
  const float drawY = y - static_cast<float>(drawViewport.Y);

  const bool glareOn = glareWeight * m_fGlareStrength > 0.0f && m_pGlareOutput != nullptr &&
                       m_pGlareOutput->GetTexture() != nullptr;
  // The tonemap pass gets a glare texture in either case; without glare it is the utility's zero
  // texture.
  IGPUTexture* glare = glareOn ? m_pGlareOutput->GetTexture() : util->m_pGPUTextureZero;

  // Three rectangles of four floats: scene at 0, glare at 4, vignette at 8. The glare one stays
  // all zero when there is no glare.
  float rects[12] = {0.0f, 0.0f, ExtentU(scene), ExtentV(scene), 0.0f, 0.0f, 0.0f, 0.0f};
  if (glareOn) {
    rects[6] = ExtentU(m_pGlareOutput);
    rects[7] = ExtentV(m_pGlareOutput);
  }
  GlarePlanVignetteRect(m_bVignette != 0, m_bOpticalVignetting != 0, m_Param.fAspectNumerator,
                        m_Param.fAspectDenominator, m_fTanHalfFov, m_fVignetteFovBlend, m_fVignetteScale,
                        m_afViewOffset[0], m_afViewOffset[1], rects + 8);
  const float tanHalfFov = m_bOpticalVignetting != 0 ? m_fTanHalfFov : 0.0f;
  float optical3 = m_afOpticalVignetting[2];
  // Keeps the third optical value from falling below one pixel of the output height: at height
  // 1080 the floor is about 0.000926. A negative value is passed on as it is.
  if (m_bOpticalVignetting != 0 && optical3 >= 0.0f && height != 0.0f) {
    optical3 = std::max(optical3, 1.0f / std::fabs(height));
  }

  // True when the output has exactly the source's size in pixels, so that a texel maps onto a
  // pixel.
  bool sceneSame = width == static_cast<float>(scene->GetViewportWidth()) &&
                   height == static_cast<float>(scene->GetViewportHeight());
  bool glareSame = glareOn && width == static_cast<float>(m_pGlareOutput->GetViewportWidth()) &&
                   height == static_cast<float>(m_pGlareOutput->GetViewportHeight());
  // A crop changes the part of each source that is shown, so equal sizes no longer mean one texel
  // per pixel. All three rectangles are cropped alike to keep glare and vignette aligned with the
  // scene.
  if (crop4 != nullptr) {
    sceneSame = glareSame = false;
    for (int32_t r = 0; r < 3; ++r) GlarePlanTonemapCrop(crop4, rects + 4 * r);
  }
  // Must follow the crop, which clears both flags: without glare there is nothing to filter, so
  // the flag is set whatever the sizes are.
  if (!glareOn) glareSame = true;

  const GlareTonemapBlend blend = GlarePlanTonemapBlend(blendMode);
  if (blendMode != 0) {
    device->SetRenderStateMode_Blend(blendMode);
    device->ApplyRenderState_AlphaBlendEnable(1);
    device->ApplyRenderState_DestBlend(blend.nSourceFactor, blend.nDestinationFactor);
  } else {
    device->ApplyRenderState_AlphaBlendEnable(0);
  }
  if (g.bSetSrgbWrite) device->ApplyRenderState_SRGBWriteEnable(1);
  // A negative exposure asks for the object's own m_fExposureRatio; zero is taken literally.
  if (exposure < 0.0f) exposure = m_fExposureRatio;

  HRESULT drawn;
  if (curve == -1) {
    float offsets[16];
    const int32_t n = GlarePlanTonemapTaps(tapMode, tapOffset, rects[2], rects[3],
                                           static_cast<float>(scene->GetViewportWidth()),
                                           static_cast<float>(scene->GetViewportHeight()), offsets);
    float colours[16];
    // Equal weights that add up to 1, so averaging the taps keeps the brightness: four taps get
    // 0.25 each.
    for (float& c : colours) c = 1.0f / static_cast<float>(n);
    drawn = util->DrawRectGPU_MadColorGradingLutT1_Sn(drawX, drawY, width, height, rects[0], rects[1], rects[2],
                                                      rects[3], static_cast<uint32_t>(n), offsets, colours,
                                                      scene->GetTexture(), lookup, 0, 0);
  } else {
    // The filter, the time step and the unadjusted gamma go to the pass's reserved inputs.
    const int32_t filter = m_aiDownsampleFilter[2];
    const float timeStep = m_fAfterimageTimeStep;
    const float plainGamma = g.fGamma;
    drawn = util->DrawRectGPU_TonemapHDR(drawX, drawY, width, height, rects, exposure, glareWeight,
                                         scene->GetTexture(), glare, g.fAdjusted, curve, curveValue, curveScale,
                                         curveData, step, colorMatrix16, preMatrix16, tanHalfFov,
                                         m_afOpticalVignetting[0], m_afOpticalVignetting[1], optical3, &filter,
                                         &timeStep, &plainGamma, modulate4, modulate3, sceneSame, glareSame,
                                         grainIntensity, noiseValue, q1, q2, grainScale, grainAspect,
                                         animateGrain != 0, 0);
  }
  // Undo just what was switched on above, under the same conditions, so that later draws do not
  // inherit it.
  if (blendMode != 0) device->SetRenderStateMode_Blend(0);
  if (g.bSetSrgbWrite) device->ApplyRenderState_SRGBWriteEnable(0);
  CSingleTextureUtil::Release();
  ReleaseRef(bound);
  // Positive success codes are folded into S_OK; failures pass through.
  return drawn < 0 ? drawn : S_OK;
}

}  // namespace PPFX
