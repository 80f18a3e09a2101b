// The kit context's life: the factory, the shared engine's creation, re-initialisation and
// release, the render-buffer and velocity wrappers, and the context state.
#include "ppfxContext.h"

#include <algorithm>

#include "GPUInterfaceDevice.h"
#include "GPURenderTexture.h"
#include "ppfxLog.h"

#define PPFX_SOURCE_FILE "..\\src\\ppfxContext.cpp"

namespace PPFX {

namespace {

// One application owns one engine, so one render-buffer wrapper and one velocity wrapper serve
// every context.
IPfxRenderToTexture_Dx11* s_pRenderBufferWrapper = nullptr;
IPfxRenderToTexture_Dx11* s_pVelocityWrapper = nullptr;

// What a re-initialisation keeps of one view.
struct SavedView {
  float exposure;
  float luminance;
  float focus;
  float unused;
};

// Outside these ranges a saved value is taken for a view that never adapted (or ran away), and the
// view starts again from the engine's own start values.
constexpr float kMaxSavedExposure = 65536.0f;
constexpr float kMaxSavedLuminance = 256.0f;
constexpr float kStartExposure = 1.0f;
constexpr float kStartLuminance = 0.18f;

void ReleaseWrapper(IPfxRenderToTexture_Dx11*& wrapper) {
  if (wrapper == nullptr) return;
  IPfxRenderToTexture_Dx11* const released = wrapper;
  wrapper = nullptr;
  // A wrapper the application still holds would outlive the engine, and perhaps its owner context,
  // which it reads while it wraps a texture: it is emptied first, so it never reads them again.
  if (released->GetRefCount() > 1) released->Uninitialize();
  released->Release();
}

// The wrappers hold references on the engine's render textures, which must not outlive the engine's
// device: every release of the engine lets them go first.
void ReleaseWrappers() {
  ReleaseWrapper(s_pRenderBufferWrapper);
  ReleaseWrapper(s_pVelocityWrapper);
}

// A wrapper over one of the engine's render textures; null when the allocator refused it.
IPfxRenderToTexture_Dx11* WrapRenderTexture(IPfxContext_Dx11* owner, CRenderTexture* texture) {
  IPfxRenderToTexture_Dx11* wrapper = IPfxRenderToTexture_Dx11::Instantiate();
  if (wrapper == nullptr) return nullptr;
  wrapper->Initialize(owner, texture);
  return wrapper;
}

// The device a context draws on, without a reference; null for no context.
ID3D11Device* DeviceOf(ID3D11DeviceContext* context) {
  if (context == nullptr) return nullptr;
  ID3D11Device* owner = nullptr;
  context->GetDevice(&owner);
  if (owner != nullptr) owner->Release();
  return owner;
}

// Whether a context draws on the device; a null context (the device's own) always does.
bool IsContextOfDevice(ID3D11DeviceContext* context, ID3D11Device* device) {
  return context == nullptr || DeviceOf(context) == device;
}

// The engine has no virtual destructor, so it goes back to the allocator by hand.
void DestroyEngine(CPostEffect* engine) {
  engine->~CPostEffect();
  s_pMemoryAllocator->Free(engine);
}

}  // namespace

IPfxContext_Dx11* IPfxContext::Instantiate() { return PFX_NEW("IPfxContext::Instantiate()") IPfxContext_Dx11(); }

IPfxContext_Dx11* IPfxContext_Dx11::Instantiate() { return IPfxContext::Instantiate(); }

IPfxBaseContext::IPfxBaseContext() { IPfxBaseRenderToTexture::SetOwnerPostEffectAccessor(&OwnerPostEffect); }

CPostEffect* IPfxBaseContext::OwnerPostEffect(IPfxContext_Dx11* owner) {
  return owner != nullptr ? static_cast<IPfxBaseContext*>(owner)->GetEngine() : nullptr;
}

CPostEffect* IPfxBaseContext::GetEngine() const {
  return m_pImplementation != nullptr && m_pImplementation == s_pSinglePostEffect ? s_pSinglePostEffect : nullptr;
}

bool IPfxBaseContext::MakeEngineIfNone(const char* caller) {
  if (s_pSinglePostEffect != nullptr) return true;
  CPostEffect* engine = PFX_NEW("s_pSinglePostEffect") CPostEffect();
  if (engine == nullptr) {
    PPFX_ERROR("%s: s_pSinglePostEffect could not be allocated.\n", caller);
    return false;
  }
  s_pSinglePostEffect = engine;
  m_pImplementation = engine;
  return true;
}

HRESULT IPfxBaseContext::DeleteEngine(const char* caller, bool keepOnFailure) {
  CPostEffect* engine = s_pSinglePostEffect;
  const HRESULT hr = engine->Uninitialize(nullptr);
  if (FAILED(hr)) {
    PPFX_ERROR("%s: s_pSinglePostEffect->Uninitialize() failed (0x%x: %s).\n", caller, static_cast<unsigned>(hr),
               GetErrorCodeName(hr));
    if (keepOnFailure) return hr;
  } else {
    PPFX_INFO("%s: s_pSinglePostEffect->Uninitialize() succeeded.\n", caller);
  }
  s_pSinglePostEffect = nullptr;
  m_pImplementation = nullptr;
  DestroyEngine(engine);
  return hr;
}

IPfxBaseContext::~IPfxBaseContext() {
  PPFX_INFO("==== IPfxBaseContext::~IPfxBaseContext() ====\n");
  ReleaseWrappers();
  if (s_pSinglePostEffect != nullptr &&
      FAILED(DeleteEngine("IPfxBaseContext::~IPfxBaseContext()", /*keepOnFailure=*/false))) {
    return;
  }
  PPFX_INFO("==== IPfxBaseContext::~IPfxBaseContext() succeeded. ====\n");
}

HRESULT IPfxBaseContext::Initialize(const CPostEffect::DeviceParam* deviceParam, int32_t iGlareQuality,
                                    int32_t depthOfFieldQuality, uint32_t uiInitFlags, const PFX_INITPARAM* initParam) {
  PPFX_INFO("==== IPfxBaseContext::Initialize() ====\n");
  // Everything that can be refused for want of memory comes before anything is let go, so that a
  // refusal leaves the context, the engine and the wrappers as they were.
  if (!IsEffectViewCountWithinLimit(initParam)) {
    PPFX_ERROR("IPfxBaseContext::Initialize(): PFX_INITPARAM::m_nEffectViews must be at most %d.\n",
               kPfxMaxEffectViews);
    return E_INVALIDARG;
  }
  if (!MakeEngineIfNone("IPfxBaseContext::Initialize()")) return E_OUTOFMEMORY;
  CPostEffect* engine = s_pSinglePostEffect;

  SavedView* saved = nullptr;
  int32_t savedCount = 0;
  if (GetState() != 0) {
    savedCount = std::max(engine->m_nEffectViews, 0);
    saved = AllocateKitArray<SavedView>(static_cast<uint32_t>(savedCount), PPFX_SOURCE_FILE, __LINE__,
                                        "IPfxBaseContext::Initialize()");
    if (saved == nullptr) {
      PPFX_ERROR("IPfxBaseContext::Initialize(): the views' adaptation could not be saved.\n");
      return E_OUTOFMEMORY;
    }
    for (int32_t i = 0; i < savedCount; ++i) {
      SavedView& view = saved[i];
      view.exposure = engine->GetAutoExposureValue(i);
      // The record's value: the engine's query answers 0 once a device loss has released the
      // view's luminance manager, and the view would then start again from 0.18 and exposure 1.
      view.luminance = engine->GetAutoExposureRecordLuminance(i);
      if (!(view.exposure > 0.0f && view.exposure <= kMaxSavedExposure) ||
          !(view.luminance > 0.0f && view.luminance <= kMaxSavedLuminance)) {
        view.exposure = kStartExposure;
        view.luminance = kStartLuminance;
      }
      view.focus = engine->GetAutoFocusValue(i);
    }
  }
  ReleaseWrappers();
  // A drawing context chosen for another device (the one a device loss left behind, or one chosen
  // before this device was given) cannot draw this device's textures: the device's own is used.
  ID3D11Device* const given = deviceParam != nullptr ? DeviceOf(deviceParam->pDeviceContext) : nullptr;
  if (given != nullptr && !IsContextOfDevice(engine->m_pDeviceContext, given)) {
    PPFX_WARNING("IPfxBaseContext::Initialize(): the drawing context of another device is let go.\n");
    engine->SetDeviceContext(nullptr);
  }

  const HRESULT hr = engine->Initialize(deviceParam, iGlareQuality, depthOfFieldQuality, uiInitFlags, initParam);
  if (SUCCEEDED(hr)) {
    const int32_t restored = std::min(savedCount, engine->m_nEffectViews);
    for (int32_t i = 0; i < restored; ++i) {
      engine->ResetAutoExposure(i, saved[i].luminance, saved[i].exposure);
      engine->ResetAutoFocus(i, saved[i].focus);
    }
  }
  FreeKitArray(saved);
  if (FAILED(hr)) {
    PPFX_ERROR("IPfxBaseContext::Initialize(): s_pSinglePostEffect->Initialize() failed (0x%x: %s).\n",
               static_cast<unsigned>(hr), GetErrorCodeName(hr));
    return hr;
  }

  // Every context made is a Direct3D 11 one (the base constructor is not public).
  IPfxContext_Dx11* const owner = static_cast<IPfxContext_Dx11*>(this);
  CRenderTexture* const renderBuffer = engine->GetSceneRenderTexture();
  CRenderTexture* const velocity = engine->m_pMotionBlurInternalVelocityTexture;
  if (renderBuffer != nullptr) s_pRenderBufferWrapper = WrapRenderTexture(owner, renderBuffer);
  if (velocity != nullptr) s_pVelocityWrapper = WrapRenderTexture(owner, velocity);
  // An application told of success must find the wrappers the engine's textures call for.
  if ((renderBuffer != nullptr && s_pRenderBufferWrapper == nullptr) ||
      (velocity != nullptr && s_pVelocityWrapper == nullptr)) {
    PPFX_ERROR("IPfxBaseContext::Initialize(): IPfxRenderToTexture_Dx11 could not be allocated.\n");
    ReleaseWrappers();
    return E_OUTOFMEMORY;
  }

  const IGPUDevice* device = engine->GetGPUDevice();
  const uint32_t bytes = device != nullptr ? device->GetGPUAllocatedMemorySizeInBytes() : 0;
  PPFX_INFO("GPU total Resource used: %d bytes (%.2f KB / %.2f MB)\n", static_cast<int>(bytes),
            static_cast<double>(bytes) / 1024.0, static_cast<double>(bytes) / 1048576.0);
  PPFX_INFO("==== IPfxBaseContext::Initialize() succeeded. ====\n");
  return S_OK;
}

HRESULT IPfxBaseContext::Uninitialize() {
  PPFX_INFO("==== IPfxBaseContext::Uninitialize() ====\n");
  ReleaseWrappers();
  if (s_pSinglePostEffect != nullptr) {
    const HRESULT hr = DeleteEngine("IPfxBaseContext::Uninitialize()", /*keepOnFailure=*/true);
    if (FAILED(hr)) return hr;
  }
  PPFX_INFO("==== IPfxBaseContext::Uninitialize() succeeded. ====\n");
  return S_OK;
}

HRESULT IPfxBaseContext::UninitializeDeviceResources() {
  PPFX_INFO("==== IPfxBaseContext::UninitializeDeviceResources() ====\n");
  ReleaseWrappers();
  if (s_pSinglePostEffect != nullptr) {
    const HRESULT hr = s_pSinglePostEffect->OnLostDevice();
    if (FAILED(hr)) {
      PPFX_ERROR(
          "IPfxBaseContext::UninitializeDeviceResources(): s_pSinglePostEffect->OnLostDevice() failed (0x%x: %s).\n",
          static_cast<unsigned>(hr), GetErrorCodeName(hr));
      return hr;
    }
    PPFX_INFO("IPfxBaseContext::UninitializeDeviceResources(): s_pSinglePostEffect->OnLostDevice() succeeded.\n");
  }
  PPFX_INFO("==== IPfxBaseContext::UninitializeDeviceResources() succeeded. ====\n");
  return S_OK;
}

ID3D11DeviceContext* IPfxBaseContext::SetDeviceContext(ID3D11DeviceContext* context) {
  // The engine's textures and programs live on its device: a context of another device would draw
  // them where they do not exist.
  const IGPUDevice* held = s_pSinglePostEffect != nullptr ? s_pSinglePostEffect->GetGPUDevice() : nullptr;
  if (held != nullptr && !IsContextOfDevice(context, held->GetD3DDevice())) {
    PPFX_ERROR("IPfxBaseContext::SetDeviceContext(): the context belongs to another device than the engine's.\n");
    return nullptr;
  }
  if (!MakeEngineIfNone("IPfxBaseContext::SetDeviceContext()")) return nullptr;
  return s_pSinglePostEffect->SetDeviceContext(context);
}

int32_t IPfxBaseContext::GetState() {
  const CPostEffect* engine = GetEngine();
  if (engine == nullptr) return 0;
  if (engine->IsDeviceLost()) return -2;
  // An engine whose last Initialize was refused may keep its device but has nothing to draw with.
  if (!engine->IsInitialized()) return 0;
  return engine->m_bInScene != 0 ? 2 : 1;
}

int32_t IPfxBaseContext::GetStatus() { return GetState(); }

void IPfxBaseContext::SetInitializeCallback(CPostEffect::InitializeStageCallback callback, uint32_t stageMask,
                                            void* userData) {
  CPostEffect::SetInitializeStageCallback(callback, stageMask, userData);
}

IPfxRenderToTexture_Dx11* IPfxBaseContext::GetRenderBuffer() { return s_pRenderBufferWrapper; }

IPfxRenderToTexture_Dx11* IPfxBaseContext::GetMotionBlurInternalVelocityTexture() { return s_pVelocityWrapper; }

void IPfxBaseContext::ReleaseEngineWrappers() { ReleaseWrappers(); }

}  // namespace PPFX
