// Single effects a host applies on their own: outside a scene from the effect source into the
// destination (ambient occlusion, Gaussian blur, the opto-electronic transfer), and inside a scene
// back into the scene through the temporary-filter bracket (aperture filter, depth of field,
// Gaussian blur filter).
#include <algorithm>
#include <cmath>

#include "GPUDepthOfField.h"
#include "GPUInterfaceDevice.h"
#include "GPUInterfaceSurface.h"
#include "GPUInterfaceTexture.h"
#include "GPUMathColor.h"
#include "GPUPostEffectObject.h"
#include "GPURenderTexture.h"
#include "GPURenderTextureArray.h"
#include "GPUTextureUtil.h"
#include "ppfxLog.h"

// Runs one effect at a time on the render-buffer entries the object already holds. The methods for
// use outside a scene check their preconditions first, then call BeginStandAloneEffect(), draw
// towards m_pDestinationSurface and close with EndStandAloneEffect(); m_bRestoreTarget carries the
// caller's wish to have the destination bound again from one to the other. The methods for use
// inside a scene work on the entry at m_iCurrentTargetIndex: the aperture and blur filters sit
// between BeginTemporaryFilter() and EndTemporaryFilter(), while depth of field ends the scene and
// begins it again itself. A return of 1 is a success code that means nothing was done or needed.
#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPUPostEffectStandAlone.cpp"

namespace PPFX {

namespace {

constexpr float kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};

// Entries that are null or have no texture are skipped, so the loops in ApplyGaussianBlurFilter()
// need no test of their own.
void SetSamplerMode(CRenderTexture* texture, int32_t mode) {
  if (texture != nullptr && texture->GetTexture() != nullptr) texture->GetTexture()->SetSamplerStateMode(mode);
}

}  // namespace

// ---- The stand-alone bracket ----

HRESULT CPostEffect::BeginStandAloneEffect(uint32_t flags) {
  ClearFrameMarkers();
  HRESULT result = UpdateParameters();
  // Bit 0 asks for the destination to be bound again at the end. The return value then tells
  // whether that is supported (S_OK or 1) and replaces what UpdateParameters() returned.
  if ((flags & 0x1) != 0) {
    if (IsRestoreTargetSupported()) {
      m_bRestoreTarget = 1;
      result = S_OK;
    } else {
      result = 1;
    }
  }
  // The table is shared, so a depth texture left there by earlier work is dropped before the
  // effect's own passes run.
  CurrentRenderTextureTable.pDepthTexture = nullptr;
  CTextureUtil* util = CSingleTextureUtil::Acquire();
  if (util != nullptr) {
    util->SetDefaultStates(16, 1, static_cast<uint32_t>(-1));
    CSingleTextureUtil::Release();
  }
  // With sRGB write off, the device stores shader output as written instead of applying a
  // linear-to-sRGB conversion on top.
  if (m_pGPUDevice != nullptr) m_pGPUDevice->ApplyRenderState_SRGBWriteEnable(0);
  return result;
}

HRESULT CPostEffect::EndStandAloneEffect() {
  CRenderTexture::ResolveCurrentRenderTargets(31);
  // 1 is not negative, so FAILED() lets it through and the Apply methods turn it into S_OK.
  if (m_bRestoreTarget == 0) return 1;
  // Cleared before the device call, so the request is used up even when binding fails and cannot
  // leak into the next bracket.
  m_bRestoreTarget = 0;
  return m_pGPUDevice != nullptr ? m_pGPUDevice->SetRenderTarget(0, m_pDestinationSurface) : E_FAIL;
}

// ---- Outside a scene ----

HRESULT CPostEffect::ApplyAmbientOcclusion(int32_t type, uint32_t flags) {
  if (m_Switches.AmbientOcclusion == 0) {
    PPFX_ERROR(
        "CPostEffect::ApplyAmbientOcclusion(): Initialize() with PFXINIT_AMBIENTOCCLUSION flag for gaussian blur.\n");
    return E_FAIL;
  }
  if (m_bInScene != 0) {
    PPFX_ERROR(
        "CPostEffect::ApplyAmbientOcclusion(): Cannot be called between BeginPostEffectScene() and "
        "EndPostEffectScene().\n");
    return E_FAIL;
  }
  // Types 2 and 3 hand the occlusion pass a null colour and so need no source picture.
  if ((type == 0 || type == 1) && m_pEffectSource == nullptr) {
    PPFX_ERROR("CPostEffect::ApplyAmbientOcclusion(): Call SetEffectSource() before call ApplyAmbientOcclusion().\n");
    return E_FAIL;
  }
  BeginStandAloneEffect(flags);
  // Has to follow BeginStandAloneEffect(), which clears the depth entry of the shared table, and
  // to precede the occlusion pass.
  ApplyEffects_GenerateNormalAndLinearDepth();
  CRenderTexture* colour = nullptr;
  int32_t kind = 0;
  if (type == 0) {
    // The device cannot filter a texture into itself, so the picture is occluded from a copy.
    CRenderTexture* work = m_pRenderBuffer != nullptr ? m_pRenderBuffer->GetRenderTexture(m_iWorkEntryIndex) : nullptr;
    CTextureUtil* util = CSingleTextureUtil::Acquire();
    if (util != nullptr && work != nullptr) util->Resample(m_pEffectSource, work, 0, kWhite);
    if (util != nullptr) CSingleTextureUtil::Release();
    colour = work;
  } else if (type == 3) {
    // Type 3 differs from type 2 only in this value; both leave the colour null.
    kind = 1;
  } else if (type != 2) {
    colour = m_pEffectSource;
  }
  ApplyEffects_AmbientOcclusion(colour, m_pDestinationSurface, kind, true);
  const HRESULT hr = EndStandAloneEffect();
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CPostEffect::ApplyGaussianBlur(uint32_t flags) {
  if (m_Switches.GaussianBlur == 0) {
    PPFX_ERROR("CPostEffect::ApplyGaussianBlur(): Initialize() with PFXINIT_GAUSSIANBLUR flag for gaussian blur.\n");
    return E_FAIL;
  }
  if (m_bInScene != 0) {
    PPFX_ERROR(
        "CPostEffect::ApplyGaussianBlur(): Cannot be called between BeginPostEffectScene() and EndPostEffectScene().\n");
    return E_FAIL;
  }
  if (m_pEffectSource == nullptr) {
    PPFX_ERROR("CPostEffect::ApplyGaussianBlur(): Call SetEffectSource() before call ApplyGaussianBlur().\n");
    return E_FAIL;
  }
  BeginStandAloneEffect(flags);
  CRenderTexture* work = m_pRenderBuffer->GetRenderTexture(m_iWorkEntryIndex);
  CRenderTexture* pingPong = m_pRenderBuffer->GetRenderTexture(m_iFirstPingPongIndex);
  // The second intermediate lies directly after the first ping-pong entry and exists only when the
  // plan has at least two work buffers.
  CRenderTexture* second =
      m_BufferPlan.WorkBuffers >= 2 ? m_pRenderBuffer->GetRenderTexture(m_iFirstPingPongIndex + 1) : nullptr;
  CTextureUtil* util = CSingleTextureUtil::Acquire();
  if (util == nullptr) return E_FAIL;
  // Route when the sizes match: the source is read directly, the first pass goes to the work entry
  // and the result to the ping-pong entry.
  CRenderTexture* source = m_pEffectSource;
  CRenderTexture* firstTarget = work;
  CRenderTexture* destination = pingPong;
  const RenderTextureDesc& sourceDesc = source->GetDesc();
  const RenderTextureDesc& workDesc = work->GetDesc();
  // A source of another size is first scaled to the work entry. For example, a 1920x1080 source
  // with a 960x540 work entry is blurred at 960x540, and the last resample stretches the result
  // over the destination.
  if (sourceDesc.Width != workDesc.Width || sourceDesc.Height != workDesc.Height) {
    util->Resample(source, work, 0, kWhite);
    source = work;
    // The work entry now holds the source, so it cannot also take the first pass: the second
    // intermediate does, or, without one, the first pass goes to the ping-pong entry and the
    // result back into the work entry, whose copy of the source the first pass has consumed.
    if (second != nullptr) {
      firstTarget = second;
      // The entry is now the first target, so it is no longer offered as the extra intermediate;
      // otherwise one texture would fill two roles in the same filter.
      second = nullptr;
    } else {
      firstTarget = pingPong;
      destination = work;
    }
  }
  ApplyEffects_BlurFilter(source, firstTarget, second, destination, m_afGaussianBlurSigma, -1.0f, -1,
                          m_bGaussianBlurLarge != 0, m_bGaussianBlurFlip != 0);
  // The result is in the ping-pong or the work entry, depending on the route chosen above, so read
  // it through this variable and not by a fixed index.
  util->Resample(destination, m_pDestinationSurface, 0, kWhite);
  CSingleTextureUtil::Release();
  const HRESULT hr = EndStandAloneEffect();
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CPostEffect::ApplyOptoElectronicTransfer(int32_t type, float a, float b, int32_t c, int32_t d,
                                                 uint32_t flags) {
  if (m_bInScene != 0) {
    PPFX_ERROR(
        "CPostEffect::ApplyOptoElectronicTransfer(): Cannot be called between BeginPostEffectScene() and "
        "EndPostEffectScene().\n");
    return E_FAIL;
  }
  if (m_pEffectSource == nullptr) {
    PPFX_ERROR(
        "CPostEffect::ApplyOptoElectronicTransfer(): Call SetEffectSource() before call "
        "ApplyOptoElectronicTransfer().\n");
    return E_FAIL;
  }
  BeginStandAloneEffect(flags);
  // The maker leaves the matrix as it found it for a colour space it does not know, so the pass
  // starts from the identity rather than from whatever the stack held.
  float matrix[16] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
  GPUMath_MakeColorSpaceConversionMatrix(matrix, static_cast<GPUCOLORSPACE>(m_uiOutputTransferSourceSpace),
                                         static_cast<GPUCOLORSPACE>(m_uiOutputTransferDestinationSpace));
  CTextureUtil* util = CSingleTextureUtil::Acquire();
  if (util != nullptr && m_pDestinationSurface != nullptr) {
    // The target rectangle is in pixels and covers the whole destination, while the source
    // rectangle is the full 0 to 1 range, so differing sizes are scaled.
    const GPUPixelDesc& pixels = m_pDestinationSurface->GetPixels();
    const float curve[3] = {m_fOutputLevel, 0.0f, 0.0f};
    util->OptoElectronicTransfer(0.0f, 0.0f, static_cast<float>(pixels.Width), static_cast<float>(pixels.Height), 0.0f,
                                 0.0f, 1.0f, 1.0f, m_pEffectSource->GetTexture(), m_pDestinationSurface, type, matrix, a,
                                 b, static_cast<float>(c), static_cast<float>(d), curve,
                                 static_cast<int32_t>(m_uiOutputTransferOption), 0);
  }
  if (util != nullptr) CSingleTextureUtil::Release();
  const HRESULT hr = EndStandAloneEffect();
  return FAILED(hr) ? hr : S_OK;
}

// ---- Inside a scene ----

HRESULT CPostEffect::ApplyApertureFilter(float value, int32_t mode, uint32_t flags, float clearDepth,
                                         uint32_t clearStencil, bool clear) {
  // Mode 0 takes the value as a level and rounds it down (2.7 gives 2), mode 1 takes it as a
  // fractional level, and modes 2 and 3 take it as a blur radius to be looked up in the level
  // table.
  if (mode < 0 || mode > 3) return E_INVALIDARG;
  CDepthOfField* dof = DepthOfFieldObject();
  float level = 0.0f;
  if (mode == 0) {
    level = std::floor(value);
  } else if (mode == 1) {
    level = value;
  } else if (dof != nullptr) {
    // The level whose blur radius the value is, between the radii of the levels around it.
    const int32_t levels = dof->m_nLevels;
    // Starting from the last level makes a radius larger than every entry in the table end up at
    // the maximum.
    level = static_cast<float>(levels);
    float previous = 0.0f;
    for (int32_t i = 0; i < levels && value >= 0.0f; ++i) {
      const float radius = dof->m_pDOFLevelParam[i].m_fRadius;
      if (value <= radius) {
        // With radii 2, 4 and 8, a value of 5 stops at i = 2 with previous = 4 and gives 2 + (5 -
        // 4) / (8 - 4) = 2.25. A value equal to an entry's radius gives i + 1, and the test on the
        // radii avoids dividing by zero when two neighbours are equal.
        level = static_cast<float>(i) + (radius > previous ? (value - previous) / (radius - previous) : 0.0f);
        break;
      }
      previous = radius;
    }
    // Mode 2 rounds up to a whole level, so 2.25 becomes 3, but an excess below about 0.00001 is
    // dropped so that rounding noise does not add a level. Mode 3 keeps the fraction.
    if (mode == 2) level = std::floor(level + 0.99999f);
  }
  // Written as a negated comparison so that a NaN level is turned away too. It comes before the
  // scene check, so a level of zero is a harmless 1 even outside a scene.
  if (dof == nullptr || !(level > 0.0f)) return 1;
  if (m_bInScene == 0) {
    PPFX_ERROR("CPostEffect::ApplyApertureFilter(): Call while BeginPostEffectScene() and EndPostEffectScene().\n");
    return E_FAIL;
  }
  BeginTemporaryFilter(flags);

  int32_t levelFilter = -1;
  int32_t conversion = -1;
  if (m_Derived.EncodedForm2 == 0) {
    levelFilter = m_iApertureFilterLevelFilter;
    conversion = m_iApertureFilterConversion;
    // Only the upper 16 bits are compared: 0x70003 matches just as 0x70000 does.
    const bool family7 = (static_cast<uint32_t>(m_iFilterPair) & 0xFFFF0000u) == 0x70000;
    float range = m_fHDREncodingRange;
    float scale = m_fHDREncodingScale;
    if (family7 && m_Derived.PlainStorageEncoding != 0) {
      levelFilter = 0;
      conversion = 0;
    } else if (IsFormat8BitChannels(m_BufferPlan.DepthOfFieldFormat)) {
      // Folds the scale into the range and keeps their quotient: range 8 with scale 2 becomes
      // range 4 with scale 1. A zero scale leaves the range as it is.
      range = scale != 0.0f ? range / scale : range;
      scale = 1.0f;
    }
    CTextureUtil* util = CSingleTextureUtil::Acquire();
    if (util != nullptr) {
      util->SetHDRFormatFactor(range, scale);
      CSingleTextureUtil::Release();
    }
  }
  CRenderTexture* source = m_pRenderBuffer->GetRenderTexture(m_iCurrentTargetIndex);
  CRenderTexture* destination = source;
  // A level strictly between 0 and 1, such as 0.4, is written to the ping-pong entry; from 1
  // upwards the filter gets the scene's entry as both source and destination. EndTemporaryFilter()
  // must be given whichever entry holds the result.
  if (level > 0.0f && level < 1.0f && destination != nullptr &&
      destination->GetAlternateSurface(0) == source->GetAlternateSurface(0)) {
    destination = m_pRenderBuffer->GetRenderTexture(m_iFirstPingPongIndex);
  }
  dof->ApplyApertureFilter(level, source, destination, levelFilter, conversion, true);
  const HRESULT hr = EndTemporaryFilter(destination, clearDepth, clearStencil, clear, true);
  if (FAILED(hr)) PPFX_ERROR("CPostEffect::ApplyApertureFilter(): Failed to call EndTemporaryFilter().\n");
  return hr;
}

HRESULT CPostEffect::ApplyDepthOfFieldFilter(int32_t frontCap, int32_t backCap, uint32_t flags, float clearDepth,
                                             uint32_t clearStencil, bool clear) {
  CDepthOfField* dof = DepthOfFieldObject();
  if (dof == nullptr) return 1;
  const uint8_t savedEnable = m_bDepthOfFieldEnable;
  // This flag forces the effect on for the call. It is set before UpdateParameters() so that
  // m_bApplyDepthOfField, tested below, can take it into account.
  if ((flags & 0x1000) != 0) {
    m_bDepthOfFieldEnable = 1;
    m_bParametersChanged = 1;
  }
  UpdateParameters();
  if (m_bApplyDepthOfField == 0 || m_bInScene == 0) {
    // Returns 1 when depth of field does not apply, and E_FAIL when it does but no scene is open.
    // Both put the enable flag back and mark the parameters changed, so a forced enable does not
    // outlast the call.
    HRESULT result = 1;
    if (m_bApplyDepthOfField != 0) {
      PPFX_ERROR("CPostEffect::ApplyDepthOfFieldFilter(): Call while BeginPostEffectScene() and EndPostEffectScene().\n");
      result = E_FAIL;
    }
    m_bDepthOfFieldEnable = savedEnable;
    m_bParametersChanged = 1;
    return result;
  }
  // Worked out before the scene is ended, so that it can be reopened on the same entry: -1 stands
  // for the main scene entry, otherwise it is the offset from the base, so entry 12 with base 10
  // gives 2.
  const int32_t extraEntry = m_iCurrentTargetIndex == m_iSceneEntryIndex ? -1 : m_iCurrentTargetIndex - m_iExtraEntryBase;
  const int32_t savedFront = dof->m_iMaxFrontLevels;
  const int32_t savedBack = dof->m_iMaxBackLevels;
  // A negative cap keeps the current limit, whereas 0 is a real cap. Both limits are put back
  // after the scene has ended.
  if (frontCap >= 0) dof->m_iMaxFrontLevels = frontCap;
  if (backCap >= 0) dof->m_iMaxBackLevels = backCap;
  m_bDepthOfFieldRunning = 1;
  m_bDepthOfFieldFilterOnly = 1;
  // A failure is only logged, because the running flags and level caps must still be restored and
  // the scene begun again for the caller.
  if (FAILED(EndPostEffectScene(flags, extraEntry < 0 ? 0 : -1))) {
    PPFX_ERROR("CPostEffect::ApplyDepthOfFieldFilter(): Failed to apply Depth of Field Effect(EndPostEffectScene).\n");
  }
  CRenderTexture::ResolveCurrentRenderTargets(31);
  m_bDepthOfFieldRunning = 0;
  m_bDepthOfFieldFilterOnly = 0;
  dof->m_iMaxFrontLevels = savedFront;
  dof->m_iMaxBackLevels = savedBack;
  // Depth of field stays off for the reopened scene, whose picture already has it; the saved value
  // is put back only on the early return above.
  m_bDepthOfFieldEnable = 0;
  m_bParametersChanged = 1;

  const uint32_t clearFlags = (clear || !IsDeviceCapabilityMissing()) ? 3u : 0u;
  if (FAILED(BeginPostEffectScene(clearFlags, nullptr, clearDepth, clearStencil, extraEntry))) {
    PPFX_ERROR("CPostEffect::ApplyDepthOfFieldFilter(): Failed begin post effect scene(BeginPostEffectScene).\n");
  }
  CRenderTexture* result = m_pRenderBuffer->GetRenderTexture(m_PassPlan.DepthOfFieldResult);
  const CRenderTexture* target = m_pRenderBuffer->GetRenderTexture(m_iCurrentTargetIndex);
  // Nothing is drawn when the result already lies on the surface the scene is bound to.
  if (result != nullptr && target != nullptr && result->GetAlternateSurface(0) != target->GetAlternateSurface(0)) {
    float colour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    // The scene copy scaled the picture by the luminance ratio; drawn back, it is undone.
    if (m_Derived.ScaledEncoding != 0) {
      const float s = GetLuminanceScaleToSceneRatio();
      // A ratio of 4 gives 0.25 in all four components; a ratio of zero keeps the factor at 1 and
      // avoids the division.
      if (s != 0.0f) std::fill(colour, colour + 4, 1.0f / s);
    }
    PrepareTemporaryFilterTarget(result, static_cast<uint32_t>(GetTemporaryFilterResampleFilter()), colour);
  }
  // A request left standing would make a later EndStandAloneEffect() bind the destination surface.
  m_bRestoreTarget = 0;
  return S_OK;
}

HRESULT CPostEffect::ApplyGaussianBlurFilter(const float* sigma4, const float* color4, float scale, uint32_t flags,
                                             float clearDepth, uint32_t clearStencil, bool clear) {
  if (m_Switches.GaussianBlur == 0) {
    PPFX_WARNING(
        "CPostEffect::ApplyGaussianBlurFilter(): Initialize() with PFXINIT_GAUSSIANBLUR flag for gaussian blur.\n");
    return 1;
  }
  if (m_bInScene == 0) {
    PPFX_ERROR("CPostEffect::ApplyGaussianBlurFilter(): Call while BeginPostEffectScene() and EndPostEffectScene().\n");
    return E_FAIL;
  }
  if (sigma4 == nullptr) return E_INVALIDARG;
  // Refused here, before the scene is closed for the filter, so that a refusal changes nothing.
  const auto finite4 = [](const float* v) {
    return v == nullptr || std::all_of(v, v + 4, [](float x) { return std::isfinite(x); });
  };
  if (!finite4(sigma4) || !finite4(color4) || !std::isfinite(scale)) return E_INVALIDARG;
  BeginTemporaryFilter(flags);
  CRenderTextureArray* buffer = m_pRenderBuffer;
  CRenderTexture* target = buffer->GetRenderTexture(m_iCurrentTargetIndex);
  CRenderTexture* work = buffer->GetRenderTexture(m_iWorkEntryIndex);
  CRenderTexture* pingPong = buffer->GetRenderTexture(m_iFirstPingPongIndex);
  CRenderTexture* next = buffer->GetRenderTexture(NextPassEntry(
      m_iFirstPingPongIndex, m_iWorkEntryIndex, m_iFirstPingPongIndex, std::max(m_BufferPlan.WorkBuffers, 1)));
  CTextureUtil* util = CSingleTextureUtil::Acquire();
  if (util == nullptr) {
    // BeginTemporaryFilter() has already run, so this exit must close the bracket as well, with
    // the untouched target as the picture.
    EndTemporaryFilter(target, clearDepth, clearStencil, clear, false);
    return E_FAIL;
  }
  util->SetDefaultStates(1, 1, 2);
  for (CRenderTexture* t : {work, next, pingPong, target}) SetSamplerMode(t, 2);
  // The filter reads from the work entry, so the scene is copied there first unless it already is
  // that entry.
  if (target != work) util->Resample(target, work, 0, kWhite);
  const HRESULT filtered = util->GaussianBlurFilter(work, pingPong, nullptr, next, sigma4, 1.0f, scale, 0,
                                                    color4 != nullptr ? color4 : kWhite, m_nDownsamplePairLevels,
                                                    &m_apDownsamplePairChain[0][0], 4.0f, 2, false, false, false, 0, 0);
  // A refused filter drew nothing: the scene reopens on its own picture, and the caller learns why.
  if (SUCCEEDED(filtered) && target != next) util->Resample(next, target, 0, kWhite);
  // The textures are set to mode 1, not to a remembered earlier mode, and this happens on failure
  // of the filter too.
  for (CRenderTexture* t : {work, next, pingPong, target}) SetSamplerMode(t, 1);
  CSingleTextureUtil::Release();
  const HRESULT hr = EndTemporaryFilter(SUCCEEDED(filtered) ? next : target, clearDepth, clearStencil, clear, false);
  // The filter's own error takes precedence over the result of closing the bracket.
  if (FAILED(filtered)) {
    PPFX_ERROR("CPostEffect::ApplyGaussianBlurFilter(): The blur filter failed (0x%x).\n",
               static_cast<unsigned>(filtered));
    return filtered;
  }
  if (FAILED(hr)) PPFX_ERROR("CPostEffect::ApplyGaussianBlurFilter(): Failed to call EndTemporaryFilter().\n");
  return hr;
}

HRESULT CPostEffect::SetFramebuffer(IGPUSurface* surface, uint32_t clearFlags, const float* clearColor) {
  if (m_bInScene != 0) {
    PPFX_ERROR("CPostEffect::SetFramebuffer(): Cannot be called between BeginPostEffectScene() and EndPostEffectScene().\n");
    return E_FAIL;
  }
  // Whatever the kit had bound is ended first, so the surface is the only target afterwards.
  HRESULT hr = CRenderTexture::ResolveCurrentRenderTargets(31);
  // With a null surface the call only ends the current targets and binds nothing.
  if (surface != nullptr && SUCCEEDED(hr)) {
    if (m_pGPUDevice == nullptr) return E_FAIL;
    // Unbound first so that a depth buffer made for the earlier target, perhaps of another size,
    // is not paired with the new surface.
    m_pGPUDevice->SetDepthStencilSurface(nullptr);
    hr = m_pGPUDevice->SetRenderTarget(0, surface);
    if (SUCCEEDED(hr) && (clearFlags & GPUCLEAR_COLOR) != 0) {
      const float black[4] = {0.0f, 0.0f, 0.0f, 0.0f};
      // Only the colour bit is passed on, so the depth of 1 and stencil of 0 have no effect and
      // other bits in clearFlags are ignored. Without a colour the surface is cleared to black
      // with zero alpha.
      hr = m_pGPUDevice->Clear(GPUCLEAR_COLOR, clearColor != nullptr ? clearColor : black, 1.0f, 0);
    }
  }
  return FAILED(hr) ? hr : S_OK;
}

}  // namespace PPFX
