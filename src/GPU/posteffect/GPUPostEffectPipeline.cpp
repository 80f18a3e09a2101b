// The frame of the post-effect object: opening and closing the scene, the fixed order of the
// frame's passes, the tone mapping into the destination and the temporary-filter bracket that
// the stand-alone filters use inside a scene.
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>

#include "GPUDepthOfField.h"
#include "GPUGlareDef.h"
#include "GPUInterfaceDevice.h"
#include "GPUInterfaceSurface.h"
#include "GPUInterfaceTexture.h"
#include "GPUPostEffectObject.h"
#include "GPURenderGlare.h"
#include "GPURenderTexture.h"
#include "GPURenderTextureArray.h"
#include "GPUTextureUtil.h"
#include "GPUUtil.h"
#include "ppfxLog.h"

// Runs one frame of post effects. BeginPostEffectScene selects a render-buffer entry and, unless
// the scene is external, binds it; EndPostEffectScene then takes the picture through a fixed chain
// of passes and tone maps it into the destination surface. ApplyEffects does both at once for a
// scene that is already drawn. The passes hand the picture on through the buffer entries named in
// m_PassPlan, and their m_bApply switches decide which of them run. m_bInScene and
// m_bInTemporaryFilter enforce the order of calls, and the temporary-filter pair suspends and
// reopens an open scene.
#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPUPostEffectPipeline.cpp"

namespace PPFX {

namespace {

constexpr uint32_t kClearAllColorTargets = 0x10000000;
constexpr float kIdentity16[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
constexpr float kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};
constexpr float kPi = 3.14159265358979f;

// The format must hold a hexadecimal conversion followed by a string conversion, because the code
// and its name are passed in that order.
void LogFailure(const char* format, HRESULT hr) { PPFX_ERROR(format, static_cast<uint32_t>(hr), GetErrorCodeName(hr)); }

}  // namespace

// ---- Scene bracket ----

HRESULT CPostEffect::BeginPostEffectScene(uint32_t clearFlags, const float* clearColor, float clearDepth,
                                          uint32_t clearStencil, int32_t extraEntry) {
  HRESULT result = m_pGPUDevice != nullptr ? m_pGPUDevice->OnBeginScene() : S_OK;
  m_uiClearFlags = clearFlags;
  m_uiClearStencil = clearStencil;
  m_fClearDepth = clearDepth;
  // A negative clear depth asks for the default, which is the far plane: 1, or 0 when depth is
  // reversed. ApplyEffects passes -FLT_MAX and so gets it. m_fClearDepth keeps the caller's raw
  // value, while only the bind uses the resolved one.
  const float bindDepth = clearDepth < 0.0f ? (m_bDepthReversed != 0 ? 0.0f : 1.0f) : clearDepth;

  // The scene entry is the default target. An extraEntry of 0 or more selects a further entry
  // instead: with a base of 3, extra entry 1 gives index 4. BeginTemporaryFilter undoes this sum,
  // so the two have to change together.
  m_iCurrentTargetIndex = m_iSceneEntryIndex;
  if (extraEntry >= 0) {
    // Taken out of the table first, so that the resolve on the next line finds no depth texture
    // there.
    CurrentRenderTextureTable.pDepthTexture = nullptr;
    result = CRenderTexture::ResolveCurrentRenderTargets(31);
    m_iCurrentTargetIndex = m_iExtraEntryBase + extraEntry;
  }
  if (m_pRenderBuffer == nullptr) return E_FAIL;
  m_pRenderBuffer->m_iCurrentIndex = m_iCurrentTargetIndex;
  m_pRenderBuffer->SetAlternateIndex(m_iMultisampleProcessingIndex < 0 ? 0 : m_iMultisampleProcessingIndex, INT_MAX);

  const uint32_t bindMode = (clearFlags & kClearAllColorTargets) != 0 ? 0x30000 : 0x10000;
  // An external scene has already been drawn by the host, so nothing is bound or cleared for it;
  // all it needs is an effect source to read from.
  if (m_Switches.RenderSceneExternal != 0) {
    if (m_pEffectSource == nullptr) {
      PPFX_ERROR(
          "CPostEffect::BeginPostEffectScene(): At least SetEffectSource() must be called if Initialize() was "
          "called with PFXINIT_RENDERSCENE_EXTERNAL flag.\n");
      return E_FAIL;
    }
  } else {
    result = m_pRenderBuffer->SetRenderTarget(m_iCurrentTargetIndex, true, clearFlags, clearColor, bindDepth,
                                              clearStencil, 0, 0, bindMode);
  }
  if (FAILED(result)) {
    LogFailure("CPostEffect::BeginPostEffectScene(): m_pRenderBuffer->SetRenderTarget() failed (0x%x: %s).\n", result);
    return result;
  }
  // Set only after everything above has succeeded. After a failed begin on a closed scene the flag
  // therefore stays 0, and EndPostEffectScene refuses to run.
  m_bInScene = 1;
  return S_OK;
}

HRESULT CPostEffect::EndPostEffectScene(uint32_t flags, int32_t extraEntries) {
  const HRESULT hr = EndPostEffectScene_Process(flags, extraEntries);
  if (FAILED(hr)) {
    LogFailure("CPostEffect::EndPostEffectScene(): EndPostEffectScene_Process() failed (0x%x: %s).\n", hr);
    return hr;
  }
  return S_OK;
}

// Opens and closes the scene in one call for a picture that needs no drawing between the two. It
// is refused inside an open scene, since it would close the host's own bracket. Multisample mode 3
// holds for the length of the call only.
HRESULT CPostEffect::ApplyEffects(uint32_t flags) {
  if (m_bInScene != 0) {
    PPFX_ERROR("CPostEffect::ApplyEffects(): Cannot be called between BeginPostEffectScene() and EndPostEffectScene().\n");
    return E_FAIL;
  }
  if (m_Switches.RenderSceneExternal != 0 && m_pEffectSource == nullptr) {
    PPFX_ERROR(
        "CPostEffect::ApplyEffects(): At least SetEffectSource() must be called if initialized with "
        "PFXINIT_RENDERSCENE_EXTERNAL flag.\n");
    return E_FAIL;
  }
  const int32_t savedMode = m_eMultisampleMode;
  SetMultisampleMode(3);
  // The result needs no test here: a begin that fails leaves m_bInScene at 0, and the call that
  // follows then returns E_FAIL.
  BeginPostEffectScene(0, nullptr, -FLT_MAX, 0, -1);
  const HRESULT hr = EndPostEffectScene(flags, 0);
  // The frame has left the scene whatever its outcome, so the mode can always be put back.
  SetMultisampleMode(savedMode);
  return FAILED(hr) ? hr : S_OK;
}


HRESULT CPostEffect::EndPostEffectScene_Process(uint32_t flags, int32_t extraEntries) {
  if (m_bInScene == 0) {
    PPFX_ERROR("CPostEffect::EndPostEffectScene_Process(): EndPostEffectScene() called without BeginPostEffectScene().\n");
    return E_FAIL;
  }
  // Cleared before any work, so that the scene counts as closed on each return path below and the
  // next frame can begin after a failure.
  m_bInScene = 0;
  ClearFrameMarkers();
  UpdateParameters();
  // Time-dependent effects stand still when flag 0x10 asks for it or no time has passed. The
  // negated comparison also catches a frame time that is not a number, which a test for <= 0 would
  // let through.
  m_bNoTemporalAdvance = ((flags & 0x10) != 0 || !(m_fFrameTime > 0.0f)) ? 1 : 0;

  // Flag 0x2 ends the scene with a resolve alone: no pass runs, nothing is tone mapped and the
  // closing step is skipped as well.
  if ((flags & 0x2) != 0) {
    CurrentRenderTextureTable.pDepthTexture = nullptr;
    const HRESULT hr = CRenderTexture::ResolveCurrentRenderTargets(31);
    return FAILED(hr) ? hr : S_OK;
  }

  // Alpha output 2 and the effect masks render the frame into the colour-and-alpha work first and
  // compose it into the destination at the end.
  const bool composite =
      m_eAlphaOutput == 2 || m_pEffectMaskColorSource != nullptr || m_pEffectMaskAlphaSource != nullptr;
  // Without the work buffer the frame is drawn straight into the destination, and the composition
  // step is left out.
  const bool redirect = composite && m_pEffectColorAlphaDestinationWork != nullptr;
  IGPUSurface* savedDestination = m_pDestinationSurface;
  float savedViewportScale[4];
  std::copy(m_afTonemapViewportScale, m_afTonemapViewportScale + 4, savedViewportScale);
  // The work is filled completely, with a scale of 1, 1 and an offset of 0, 0, and the caller's
  // viewport is applied once, in the composition. If it stayed in force here, a half-size viewport
  // would be applied twice and the picture would shrink to a quarter of the width.
  if (redirect) {
    m_pDestinationSurface = m_pEffectColorAlphaDestinationWork->GetAlternateSurface(0, 0, -1);
    const float full[4] = {1.0f, 1.0f, 0.0f, 0.0f};
    std::copy(full, full + 4, m_afTonemapViewportScale);
  }

  // A failure of this step or of the pass chain after it is logged, and the frame goes on to the
  // composition and closing steps, so that the redirected destination is always put back.
  HRESULT hr = EndPostEffectScene_PreProcess(flags, extraEntries);
  if (FAILED(hr)) {
    LogFailure("CPostEffect::EndPostEffectScene_Process(): EndPostEffectScene_PreProcess() failed (0x%x: %s).\n", hr);
  }
  hr = EndPostEffectScene_InternalProcess();
  if (FAILED(hr)) {
    LogFailure("CPostEffect::EndPostEffectScene_Process(): EndPostEffectScene_InternalProcess() failed (0x%x: %s).\n",
               hr);
  }
  // Runs while the destination is still redirected, after the colour picture is finished: the
  // second run reuses the same render buffer and writes the second entry of the work.
  if (m_eAlphaOutput == 2 && redirect) RunDualOutputSecondPass();

  HRESULT result = S_OK;
  if (redirect) {
    // Both have to be back before CompositeEffectsMask, which draws into m_pDestinationSurface and
    // places the picture by this viewport scale.
    std::copy(savedViewportScale, savedViewportScale + 4, m_afTonemapViewportScale);
    m_pDestinationSurface = savedDestination;
    result = CompositeEffectsMask();
    if (FAILED(result)) {
      LogFailure("CPostEffect::EndPostEffectScene_Process(): CompositeEffectsMask() failed (0x%x: %s).\n", result);
    }
  }
  // In this mode the pass chain has stopped after depth of field, and the step that gives the host
  // its targets back is left out.
  if (m_bDepthOfFieldFilterOnly != 0) return result;
  hr = EndPostEffectScene_PostProcess();
  if (FAILED(hr)) {
    LogFailure("CPostEffect::EndPostEffectScene_Process(): EndPostEffectScene_PostProcess() failed (0x%x: %s).\n", hr);
    return hr;
  }
  return S_OK;
}

// These marks say what has already been done in the current run of the passes.
// RunDualOutputSecondPass clears them again, as its run has to do the work afresh; a mark left
// over would, for example, make the chain skip auto focus.
void CPostEffect::ClearFrameMarkers() {
  m_bDepthResolved = 0;
  m_bAutoFocusDone = 0;
  m_bDepthOfFieldDone = 0;
  m_bTonemappedFeedbackWritten = 0;
}

// Neutralises the caller's settings, runs the whole pass chain a second time and restores them. A
// setting that is overwritten here must also have a place in Saved and in the restore block, or
// its neutral value would leak into the next frame. The initialiser list follows the order of the
// struct's members; the matrices start empty and are copied in just after it.
void CPostEffect::RunDualOutputSecondPass() {
  // The alpha picture: the scene itself, untouched by exposure, glare, occlusion or colour, into
  // the second entry. Everything the caller set is put back afterwards.
  struct Saved {
    CRenderTexture* EffectSource;
    int32_t EffectSourceMode;
    float Exposure, ExposureBias, HDRRange, HDRScale, LuminanceScale, LuminanceScaleFactor, GlareStrength;
    int32_t FilterPair;
    uint8_t AmbientOcclusion;
    float Matrices[2][16];
    uint8_t MatricesValid[2];
    IGPUSurface* Destination;
  } saved{m_pEffectSource,
          m_iEffectSourceMode,
          m_fExposure,
          m_fExposureBias,
          m_fHDREncodingRange,
          m_fHDREncodingScale,
          m_fRenderSceneLuminanceScale,
          m_fRenderSceneLuminanceScaleFactor,
          m_fGlareStrength,
          m_iExposureFilterPair,
          m_AmbientOcclusion.Enable,
          {},
          {m_abTransformMatrixValid[0], m_abTransformMatrixValid[1]},
          m_pDestinationSurface};
  std::copy(m_amtxTransformMatrix[0], m_amtxTransformMatrix[0] + 16, saved.Matrices[0]);
  std::copy(m_amtxTransformMatrix[1], m_amtxTransformMatrix[1] + 16, saved.Matrices[1]);

  // Naming the scene as the effect source keeps the pass chain from skipping its source copy, a
  // shortcut it takes only when no effect source is set. Unless the scene is used in place, the
  // work entry is thus filled again instead of keeping what the first run left in it.
  if (m_pEffectSource == nullptr) m_pEffectSource = GetSceneRenderTexture();
  m_iEffectSourceMode = 1;
  m_fExposure = m_fExposureBias = m_fHDREncodingRange = m_fHDREncodingScale = 1.0f;
  m_fRenderSceneLuminanceScale = m_fRenderSceneLuminanceScaleFactor = 1.0f;
  m_iExposureFilterPair = m_Derived.Encoded != 0 ? 0x40004 : 1;
  m_fGlareStrength = 0.0f;
  m_AmbientOcclusion.Enable = 0;
  for (int i = 0; i < 2; ++i) std::copy(kIdentity16, kIdentity16 + 16, m_amtxTransformMatrix[i]);

  m_bDualOutputSecondRun = 1;
  ClearFrameMarkers();
  // Has to follow the neutral settings, so that the update works from them and not from the
  // caller's values.
  UpdateParameters();
  // This is the same frame drawn again, so effects that move with time must not take a second
  // step.
  m_bNoTemporalAdvance = 1;
  // Index 1 is the alpha picture; EndPostEffectScene_Process sent the colour picture to index 0.
  m_pDestinationSurface = m_pEffectColorAlphaDestinationWork->GetAlternateSurface(1, 0, -1);
  const HRESULT hr = EndPostEffectScene_InternalProcess();
  if (FAILED(hr)) {
    LogFailure("CPostEffect::EndPostEffectScene_Process(): EndPostEffectScene_InternalProcess() failed (0x%x: %s).\n",
               hr);
  }
  m_bDualOutputSecondRun = 0;

  m_pEffectSource = saved.EffectSource;
  m_iEffectSourceMode = saved.EffectSourceMode;
  m_fExposure = saved.Exposure;
  m_fExposureBias = saved.ExposureBias;
  m_fHDREncodingRange = saved.HDRRange;
  m_fHDREncodingScale = saved.HDRScale;
  m_fRenderSceneLuminanceScale = saved.LuminanceScale;
  m_fRenderSceneLuminanceScaleFactor = saved.LuminanceScaleFactor;
  m_fGlareStrength = saved.GlareStrength;
  m_iExposureFilterPair = saved.FilterPair;
  m_AmbientOcclusion.Enable = saved.AmbientOcclusion;
  for (int i = 0; i < 2; ++i) {
    std::copy(saved.Matrices[i], saved.Matrices[i] + 16, m_amtxTransformMatrix[i]);
    m_abTransformMatrixValid[i] = saved.MatricesValid[i];
  }
  m_pDestinationSurface = saved.Destination;
}

// Combines the finished work with the glare and the masks in the real destination, inside the
// caller's viewport. A missing mask is replaced by the scene itself, and the work's second picture
// takes part only with alpha output 2. With no destination surface the sizes become 0.
HRESULT CPostEffect::CompositeEffectsMask() {
  CScopedTextureUtil hold;
  CTextureUtil* util = hold.Get();
  if (util == nullptr) return E_FAIL;
  const bool dual = m_eAlphaOutput == 2;
  const GPUPixelDesc* pixels = m_pDestinationSurface != nullptr ? &m_pDestinationSurface->GetPixels() : nullptr;
  const float width = pixels != nullptr ? static_cast<float>(pixels->Width) : 0.0f;
  const float height = pixels != nullptr ? static_cast<float>(pixels->Height) : 0.0f;
  // A glare that was refused this frame counts as weight 0, so that an old glare result is not
  // added.
  const float glareOn = m_bGlareRefused != 0 ? 0.0f : GetGlareWeight();
  // The glare renderer keeps no weight of its own for this composite: the glare is added whole.
  const float w = glareOn * m_fHDREncodingScale;
  CRenderTexture* scene = m_pEffectSource != nullptr ? m_pEffectSource : GetSceneRenderTexture();
  CRenderTexture* colourMask = m_pEffectMaskColorSource != nullptr ? m_pEffectMaskColorSource : scene;
  CRenderTexture* alphaMask = m_pEffectMaskAlphaSource != nullptr ? m_pEffectMaskAlphaSource : scene;
  // The glare texture is handed over only with a weight above 0 and a renderer to take it from;
  // otherwise null is passed. The same weight, multiplied by m_fAlphaOutputValue, goes in as a
  // separate factor.
  return util->CompositeColorAndAlphaEffectsMask(
      m_pDestinationSurface, true, width * m_afTonemapViewportScale[0], height * m_afTonemapViewportScale[1],
      width * m_afTonemapViewportScale[2], height * m_afTonemapViewportScale[3],
      m_pEffectColorAlphaDestinationWork->GetRenderTexture(0),
      dual ? m_pEffectColorAlphaDestinationWork->GetRenderTexture(1) : nullptr,
      w > 0.0f && m_pRenderGlare != nullptr ? m_pRenderGlare->m_pGlareResult : nullptr, m_eEffectMaskColorSource,
      dual ? m_eEffectMaskAlphaSource : 0, scene, colourMask, alphaMask, w * m_fAlphaOutputValue,
      dual ? m_vToneCurve[3] : 1.0f, GetEffectOutputTransferType(m_iOutputTransfer), false, 0);
}

HRESULT CPostEffect::EndPostEffectScene_PostProcess() {
  if (m_pGPUDevice == nullptr) return S_OK;
  // Only a frame that ends in the host's back buffer gets the host's depth surface back; another
  // destination keeps the current depth binding.
  if (m_pDestinationSurface != nullptr && m_pDestinationSurface == m_pBackBufferSurface) {
    m_pGPUDevice->SetDepthStencilSurface(m_pDepthStencilSurface);
  }
  CRenderTexture::ResolveCurrentRenderTargets(31);
  if (m_bRestoreTarget != 0) {
    // Cleared before the call, so that the request is used up even if binding the destination
    // fails.
    m_bRestoreTarget = 0;
    const HRESULT hr = m_pGPUDevice->SetRenderTarget(0, m_pDestinationSurface);
    if (FAILED(hr)) return hr;
  }
  // The device binds a target with its own framebuffer's depth view, and the wrapped back buffer
  // has none: a frame that ends in the host's back buffer binds the host's depth view beside it,
  // or the host's next drawing would lose its depth testing.
  if (m_pDestinationSurface != nullptr && m_pDestinationSurface == m_pBackBufferSurface) RestoreHostTargets();
  return S_OK;
}

// ---- Temporary-filter bracket ----

HRESULT CPostEffect::BeginTemporaryFilter(uint32_t flags) {
  // Suspends an open scene so that a stand-alone filter can read what has been drawn so far.
  // EndTemporaryFilter has to follow, as it is what binds the scene's target again.
  if (m_bInScene == 0) {
    PPFX_ERROR("CPostEffect::BeginTemporaryFilter(): Call while BeginPostEffectScene() and EndPostEffectScene().\n");
    return E_FAIL;
  }
  UpdateParameters();
  // Turns the current buffer index back into the extraEntry argument of BeginPostEffectScene, with
  // -1 for the scene entry. With a base of 3, index 4 is remembered as 1, and reopening with 1
  // gives index 4 again.
  m_iSavedExtraEntry = m_iCurrentTargetIndex == m_iSceneEntryIndex ? -1 : m_iCurrentTargetIndex - m_iExtraEntryBase;
  if ((flags & 0x1) != 0 && IsRestoreTargetSupported()) m_bRestoreTarget = 1;
  m_bTilingActive = CurrentRenderTextureTable.bTilingActive;
  const HRESULT hr = CRenderTexture::ResolveCurrentRenderTargets(m_bTilingActive != 0 ? 31 : 1);
  if (FAILED(hr)) {
    PPFX_ERROR("CPostEffect::BeginTemporaryFilter(): Failed.\n");
    return hr;
  }
  // Set only after the resolve has succeeded, so that EndTemporaryFilter rejects a bracket that
  // never opened.
  m_bInTemporaryFilter = 1;
  return S_OK;
}

// Picks the filter for drawing a filter's result back into the scene. The upper 16 bits of
// m_iFilterPair hold one filter of the pair, so 0x70004 gives 7, and the shift is done unsigned to
// keep a set top bit from spreading. Its paired type is the one returned. The resampled encoding
// is tested before the scaled one, and with neither the filter is 0.
int32_t CPostEffect::GetTemporaryFilterResampleFilter() const {
  if (m_Derived.ResampledEncoding != 0) {
    return GetPairedEffectResampleFilterType(
        GetEffectResampleFilterTypeFromResampleFilter(static_cast<int32_t>(static_cast<uint32_t>(m_iFilterPair) >> 16)));
  }
  return m_Derived.ScaledEncoding != 0 ? m_iApertureFilterConversion : 0;
}

HRESULT CPostEffect::EndTemporaryFilter(CRenderTexture* result, float clearDepth, uint32_t clearStencil, bool clear,
                                        bool depthOfFieldOff) {
  // Without a bracket to close, going on would open a scene that no one ends.
  if (m_bInTemporaryFilter == 0) {
    PPFX_ERROR("CPostEffect::EndTemporaryFilter(): Call after BeginTemporaryFilter().\n");
    return E_FAIL;
  }
  // Closed before anything below can fail, so that the bracket cannot be ended twice.
  m_bInTemporaryFilter = 0;
  CRenderTexture::ResolveCurrentRenderTargets(31);
  if (depthOfFieldOff) {
    m_bDepthOfFieldEnable = 0;
    m_bParametersChanged = 1;
  }
  // BeginPostEffectScene raises this again on success. If reopening fails it stays 0, and a later
  // EndPostEffectScene reports that no scene is open.
  m_bInScene = 0;
  // Reopening clears the target unless the caller did not ask for it and the device capability is
  // missing; only then are the flags 0.
  const uint32_t clearFlags = (clear || !IsDeviceCapabilityMissing()) ? 3u : 0u;
  if (FAILED(BeginPostEffectScene(clearFlags, nullptr, clearDepth, clearStencil, m_iSavedExtraEntry))) {
    PPFX_ERROR("CPostEffect::EndTemporaryFilter(): Failed to re-begin (BeginPostEffectScene).\n");
  }
  const CRenderTexture* current = m_pRenderBuffer != nullptr ? m_pRenderBuffer->GetRenderTexture(m_iCurrentTargetIndex)
                                                             : nullptr;
  // The result is drawn into the reopened target unless both share the same surface, since it
  // would then be drawn onto itself.
  if (result != nullptr && current != nullptr && result->GetAlternateSurface(0) != current->GetAlternateSurface(0)) {
    PrepareTemporaryFilterTarget(result, static_cast<uint32_t>(GetTemporaryFilterResampleFilter()), kWhite);
  }
  // S_OK tells the caller that a restore of the target had been requested, and the request is used
  // up here. The other outcome is 1, which is also a success code, so callers have to compare the
  // value rather than use FAILED().
  if (m_bRestoreTarget != 0) {
    m_bRestoreTarget = 0;
    return S_OK;
  }
  return 1;
}

// ---- The frame's passes ----

HRESULT CPostEffect::EndPostEffectScene_InternalProcess() {
  // The steps below have to keep the order that the pass plan was made for: each one reads the
  // entry that an earlier one is expected to have written. Moving a step without changing the plan
  // would make it read an old picture.
  CScopedTextureUtil hold;
  CTextureUtil* util = hold.Get();
  if (util == nullptr || m_pRenderBuffer == nullptr) return E_FAIL;
  CRenderTextureArray* buffer = m_pRenderBuffer;
  const PostEffectPassPlan& plan = m_PassPlan;

  // 1. The source copy into the work entry (with the depth factor in alpha when one is needed).
  const bool glareModulatorFromScene = m_eGlareModulatorSource != 0 && m_pGlareModulatorSource == nullptr;
  if (m_bUseSceneInPlace == 0 &&
      (m_BufferPlan.SeparateScene || m_pEffectSource != nullptr || m_bTilingActive != 0)) {
    const bool sharesTexture = buffer->GetEntryTexture(m_iSceneEntryIndex) == buffer->GetEntryTexture(m_iWorkEntryIndex);
    // The copy is skipped when it would only draw a texture onto itself: no effect source, scene
    // and work entries sharing one texture, no depth factor to put into alpha, and no glare
    // modulator to take from the scene on the way.
    const bool skip = m_pEffectSource == nullptr && sharesTexture && m_bDepthFactorFromDepthTexture == 0 &&
                      m_pDepthFactorSource == nullptr && !glareModulatorFromScene;
    if (!skip) RunSourceCopy(glareModulatorFromScene);
  }

  // 2. The glare modulator, unless the source copy already took it from the scene.
  if (m_eGlareModulatorSource != 0 && m_pFrameGlareModulator == nullptr) PrepareGlareModulator();

  // 3. The depth factor into the alpha of the work entry.
  if (m_bApplyDepthFactor != 0) {
    ApplyEffects_DepthFactor(m_bApplyDepthRemapLut != 0);
    ResolvePassTargets();
  }

  // 4. The field-of-view term, which the depth-of-field object and the glare share.
  const float fieldOfViewTerm = GetFieldOfViewTerm();

  // 5. Source validation.
  if (m_bApplySourcePixelValidation != 0) {
    // Brings the caller's limits into the units of the stored picture. With scaled encoding,
    // exposure 2 and factor 0.5 give e = 1 and k = 0.5, so a limit of 4 is compared as 2. An
    // exposure of 0 would divide by zero, so k is then 1.
    const float e = m_Derived.ScaledEncoding != 0 ? m_fExposure * m_fRenderSceneLuminanceScaleFactor
                                                  : m_fRenderSceneLuminanceScale;
    const float k = m_fExposure != 0.0f ? e / m_fExposure : 1.0f;
    float v[4][4];
    for (int i = 0; i < 4; ++i) {
      // The alpha of each row is scaled along with its colour; the two scalar settings are passed
      // on unscaled.
      for (int c = 0; c < 4; ++c) v[i][c] = m_avSourcePixelValidation[i][c] * k;
    }
    util->ValidatePixel(GetPassEntry(plan.ValidationSource), GetPassEntry(plan.ValidationDestination), m_afSourcePixelValidation[0],
                        m_afSourcePixelValidation[1], v[0], v[1], v[2], v[3], 0);
  }
  // 6-8. Normals, ambient occlusion, temporal anti-aliasing.
  if (m_bApplyNormalAndLinearDepth != 0) {
    ResolvePassTargets();
    ApplyEffects_GenerateNormalAndLinearDepth();
  }
  if (m_bApplyAmbientOcclusion != 0) ApplyEffects_AmbientOcclusion(GetPassEntry(plan.AmbientOcclusionSource), nullptr, 0, false);
  if (m_bApplyTemporalAntialias != 0) {
    ApplyEffects_MakeCameraVelocity();
    ApplyEffects_TemporalAntialias();
  }

  // 9. Depth of field first (with the depth-remap table it must see the untouched factor).
  HRESULT last = S_OK;
  if (m_bDepthOfFieldFirst != 0) {
    if (m_bApplyDepthOfField != 0) last = ApplyEffects_DepthOfField();
    // A filter-only run ends here with the picture in the render buffer; glare, exposure and tone
    // mapping are not reached.
    if (m_bDepthOfFieldFilterOnly != 0) return FAILED(last) ? last : S_OK;
    if (m_bApplyDepthRemapLut != 0 && m_bDepthFactorNeeded != 0) {
      const bool keep = !IsDeviceCapabilityMissing();
      // Writes the depth factor into the alpha of the depth-of-field result without the remap
      // table: the null table and the values 0, 2, 0, 0 are the ones RunSourceCopy uses when no
      // remap is active.
      ApplyEffects_DepthFactorAlpha(-1, false, nullptr, GetPassEntry(plan.DepthOfFieldResult), keep, nullptr, 0, 2, 0, 0);
    }
  }
  // 10. Early motion blur, 11. heat shimmer.
  if (m_bApplyMotionBlurEarly != 0) ApplyEffects_MotionBlur();
  if (m_bApplyHeatShimmerParticles != 0) RunHeatShimmer();
  // 12. Depth of field after them.
  if (m_bDepthOfFieldFirst == 0) {
    // The same step as before the motion blur; m_bDepthOfFieldFirst selects one of the two places,
    // so it runs at most once in a chain.
    if (m_bApplyDepthOfField != 0) last = ApplyEffects_DepthOfField();
    if (m_bDepthOfFieldFilterOnly != 0) return FAILED(last) ? last : S_OK;
  }
  // 13. Optical vignetting.
  if (m_bApplyOpticalVignetting != 0 && m_pDepthOfField != nullptr) {
    ResolvePassTargets();
    float limit = 0.0f;
    float blur = 0.0f;
    // The radii come from the depth-of-field object, which is why the pass also needs
    // m_pDepthOfField and not just its switch.
    m_pDepthOfField->GetBlurRadiiRelative(&limit, &blur);
    // Glare is generated only later in the chain, so this is the glare result of an earlier run;
    // without one, the picture's own aspect ratio is used.
    const float glareAspect = m_pRenderGlare != nullptr && m_pRenderGlare->m_pGlareResult != nullptr
                                  ? GPUTexUtil_GetAspectRatio(m_pRenderGlare->m_pGlareResult->GetTexture())
                                  : GetPictureAspectRatio();
    util->OpticalVignetting(GetPassEntry(plan.PostDepthOfField), GetPassEntry(plan.VignettingDestination), limit, blur, 0.0f,
                            m_Camera.FieldOfView, glareAspect, kWhite, 0, 0);
  }
  // 14. Late motion blur; 15. the Airy disc and the Gaussian blur test their own switches.
  if (m_bApplyCameraMotionBlur != 0 && m_bApplyMotionBlurEarly == 0) ApplyEffects_MotionBlur();
  ApplyEffects_ApertureAiryDisc();
  ApplyEffects_GaussianBlur();
  // 16. Post anti-aliasing.
  if (m_bApplyAntialias != 0) {
    ResolvePassTargets();
    float falloff[2];
    const bool distanceFalloff = GetAntialiasFalloffFactors(falloff);
    // Fxaa2 takes the destination first, while Resample and ValidatePixel here take the source
    // first. A null falloff means that the distance has no influence.
    util->Fxaa2(GetPassEntry(plan.AntialiasDestination), GetPassEntry(plan.AntialiasSource), GetExposureToLuminanceScaleRatio(),
                distanceFalloff ? falloff : nullptr, 0.25f, false);
  }
  // 17. Chromatic aberration, 18. its plain copy.
  if (m_bApplyChromaticAberration != 0) {
    ResolvePassTargets();
    RunChromaticAberration(GetPassEntry(plan.ChromaticAberrationSource), GetPassEntry(plan.ChromaticAberrationDestination));
  }
  if (m_bApplyChromaticAberrationCopy != 0) {
    ResolvePassTargets();
    util->Resample(GetPassEntry(plan.CopySource), GetPassEntry(plan.CopyDestination), 0, kWhite);
  }
  // 19. Lens distortion; the glare renderer gets the same lens values or the neutral ones.
  RunLensDistortion(GetPassEntry(plan.LensDistortionSource), GetPassEntry(plan.LensDistortionDestination));
  // 20. Glare. A refused generation leaves the glare result of an earlier frame behind, which must
  // not be shown again: the frame then goes on without glare.
  m_bGlareRefused = 0;
  if (m_pRenderGlare != nullptr) {
    const HRESULT hr = RunGlare(fieldOfViewTerm);
    if (FAILED(hr)) {
      m_bGlareRefused = 1;
      LogFailure("CPostEffect::EndPostEffectScene_InternalProcess(): m_pRenderGlare->GenerateGlare() failed (0x%x: %s).\n",
                 hr);
    }
  }
  // 21. The tone-mapping set-up; 22-23. auto exposure and auto focus.
  TonemapParameters tonemap;
  GetTonemapParameters(&tonemap);
  // Read after RunGlare, which decides the mark. With the weight at 0 the tone mapping ignores the
  // glare left from an earlier frame.
  if (m_bGlareRefused != 0) tonemap.GlareWeight = 0.0f;
  // When the upper half of the filter pair is 7, as in 0x70004, the tone mapping has its own
  // source in the plan; otherwise it reads the same entry as the glare. Auto exposure and both
  // feedback steps use this choice too.
  const int32_t tonemapSource = (static_cast<uint32_t>(m_iFilterPair) & 0xFFFF0000u) == 0x70000 ? plan.TonemapSource
                                                                                                 : plan.GlareSource;
  ApplyEffects_AutoExposure(GetPassEntry(tonemapSource));
  // Skipped when an earlier step of this run has already set the mark.
  if (m_bAutoFocusDone == 0) ApplyEffects_AutoFocus();
  // 24. Feedback, or the tone-mapped copy the colour grading and the resample filter read.
  const int32_t resampleFilter =
      m_iTonemapResampleFilter >= 0 ? m_iTonemapResampleFilter : m_BufferPlan.TonemapResampleFilter;
  // Feedback takes precedence. Without it, a tone-mapped copy is made only if colour grading or a
  // resample filter of 1 or more needs one. GetTonemapFeedbackTexture repeats this rule to find
  // the texture, so the two must agree.
  if (m_bFeedbackEnable != 0) {
    ApplyEffects_Feedback(tonemapSource);
  } else if (m_bApplyColorGradingLut != 0 || resampleFilter >= 1) {
    ApplyEffects_FeedbackTonemap(tonemapSource);
  }
  // 25-26. The tone mapping into the destination, from the object's own alternate.
  CRenderTexture::ResolveCurrentRenderTargets(1);
  if (m_iMultisampleProcessingIndex >= 0) {
    buffer->SetAlternateIndex(m_iMultisampleProcessingIndex, RENDERTEXTUREARRAY_INDEX_ALL);
  }
  HRESULT result = RunTonemap(tonemap, GetPassEntry(tonemapSource), resampleFilter);
  // 27. Alpha output 1: the scene's alpha over the tone-mapped colour.
  if (m_eAlphaOutput == 1 && m_pGPUDevice != nullptr) {
    // The mask limits the drawing to alpha and is set back to 0 afterwards. A missing scene or
    // destination becomes E_FAIL inside the expression instead of an early return, so that the
    // reset is always reached.
    m_pGPUDevice->SetRenderStateMode_WriteMask(2);
    CRenderTexture* scene = m_pEffectSource != nullptr ? m_pEffectSource : GetSceneRenderTexture();
    const float colour[4] = {1.0f, 1.0f, 1.0f, m_vToneCurve[3]};
    const GPUPixelDesc* pixels = m_pDestinationSurface != nullptr ? &m_pDestinationSurface->GetPixels() : nullptr;
    result = scene == nullptr || pixels == nullptr
                 ? E_FAIL
                 : util->DrawRectGPU_MadT1_Sn(0.0f, 0.0f, static_cast<float>(pixels->Width),
                                              static_cast<float>(pixels->Height), 0.0f, 0.0f, 1.0f, 1.0f, 1, nullptr,
                                              colour, scene->GetTexture(), 21, 0);
    m_pGPUDevice->SetRenderStateMode_WriteMask(0);
  }
  // 28. Device states and the glare's downsample filters back to their defaults.
  if (m_pGPUDevice != nullptr) m_pGPUDevice->ApplyRenderStateMode(-1, 1);
  if (m_pRenderGlare != nullptr) m_pRenderGlare->SetDownsampleFilters(-1, -1, -1);
  if (FAILED(result)) {
    LogFailure("CPostEffect::EndPostEffectScene_InternalProcess(): m_pRenderGlare->TonemapToSurface() failed (0x%x: %s).\n",
               result);
  }
  // 29. The debug view has no switch that could turn it on.
  return FAILED(result) ? result : S_OK;
}

// Fills the work entry from the effect source, or from the scene entry if none is set, after
// ReduceSourceTexture has had its turn. On the same occasion it can draw the glare modulator. If
// no texture utility is available, the work entry stays as it was.
void CPostEffect::RunSourceCopy(bool glareModulatorFromScene) {
  CScopedTextureUtil hold;
  CTextureUtil* util = hold.Get();
  if (util == nullptr) return;
  CRenderTexture::ResolveCurrentRenderTargets(31);
  util->SetHDRFormatFactor(m_fHDREncodingRange, m_fHDREncodingScale);
  const uint32_t filter = m_iEffectSourceMode == 1 ? 21u : static_cast<uint32_t>(m_iSourceCopyFilter);
  CRenderTexture* source = m_pEffectSource != nullptr ? m_pEffectSource : GetSceneRenderTexture();
  CRenderTexture* reduced = ReduceSourceTexture(source);
  // Setting m_pFrameGlareModulator here is what makes the chain skip PrepareGlareModulator, so the
  // scene is not resampled for it twice.
  if (glareModulatorFromScene && m_pGlareModulatorWork != nullptr) {
    CRenderTexture* modulator = m_pGlareModulatorWork->GetRenderTexture(-1);
    util->Resample(reduced, modulator, filter, kWhite);
    m_pFrameGlareModulator = modulator;
  }
  CRenderTexture* work = m_pRenderBuffer->GetRenderTexture(m_iWorkEntryIndex);
  if (m_bDepthFactorFromDepthTexture == 0 && m_pDepthFactorSource == nullptr) {
    // Scaled encoding needs the colours multiplied on the way in; the alpha factor stays 1. A
    // ratio of 0.5 gives the colour factors 0.5, 0.5, 0.5, 1.
    const float s = m_Derived.ScaledEncoding != 0 ? GetLuminanceScaleToSceneRatio() : 1.0f;
    const float colour[4] = {s, s, s, 1.0f};
    util->Resample(reduced, work, filter, colour);
  } else {
    const bool remap = m_bApplyDepthRemapLut != 0;
    // Colour and depth factor are written in one draw. Without a remap, the table is null and its
    // parameters take the neutral values 0, 2, 0, 0.
    ApplyEffects_DepthFactorAlpha(static_cast<int32_t>(filter), true, reduced, work, false,
                                  remap ? m_pDepthRemapLutSource : nullptr, remap ? m_aiDepthRemapLutParameters[0] : 0,
                                  remap ? m_aiDepthRemapLutParameters[1] : 2, remap ? m_aiDepthRemapLutParameters[2] : 0,
                                  remap ? m_aiDepthRemapLutParameters[3] : 0);
  }
}

// Hands the stored particles and settings to the texture utility. A negative particle count is
// raised to 0 before it becomes unsigned, since -1 would otherwise turn into 4294967295 particles.
// A failure is logged and the frame goes on.
void CPostEffect::RunHeatShimmer() {
  CScopedTextureUtil hold;
  CTextureUtil* util = hold.Get();
  if (util == nullptr) return;
  float projection[16];
  GetCameraProjectionMatrices(projection, nullptr);
  float conversion[4] = {1.0f, 0.0f, 1.0f, 0.0f};
  GetDepthConvertFactors(conversion, 2, 0, 1.0f, 0.0f);
  const HeatShimmerParameters& h = m_HeatShimmer;
  const float colour[4] = {h.Color[0], h.Color[1], h.Color[2], 1.0f};
  // The hand-over order the flat interface's setters are documented against: the depth conversion
  // rides in the utility's noise-offset pair, the falloff goes far distance first, the noise
  // setter's two values and count are the utility's noise values and tap count, and the debug
  // switch is the blend flag.
  const HRESULT hr = util->HeatShimmerParticles(
      m_bHeatShimmerParticlesPrepared == 0, static_cast<uint32_t>(std::max(h.ParticleCount, 0)),
      static_cast<const HeatShimmerParticle*>(h.Particles), m_pRenderBuffer->GetRenderTexture(m_PassPlan.HeatShimmerSource),
      m_pRenderBuffer->GetRenderTexture(m_PassPlan.HeatShimmerDestination), nullptr, nullptr, m_mtxView, projection,
      conversion, h.Falloff[1], h.Falloff[0], h.ParticleFlag != 0, colour, h.A, h.B, h.Strengths, h.Pair, h.Triple,
      h.Noise[0], h.Noise[1], h.NoiseSetting, h.Debug != 0);
  if (FAILED(hr)) {
    LogFailure("CPostEffect::EndPostEffectScene_InternalProcess(): pTexUtil->HeatShimmerParticles() failed (0x%x: %s).\n",
               hr);
  }
}

void CPostEffect::RunChromaticAberration(CRenderTexture* source, CRenderTexture* destination) {
  CScopedTextureUtil hold;
  CTextureUtil* util = hold.Get();
  if (util == nullptr) return;
  // Rows 0 to 2 and rows 3 and 4 come from two different setters; the call below puts the first
  // scalar between these groups and the other two after them.
  const float(&p)[5][2] = m_afChromaticAberrationPairs;
  util->TransformMad(source, destination, m_Camera.FieldOfView, GetPictureAspectRatio(), m_iChromaticAberrationMode,
                     p[0], p[1], p[2], m_afChromaticAberrationScalars[0], p[3], p[4], m_afChromaticAberrationScalars[1],
                     m_afChromaticAberrationScalars[2], m_bChromaticAberrationScalarOption != 0, nullptr, nullptr, 0);
}

// Called in every run of the chain, even with the effect off, because the glare renderer keeps its
// lens values between frames and would otherwise go on using those of an earlier one.
void CPostEffect::RunLensDistortion(CRenderTexture* source, CRenderTexture* destination) {
  // A reference that is not positive counts as 1, which also keeps the division further down from
  // dividing by zero.
  const float reference = m_initParam.m_fAspectRatioReference > 0.0f ? m_initParam.m_fAspectRatioReference : 1.0f;
  if (m_bApplyLensDistortion == 0) {
    if (m_pRenderGlare != nullptr) {
      // The neutral values stand in the same order as the live ones at the end of this method:
      // field of view, aspect, amount, four angles, range pair, axis and zoom.
      m_pRenderGlare->SetLensDistortionParameters(kPi / 4.0f, m_initParam.m_fAspectRatio * reference, 1.0f, 0.0f, 0.0f,
                                                  kPi, kPi / 3.0f, 0.1f, 0.25f, 1, 1.0f);
      m_pRenderGlare->m_bLensDistortion = 0;
    }
    return;
  }
  CScopedTextureUtil hold;
  CTextureUtil* util = hold.Get();
  if (util == nullptr) return;
  ResolvePassTargets();
  // The light-shaft positions move through the same projection (the derived parameters).
  LensDistortionProjection lens;
  GetLensDistortionProjection(&lens);
  const float(&range)[2] = m_LensDistortion.Range;
  // Starts as a neutral conversion; only its second element is used below.
  float conversion[4] = {1.0f, 0.0f, 1.0f, 0.0f};
  GetDepthConvertFactors(conversion, 0, 2, 1.0f, 0.0f);
  const float* noise = m_ImageSensorNoise.Values;
  util->LensDistortion(source, destination, lens.FieldOfView, lens.Aspect, lens.Amount, lens.Angles[0], lens.Angles[1],
                       lens.Angles[2], lens.Angles[3], range[0], range[1], conversion[1], lens.Axis, lens.Zoom, false,
                       noise[0], noise[1], noise[2] != 0.0f, GetPictureAspectRatio() / reference,
                       m_bNoTemporalAdvance == 0, nullptr, 0);
  if (m_pRenderGlare != nullptr) {
    // The glare gets the same projection as the picture, so that its shapes bend along with the
    // image.
    m_pRenderGlare->SetLensDistortionParameters(lens.FieldOfView, lens.Aspect, lens.Amount, lens.Angles[0],
                                                lens.Angles[1], lens.Angles[2], lens.Angles[3], range[0], range[1],
                                                lens.Axis, lens.Zoom);
    m_pRenderGlare->m_bLensDistortion = 1;
  }
}

// Chooses source, filters, threshold and remap ranges for the glare renderer, then generates the
// glare. With no weight it returns S_OK without generating, which the caller must not take to mean
// that a new glare result exists.
HRESULT CPostEffect::RunGlare(float fieldOfViewTerm) {
  CScopedTextureUtil hold;
  CTextureUtil* util = hold.Get();
  if (util == nullptr) return E_FAIL;
  CRenderGlare* glare = m_pRenderGlare;
  const bool glareOn = GetGlareWeight() > 0.0f;
  int32_t source = m_PassPlan.GlareSource;
  const float range = m_fHDREncodingRange;
  const float scale = m_fHDREncodingScale;
  const bool encoded = m_Derived.Encoded != 0;
  const bool family7 = (static_cast<uint32_t>(m_iFilterPair) & 0xFFFF0000u) == 0x70000;
  // Sets how the renderer reduces its source. Encoded pictures need the configured filter together
  // with the range and scale to decode them. The chain puts the filters back to their defaults at
  // its end, so a choice made here lasts for one run.
  if (m_bUseSceneInPlace != 0) {
    if (encoded && glareOn) {
      glare->SetDownsampleFilters(m_iGlareDownsampleFilter, -1, -1);
      util->SetHDRFormatFactor(range, scale);
    }
  } else if (m_Derived.PlainStorageEncoding == 0) {
    if (glareOn) glare->SetDownsampleFilters(-1, -1, -1);
  } else {
    if (encoded && glareOn) {
      glare->SetDownsampleFilters(m_iGlareDownsampleFilter, -1, -1);
      util->SetHDRFormatFactor(range, scale);
    }
    // In this case the glare reads the scene entry and not the entry the plan names.
    if (family7) source = m_iSceneEntryIndex;
  }
  if (!glareOn) return S_OK;

  m_pRenderBuffer->m_iCurrentIndex = source;
  // The factor counts only in remap mode 1 and only above 1: a setting of 4 gives 4, while 0.5, or
  // any value in another mode, gives 1.
  const float remapFactor = (m_iGlareRemapMode == 1 && m_fGlareRemapFactor > 1.0f) ? m_fGlareRemapFactor : 1.0f;
  float threshold = m_fGlareThreshold;
  if (encoded) {
    // The threshold has to be in the same encoding as the pixels it is compared with. With scaling
    // on, a threshold of 2 and a scale of 0.25 give 0.5; otherwise it goes through the inverse
    // tone curve of the filter in the upper half of the pair.
    threshold = m_bGlareThresholdScaling != 0
                    ? threshold * scale
                    : HDRTMAP_InverseTonemap(GetEffectResampleFilterTypeFromResampleFilter(
                                                 static_cast<int32_t>(static_cast<uint32_t>(m_iFilterPair) >> 16)),
                                             threshold, range, scale);
  }
  // The remap ranges of the four format classes.
  const float divisor = m_fGlareRemapDivisor != 0.0f ? m_fGlareRemapDivisor : 1.0f;
  const float luminanceFactor = GetExposureToLuminanceScaleRatio();
  // No initialisation record of this kit carries a remap range, so the classes are always derived.
  const float d = glare->GetDefaultRemapRange();
  if (encoded) {
    glare->SetRemapRangeDefault(range);
    glare->SetRemapRange16Bit(range);
    // The smaller of two limits, less the threshold. With range 8, divisor 2, factor 1, default
    // range 12, scale 0.25 and threshold 0.5, the limits are 4 and 3, so the result is 2.5.
    const float low = std::min(range / divisor * remapFactor * remapFactor, d * scale * remapFactor) - threshold;
    glare->SetRemapRange10Bit(low);
    glare->SetRemapRange8Bit(low);
  } else {
    // For unencoded pictures the default range can only be lowered, and only when the work entry
    // is not a float format. With a default of 8, luminance factor 4, divisor 2 and remap factor
    // 1, an integer format gets 2, while a float format keeps 8. A missing work entry counts as
    // not float.
    float high = d;
    const CRenderTexture* work = m_pRenderBuffer->GetRenderTexture(m_iWorkEntryIndex);
    const bool floatWork = work != nullptr && IsFormatFloat(GetUnormFormatFromSrgbFormat(work->GetDesc().Format));
    const float lowered = luminanceFactor / divisor * remapFactor * remapFactor;
    if (!floatWork && lowered < high) high = lowered;
    glare->SetRemapRangeDefault(high);
    glare->SetRemapRange16Bit(high);
    glare->SetRemapRange10Bit(d * remapFactor - threshold);
    glare->SetRemapRange8Bit(d * remapFactor - threshold);
  }
  glare->SetRemapFactorDefault(divisor);
  glare->SetRemapFactor16Bit(divisor);
  glare->SetRemapFactor10Bit(divisor);
  glare->SetRemapFactor8Bit(divisor);

  ResolvePassTargets();
  glare->m_fBloomLuminanceGamma = m_fGlareBloomLuminanceGamma;
  glare->m_fBloomFalloffBase = m_fGlareBloomLevelFalloffBase;
  glare->m_fStarLuminanceGamma = 1.0f;

  // Type -1 selects the user's own glare. Its definition is rebuilt from m_UserGlareDef on each
  // such call, so changed settings take effect at once; for other types the pointer stays null.
  const int32_t glareType = GetEffectIdentityType14(m_iGlareType);
  const GLAREDEF* userDef = nullptr;
  if (glareType == -1) {
    GLAREDEF& def = GetUserGlareDef();
    const USERGLAREDEF& u = m_UserGlareDef;
    def.InitializeUserDef("UserDef", u.fGlareLuminance, u.fBloomLuminance, u.fBloomChromaticSpread,
                          u.nBloomChromaticLevel, u.fGhostLuminance, u.fGhostLevelGain, u.fGhostDistanceScale,
                          u.bGhostDistanceScale, u.fStarLuminance, u.nStarLines, 1.0f, u.fStreakLength,
                          u.fOddStreakLength, u.fStarInclination, u.bRotateWithView, u.fStarChromatic,
                          u.bStarSpectral, u.fAfterimageTime, u.fAfterimageLuminance, 0.0f);
    userDef = &def;
  }
  const int32_t thresholdType = m_iGlareRemapMode == 0 ? 1 : 3;

  CRenderTexture* glareSource = m_pRenderBuffer->GetRenderTexture(source);
  // A texture the depth-of-field object already holds may replace the planned source, but only
  // while the four passes tested here are off: what a later pass draws into the render buffer is
  // absent from that texture.
  const bool followsLevels = m_Derived.EncodedForm2 != 0 && m_bApplyDepthOfField != 0 &&
                             m_bApplyChromaticAberration == 0 && m_bApplyChromaticAberrationCopy == 0 &&
                             m_bApplyHeatShimmerParticles == 0 && m_bApplyLensDistortion == 0;
  if (followsLevels && m_pDepthOfField != nullptr) {
    CRenderTexture* level = m_pDepthOfField->FindLevelTextureForSize(m_BufferPlan.GlareWidth);
    // If no level fits the glare width, the planned entry remains the source.
    if (level != nullptr) glareSource = level;
  }
  const float luminanceTerm =
      m_Derived.ScaledEncoding != 0 ? m_fExposure * m_fRenderSceneLuminanceScaleFactor : m_fRenderSceneLuminanceScale;
  // The strength is divided by the encoding scale, so strength 1 with scale 0.25 is passed as 4.
  // The scale must therefore not be 0.
  return glare->GenerateGlare(glareSource, m_fExposure, luminanceTerm, m_fGlareStrength / scale, threshold,
                              thresholdType, m_fGlareRemapFactor, glareType, userDef, m_fFrameTime, fieldOfViewTerm,
                              m_bNoTemporalAdvance, m_eGlareModulatorSource, m_pFrameGlareModulator);
}

HRESULT CPostEffect::RunTonemap(const TonemapParameters& tonemap, CRenderTexture* source, int32_t resampleFilter) {
  // Tone mapping is a method of the glare renderer, so the renderer is needed even in a frame that
  // shows no glare.
  if (m_pRenderGlare == nullptr) return E_FAIL;
  const GPUPixelDesc* pixels = m_pDestinationSurface != nullptr ? &m_pDestinationSurface->GetPixels() : nullptr;
  const float width = pixels != nullptr ? static_cast<float>(pixels->Width) : 0.0f;
  const float height = pixels != nullptr ? static_cast<float>(pixels->Height) : 0.0f;
  CRenderTexture* scene = source;
  int32_t filterType = tonemap.FilterType;
  int32_t tapMode = -1;
  // When this run has written a feedback or tone-mapped copy, it replaces the source. Filter type
  // -1 then goes with it, and the resample filter is handed over as the tap mode. If the copy
  // cannot be found, the original source and its filter type stay in use.
  if (m_bTonemappedFeedbackWritten != 0) {
    CRenderTexture* feedback = GetTonemapFeedbackTexture();
    if (feedback != nullptr) {
      scene = feedback;
      filterType = -1;
      tapMode = resampleFilter;
    }
  }
  const float* noise = m_ImageSensorNoise.Values;
  const bool noiseOn = m_ImageSensorNoise.Enable != 0;
  const float reference = m_initParam.m_fAspectRatioReference > 0.0f ? m_initParam.m_fAspectRatioReference : 1.0f;
  const float curveData[4] = {m_fOutputLevel, m_fOutputLevel, m_fOutputLevel, m_fOutputLevel};
  // With the sensor noise off, only its first two values are set to 0; the other three are passed
  // unchanged. The colour-grading table is given only while grading is active, and the cast yields
  // null if the object is not a volume texture.
  return m_pRenderGlare->TonemapToSurface(
      m_pDestinationSurface, m_pDestinationSurface != nullptr ? 1 : 0, width * m_afTonemapViewportScale[0],
      height * m_afTonemapViewportScale[1], width * m_afTonemapViewportScale[2], height * m_afTonemapViewportScale[3],
      scene, tonemap.GlareWeight, tonemap.ExposureBiasActive ? 1 : 0, tonemap.ExposureBias, filterType,
      tonemap.HDRRange, tonemap.HDRScale, curveData, m_fDitherStep, tonemap.PreColorMatrix, tonemap.ColorMatrix,
      GetExposureToLuminanceScaleRatio(), m_vToneCurve, m_fToneCurveScalar, noiseOn ? noise[0] : 0.0f,
      noiseOn ? noise[1] : 0.0f, noise[2], noise[3], noise[4], GetPictureAspectRatio() / reference,
      m_bNoTemporalAdvance == 0 ? 1 : 0, nullptr, GetEffectOutputTransferType(m_iOutputTransfer), tapMode,
      m_fTonemapResampleScale, m_bApplyColorGradingLut != 0 ? dynamic_cast<IGPUVolumeTexture*>(m_pColorGradingLut) : nullptr);
}

CRenderTexture* CPostEffect::GetTonemapFeedbackTexture() const {
  // The feedback buffer of a view has two entries, and the lowest bit of its parity counter tells
  // which is current: a parity of 5 selects entry 1. With no active view or no buffer the result
  // is null.
  const auto currentFeedbackEntry = [this]() -> CRenderTexture* {
    if (m_ppFeedbackBuffer == nullptr || m_piFeedbackParity == nullptr || m_iActiveView < 0) return nullptr;
    CRenderTextureArray* feedback = m_ppFeedbackBuffer[m_iActiveView];
    return feedback != nullptr ? feedback->GetRenderTexture(m_piFeedbackParity[m_iActiveView] & 1) : nullptr;
  };
  // With feedback on, the blended history is the picture; the tone-map copy only feeds the blend.
  if (m_bFeedbackEnable != 0) return currentFeedbackEntry();
  const int32_t resampleFilter =
      m_iTonemapResampleFilter >= 0 ? m_iTonemapResampleFilter : m_BufferPlan.TonemapResampleFilter;
  if (resampleFilter < 1 && m_bApplyColorGradingLut == 0) return nullptr;
  // An object initialised for feedback keeps the tone-mapped copy in its feedback buffer even
  // while feedback is disabled; otherwise the copy has a texture of its own.
  return m_Switches.Feedback == 0 ? m_pTonemapConvolutionTexture : currentFeedbackEntry();
}

// Returns false and leaves out2 unwritten when the distances have no effect for the current
// camera, so the pair may be read only after true.
bool CPostEffect::GetAntialiasFalloffFactors(float* out2) {
  if (!GPUTexUtil_IsDistanceFalloffActive(m_Camera.Near, m_Camera.Far, m_afAntialiasFalloff[0],
                                          m_afAntialiasFalloff[1])) {
    return false;
  }
  // The pair is stored start first; the falloff takes the end distance first.
  GetDepthFactorFalloff(out2, m_afAntialiasFalloff[1], m_afAntialiasFalloff[0], false);
  return true;
}

void CPostEffect::PrepareGlareModulator() {
  CRenderTexture* given = m_pGlareModulatorSource;
  const uint32_t glareWidth = m_pRenderGlare != nullptr ? m_pRenderGlare->m_Param.uiWidth : m_BufferPlan.GlareWidth;
  // A given modulator is used directly if it is at most twice as wide as the glare: for a glare
  // width of 256, one of 512 is taken as it is, while one of 1024 is first resampled into the work
  // texture.
  if (given != nullptr && given->GetTexture() != nullptr &&
      static_cast<uint32_t>(given->GetViewportWidth()) <= 2 * glareWidth) {
    m_pFrameGlareModulator = given;
    return;
  }
  if (m_pGlareModulatorWork == nullptr) return;
  CScopedTextureUtil hold;
  CTextureUtil* util = hold.Get();
  if (util == nullptr) return;
  CRenderTexture::ResolveCurrentRenderTargets(31);
  // Without a given modulator the picture itself serves: the effect source if there is one,
  // otherwise the scene.
  CRenderTexture* from = given != nullptr ? given : (m_pEffectSource != nullptr ? m_pEffectSource : GetSceneRenderTexture());
  CRenderTexture* modulator = m_pGlareModulatorWork->GetRenderTexture(-1);
  if (from == nullptr || modulator == nullptr) return;
  // Only a modulator that was drawn may stand for the frame's; otherwise the glare refuses.
  if (util->Resample(from, modulator, 0, kWhite) >= 0) m_pFrameGlareModulator = modulator;
}

HRESULT CPostEffect::DrawDebugBuffers() {
  // The debug view's process-wide switch is off and nothing can turn it on.
  return S_OK;
}

}  // namespace PPFX
