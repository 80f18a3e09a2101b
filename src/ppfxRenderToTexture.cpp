/*
 * Keeps at most one kit render texture behind a wrapper and answers questions about it. The
 * wrapper is filled either by creating a texture on the owner's device or by adding a reference to
 * an existing one, and both ways first let the previous texture go through the same release helper
 * that uninitialising and destruction use. That helper looks up the owner's engine through one
 * accessor shared by all wrappers, to log an error when a scene is open. The readers fetch the
 * wrapped pointer anew on each call and fall back to zero, null or false when it is null, so they
 * may be called before initialisation and after release.
 */
#include "ppfxRenderToTexture.h"

#include <cfloat>
#include <cmath>

#include "GPUInterfaceSurface.h"
#include "GPUInterfaceTexture.h"
#include "GPUPostEffectObject.h"
#include "GPURenderTexture.h"
#include "GPUUtil.h"
#include "ppfxLog.h"

#define PPFX_SOURCE_FILE "..\\src\\ppfxRenderToTexture.cpp"

namespace PPFX {

namespace {

// One pointer serves every wrapper, so installing another accessor also changes how existing
// wrappers reach their engines.
IPfxBaseRenderToTexture::PFNOWNERPOSTEFFECT s_pfnOwnerPostEffect = nullptr;

// The owner is tested before the call, so an accessor is never handed a null context. The
// accessor's own answer may still be null, and callers here check for that.
CPostEffect* OwnerPostEffect(IPfxContext_Dx11* owner) {
  return owner != nullptr && s_pfnOwnerPostEffect != nullptr ? s_pfnOwnerPostEffect(owner) : nullptr;
}

// A texture coordinate as a float: one past the float range (a NaN or infinite argument, or the
// largest float scaled up by the viewport) has no place on the texture and reads as 0, the answer
// of a wrapper with nothing wrapped.
float Coordinate(double value) { return std::fabs(value) <= FLT_MAX ? static_cast<float>(value) : 0.0f; }

// Both Initialize() forms log these two banners; an opening one with no success banner after it
// means that the call returned early with an error.
const char kOpeningBanner[] = "==== IPfxBaseRenderToTexture::Initialize() ====\n";
const char kSuccessBanner[] = "==== IPfxBaseRenderToTexture::Initialize() succeeded. ====\n";

}  // namespace

IPfxRenderToTexture_Dx11* IPfxRenderToTexture::Instantiate() {
  return PFX_NEW("IPfxRenderToTexture::Instantiate()") IPfxRenderToTexture_Dx11();
}

IPfxRenderToTexture_Dx11* IPfxRenderToTexture_Dx11::Instantiate() { return IPfxRenderToTexture::Instantiate(); }

// Passing null takes the accessor out again, after which owners resolve to no engine.
void IPfxBaseRenderToTexture::SetOwnerPostEffectAccessor(PFNOWNERPOSTEFFECT accessor) {
  s_pfnOwnerPostEffect = accessor;
}

// Without an owner, an accessor or an engine the answer is false, so the release goes ahead with
// no error logged.
bool IPfxBaseRenderToTexture::IsOwnerInScene() const {
  const CPostEffect* engine = OwnerPostEffect(m_pOwnerContext);
  return engine != nullptr && engine->m_bInScene != 0;
}

// Shared by both Initialize() forms, Uninitialize() and the destructor, each with its own message.
// It does nothing on an empty wrapper, so repeated calls release the texture only once. The owner
// is left as it is, because the scene check reads it and a later Initialize() replaces it.
void IPfxBaseRenderToTexture::ReleaseRenderTexture(const char* inSceneMessage) {
  CRenderTexture* renderTexture = GetRenderTexture();
  if (renderTexture == nullptr) return;
  // Letting a target go inside a scene may pull it from under the frame; it is still done, since
  // the caller asked for it, but said loudly.
  if (IsOwnerInScene()) PPFX_ERROR("%s", inSceneMessage);
  // Cleared before Release(), which may destroy the texture, so that the wrapper never points at
  // an object that is already gone.
  m_pImplementation = nullptr;
  renderTexture->Release();
}

IPfxBaseRenderToTexture::~IPfxBaseRenderToTexture() {
  PPFX_INFO("==== IPfxBaseRenderToTexture::~IPfxBaseRenderToTexture() ====\n");
  ReleaseRenderTexture(
      "IPfxBaseRenderToTexture::~IPfxBaseRenderToTexture(): IPfxBaseRenderToTexture::Uninitialize() implicitly called "
      "while BeginPostEffectScene() and EndPostEffectScene().\n");
  PPFX_INFO("==== IPfxBaseRenderToTexture::~IPfxBaseRenderToTexture() succeeded. ====\n");
}

// Works in a fixed order: check the arguments, allocate, release the old texture, adopt the new
// one, find the device, describe, create on the device, clear. The two argument checks and the
// allocation come before the first change to the wrapper.
HRESULT IPfxBaseRenderToTexture::Initialize(IPfxContext_Dx11* owner, uint32_t width, uint32_t height, uint32_t levels,
                                            int32_t format, int32_t sampleCount, int32_t sampleQuality,
                                            int32_t viewFormat) {
  PPFX_INFO("%s", kOpeningBanner);
  if (owner == nullptr) return E_INVALIDARG;
  // A render texture of no format makes no device texture, yet its initialisation succeeds: the
  // caller would be told of a texture that is not there.
  if (format == DXGI_FORMAT_UNKNOWN) return E_INVALIDARG;

  // The new render texture is made before the old one goes, so that a refused allocation leaves
  // the wrapper exactly as it was.
  CRenderTexture* renderTexture = PFX_NEW("IPfxBaseRenderToTexture") CRenderTexture("IPfxBaseRenderToTexture");
  if (renderTexture == nullptr) {
    PPFX_ERROR("IPfxBaseRenderToTexture::Initialize(): Failed to allocate CRenderTexture.\n");
    return E_OUTOFMEMORY;
  }
  // Has to run before m_pOwnerContext is overwritten below: the open scene that matters is that of
  // the owner the old texture was used with.
  ReleaseRenderTexture(
      "IPfxBaseRenderToTexture::Initialize(): IPfxBaseRenderToTexture::Uninitialize() implicitly called while "
      "BeginPostEffectScene() and EndPostEffectScene().\n");
  // No AddRef() here, unlike in the wrapping form: the reference the new object is created with
  // becomes the wrapper's own.
  m_pImplementation = renderTexture;
  m_pOwnerContext = owner;

  const CPostEffect* engine = OwnerPostEffect(owner);
  IGPUDevice* device = engine != nullptr ? engine->GetGPUDevice() : nullptr;
  if (device == nullptr) return E_INVALIDARG;

  GPUMULTISAMPLE_TYPE multisampleType = GPUMULTISAMPLE_NONE;
  int32_t multisampleQuality = 0;
  // The caller's count and quality are turned into the kit's multisample type and quality, and
  // that pair goes into the description. GetSampleCount() and GetSampleQuality() convert in the
  // opposite direction.
  GetMultisampleTypeFromSampleCount(sampleCount, sampleQuality, &multisampleType, &multisampleQuality);

  RenderTextureDesc desc;
  desc.Flags = 0;
  desc.Width = width;
  desc.Height = height;
  desc.Format = static_cast<DXGI_FORMAT>(format);
  desc.MipLevels = levels;
  desc.MultisampleCount = static_cast<uint32_t>(multisampleType);
  desc.MultisampleQuality = static_cast<uint32_t>(multisampleQuality);
  desc.ViewFormat = static_cast<DXGI_FORMAT>(viewFormat);
  HRESULT hr = renderTexture->Initialize(desc);
  if (FAILED(hr)) {
    PPFX_ERROR("IPfxBaseRenderToTexture::Initialize(): pRenderTexture->Initialize() failed (0x%x: %s).\n",
               static_cast<unsigned>(hr), GetErrorCodeName(hr));
    return hr;
  }

  // The clear below fills every level; the layer's own clearing at device initialisation would
  // only do the same work first.
  CRenderTexture::ClearLayerOption();
  hr = renderTexture->InitializeDevice(device);
  if (FAILED(hr)) {
    PPFX_ERROR("IPfxBaseRenderToTexture::Initialize(): pRenderTexture->InitializeDevice() failed (0x%x: %s).\n",
               static_cast<unsigned>(hr), GetErrorCodeName(hr));
    // Drops the texture that could not be created, so the readers answer as for an empty wrapper.
    // The local pointer may be dead from here on, and the failure code is returned rather than the
    // S_OK of Uninitialize().
    Uninitialize();
    return hr;
  }

  renderTexture->ClearAllLevels(nullptr);
  PPFX_INFO("%s", kSuccessBanner);
  return S_OK;
}

// Needs neither an engine nor a device, since the texture already exists. Wrapping the texture
// that is already held leaves its count unchanged: a count of 1 goes to 2 and back to 1, where
// releasing first would have reached 0 and ended it.
HRESULT IPfxBaseRenderToTexture::Initialize(IPfxContext_Dx11* owner, CRenderTexture* renderTexture) {
  PPFX_INFO("%s", kOpeningBanner);
  if (owner == nullptr || renderTexture == nullptr) return E_INVALIDARG;
  // Raised before the old one goes, in case the two are the same render texture.
  renderTexture->AddRef();
  ReleaseRenderTexture(
      "IPfxBaseRenderToTexture::Initialize(): IPfxBaseRenderToTexture::Uninitialize() implicitly called while "
      "BeginPostEffectScene() and EndPostEffectScene().\n");
  // Set only after the release above, whose scene check must still see the previous owner.
  m_pOwnerContext = owner;
  m_pImplementation = renderTexture;
  PPFX_INFO("%s", kSuccessBanner);
  return S_OK;
}

HRESULT IPfxBaseRenderToTexture::Uninitialize() {
  PPFX_INFO("==== IPfxBaseRenderToTexture::Uninitialize() ====\n");
  ReleaseRenderTexture(
      "IPfxBaseRenderToTexture::Uninitialize(): Called while BeginPostEffectScene() and EndPostEffectScene().\n");
  PPFX_INFO("==== IPfxBaseRenderToTexture::Uninitialize() succeeded. ====\n");
  return S_OK;
}

// ---- Readers ----

bool IPfxBaseRenderToTexture::IsContentPersistent() const {
  const CRenderTexture* rt = GetRenderTexture();
  return rt != nullptr && rt->IsContentPersistent();
}

int32_t IPfxBaseRenderToTexture::GetViewportWidth() const {
  const CRenderTexture* rt = GetRenderTexture();
  return rt != nullptr ? rt->GetViewportWidth() : 0;
}

int32_t IPfxBaseRenderToTexture::GetViewportHeight() const {
  const CRenderTexture* rt = GetRenderTexture();
  return rt != nullptr ? rt->GetViewportHeight() : 0;
}

int32_t IPfxBaseRenderToTexture::GetFormat() const {
  const CRenderTexture* rt = GetRenderTexture();
  return rt != nullptr ? static_cast<int32_t>(rt->GetDesc().Format) : 0;
}

int32_t IPfxBaseRenderToTexture::GetViewFormat() const {
  const CRenderTexture* rt = GetRenderTexture();
  if (rt == nullptr) return 0;
  // An unset view format means that the texture is viewed in its own format, so a texture of
  // format 28 with view format 0 answers 28.
  const DXGI_FORMAT viewFormat = rt->GetDesc().ViewFormat;
  return static_cast<int32_t>(viewFormat != DXGI_FORMAT_UNKNOWN ? viewFormat : rt->GetDesc().Format);
}

uint32_t IPfxBaseRenderToTexture::GetWidth() const {
  const CRenderTexture* rt = GetRenderTexture();
  if (rt == nullptr) return 0;
  // The viewport of level 0 takes precedence over the described width, which serves only when
  // there is no such level. The texture coordinate methods divide by this result.
  const RenderTextureLevelViewport* level = rt->GetLevelViewport(0);
  return level != nullptr ? level->Width : rt->GetDesc().Width;
}

uint32_t IPfxBaseRenderToTexture::GetHeight() const {
  const CRenderTexture* rt = GetRenderTexture();
  if (rt == nullptr) return 0;
  const RenderTextureLevelViewport* level = rt->GetLevelViewport(0);
  return level != nullptr ? level->Height : rt->GetDesc().Height;
}

namespace {

// The surface drawn into now, which for a multisampled texture is not its resolve target. It can
// therefore differ from what GetSurface() returns, and the readers with "Current" in their names,
// like the sample readers, go through it.
IGPUSurface* CurrentSurface(const CRenderTexture* rt) { return rt != nullptr ? rt->GetAlternateSurface(0) : nullptr; }

}  // namespace

int32_t IPfxBaseRenderToTexture::GetSampleCount() const {
  const IGPUSurface* surface = CurrentSurface(GetRenderTexture());
  return surface != nullptr ? GetSampleCountFromMultisampleType(surface->GetPixels().MultisampleType) : 0;
}

int32_t IPfxBaseRenderToTexture::GetSampleQuality() const {
  const IGPUSurface* surface = CurrentSurface(GetRenderTexture());
  if (surface == nullptr) return 0;
  int32_t quality = 0;
  // Quality is converted together with the type because the stored value alone is not the sample
  // quality; the count is not wanted here, hence the null. GetCurrentSampleQuality() returns the
  // stored value unconverted.
  GetSampleCountAndQualityFromMultisampleType(surface->GetPixels().MultisampleType,
                                              surface->GetPixels().MultisampleQuality, nullptr, &quality);
  return quality;
}

IGPUSurface* IPfxBaseRenderToTexture::GetSurface() const {
  const CRenderTexture* rt = GetRenderTexture();
  return rt != nullptr ? rt->GetSurface() : nullptr;
}

IGPUTexture* IPfxBaseRenderToTexture::GetTexture() const {
  const CRenderTexture* rt = GetRenderTexture();
  return rt != nullptr ? rt->GetTexture() : nullptr;
}

IGPUTexture* IPfxBaseRenderToTexture::GetCurrentTexture() const {
  const IGPUSurface* surface = CurrentSurface(GetRenderTexture());
  return surface != nullptr ? surface->GetOwnerTexture() : nullptr;
}

float IPfxBaseRenderToTexture::PixelToTexCoordX(float p) const {
  const CRenderTexture* rt = GetRenderTexture();
  const uint32_t width = GetWidth();
  // A width other than 0 also proves that rt is not null, since GetWidth() answers 0 for an empty
  // wrapper. With a width of 200 and an origin of 0.25, pixel 50 gives 50 / 200 + 0.25 = 0.5. No
  // half-pixel offset is added.
  return width != 0 ? Coordinate(static_cast<double>(p) / width + rt->GetViewportOriginU()) : 0.0f;
}

float IPfxBaseRenderToTexture::PixelToTexCoordY(float p) const {
  const CRenderTexture* rt = GetRenderTexture();
  const uint32_t height = GetHeight();
  return height != 0 ? Coordinate(static_cast<double>(p) / height + rt->GetViewportOriginV()) : 0.0f;
}

float IPfxBaseRenderToTexture::ViewportToTexCoordX(float t) const {
  const CRenderTexture* rt = GetRenderTexture();
  const uint32_t width = GetWidth();
  if (width == 0) return 0.0f;
  // The fraction is scaled to pixels of the viewport, then divided by the texture width. For t =
  // 0.5, a viewport 100 wide, a texture 200 wide and an origin of 0.25, that is 50 / 200 + 0.25 =
  // 0.5. Starting from a double keeps the division from being an integer one and lets a huge t
  // reach Coordinate() without overflowing first.
  return Coordinate(static_cast<double>(t) * rt->GetViewportWidth() / width + rt->GetViewportOriginU());
}

float IPfxBaseRenderToTexture::ViewportToTexCoordY(float t) const {
  const CRenderTexture* rt = GetRenderTexture();
  const uint32_t height = GetHeight();
  if (height == 0) return 0.0f;
  return Coordinate(static_cast<double>(t) * rt->GetViewportHeight() / height + rt->GetViewportOriginV());
}

bool IPfxBaseRenderToTexture::HasTilingInformation() const {
  const CRenderTexture* rt = GetRenderTexture();
  return rt != nullptr && rt->HasTilingInformation();
}

uint32_t IPfxBaseRenderToTexture::GetTilingCount() const {
  const CRenderTexture* rt = GetRenderTexture();
  return rt != nullptr ? rt->GetTilingCount() : 0;
}

// Null goes with a GetTilingCount() of 0 when nothing is wrapped, so a loop bounded by the count
// never touches the pointer.
const RenderTextureTilingRect* IPfxBaseRenderToTexture::GetTilingRects() const {
  const CRenderTexture* rt = GetRenderTexture();
  return rt != nullptr ? rt->GetTilingRects() : nullptr;
}

int32_t IPfxBaseRenderToTexture::GetTilingMaxWidth() const {
  const CRenderTexture* rt = GetRenderTexture();
  return rt != nullptr ? rt->GetTilingMaxWidth() : 0;
}

int32_t IPfxBaseRenderToTexture::GetTilingMaxHeight() const {
  const CRenderTexture* rt = GetRenderTexture();
  return rt != nullptr ? rt->GetTilingMaxHeight() : 0;
}

// ---- Direct3D readers ----

ID3D11Resource* IPfxRenderToTexture_Dx11::GetD3DSurfaceResource() const {
  const IGPUSurface* surface = GetSurface();
  return surface != nullptr ? surface->GetD3DResource() : nullptr;
}

ID3D11Resource* IPfxRenderToTexture_Dx11::GetCurrentD3DSurfaceResource() const {
  const IGPUSurface* surface = CurrentSurface(GetRenderTexture());
  return surface != nullptr ? surface->GetD3DResource() : nullptr;
}

int32_t IPfxRenderToTexture_Dx11::GetCurrentSampleQuality() const {
  const IGPUSurface* surface = CurrentSurface(GetRenderTexture());
  return surface != nullptr ? surface->GetPixels().MultisampleQuality : 0;
}

}  // namespace PPFX
