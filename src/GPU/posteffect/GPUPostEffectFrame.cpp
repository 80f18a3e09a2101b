// The post-effect object's device and frame members, the effects that carry state from frame to
// frame, the render-buffer accessors and queries, and the derived depth values that the depth
// getters refresh before they answer.
#include <algorithm>
#include <climits>
#include <cmath>

#include "GPUDepthOfField.h"
#include "GPUInterfaceDevice.h"
#include "GPUInterfaceEffect.h"
#include "GPUInterfaceSurface.h"
#include "GPUInterfaceTexture.h"
#include "GPUPostEffectObject.h"
#include "GPURenderGlare.h"
#include "GPURenderTexture.h"
#include "GPURenderTextureArray.h"
#include "GPUTextureUtil.h"
#include "ppfxLog.h"

// Answers queries about a post-effect object's render buffer, device and depth conversion, and
// resets the per-view state that feedback, afterimage and temporal antialiasing keep. The
// multisample queries reach the scene surface through GetProcessingSurface, which picks the
// alternate surface, and fall back to values such as 0, -1 or -2 when there is no surface. The
// feedback and temporal resets turn a view selector into an index range with SelectViewRange,
// bounded by the count stored in front of each per-view array. Replacing the device context,
// advancing the alternate frame and starting a reset from outside first ask RefuseInScene, and
// give up if it refuses.
#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPUPostEffectFrame.cpp"

namespace PPFX {

// One request shared by every post-effect object, since it is a namespace variable and not a
// member. SetMultisampleResolveMode keeps it at -1, 0 or 1, and GetMultisampleResolveMode treats
// both -1 and 1 as a request because it only tests for non-zero.
int32_t s_iMultisampleResolveRequest = -1;

namespace {

int32_t KitArrayCount(const void* elements) {
  // The element count sits in the eight bytes just before the first element, so the pointer must
  // be the start of an array allocated with that header. A null array counts as empty, which lets
  // the callers loop without a check of their own.
  return elements == nullptr ? 0 : static_cast<int32_t>(reinterpret_cast<const uint64_t*>(elements)[-1]);
}

// The views [first, last) a view selector names: -1 the active one, INT_MAX every one; a view that
// does not exist names none.
void SelectViewRange(int32_t view, int32_t activeView, int32_t views, int32_t* first, int32_t* last) {
  // INT_MAX is tested first because it would otherwise be taken for a view number that does not
  // exist. It gives [0, views), which is empty when there are no views.
  if (view == INT_MAX) {
    *first = 0;
    *last = views;
    return;
  }
  // With activeView 1 and views 2, selector -1 gives [1, 2), selector 0 gives [0, 1) and selector
  // 5 gives the empty range [0, 0). An active view that is itself out of range also gives an empty
  // range, so the callers can index without another check.
  const int32_t selected = view == -1 ? activeView : view;
  const bool exists = selected >= 0 && selected < views;
  *first = exists ? selected : 0;
  *last = exists ? selected + 1 : 0;
}

// A cleared afterimage history holds no light.
constexpr float kNoAfterimage[4] = {0.0f, 0.0f, 0.0f, 0.0f};

// The depth formats whose cast type the format itself decides.
bool IsDepthCastFormat(DXGI_FORMAT format) {
  return format == DXGI_FORMAT_D32_FLOAT_S8X24_UINT || format == DXGI_FORMAT_D32_FLOAT ||
         format == DXGI_FORMAT_D24_UNORM_S8_UINT || format == DXGI_FORMAT_D16_UNORM;
}

}  // namespace

// ---- Accessors ----

IGPUSurface* CPostEffect::GetProcessingSurface(int32_t entry) const {
  if (m_pRenderBuffer == nullptr) return nullptr;
  const CRenderTexture* texture = m_pRenderBuffer->GetRenderTexture(entry);
  if (texture == nullptr) return nullptr;
  // A negative processing index means that no alternate is forced, and the texture's own current
  // alternate is used. Zero or more overrides it for whichever entry was asked for.
  const int32_t alternate =
      m_iMultisampleProcessingIndex < 0 ? texture->GetCurrentAlternate() : m_iMultisampleProcessingIndex;
  return texture->GetAlternateSurface(0, alternate);
}

ID3D11Resource* CPostEffect::GetRenderBufferDepthTexture() const {
  if (m_pRenderBuffer == nullptr) return nullptr;
  const int32_t alternate = m_iMultisampleProcessingIndex;
  // Unlike GetProcessingSurface, this has no fallback for a negative index: the answer is then
  // nullptr. Both bounds matter because the index goes straight into a fixed array on the next
  // line.
  if (alternate < 0 || alternate >= static_cast<int32_t>(RENDERTEXTURE_ALTERNATE_COUNT)) return nullptr;
  const IGPUTexture* depth = m_pRenderBuffer->m_apDepthTexture[alternate];
  return depth != nullptr ? depth->GetD3DResource() : nullptr;
}

ID3D11Resource* CPostEffect::GetRenderBufferDepthStencilResource() const {
  if (m_pRenderBuffer == nullptr) return nullptr;
  // The processing index counts alternate surfaces; an array of one entry has no entry 1, and
  // then there is no surface to answer with.
  const CRenderTexture* entry = m_pRenderBuffer->GetRenderTexture(m_iMultisampleProcessingIndex < 0
                                                                      ? -1
                                                                      : m_iMultisampleProcessingIndex);
  if (entry == nullptr) return nullptr;
  const int32_t alternate = entry->GetCurrentAlternate();
  // The alternate now comes from the chosen entry and not from the processing index, so it needs
  // its own bounds check before it indexes the surface array.
  if (alternate < 0 || alternate >= static_cast<int32_t>(RENDERTEXTURE_ALTERNATE_COUNT)) return nullptr;
  const IGPUSurface* surface = m_pRenderBuffer->m_apDepthStencilSurface[alternate];
  return surface != nullptr ? surface->GetD3DResource() : nullptr;
}

int32_t CPostEffect::GetMultisampleCount() const {
  const IGPUSurface* surface = GetProcessingSurface(m_iSceneEntryIndex);
  // A multisample type of -1 marks a surface with no usable description, and it is answered like a
  // missing surface, with 0. The cast is needed to compare the enumeration with -1.
  if (surface == nullptr || static_cast<int32_t>(surface->GetPixels().MultisampleType) == -1) return 0;
  int32_t count = 0;
  GetSampleCountAndQualityFromMultisampleType(surface->GetPixels().MultisampleType,
                                              surface->GetPixels().MultisampleQuality, &count, nullptr);
  return count;
}

int32_t CPostEffect::GetMultisampleQuality() const {
  const IGPUSurface* surface = GetProcessingSurface(m_iSceneEntryIndex);
  if (surface == nullptr) return -1;
  const GPUPixelDesc& pixels = surface->GetPixels();
  // Either field being -1 makes the pair unconvertible, so -1 is returned before the helper sees
  // it. Zero cannot serve as the failure answer here because it is an ordinary quality level.
  if (static_cast<int32_t>(pixels.MultisampleType) == -1 || pixels.MultisampleQuality == -1) return -1;
  int32_t quality = -1;
  GetSampleCountAndQualityFromMultisampleType(pixels.MultisampleType, pixels.MultisampleQuality, nullptr, &quality);
  return quality;
}

// Gives the quality exactly as the surface description holds it, whereas GetMultisampleQuality
// passes type and quality through the conversion to a sample count and quality. The two can
// therefore differ for the same surface.
int32_t CPostEffect::GetMultisampleQualityField() const {
  const IGPUSurface* surface = GetProcessingSurface(m_iSceneEntryIndex);
  return surface != nullptr ? surface->GetPixels().MultisampleQuality : -1;
}

// ---- Device and frames ----

ID3D11DeviceContext* CPostEffect::SetDeviceContext(ID3D11DeviceContext* context) {
  // A nullptr result is ambiguous: it is returned for a refused call, for an object without a
  // device, and when the device hands back no previous context. Only in the refused case is
  // m_pDeviceContext left unchanged.
  if (RefuseInScene("SetDeviceContext")) return nullptr;
  ID3D11DeviceContext* previous = nullptr;
  if (m_pGPUDevice != nullptr) {
    previous = m_pGPUDevice->SetD3DDeviceContext(context);
    // Only a utility that exists is told; one made later takes the device's context.
    CTextureUtil* util = CSingleTextureUtil::GetInstance();
    // The utility's effect keeps a context of its own, so it has to be switched together with the
    // device, or its passes would go on using the old one.
    if (util != nullptr && util->m_shaderSet.m_pEffect != nullptr) util->m_shaderSet.m_pEffect->SetDeviceContext(context);
  }
  m_pDeviceContext = context;
  return previous;
}

HRESULT CPostEffect::UpdateAlternateFrame() {
  if (m_pGPUDevice == nullptr) return E_FAIL;
  if (RefuseInScene("UpdateAlternateFrame")) return E_FAIL;
  m_pGPUDevice->UpdateAlternateFrame();
  return S_OK;
}

int32_t CPostEffect::GetAlternateFrameCount() const {
  if (m_pGPUDevice == nullptr) return -1;
  const uint32_t count = s_GPUDeviceDesc.AlternateFrameCount;
  // Counts of 0 and 1 both become 1, so GetAlternateFrameIndex can use the result as a divisor.
  return count < 2 ? 1 : static_cast<int32_t>(count);
}

int32_t CPostEffect::GetAlternateFrameIndex() const {
  if (m_pGPUDevice == nullptr) return -1;
  // The device is checked first because GetAlternateFrameCount answers -1 without one, which as an
  // unsigned divisor would be a huge number. With a count of 2, a device frame number of 5 gives
  // index 1.
  return static_cast<int32_t>(m_pGPUDevice->GetAlternateFrame() % static_cast<uint32_t>(GetAlternateFrameCount()));
}

// ---- Continuous effects ----

HRESULT CPostEffect::InitializeContinuousEffects(int32_t view) {
  if (RefuseInScene("InitializeContinuousEffects")) return E_FAIL;
  // The glare renderer checks its own views; its result is not reported.
  if (m_pRenderGlare != nullptr) m_pRenderGlare->InitializeContinuousEffects(view, kNoAfterimage);
  InitializeFeedback(view);
  const HRESULT hr = InitializeTemporalAntialias(view);
  // InitializeTemporalAntialias returns 1 when the effect is off or has no arrays; having nothing
  // to reset is a success for the combined call. Only this last step decides the result.
  return hr == 1 ? S_OK : hr;
}

HRESULT CPostEffect::InitializeAfterimage(int32_t view) {
  if (RefuseInScene("InitializeAfterimage")) return E_FAIL;
  // The afterimage history lives in the glare renderer; without one there is none to clear.
  if (m_pRenderGlare == nullptr) return S_OK;
  return m_pRenderGlare->InitializeAfterimage(view, kNoAfterimage);
}

HRESULT CPostEffect::InitializeFeedback(int32_t view) {
  if (RefuseInScene("InitializeFeedback")) return E_FAIL;
  // The value 1 is a success code by the FAILED test, so a caller can tell that no feedback exists
  // without treating it as an error.
  if (m_ppFeedbackBuffer == nullptr) return 1;
  const int32_t views = KitArrayCount(m_ppFeedbackBuffer);
  int32_t first = 0;
  int32_t last = 0;
  SelectViewRange(view, m_iActiveView, views, &first, &last);
  HRESULT result = S_OK;
  for (int32_t i = first; i < last; ++i) {
    // A view without a buffer is skipped, and a failed clear does not stop the loop, so the
    // remaining views are still cleared. If several clears fail, the last failure is the one
    // returned.
    if (m_ppFeedbackBuffer[i] == nullptr) continue;
    const HRESULT hr = m_ppFeedbackBuffer[i]->ClearTexture(nullptr, RENDERTEXTUREARRAY_INDEX_ALL, -1);
    if (FAILED(hr)) result = hr;
  }
  return result;
}

HRESULT CPostEffect::InitializeTemporalAntialias(int32_t view) {
  if (m_Switches.AntialiasTemporal == 0) return 1;
  // The smallest of the four counts bounds the loop, so one index is valid in all four arrays. A
  // single missing array counts as 0 and makes the whole reset return 1 with nothing written.
  const int32_t views = std::min({KitArrayCount(m_pfTemporalAntialiasWeight0), KitArrayCount(m_pfTemporalAntialiasWeight1),
                                  KitArrayCount(m_pfTemporalAntialiasLuminanceScale),
                                  KitArrayCount(m_pTemporalAntialiasRecord)});
  if (views == 0) return 1;
  int32_t first = 0;
  int32_t last = 0;
  SelectViewRange(view, m_iActiveView, views, &first, &last);
  for (int32_t i = first; i < last; ++i) {
    m_pfTemporalAntialiasWeight0[i] = 1.0f;
    m_pfTemporalAntialiasWeight1[i] = 1.0f;
    // The stored scale starts at the scene's present luminance scale, so a view that was just
    // reset begins with no difference between the two.
    m_pfTemporalAntialiasLuminanceScale[i] = m_fRenderSceneLuminanceScale;
    m_pTemporalAntialiasRecord[i] = TemporalAntialiasRecord{};
  }
  return S_OK;
}

// The references held in the two pointer arrays are released before the arrays are freed. The
// order cannot be swapped, because both the pointers and the count that ends the loop live in the
// array's own memory.
void CPostEffect::ReleasePerViewObjects() {
  for (int32_t i = 0; i < KitArrayCount(m_ppFeedbackBuffer); ++i) ReleaseRef(m_ppFeedbackBuffer[i]);
  FreeKitArray(m_ppFeedbackBuffer);
  for (int32_t i = 0; i < KitArrayCount(m_ppTemporalAntialias_History); ++i) {
    ReleaseRef(m_ppTemporalAntialias_History[i]);
  }
  FreeKitArray(m_ppTemporalAntialias_History);
  FreeKitArray(m_pfTemporalAntialiasWeight0);
  FreeKitArray(m_pfTemporalAntialiasWeight1);
  FreeKitArray(m_pfTemporalAntialiasLuminanceScale);
  FreeKitArray(m_pTemporalAntialiasRecord);
}

// ---- Multisample resolve ----

HRESULT CPostEffect::SetMultisampleResolveMode(int32_t mode) {
  // A mode other than 1 or -1 is stored as 0 and still reported as S_OK; passing 2, for example,
  // turns the request off.
  s_iMultisampleResolveRequest = (mode == 1 || mode == -1) ? mode : 0;
  return S_OK;
}

int32_t CPostEffect::GetMultisampleResolveMode(bool ofBuffer) const {
  // Without ofBuffer the answer is the stored request, -1, 0 or 1. With it the answer is whether
  // the current surface can be resolved, 1 or 0, and -2 when there is no surface, a value the
  // request never takes.
  if (!ofBuffer) return s_iMultisampleResolveRequest;
  if (m_pRenderBuffer == nullptr) return -2;
  const IGPUSurface* surface = GetProcessingSurface(-1);
  if (surface == nullptr) return -2;
  const GPUPixelDesc& pixels = surface->GetPixels();
  int32_t count = 0;
  if (pixels.MultisampleType != GPUMULTISAMPLE_NONE) count = pixels.MultisampleType;
  return IsMultisampleResolvable(count, pixels.MultisampleQuality, pixels.Format, s_iMultisampleResolveRequest != 0)
             ? 1
             : 0;
}

// ---- Depth factor ----

int32_t CPostEffect::GetDepthCastType(const CRenderTexture* texture, bool raw, bool forceAlpha) const {
  const DXGI_FORMAT format = texture != nullptr ? texture->GetDesc().Format : DXGI_FORMAT_UNKNOWN;
  // A raw request, or a real depth format, lets the format decide and ignores both forceAlpha and
  // the configured source. A null texture has an unknown format, so unless raw is set it falls
  // through to the configured type.
  if (raw || IsDepthCastFormat(format)) return FXDCT_GetDepthCastTypeFromDepthFormat(format);
  const int32_t type = forceAlpha ? 3 : m_eDepthFactorSourceType;
  // Only types 0 to 3 are passed on. A configured source type of 5 gives -1, while forceAlpha
  // always gives 3.
  return type >= 0 && type <= 3 ? type : -1;
}

HRESULT CPostEffect::GetDepthFactorConvertVector(float* out4) {
  // The refresh must come before the lens flag and the vector are read, as it brings the derived
  // values up to date. With the lens off the result is 1 and out4 is not touched, so the caller
  // must check for S_OK before using the vector.
  RefreshParameters();
  if (m_bDepthOfFieldLens == 0) return 1;
  return CopyDepthFactorConvertVector(out4);
}

HRESULT CPostEffect::CopyDepthFactorConvertVector(float* out4) {
  // A null target is refused before the refresh, so a bad call leaves the derived values as they
  // were. Otherwise out4 must have room for four floats.
  if (out4 == nullptr) return E_INVALIDARG;
  RefreshParameters();
  std::copy(m_vDepthFactorConvertVector, m_vDepthFactorConvertVector + 4, out4);
  return S_OK;
}

float CPostEffect::GetDepthFactorReferenceDistance() {
  RefreshParameters();
  return m_fDepthFactorReferenceDistance;
}

// The enable flag alone is not enough: there must also be particles to draw and at least one
// strength that is not zero. A negative strength counts as set, since the test is for inequality.
bool CPostEffect::IsHeatShimmerConfigured() const {
  const HeatShimmerParameters& h = m_HeatShimmer;
  return m_bHeatShimmerParticleEnable != 0 && h.ParticleCount != 0 && h.Particles != nullptr &&
         (h.Strengths[0] != 0.0f || h.Strengths[1] != 0.0f || h.Strengths[2] != 0.0f || h.Strengths[3] != 0.0f);
}

// ---- Queries ----

DXGI_FORMAT CPostEffect::GetRenderBufferFormat() const {
  const CRenderTexture* entry =
      m_pRenderBuffer != nullptr ? m_pRenderBuffer->GetRenderTexture(m_iSceneEntryIndex) : nullptr;
  // Before the entry exists, the format held in m_eRenderBufferFormat is answered.
  // GetSecondaryRenderBufferFormat has no such stored value and answers DXGI_FORMAT_UNKNOWN
  // instead.
  return entry != nullptr ? entry->GetDesc().Format : m_eRenderBufferFormat;
}

DXGI_FORMAT CPostEffect::GetSecondaryRenderBufferFormat() const {
  const CRenderTexture* entry =
      m_pRenderBuffer != nullptr ? m_pRenderBuffer->GetRenderTexture(m_iWorkEntryIndex) : nullptr;
  return entry != nullptr ? entry->GetDesc().Format : DXGI_FORMAT_UNKNOWN;
}

int32_t CPostEffect::GetRenderBufferDepthFormat() const {
  return m_pRenderBuffer != nullptr ? m_pRenderBuffer->m_iDepthFormat : 0;
}

int32_t CPostEffect::GetRenderBufferViewportWidth() const {
  const CRenderTexture* entry = GetSceneRenderTexture();
  return entry != nullptr ? entry->GetViewportWidth() : 0;
}

int32_t CPostEffect::GetRenderBufferViewportHeight() const {
  const CRenderTexture* entry = GetSceneRenderTexture();
  return entry != nullptr ? entry->GetViewportHeight() : 0;
}

uint32_t CPostEffect::GetBackBufferWidth() const {
  return m_pBackBufferSurface != nullptr ? m_pBackBufferSurface->GetPixels().Width : 0;
}

uint32_t CPostEffect::GetBackBufferHeight() const {
  return m_pBackBufferSurface != nullptr ? m_pBackBufferSurface->GetPixels().Height : 0;
}

bool CPostEffect::HasRenderBufferTiling() const {
  const CRenderTexture* entry = GetSceneRenderTexture();
  return entry != nullptr && entry->HasTilingInformation();
}

// Gives the number of rectangles to read from GetRenderBufferTilingRects. Without a scene texture
// this is 0 and the pointer is null, so a loop bounded by the count never touches the pointer.
uint32_t CPostEffect::GetRenderBufferTilingCount() const {
  const CRenderTexture* entry = GetSceneRenderTexture();
  return entry != nullptr ? entry->GetTilingCount() : 0;
}

const RenderTextureTilingRect* CPostEffect::GetRenderBufferTilingRects() const {
  const CRenderTexture* entry = GetSceneRenderTexture();
  return entry != nullptr ? entry->GetTilingRects() : nullptr;
}

int32_t CPostEffect::GetRenderBufferTilingMaxWidth() const {
  const CRenderTexture* entry = GetSceneRenderTexture();
  return entry != nullptr ? entry->GetTilingMaxWidth() : 0;
}

int32_t CPostEffect::GetRenderBufferTilingMaxHeight() const {
  const CRenderTexture* entry = GetSceneRenderTexture();
  return entry != nullptr ? entry->GetTilingMaxHeight() : 0;
}

namespace {

// One answer of the shared utility, held only for the call.
// Only a utility that someone holds is asked: one made for the question would be destroyed with
// its name lists before the caller could read them.
template <class Result, class Ask>
Result AskTextureUtil(Result none, Ask ask) {
  if (CSingleTextureUtil::GetInstance() == nullptr) return none;
  CTextureUtil* util = CSingleTextureUtil::Acquire();
  if (util == nullptr) return none;
  // The answer is taken while the hold from Acquire lasts, and Release gives back exactly that
  // hold. A returned name pointer stays usable only as long as another holder keeps the utility
  // alive.
  const Result result = ask(util);
  CSingleTextureUtil::Release();
  return result;
}

}  // namespace

// Returns nullptr when no utility exists, and the matching count query then returns 0. The program
// name and count queries below follow the same pattern.
const char* CPostEffect::GetTechniqueNames(uint32_t state) const {
  return AskTextureUtil<const char*>(nullptr, [state](CTextureUtil* u) { return u->GetTechniqueNames(state); });
}

uint32_t CPostEffect::GetTechniqueCount(uint32_t state) const {
  return AskTextureUtil<uint32_t>(0, [state](CTextureUtil* u) { return u->GetTechniqueCount(state); });
}

const char* CPostEffect::GetVertexProgramNames(uint32_t state) const {
  return AskTextureUtil<const char*>(nullptr, [state](CTextureUtil* u) { return u->GetVertexProgramNames(state); });
}

uint32_t CPostEffect::GetVertexProgramCount(uint32_t state) const {
  return AskTextureUtil<uint32_t>(0, [state](CTextureUtil* u) { return u->GetVertexProgramCount(state); });
}

const char* CPostEffect::GetFragmentProgramNames(uint32_t state) const {
  return AskTextureUtil<const char*>(nullptr, [state](CTextureUtil* u) { return u->GetFragmentProgramNames(state); });
}

uint32_t CPostEffect::GetFragmentProgramCount(uint32_t state) const {
  return AskTextureUtil<uint32_t>(0, [state](CTextureUtil* u) { return u->GetFragmentProgramCount(state); });
}

// The sense is inverted: true means the capability is absent, and an object without a device also
// answers true.
bool CPostEffect::IsDeviceCapabilityMissing() const {
  // Drawing into a texture that is still bound as the target is what this byte allows; the
  // in-place filtering and restore-target bytes are the device's other two that this device
  // never sets.
  return m_pGPUDevice == nullptr || m_pGPUDevice->GetDeviceCaps().m_bSupported_DirectlyRenderToSelfTexture == 0;
}

int32_t CPostEffect::GetDepthOfFieldQualityValue() const { return m_initParam.m_eDepthOfFieldEdgeQuality; }

// This second value is the aperture filter mode, not another level of edge quality. Like the
// first, it is read from the initialisation parameters.
int32_t CPostEffect::GetDepthOfFieldQualityValue2() const { return m_initParam.m_eApertureFilterMode; }

bool CPostEffect::IsRestoreTargetSupported() const {
  return m_pGPUDevice != nullptr && m_pGPUDevice->GetDeviceCaps().m_bSupported_RestoreDeviceStates != 0;
}

HRESULT CPostEffect::ResolveRenderTargets(uint32_t mask, uint32_t flags) const {
  uint32_t option = 0;
  // Being inside a scene takes precedence: the option is then 0x110000 whatever the flags say.
  // That value includes the 0x10000 bit which, outside a scene, is set only when bit 0 of flags
  // asks for it.
  if (m_bInScene != 0) {
    option = 0x110000;
  } else if ((flags & 1) != 0) {
    option = 0x10000;
  }
  const HRESULT hr = CRenderTexture::ResolveCurrentRenderTargets(mask, option);
  // Success codes other than S_OK are flattened to S_OK, so callers may compare with S_OK
  // directly.
  return FAILED(hr) ? hr : S_OK;
}

}  // namespace PPFX
