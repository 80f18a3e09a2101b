// Initialize: turns a constructed (or released) object into a working one on the host's device, in
// a fixed order of checks, creations, attachments, defaults and clears. The size and format rules
// live with the buffer plan; this file gives the order, the records handed to the effect objects
// and what each failure leaves behind.
#include <algorithm>
#include <cfloat>
#include <climits>

#include "GPUDepthOfField.h"
#include "GPUBoundTargets.h"
#include "GPUInterfaceDevice.h"
#include "GPUInterfaceSurface.h"
#include "GPUInterfaceTexture.h"
#include "GPUPostEffectNames.h"
#include "GPUPostEffectObject.h"
#include "GPURenderGlare.h"
#include "GPURenderTexture.h"
#include "GPURenderTextureArray.h"
#include "GPURenderTexturePool.h"
#include "GPUTextureLuminance.h"
#include "GPUTextureUtil.h"
#include "ppfxLog.h"

// Passed with __LINE__ to AllocateKitArray, so that every array made in this file is tagged with
// its place of allocation. The text is fixed rather than taken from __FILE__, so it does not vary
// with the build directory.
#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPUPostEffectInit.cpp"

namespace PPFX {

namespace {

// These three values sit at file scope, so one registration serves every CPostEffect object. With
// the pointer null, CallInitializeStage does nothing, whatever the mask holds.
CPostEffect::InitializeStageCallback s_pfnInitializeStage = nullptr;
uint32_t s_uiInitializeStageMask = 0;
void* s_pInitializeStageUserData = nullptr;

// Reads the 64-bit element count stored directly in front of the first element. The pointer must
// therefore be the start of an array whose allocator wrote that count; a pointer into the middle,
// or to other memory, would yield a meaningless number. Null counts as 0, which lets the loops
// over the feedback buffers and the temporal histories run unguarded when those arrays were not
// made.
int32_t ArrayCount(const void* elements) {
  if (elements == nullptr) return 0;
  return static_cast<int32_t>(reinterpret_cast<const uint64_t*>(elements)[-1]);
}

// Logs "<what>->Initialize() failed" (or InitializeDevice) with the code and its name.
void LogObjectFailure(const char* what, const char* call, HRESULT hr) {
  PPFX_ERROR("CPostEffect::Initialize(): %s->%s() failed (0x%x: %s).\n", what, call, static_cast<unsigned>(hr),
             GetErrorCodeName(hr));
}

void LogAllocationFailure(const char* what) {
  PPFX_ERROR("CPostEffect::Initialize(): %s could not be allocated.\n", what);
}

// Composes names such as "m_pAutoFocusParam[1].m_pQuerySceneDepth". The result is returned by
// value, so c_str() on a temporary holds only until the end of the full expression; callers that
// need the text longer keep the PostEffectName in a local.
PostEffectName Indexed(const char* name, int32_t index, const char* member = "") {
  return MakePostEffectName("%s[%d]%s", name, static_cast<int>(index), member);
}

}  // namespace

// The mask is a set of stage bits, and InitializeObjects reports stages 1, 2, 4 and 8: a mask of 5
// receives stages 1 and 4 only. The user data is kept as a bare pointer and handed back at each
// call, so it has to stay valid while the callback is registered. A null callback switches the
// reports off.
void CPostEffect::SetInitializeStageCallback(InitializeStageCallback callback, uint32_t stageMask, void* userData) {
  s_pfnInitializeStage = callback;
  s_uiInitializeStageMask = stageMask;
  s_pInitializeStageUserData = userData;
}

// Stage 1 comes once the target descriptions are read, 2 once the texture utilities are on the
// device, 4 when the objects are set up but not yet attached, and 8 after the defaults but before
// the clears. A callback at stage 8 can thus still see uncleared textures. It runs synchronously,
// in the middle of initialisation.
void CPostEffect::CallInitializeStage(uint32_t stage) {
  if (s_pfnInitializeStage != nullptr && (s_uiInitializeStageMask & stage) != 0) {
    s_pfnInitializeStage(stage, s_pInitializeStageUserData);
  }
}

// Resets the record to its defaults but keeps its luminance manager, so it can be applied to a
// record in use without losing the pointer to that object. Null is ignored.
void CPostEffect::SetAutoExposureDefaults(AutoExposureParam* record) {
  if (record == nullptr) return;
  // Set aside because the assignment of an empty record just below wipes every field, this pointer
  // included; the last line of the function puts it back.
  CTextureLuminanceManage* manager = record->m_pQuerySceneLuminance;
  *record = AutoExposureParam{};
  record->m_fKey = 0.18f;
  record->m_afArea[0] = 1.0f;
  record->m_afArea[1] = 1.0f;
  record->m_fInterval = -1.0f;
  // FLT_MIN is the smallest positive normal float, about 1.18e-38, not the most negative value.
  // The default range is thus practically unlimited yet keeps the exposure above zero.
  record->m_fMinExposure = FLT_MIN;
  record->m_fMaxExposure = FLT_MAX;
  record->m_fReferenceExposure = 1.0f;
  // Darkening and brightening start with the same three values, so adaptation is symmetric until
  // the host sets them apart.
  record->m_afDarken[0] = record->m_afBrighten[0] = 0.5f;
  record->m_afDarken[1] = record->m_afBrighten[1] = 0.85f;
  record->m_afDarken[2] = record->m_afBrighten[2] = 8.0f;
  record->m_fAdaptedLuminance = 0.18f;
  record->m_fAdaptedExposure = 1.0f;
  record->m_pQuerySceneLuminance = manager;
}

// Works as SetAutoExposureDefaults does: the depth manager is saved, the record emptied and
// filled, and the manager restored. Null is ignored.
void CPostEffect::SetAutoFocusDefaults(AutoFocusParam* record) {
  if (record == nullptr) return;
  CTextureLuminanceManage* manager = record->m_pQuerySceneDepth;
  *record = AutoFocusParam{};
  record->m_fInterval = -1.0f;
  // As with the exposure range, FLT_MIN is a tiny positive number, so the focus distance is left
  // almost unbounded but stays above zero.
  record->m_fMinDistance = FLT_MIN;
  record->m_fMaxDistance = FLT_MAX;
  record->m_afPoint[0] = record->m_afPoint[1] = 0.5f;
  record->m_fSmoothing = 0.5f;
  record->m_fMaxSpeed = 1.0f;
  record->m_pQuerySceneDepth = manager;
}

// Checks the arguments, settles whether the present device can be kept, releases the old state,
// then resets or creates the device and lets InitializeObjects build the rest. It may be called
// again on a working object. Where a refusal happens matters: the first two tests leave the object
// as it was, while later ones come after the switches were cleared and, in most cases, after the
// release.
HRESULT CPostEffect::Initialize(const DeviceParam* deviceParam, int32_t iGlareQuality, int32_t depthOfFieldQuality,
                                uint32_t uiInitFlags, const PFX_INITPARAM* initParam) {
  PPFX_INFO("==== CPostEffect::Initialize() ====\n");
  // Tested before anything is changed, so a call in the middle of a scene fails without disturbing
  // the scene under way.
  if (m_bInScene) {
    PPFX_ERROR("CPostEffect::Initialize(): Cannot be called between BeginPostEffectScene() and EndPostEffectScene().\n");
    return E_FAIL;
  }
  // The upper bound is checked here, ahead of the release, so too many views cost the host nothing
  // of its working state. The lower bound is checked further down, once the parameters have been
  // copied.
  if (initParam != nullptr && initParam->m_nEffectViews > PFX_EFFECT_VIEWS_MAX) {
    PPFX_ERROR("CPostEffect::Initialize(): PFX_INITPARAM::m_nEffectViews must be at most %d.\n", PFX_EFFECT_VIEWS_MAX);
    return E_INVALIDARG;
  }
  // A call refused below leaves every feature off rather than the previous initialisation's.
  m_Switches = PostEffectFeatureSwitches{};
  m_Derived = PostEffectDerivedSwitches{};
  m_bInTemporaryFilter = 0;

  // After a recorded device loss the comparison is made with the lost device; otherwise with the
  // current one, which then is compared with itself.
  IGPUDevice* previous = m_pLostDevice != nullptr ? m_pLostDevice : m_pGPUDevice;
  // Another immediate context is another device (the host made a new one after a real device
  // loss): nothing of the old device may be reset onto it, so the engine lets it go whole and
  // makes a device on the context it is given. A deferred context is refused below.
  ID3D11DeviceContext* givenContext = deviceParam != nullptr ? deviceParam->pDeviceContext : nullptr;
  // A null context does not count as new: it means staying with the device at hand. With a device
  // present, a different immediate context makes this true and so rules out reuse.
  const bool newContext = m_pGPUDevice != nullptr && givenContext != nullptr &&
                          givenContext != m_pGPUDevice->GetD3DMasterDeviceContext() &&
                          givenContext->GetType() == D3D11_DEVICE_CONTEXT_IMMEDIATE;
  // Reuse needs a present device, no new context, and a non-negative answer from IsSameDevice. The
  // result decides three things below: whether the release may be skipped, what Uninitialize is
  // given, and whether the device is reset or created.
  const bool reuse =
      !newContext && m_pGPUDevice != nullptr && previous != nullptr && m_pGPUDevice->IsSameDevice(previous) >= 0;
  // The release is skipped in one case only: a loss was recorded and the lost device is the one
  // being reused. An ordinary repeated call has no lost device and so always passes through
  // Uninitialize, even when the device itself is kept.
  if (m_pLostDevice == nullptr || !reuse) {
    // The release binds the host targets of the last Initialize again, and the device then wraps
    // what is bound. A host that has bound targets of its own since (a new back buffer) means
    // those: they are bound again after the release. A target the kit's device bound itself is
    // no choice of the host's and is left to the release.
    BoundTargets hostBound(givenContext);
    if (m_pGPUDevice != nullptr && hostBound.Colour() != nullptr) {
      IGPUSurface* kitTarget = nullptr;
      m_pGPUDevice->GetRenderTarget(0, &kitTarget);
      // The views are compared by pointer: if the view bound in slot 0 is the very one of the kit
      // device's own target, the host has not chosen a new one and the remembered binding is
      // dropped.
      if (kitTarget != nullptr && kitTarget->GetD3DRenderTargetView() == hostBound.Colour()) hostBound.Drop();
      ReleaseRef(kitTarget);
    } else {
      hostBound.Drop();
    }
    // On reuse the device is passed in because it has to survive the release:
    // m_pGPUDevice->Reset() is called on it further down. Otherwise null is passed and a new
    // device is made later.
    Uninitialize(reuse ? previous : nullptr);
    hostBound.Bind();
  }
  m_pLostDevice = nullptr;

  // Two copies are kept. m_initParamRequested stays as the host gave it, while m_initParam is the
  // working copy that the steps below adjust, such as the render buffer count and the minimum of
  // work buffers. A null pointer gives the structure's own defaults.
  m_initParamRequested = initParam != nullptr ? *initParam : PFX_INITPARAM{};
  ReleaseHandleMaps();
  m_initParam = m_initParamRequested;
  m_uiInitFlagsRequested = uiInitFlags;
  m_uiInitFlags = uiInitFlags;
  m_eRenderBufferFormat = DXGI_FORMAT_UNKNOWN;
  m_eRenderBufferViewFormat = DXGI_FORMAT_UNKNOWN;
  m_bRenderSceneHeightReverse = 0;

  // This test comes after the release. A null DeviceParam on a working object is therefore not
  // harmless: the previous initialisation is already gone when E_INVALIDARG is returned.
  if (deviceParam == nullptr) {
    PPFX_ERROR("CPostEffect::Initialize(): DeviceParam must be set.\n");
    return E_INVALIDARG;
  }
  if (iGlareQuality < 0) {
    PPFX_ERROR("CPostEffect::Initialize(): Argment iGlareQuality must be greater than or equal to 0.\n");
    return E_INVALIDARG;
  }
  // A null context passes this test, as the type is asked only of a context that was given.
  if (deviceParam->pDeviceContext != nullptr &&
      deviceParam->pDeviceContext->GetType() != D3D11_DEVICE_CONTEXT_IMMEDIATE) {
    PPFX_ERROR("CPostEffect::Initialize(): Device context must be immediate context.\n");
    return E_INVALIDARG;
  }

  const int32_t alphaOutput = m_initParam.m_eAlphaOutput;
  // Only the modes 1 and 2 switch alpha output on; any other value, negative ones included, gives
  // 0. The mode itself is still handed unchanged to ApplyInitFlags.
  m_initParam.m_bAlphaOutputEnable = (alphaOutput == 1 || alphaOutput == 2) ? 1 : 0;
  // Together with the bound tested at the top, this keeps the view count within 1 to
  // PFX_EFFECT_VIEWS_MAX. The count sizes the per-view arrays and bounds the loops over them, so
  // it must be settled before InitializeObjects.
  if (m_initParam.m_nEffectViews < 1) {
    PPFX_ERROR("CPostEffect::Initialize(): PFX_INITPARAM::m_nEffectViews must be greater than or equal to 0.\n");
    return E_INVALIDARG;
  }
  m_nEffectViews = m_initParam.m_nEffectViews;
  // Out-of-range counts are pulled in rather than refused: 20 becomes 16 and -3 becomes 0. The
  // requested copy keeps the original number.
  m_initParam.m_nRenderBuffers = std::clamp(m_initParamRequested.m_nRenderBuffers, 0, 16);
  // Normalises the flags, sets the switches and refuses an external scene with a depth texture.
  if (FAILED(ApplyInitFlags(uiInitFlags, alphaOutput, depthOfFieldQuality, deviceParam->uiFrameCount))) {
    // ApplyInitFlags may have set switches before it refused, so they are cleared again to keep
    // the rule that a refused call leaves every feature off.
    m_Switches = PostEffectFeatureSwitches{};
    return E_INVALIDARG;
  }
  // The host's number is only ever raised: with a minimum of 3, a request for 1 becomes 3 and a
  // request for 5 stays 5.
  m_initParam.m_nWorkBuffers = std::max(m_initParam.m_nWorkBuffers, m_nWorkBuffersMinimum);
  m_MotionBlur.VelocityTexture = nullptr;
  m_MotionBlur.VelocityIndex = -2;

  GPUDeviceDesc desc{};
  desc.AlternateFrameCount = deviceParam->uiFrameCount;
  desc.pD3DDrawingContext = m_pDeviceContext;
  desc.pD3DBackBufferView = deviceParam->pTargetSurface;
  if (reuse) {
    // Reset works on the existing device object, so pointers to it remain good. If it fails,
    // everything is released and the host receives the device's own error code.
    const HRESULT hr = m_pGPUDevice->Reset(&desc);
    if (FAILED(hr)) {
      PPFX_ERROR("CPostEffect::Initialize(): m_pGPUDevice->Reset() failed.\n");
      Uninitialize(nullptr);
      return hr;
    }
  } else {
    // Any reference still held is given up before the member is overwritten, as it would otherwise
    // leak. CreateDevice reports failure only by returning null, hence the general code E_ABORT.
    ReleaseRef(m_pGPUDevice);
    m_pGPUDevice = IGPUDevice::CreateDevice(&desc, deviceParam->pDeviceContext);
    if (m_pGPUDevice == nullptr) {
      PPFX_ERROR("CPostEffect::Initialize(): IGPUDevice::CreateDevice() failed.\n");
      return E_ABORT;
    }
  }

  // InitializeObjects has already done its own clean-up when it fails, so the code is simply
  // passed on.
  const HRESULT hr = InitializeObjects(iGlareQuality, depthOfFieldQuality);
  if (FAILED(hr)) return hr;
  PPFX_INFO("==== CPostEffect::Initialize() succeeded. ====\n");
  return S_OK;
}

// Builds everything that depends on the device, in dependency order: target descriptions, buffer
// plan, empty objects, texture utilities, object set-up, attachment to the device, shared pool,
// defaults, clears. It needs m_pGPUDevice to be valid and the flags and m_initParam to be
// normalised. Moving a step earlier usually means that it reads a plan, object or texture that
// does not exist yet.
HRESULT CPostEffect::InitializeObjects(int32_t glareQuality, int32_t depthOfFieldQuality) {
  // Every failure below but the utilities' goes back to the state of Uninitialize(null).
  const auto fail = [this](HRESULT hr) {
    Uninitialize(nullptr);
    return hr;
  };

  // The two getters write fresh pointers into these members, so references from before must be
  // released first or they would be lost.
  ReleaseRef(m_pBackBufferSurface);
  ReleaseRef(m_pDepthStencilSurface);
  m_pGPUDevice->GetRenderTarget(0, &m_pBackBufferSurface);
  m_pGPUDevice->GetDepthStencilSurface(&m_pDepthStencilSurface);
  FreeKitArray(m_pBackBufferDesc);
  FreeKitArray(m_pDepthStencilDesc);
  m_pBackBufferDesc = AllocateKitArray<GPUResourceDesc>(1, PPFX_SOURCE_FILE, __LINE__, "CPostEffect::m_pBackBufferDesc");
  m_pDepthStencilDesc =
      AllocateKitArray<GPUResourceDesc>(1, PPFX_SOURCE_FILE, __LINE__, "CPostEffect::m_pDepthStencilDesc");
  if (m_pBackBufferDesc == nullptr || m_pDepthStencilDesc == nullptr) {
    LogAllocationFailure("m_pBackBufferDesc");
    return fail(E_OUTOFMEMORY);
  }
  if (m_pBackBufferSurface != nullptr) *m_pBackBufferDesc = m_pBackBufferSurface->GetDesc();
  if (m_pDepthStencilSurface != nullptr) {
    *m_pDepthStencilDesc = m_pDepthStencilSurface->GetDesc();
  } else {
    *m_pDepthStencilDesc = *m_pBackBufferDesc;
    // Without a depth surface the description still carries the size of the back buffer, so later
    // code can read dimensions from it; format 0 is what tells that no surface is there.
    m_pDepthStencilDesc->Format = 0;
  }
  CallInitializeStage(1);

  // The plan is made from the descriptions just read, so it cannot move above them. Both quality
  // levels are then taken back from the plan instead of the arguments, which keeps the members in
  // agreement with the buffers actually planned.
  PlanBuffers(glareQuality, depthOfFieldQuality);
  m_iGlareQuality = m_BufferPlan.GlareQuality;
  m_iDepthOfFieldQuality = m_BufferPlan.DepthOfFieldQuality;
  int32_t lightShafts = 0;
  // With the flag set there is at least one record and at most kMaxLightShafts: a planned 0
  // becomes 1. Without the flag the count stays 0 and the light-shaft loop in SetInitialDefaults
  // does not run.
  if ((m_uiInitFlags & PFXINIT_LIGHTSHAFT) != 0) lightShafts = std::min(std::max(m_BufferPlan.LightShafts, 1), int32_t{kMaxLightShafts});
  m_nLightShafts = lightShafts;
  m_iLightShaftIndex = 0;
  for (CRenderTexture*& texture : m_pFrameTextures) texture = nullptr;
  m_pOutputSurface = nullptr;

  // The texture utilities are one instance shared through CSingleTextureUtil. The flag records
  // that this object has already acquired it, so the hold is taken once and not again while it
  // lasts.
  if (!m_bHoldsTextureUtil) {
    if (CSingleTextureUtil::Acquire() == nullptr) {
      LogAllocationFailure("CSingleTextureUtil");
      return fail(E_OUTOFMEMORY);
    }
    m_bHoldsTextureUtil = 1;
  }

  HRESULT hr = CreateOwnedObjects();
  if (FAILED(hr)) return fail(hr);
  hr = CreatePerViewRecords();
  if (FAILED(hr)) return fail(hr);
  CRenderTexture::ClearLayerOption();

  CTextureUtil* util = CSingleTextureUtil::GetInstance();
  // Stays false while the utilities are set up, because the shared pool is initialised by a
  // separate call after all objects are attached; only when that succeeds is it set to true. The
  // other fields are filled here since InitializeDevice follows directly.
  util->m_bInitializeSharedTexturePool = false;
  util->m_bFilmGrain = m_Switches.ImageSensorNoise != 0;
  // The lower bound of 0 matters because of the cast: a count of -1 would otherwise turn into
  // 4294967295 particles.
  util->m_nHeatShimmerParticleCapacity = static_cast<uint32_t>(std::max(m_initParam.m_nMaxHeatShimmerParticles, 0));
  util->m_nViewCount = static_cast<uint32_t>(m_nEffectViews);
  hr = util->InitializeDevice(m_pGPUDevice);
  if (FAILED(hr)) {
    PPFX_ERROR("CPostEffect::Initialize(): CSingleTextureUtil::InitializeDevice() failed (0x%x: %s).\n",
               static_cast<unsigned>(hr), GetErrorCodeName(hr));
    // This path returns without Uninitialize, so the objects and per-view records made above
    // remain in their members. Only the host's render targets are put back.
    RestoreHostTargets();
    return hr;
  }
  PPFX_INFO("CPostEffect::Initialize(): CSingleTextureUtil::InitializeDevice() succeeded.\n");
  CallInitializeStage(2);

  // The render buffers come first among the set-up steps, as InitializeDepthOfField later takes
  // one of their entries as its frame buffer.
  hr = CreateRenderBuffer();
  if (FAILED(hr)) return fail(hr);
  if (m_Switches.AntialiasTemporal) {
    hr = CreateTemporalAntialiasHistories();
    if (FAILED(hr)) return fail(hr);
  }
  AllocateBufferChains();

  hr = InitializeGlare();
  if (FAILED(hr)) return fail(hr);
  hr = CreateGlareModulatorWork();
  if (FAILED(hr)) return fail(hr);
  hr = CreateEffectMaskWork();
  if (FAILED(hr)) return fail(hr);
  if (m_Switches.DepthOfField) {
    hr = InitializeDepthOfField();
    if (FAILED(hr)) return fail(hr);
  }
  hr = CreateMotionBlurVelocityTexture();
  if (FAILED(hr)) return fail(hr);
  hr = CreateAmbientOcclusionTextures();
  if (FAILED(hr)) return fail(hr);
  hr = InitializeLuminanceManagers();
  if (FAILED(hr)) return fail(hr);
  hr = CreateFeedbackBuffers();
  if (FAILED(hr)) return fail(hr);
  hr = CreateTonemapResampleTexture();
  if (FAILED(hr)) return fail(hr);
  CallInitializeStage(4);

  // Up to here the objects have only been told their sizes and formats. Attaching them in one
  // later step means that each has its parameters before it meets the device.
  hr = AttachToDevice();
  if (FAILED(hr)) return fail(hr);
  hr = util->InitializeDeviceSharedTexturePool();
  if (FAILED(hr)) {
    PPFX_ERROR("CPostEffect::Initialize(): pTexUtil->InitializeDeviceSharedTexturePool() failed (0x%x: %s).\n",
               static_cast<unsigned>(hr), GetErrorCodeName(hr));
    return fail(hr);
  }
  PPFX_INFO("CPostEffect::Initialize(): pTexUtil->InitializeDeviceSharedTexturePool() succeeded.\n");
  util->m_bInitializeSharedTexturePool = true;

  SetInitialDefaults();
  CallInitializeStage(8);
  // Clearing needs textures that are on the device, so it has to follow AttachToDevice. The host's
  // targets are put back last, after all work that may bind others.
  ClearCreatedTextures();
  ResetViewAdaptation();
  InitializeTemporalAntialias(INT_MAX);
  RestoreHostTargets();
  return S_OK;
}

// Only constructs the objects; their set-up and attachment follow in InitializeObjects. On failure
// the objects already made stay in their members, and the caller's Uninitialize(nullptr) deals
// with them.
HRESULT CPostEffect::CreateOwnedObjects() {
  m_pRenderBuffer = PFX_NEW("CPostEffect::m_pRenderBuffer") CRenderTextureArray("CPostEffect::m_pRenderBuffer");
  if (m_pRenderBuffer == nullptr) {
    LogAllocationFailure("CPostEffect::m_pRenderBuffer");
    return E_OUTOFMEMORY;
  }
  m_pRenderGlare = PFX_NEW("CPostEffect::m_pRenderGlare") CRenderGlare("CPostEffect::m_pRenderGlare");
  if (m_pRenderGlare == nullptr) {
    LogAllocationFailure("CPostEffect::m_pRenderGlare");
    return E_OUTOFMEMORY;
  }
  // The two work arrays exist only when their feature is on. AttachToDevice accepts a null pointer
  // for them, so it needs no switch test of its own.
  if (m_Switches.GlareModulator) {
    m_pGlareModulatorWork =
        PFX_NEW("CPostEffect::m_pGlareModulatorWork") CRenderTextureArray("CPostEffect::m_pGlareModulatorWork");
    if (m_pGlareModulatorWork == nullptr) {
      LogAllocationFailure("CPostEffect::m_pGlareModulatorWork");
      return E_OUTOFMEMORY;
    }
  }
  if (m_Switches.EffectMaskWork) {
    m_pEffectColorAlphaDestinationWork = PFX_NEW("CPostEffect::m_pEffectColorAlphaDestinationWork")
        CRenderTextureArray("CPostEffect::m_pEffectColorAlphaDestinationWork");
    if (m_pEffectColorAlphaDestinationWork == nullptr) {
      LogAllocationFailure("CPostEffect::m_pEffectColorAlphaDestinationWork");
      return E_OUTOFMEMORY;
    }
  }
  // Made even without depth of field, but then left idle: never initialised nor attached, and
  // the settings answer as a kit without depth of field (they test DepthOfFieldObject()).
  m_pDepthOfField = PFX_NEW("CPostEffect::m_pDepthOfField") CDepthOfField("CPostEffect::m_pDepthOfField");
  if (m_pDepthOfField == nullptr) {
    LogAllocationFailure("CPostEffect::m_pDepthOfField");
    return E_OUTOFMEMORY;
  }
  m_bDepthOfFieldIdle = m_Switches.DepthOfField != 0 ? 0 : 1;
  return S_OK;
}

// Makes one exposure record, one focus record and one feedback parity value per view, and gives
// each record its own manager. The managers are constructed here, set up in
// InitializeLuminanceManagers and attached in AttachToDevice, all three walking the same
// m_nEffectViews.
HRESULT CPostEffect::CreatePerViewRecords() {
  // Records a device loss kept go now: their managers were released with the device objects.
  FreeKitArray(m_pAutoExposureParam);
  FreeKitArray(m_pAutoFocusParam);
  const uint32_t views = static_cast<uint32_t>(m_nEffectViews);
  m_pAutoExposureParam =
      AllocateKitArray<AutoExposureParam>(views, PPFX_SOURCE_FILE, __LINE__, "CPostEffect::m_pAutoExposureParam");
  m_pAutoFocusParam = AllocateKitArray<AutoFocusParam>(views, PPFX_SOURCE_FILE, __LINE__, "CPostEffect::m_pAutoFocusParam");
  if (m_pAutoExposureParam == nullptr || m_pAutoFocusParam == nullptr) {
    LogAllocationFailure("CPostEffect::m_pAutoExposureParam");
    return E_OUTOFMEMORY;
  }
  for (uint32_t i = 0; i < views; ++i) {
    // The defaults are written before the managers are assigned. Since both functions leave the
    // manager pointer alone, the pointers stored below are not disturbed by later resets of the
    // record.
    SetAutoExposureDefaults(&m_pAutoExposureParam[i]);
    SetAutoFocusDefaults(&m_pAutoFocusParam[i]);
    const PostEffectName luminanceName = Indexed("CPostEffect::m_pAutoExposureParam", static_cast<int32_t>(i),
                                              ".m_pQuerySceneLuminance");
    m_pAutoExposureParam[i].m_pQuerySceneLuminance =
        PFX_NEW("CPostEffect::m_pAutoExposureParam") CTextureLuminanceManage(luminanceName.c_str());
    const PostEffectName depthName =
        Indexed("CPostEffect::m_pAutoFocusParam", static_cast<int32_t>(i), ".m_pQuerySceneDepth");
    m_pAutoFocusParam[i].m_pQuerySceneDepth =
        PFX_NEW("CPostEffect::m_pAutoFocusParam") CTextureLuminanceManage(depthName.c_str());
    // Both pointers are stored in their records before either is tested, so if just one allocation
    // fails the other object is still reachable for the clean-up.
    if (m_pAutoExposureParam[i].m_pQuerySceneLuminance == nullptr || m_pAutoFocusParam[i].m_pQuerySceneDepth == nullptr) {
      LogAllocationFailure("CPostEffect::m_pAutoExposureParam[].m_pQuerySceneLuminance");
      return E_OUTOFMEMORY;
    }
  }
  FreeKitArray(m_piFeedbackParity);
  m_piFeedbackParity = AllocateKitArray<int32_t>(views, PPFX_SOURCE_FILE, __LINE__, "CPostEffect::m_piFeedbackParity");
  if (m_piFeedbackParity == nullptr) {
    LogAllocationFailure("CPostEffect::m_piFeedbackParity");
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// Translates the buffer plan and the host's parameters into the record the glare object takes,
// without changing any member. For some host values 0 means "not set" and is replaced, by half the
// render width or by the quality preset. Null is ignored.
void CPostEffect::FillGlareInitParam(GLARE_INITPARAM* out) const {
  if (out == nullptr) return;
  const PostEffectBufferPlan& plan = m_BufferPlan;
  const PFX_INITPARAM& ip = m_initParam;
  GLARE_INITPARAM& param = *out;
  param.uiFlags = 0;
  param.uiSourceWidth = plan.RenderWidth;
  param.uiSourceHeight = plan.RenderHeight;
  param.uiWidth = plan.GlareWidth;
  param.uiHeight = plan.GlareHeight;
  param.bAntialiasResult = 0;
  param.fUpsampleScale = ip.m_fGlareUpsampleScale;
  // With 0 from the host the limit is half the render width: 960 for a width of 1920. Any other
  // value is used as given.
  param.uiUpsampleMaxWidth =
      ip.m_uiGlareUpsampleMaxWidth != 0 ? static_cast<uint32_t>(ip.m_uiGlareUpsampleMaxWidth) : plan.RenderWidth / 2;
  param.eSourceFormat = plan.GlareSourceFormat;
  param.eResultFormat = plan.GlareResultFormat;
  param.eLightShaftFormat = plan.WorkFormat;
  // The preset is looked up with the plan's quality level, not the one the host asked for, so the
  // bloom levels match the planned buffers.
  param.nBloomLevels =
      ip.m_nGlareBloomLevels != 0 ? ip.m_nGlareBloomLevels : GetGlareQualityPreset(plan.GlareQuality).m_nGlareBloomLevels;
  param.nFullSizeLevels = 0;
  param.eDownsampleFilter[0] = param.eDownsampleFilter[1] = param.eDownsampleFilter[2] = 0;
  param.nMaxStarLines = ip.m_nGlareMaxStarLines;
  param.fStarSourceBlend = ip.m_fGlareStarSourceBlend;
  param.bGhost = ip.m_bGlareGhost;
  param.bAfterimage = ip.m_bGlareAfterimage;
  param.bLowDynamicRangeSource = (m_uiInitFlags & 0x80) != 0 ? 1 : 0;
  param.nAfterimageViews = m_nEffectViews;
  param.bSourceDownsampleChain = 1;
  param.uiSourceDownsampleDivisor = 2;
  param.bLightShaft = (m_uiInitFlags & PFXINIT_LIGHTSHAFT) != 0 ? 1 : 0;
  param.nLightShafts = plan.LightShafts;
  param.bLensDistortionFalloffResult = m_Switches.LensDistortion;
  param.bModulator = m_Switches.GlareModulator;
  // Both ratios are expressed relative to the same reference: a ratio of 2.0 with a reference of
  // 1.6 gives 1.25. The reference must not be 0.
  param.fAspectNumerator = ip.m_fAspectRatio / ip.m_fAspectRatioReference;
  param.fAspectDenominator = ip.m_fAspectRatioTall / ip.m_fAspectRatioReference;
}

HRESULT CPostEffect::InitializeGlare() {
  GLARE_INITPARAM param;
  FillGlareInitParam(&param);
  const HRESULT hr = m_pRenderGlare->Initialize(param);
  if (FAILED(hr)) {
    LogObjectFailure("m_pRenderGlare", "Initialize", hr);
    return hr;
  }
  PPFX_INFO("CPostEffect::Initialize(): m_pRenderGlare->Initialize() succeeded.\n");
  return S_OK;
}

// Starts from the baseline written by InitializeDepthOfFieldInitParam and overrides it field by
// field. A value from the host wins over the quality preset, but "not set" is spelled in two ways:
// negative for modes and rows, where 0 is a valid choice, and 0 for counts and sizes. The gather
// ratio counts as set only when it is above 0.
void CPostEffect::FillDepthOfFieldInitParam(DOF_INITPARAM* param) const {
  if (param == nullptr) return;
  const PostEffectBufferPlan& plan = m_BufferPlan;
  const PFX_INITPARAM& ip = m_initParam;
  const PfxDepthOfFieldPreset& preset = GetDepthOfFieldQualityPreset(plan.DepthOfFieldQuality);
  InitializeDepthOfFieldInitParam(param);
  param->m_uiTextureFlags = 0;
  param->m_uiBaseWidth = plan.DepthOfFieldWidth;
  param->m_uiBaseHeight = plan.DepthOfFieldHeight;
  const int32_t edgeQuality =
      ip.m_eDepthOfFieldEdgeQuality >= 0 ? ip.m_eDepthOfFieldEdgeQuality : preset.m_eDepthOfFieldEdgeQuality;
  param->m_uiEdgeQualityFlags = GetEffectDofEdgeQualityTypeFromEdgeQualityType(edgeQuality);
  param->m_nApertureFilterLevels =
      ip.m_nApertureFilterLevels != 0 ? ip.m_nApertureFilterLevels : preset.m_nApertureFilterLevels;
  param->m_eLevelTextureFormat = plan.DepthOfFieldFormat;
  const int32_t mode = ip.m_eApertureFilterMode >= 0 ? ip.m_eApertureFilterMode : preset.m_eApertureFilterMode;
  param->m_eApertureFilterMode = GetEffectApertureFilterModeFromApertureFilterMode(mode);
  // Modes 5 to 7 are the scatter modes. The test uses the mode before its conversion to the
  // effect's own numbering, and it influences the choice of row as well as the scatter fields
  // further down.
  const bool scatter = mode >= 5 && mode <= 7;
  int32_t combination[14];
  // The first value alone decides whether the host's table is used: if it is 0 or more, all
  // fourteen values are taken, with no filling in from a preset.
  if (ip.m_aApertureLevelCombination[0] >= 0) {
    std::copy(std::begin(ip.m_aApertureLevelCombination), std::end(ip.m_aApertureLevelCombination), combination);
    param->m_iApertureLevelCombinationPreset = -2;
  } else {
    // Three sources in order: the host's row, the row of the quality preset, and row 9 when both
    // are negative. A host value of -1 with a preset row of 4 gives row 4.
    int32_t row = ip.m_iApertureLevelCombinationPreset >= 0 ? ip.m_iApertureLevelCombinationPreset
                  : preset.m_iApertureLevelCombinationPreset >= 0 ? preset.m_iApertureLevelCombinationPreset
                                                                   : 9;
    // The scatter modes do not use row 8 but take row 7 in its place, whether the row came from
    // the host or from the preset.
    if (scatter && row == 8) row = 7;
    const int32_t* entries = GetApertureLevelCombinationPreset(row);
    std::copy(entries, entries + 14, combination);
    param->m_iApertureLevelCombinationPreset = -1;
  }
  // Fourteen values: seven (size shift, level) pairs.
  for (int32_t i = 0; i < 7; ++i) {
    // Values 2i and 2i+1 form pair i, so combination[4] and combination[5] end up as the size
    // shift and level of entry 2.
    param->m_aApertureLevelCombination[i].m_bufferSizeShift = combination[2 * i];
    param->m_aApertureLevelCombination[i].m_apertureLevel = combination[2 * i + 1];
  }
  param->m_iDepthPrecisionBits = -1;
  param->m_uiHighResolutionGatherSize = ip.m_uiHighResolutionGatherSize != 0
                                            ? static_cast<uint32_t>(ip.m_uiHighResolutionGatherSize)
                                            : static_cast<uint32_t>(preset.m_uiHighResolutionGatherSize);
  param->m_fHighResolutionGatherRatio =
      ip.m_fHighResolutionGatherRatio > 0.0f ? ip.m_fHighResolutionGatherRatio : preset.m_fHighResolutionGatherRatio;
  param->m_bAlternateLevelTextures = ip.m_bAlternateLevelTextures;
  param->m_bFrameBufferLevels = 1;
  param->m_uiFrameBufferLevelReduction = 2;
  param->m_bSinglePassLargeDisc = 0;
  if (scatter) {
    param->m_bScatterMethodMode = 1;
    // Mode 5 maps to quality 2, mode 6 to 0 and mode 7 to 1. In the other modes neither scatter
    // field is touched and the baseline values stand.
    param->m_iScatterQuality = mode == 5 ? 2 : mode == 6 ? 0 : 1;
  }
  // The same two quotients as in FillGlareInitParam. They should be changed together, or glare and
  // depth of field would work with different aspect ratios.
  param->m_fAspectRatio = ip.m_fAspectRatio / ip.m_fAspectRatioReference;
  param->m_fAspectScale = ip.m_fAspectRatioTall / ip.m_fAspectRatioReference;
  param->m_fBokehShapeParam0 = ip.m_fBokehShapeParam0;
  param->m_fBokehShapeParam1 = ip.m_fBokehShapeParam1;
  param->m_bScatterOption = 0;
  param->m_fBokehOpticsParam0 = ip.m_fBokehOpticsParam0;
  param->m_fBokehOpticsParam1 = ip.m_fBokehOpticsParam1;
  param->m_fBokehOpticsParam2 = ip.m_fBokehOpticsParam2;
}

// Called only when the depth-of-field switch is on. The frame buffer it passes is the plan's work
// entry of m_pRenderBuffer, so CreateRenderBuffer must have run before.
HRESULT CPostEffect::InitializeDepthOfField() {
  DOF_INITPARAM param;
  FillDepthOfFieldInitParam(&param);
  CRenderTexture* frameBuffer = m_pRenderBuffer->GetRenderTexture(m_BufferPlan.WorkEntryIndex);
  const HRESULT hr = m_pDepthOfField->Initialize(frameBuffer, &param);
  if (FAILED(hr)) {
    LogObjectFailure("m_pDepthOfField", "Initialize", hr);
    return hr;
  }
  return S_OK;
}

// Exposure is measured at the size given by the plan, whereas focus needs a single value and gets
// a size of 1 by 1. The first failure ends the loop, leaving the remaining views without set-up,
// and the caller then releases everything.
HRESULT CPostEffect::InitializeLuminanceManagers() {
  const TEXTURELUMINANCEMANAGE_INITPARAM exposure{5, m_BufferPlan.MeasureWidth, m_BufferPlan.MeasureHeight, 0};
  const TEXTURELUMINANCEMANAGE_INITPARAM focus{1, 1, 1, 0};
  for (int32_t i = 0; i < m_nEffectViews; ++i) {
    HRESULT hr = m_pAutoExposureParam[i].m_pQuerySceneLuminance->Initialize(exposure);
    if (FAILED(hr)) {
      LogObjectFailure("aeparam.m_pQuerySceneLuminance", "Initialize", hr);
      return hr;
    }
    hr = m_pAutoFocusParam[i].m_pQuerySceneDepth->Initialize(focus);
    if (FAILED(hr)) {
      LogObjectFailure("afaram.m_pQuerySceneDepth", "Initialize", hr);
      return hr;
    }
  }
  return S_OK;
}

// Puts each object that exists on the device and stops at the first failure. Objects attached
// before that stay attached until the caller's Uninitialize(nullptr).
HRESULT CPostEffect::AttachToDevice() {
  const auto attach = [this](CGPUResourceManage* object, const char* name) -> HRESULT {
    // Null counts as success, which is what allows optional objects to be listed below without
    // asking for their switches.
    if (object == nullptr) return S_OK;
    const HRESULT hr = object->InitializeDevice(m_pGPUDevice);
    if (FAILED(hr)) {
      LogObjectFailure(name, "InitializeDevice", hr);
      return hr;
    }
    PPFX_INFO("CPostEffect::Initialize(): %s->InitializeDevice() succeeded.\n", name);
    return S_OK;
  };
  // The pointers are copied when the table is built, so all objects must have been created by
  // then. Depth of field is the one entry with a switch test: its object exists even when the
  // feature is off, and would otherwise be attached without having been set up.
  const struct {
    CGPUResourceManage* object;
    const char* name;
  } fixed[] = {
      {m_pRenderBuffer, "m_pRenderBuffer"},
      {m_pGlareModulatorWork, "m_pGlareModulatorWork"},
      {m_pEffectColorAlphaDestinationWork, "m_pEffectColorAlphaDestinationWork"},
      {m_pRenderGlare, "m_pRenderGlare"},
      {m_Switches.DepthOfField ? m_pDepthOfField : nullptr, "m_pDepthOfField"},
      {m_pMotionBlurInternalVelocityTexture, "m_pMotionBlurInternalVelocityTexture"},
      {m_pAmbientOcclusion_NormalDepthTexture, "m_pAmbientOcclusion_NormalDepthTexture"},
      {m_pAmbientOcclusion_NormalDepthTexture_ReducedVertical, "m_pAmbientOcclusion_NormalDepthTexture_ReducedVertical"},
      {m_pAmbientOcclusion_NormalDepthTexture_Reduced, "m_pAmbientOcclusion_NormalDepthTexture_Reduced"},
      {m_pAmbientOcclusion_Result_Reduced, "m_pAmbientOcclusion_Result_Reduced"},
      {m_pAmbientOcclusion_Result_Reduced2, "m_pAmbientOcclusion_Result_Reduced2"},
      {m_pAmbientOcclusion_Result_Reduced3, "m_pAmbientOcclusion_Result_Reduced3"},
      {m_pAmbientOcclusion_Result_ReducedVertical, "m_pAmbientOcclusion_Result_ReducedVertical"},
      {m_pAmbientOcclusion_Result, "m_pAmbientOcclusion_Result"},
  };
  for (const auto& entry : fixed) {
    const HRESULT hr = attach(entry.object, entry.name);
    if (FAILED(hr)) return hr;
  }
  for (int32_t i = 0; i < ArrayCount(m_ppFeedbackBuffer); ++i) {
    CRenderTextureArray* buffer = m_ppFeedbackBuffer[i];
    const HRESULT hr = attach(buffer, Indexed("m_ppFeedbackBuffer", i).c_str());
    if (FAILED(hr)) return hr;
    // The attach step accepts a null buffer, but the loop over its entries would dereference it,
    // so such a slot is passed over here.
    if (buffer == nullptr) continue;
    // The feedback pass samples outside the picture at its edge: clamp rather than a border.
    for (int32_t e = 0; e < buffer->m_iCount; ++e) {
      CRenderTexture* entry = buffer->GetRenderTexture(e);
      IGPUTexture* texture = entry != nullptr ? entry->GetTexture() : nullptr;
      if (texture != nullptr) texture->SetSamplerStateMode_Address(1);
    }
  }
  for (int32_t i = 0; i < m_nEffectViews; ++i) {
    HRESULT hr = attach(m_pAutoExposureParam[i].m_pQuerySceneLuminance,
                        Indexed("m_pAutoExposureParam", i, ".m_pQuerySceneLuminance").c_str());
    if (FAILED(hr)) return hr;
    hr = attach(m_pAutoFocusParam[i].m_pQuerySceneDepth,
                Indexed("m_pAutoFocusParam", i, ".m_pQuerySceneDepth").c_str());
    if (FAILED(hr)) return hr;
  }
  for (int32_t i = 0; i < ArrayCount(m_ppTemporalAntialias_History); ++i) {
    const HRESULT hr =
        attach(m_ppTemporalAntialias_History[i], Indexed("m_ppTemporalAntialias_History", i).c_str());
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Gives every texture made here a defined content. A Direct3D texture created without initial data
// holds undefined values, and the feedback buffers and temporal histories would bring these into
// the first frames, since they are read as the result of an earlier frame. Requires the objects to
// be attached; slots that are null are skipped.
void CPostEffect::ClearCreatedTextures() {
  CTextureUtil* util = CSingleTextureUtil::GetInstance();
  if (util != nullptr) util->ClearSharedTexturePool(nullptr);
  m_pRenderBuffer->Clear(nullptr, 1.0f, 0);
  m_pRenderGlare->ClearTextures(nullptr);
  // The pointer is valid even with the feature off, but the object then has no textures, so the
  // switch has to be asked and not the pointer.
  if (m_Switches.DepthOfField) m_pDepthOfField->ClearTextures(nullptr);
  for (int32_t i = 0; i < ArrayCount(m_ppFeedbackBuffer); ++i) {
    if (m_ppFeedbackBuffer[i] != nullptr) m_ppFeedbackBuffer[i]->Clear(nullptr, 1.0f, 0);
  }
  for (int32_t i = 0; i < ArrayCount(m_ppTemporalAntialias_History); ++i) {
    if (m_ppTemporalAntialias_History[i] != nullptr) m_ppTemporalAntialias_History[i]->ClearAllLevels(nullptr);
  }
  for (int32_t i = 0; i < m_nReductionChainLevels; ++i) {
    if (m_apReductionChain[i] != nullptr) m_apReductionChain[i]->ClearAllLevels(nullptr);
  }
  for (int32_t i = 0; i < m_nDownsamplePairLevels; ++i) {
    for (CRenderTexture* texture : m_apDownsamplePairChain[i]) {
      if (texture != nullptr) texture->ClearAllLevels(nullptr);
    }
  }
}

// INT_MAX addresses all views at once, as in the exposure and focus section of SetInitialDefaults.
// The 0.18 equals the default key and should follow it if that is changed.
void CPostEffect::ResetViewAdaptation() {
  // The adaptation starts where a camera would: the middle grey key at exposure 1, and the focus
  // between the camera's near and far distances.
  ResetAutoExposure(INT_MAX, 0.18f, 1.0f);
  ResetAutoFocus(INT_MAX, 0.0f);
}

// Brings every setting back to its starting value, mostly through the public setters so that
// whatever they pass on to the effect objects is reset too. It must run after CreateOwnedObjects
// and CreatePerViewRecords, because it reaches the depth-of-field object and the per-view records.
// A new setting needs a line here, or its value survives from one initialisation into the next.
void CPostEffect::SetInitialDefaults() {
  // 1. Frame state.
  m_bDepthOfFieldRunning = 0;
  m_bInTemporaryFilter = 0;
  m_bRestoreTarget = 0;
  SetActiveView(0);
  m_bDepthOfFieldFilterOnly = 0;
  // 2. Lens distortion, image sensor noise and the Airy disc, off with their parameters.
  m_LensDistortion = LensDistortionParameters{};
  SetLensDistortionEnable(false);
  m_ImageSensorNoise = ImageSensorNoiseParameters{};
  SetImageSensorNoiseEnable(false);
  m_AiryDisc = AiryDiscParameters{};
  SetApertureAiryDiscEnable(false);
  // 3. Temporal anti-aliasing and ambient occlusion.
  SetTemporalAntialiasEnable(false);
  SetTemporalAntialiasParameters(0.05f, 0.0f, 0.1f, 0.001f, 0.1f);
  m_fTemporalAntialiasSharpness = 0.0f;
  m_iTemporalAntialiasMode = 2;
  m_bTemporalAntialiasHistory = 0;
  m_AmbientOcclusion = AmbientOcclusionParameters{};
  SetAmbientOcclusionNormalSource(0, nullptr, 0, 1, 0, nullptr);
  SetAmbientOcclusionEnable(false);
  // 4. Blur and source validation.
  SetGaussianBlurEnable(false);
  std::fill(std::begin(m_afGaussianBlurSigma), std::end(m_afGaussianBlurSigma), 0.0f);
  m_fGaussianBlurScale = 0.005f;
  m_bGaussianBlurLarge = 1;
  m_bGaussianBlurFlip = 1;
  m_iGaussianBlurMode = 2;
  SetSourcePixelValidationEnable(false);
  m_afSourcePixelValidation[0] = 0.0f;
  m_afSourcePixelValidation[1] = 64512.0f;
  for (float(&colour)[4] : m_avSourcePixelValidation) std::fill(std::begin(colour), std::end(colour), 0.0f);
  // 5. Post anti-aliasing and chromatic aberration follow what Initialize prepared.
  m_bAntialiasEnable = m_Switches.Antialias;
  SetAntialiasFalloffDistance(0.0f, 0.0f, true);
  m_bChromaticAberrationEnable = m_Switches.ChromaticAberration;
  m_iChromaticAberrationMode = 5;
  m_bChromaticAberrationCopy = 0;
  for (float(&pair)[2] : m_afChromaticAberrationPairs) pair[0] = pair[1] = 0.0f;
  m_afChromaticAberrationScalars[0] = 1.0f;
  m_afChromaticAberrationScalars[1] = 0.0f;
  m_afChromaticAberrationScalars[2] = 0.25f;
  m_bChromaticAberrationScalarOption = 1;
  // 6. Every light-shaft record, walked with the current index.
  static constexpr float kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  for (int32_t r = 0; r < m_nLightShafts; ++r) {
    // The light-shaft setters take no index and act on the current record, so the loop moves the
    // index itself. It is set back to 0 afterwards; otherwise the host's first call would change
    // the last record.
    m_iLightShaftIndex = r;
    m_aLightShafts[r] = LightShaftRecord{};
    SetLightShaftEnable(false);
    SetLightShaftSource(kWhite, 1.0f, 0.25f, 0.999f, 0, 1.0f, 1.0f, 1.0f);
    SetLightShaftShape(0.5f, 0.2617994f, 0.5f, 1.0f, kWhite);
    SetLightShaftScreenPosition(0.5f, 0.5f);
    SetLightShaftMaskVector(kWhite);
  }
  m_iLightShaftIndex = 0;
  // 7. Heat shimmer off with no particles; no optical vignetting.
  m_Vignetting = VignettingParameters{};
  SetHeatShimmerParticleEnable(false);
  m_HeatShimmer = HeatShimmerParameters{};
  // 8. Motion blur and where its velocity comes from.
  m_MotionBlur = MotionBlurParameters{};
  SetMotionBlurEnable(false);
  // Has to follow the reset of m_MotionBlur, which would wipe it. Without motion blur the source
  // is -1; with motion blur it is 2 when there is no internal velocity texture and 0 when there is
  // one.
  m_MotionBlur.VelocitySource = !m_Switches.MotionBlur                           ? -1
                                : !m_Switches.MotionBlurInternalVelocityTexture ? 2
                                                                                 : 0;
  // 9. Sources and destinations.
  SetFeedbackEnable(false);
  m_afFeedback[0] = 0.0f;
  m_afFeedback[1] = -FLT_MAX;
  m_afFeedback[2] = 0.0f;
  m_fFeedbackAspectRatio = 0.0f;
  m_pEffectSource = nullptr;
  // The cast gives the null a type, so that the overload taking a CRenderTexture is the one
  // chosen.
  SetGlareModulatorSource(0, static_cast<CRenderTexture*>(nullptr));
  SetEffectMaskColorSource(0, static_cast<CRenderTexture*>(nullptr));
  SetEffectMaskAlphaSource(0, static_cast<CRenderTexture*>(nullptr));
  SetAlphaOutputParameters(-1, 1.0f);
  m_bColorGradingLutEnable = m_Switches.ColorGradingLut;
  m_pColorGradingLut = nullptr;
  m_pDepthRemapLutSource = nullptr;
  SetDepthOfFieldDepthRemapLutOption(0);
  SetDepthOfFieldDepthRemapLutParameters(0, 2, 0, 0);
  // This member holds a reference, so it is released rather than merely set to null like the
  // pointers around it.
  ReleaseRef(m_pGPUTexture_StaticSceneSourceTexture);
  // 10. The lens and what the depth-of-field object takes from the front.
  m_Lens = LensParameters{};
  SetDepthOfFieldEnable(true);
  SetDepthOfFieldFocusLimits(0.0f, 0.0f);
  SetDepthOfFieldFocus(0.0f, 0.02897f, 0.024f);
  SetDepthOfFieldLayerMaskParameters(0.1f, 0);
  SetDepthOfFieldBokehAperture(0.5f, 0.1f, 16.0f);
  SetDepthOfFieldBokehMode(false);
  SetDepthOfFieldLensLimitEx(0.0f, 0.75f, 0.78539819f);
  SetDepthOfFieldFNumberStopStep(0.0f);
  SetDepthOfFieldIntensityScale(1.0f);
  SetDepthOfFieldInvertedDepthFactor(false);
  // Called on the object directly and without a switch test. This relies on CreateOwnedObjects
  // making the depth-of-field object even when the feature is off.
  m_pDepthOfField->SetBokehShape(4, 1.0f, 0.5f, 1.0f, 1.0f);
  // 11. Render-scene camera and colour matrices. The object outlives an initialisation, so every
  // camera value goes back, the depth convention first among them: the new depth-of-field object
  // and render buffers start unreversed and must not meet an engine that still reads reversed.
  SetRenderSceneParameters(0.0f, 0.0f, 0.0f, 1.0f / 60.0f, 1.0f);
  SetRenderScenePrevPerspective(0.0f, 0.0f, 0.0f);
  SetRenderSceneViewMatrix(nullptr, true);
  SetRenderScenePrevViewMatrix(nullptr, true);
  SetRenderSceneLuminanceScaleFactor(1.0f);
  SetRenderSceneViewport(0, 0, 0, 0, false);
  SetTonemapViewportScale(0.0f, 0.0f, 0.0f, 0.0f);
  SetDepthReversed(false, true);
  // The glare definition, the anamorphic flare, exposure and tone mapping.
  SetGlareParameters(1.0f, 0.0f, 1, 1.0f);
  SetGlareType(1);
  m_UserGlareDef = USERGLAREDEF{};
  SetGlareAnamorphicFlareEnable(false);
  SetAnamorphicFlareParameters(1.0f, 1.0f, 1.0f);
  static constexpr float kFlare[4] = {0.2f, 0.2f, 1.0f, 0.0f};
  static constexpr float kFlareGhost[4] = {0.2f, 0.7f, 0.5f, 0.0f};
  SetAnamorphicFlareColors(kFlare, kFlareGhost);
  SetGlareFieldOfViewParameters(1.0f, 0.0f, 1);
  SetExposureParameters(1.0f, 1.0f, -1, 32.0f, -FLT_MAX);
  SetOutputLevel(0.5f);
  SetTonemapTintParameters(0.0f, 0.0f, 0.0f, 1.0f, 0.0f);
  SetTonemapResampleFilter(-1, 1.0f);
  SetGlareStarSizeExponent(0.5f);
  // Follows the derived switches instead of a fixed default: the scaling is off when
  // m_Derived.Encoded is set and on otherwise.
  m_bGlareThresholdScaling = m_Derived.Encoded ? 0 : 1;
  // 12. Every view's exposure and focus adaptation.
  SetAutoExposureEnable(INT_MAX, false);
  SetAutoExposureParameters(INT_MAX, 0.5f, 0.85f, 8.0f, -1.0f, -1.0f, -1.0f, 1.0f);
  SetAutoExposureRange(INT_MAX, FLT_MIN, FLT_MAX);
  SetAutoExposureKey(INT_MAX, 0.18f, 0.0f);
  SetAutoExposureInterval(INT_MAX, 0, -1.0f);
  SetAutoExposureArea(INT_MAX, 1.0f, 1.0f, 0.0f, 0.0f);
  SetAutoExposureLuminance(INT_MAX, 0.0f);
  SetAutoFocusEnable(INT_MAX, false);
  SetAutoFocusParameters(INT_MAX, 0, 0.5f, 1.0f);
  SetAutoFocusRange(INT_MAX, FLT_MIN, FLT_MAX);
  SetAutoFocusPoint(INT_MAX, 0.5f, 0.5f);
  SetAutoFocusInterval(INT_MAX, 0, -1.0f);
  SetAutoFocusDistance(INT_MAX, 0.0f);
  // 13. Multisampling, output transfer and depth conversion.
  SetMultisampleMode(0);
  s_iMultisampleResolveRequest = -1;
  m_iOutputTransfer = 0;
  m_uiOutputTransferOption = 0;
  m_uiOutputTransferSourceSpace = 0;
  m_uiOutputTransferDestinationSpace = 1;
  m_iRenderBufferAverageFilterMode = -1;
  m_fGlareRemapDivisor = 1.0f;
  m_fGlareBloomLuminanceGamma = 1.0f;
  SetDepthFactorSource(9, static_cast<CRenderTexture*>(nullptr), nullptr, 5, 1.0f, 0.0f);
  // The object outlives an initialisation (the kit context keeps one across them): a colour state
  // left from before would tint the new one's pictures.
  ResetColorMatrixAt(PFXMTX_ALL);
  // The nine values are the 3 by 3 identity matrix, which leaves input colours unchanged.
  SetInputColorMatrix(1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f);
  SetInputColorSpace(0);
  SetOutputColorSpace(0);
  SetVignetteByLens(0.0f, 0.05f);
}

}  // namespace PPFX
