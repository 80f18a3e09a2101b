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

#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPUPostEffectFrame.cpp"

namespace PPFX {

// One request shared by every post-effect object, not a per-object setting.
// SetMultisampleResolveMode stores -1, 0 or 1 here.
int32_t s_iMultisampleResolveRequest = -1;

namespace {

// The element count sits in the 64-bit word just before the first element, so only arrays
// allocated with that header may be passed. Null counts as an empty array, which lets callers loop
// without a test of their own.
int32_t KitArrayCount(const void* elements) {
  return elements == nullptr ? 0 : static_cast<int32_t>(reinterpret_cast<const uint64_t*>(elements)[-1]);
}

// The window [lower, upper] of a falloff pair (a, b) whose test passed: the near side up to b, or
// b up to the far side, b held inside the camera range.
void FalloffWindow(float a, float b, float nearZ, float farZ, float* lower, float* upper) {
  // The window is only ever widened, so calls for several effects build their union. With a camera
  // range of 1 to 100, the pair (10, 50) adds 1 to 50 and the pair (50, 10) adds 10 to 100; equal
  // values add nothing.
  const float edge = std::clamp(b, nearZ, farZ);
  if (a < b) {
    *lower = std::min(*lower, nearZ);
    *upper = std::max(*upper, edge);
  } else if (a > b) {
    *lower = std::min(*lower, edge);
    *upper = std::max(*upper, farZ);
  }
}

// The views [first, last) a view selector names: -1 the active one, INT_MAX every one; a view that
// does not exist names none.
void SelectViewRange(int32_t view, int32_t activeView, int32_t views, int32_t* first, int32_t* last) {
  if (view == INT_MAX) {
    *first = 0;
    *last = views;
    return;
  }
  // A view out of range ends as the empty range 0 to 0, so the callers' loops do nothing and they
  // still report success. The same holds for -1 while the active view itself is out of range.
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
  // A negative processing index means no particular alternate is being processed, and the
  // texture's current one is used; otherwise the index overrides the texture's own choice.
  const int32_t alternate =
      m_iMultisampleProcessingIndex < 0 ? texture->GetCurrentAlternate() : m_iMultisampleProcessingIndex;
  return texture->GetAlternateSurface(0, alternate);
}

ID3D11Resource* CPostEffect::GetRenderBufferDepthTexture() const {
  if (m_pRenderBuffer == nullptr) return nullptr;
  const int32_t alternate = m_iMultisampleProcessingIndex;
  // Unlike GetProcessingSurface there is no fall-back to a current alternate here: a negative
  // index gives null. The upper test keeps the index inside the depth texture table.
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
  // The entry only tells which alternate is current; the surface itself comes from the buffer's
  // own table, so the index is checked against that table's size.
  const int32_t alternate = entry->GetCurrentAlternate();
  if (alternate < 0 || alternate >= static_cast<int32_t>(RENDERTEXTURE_ALTERNATE_COUNT)) return nullptr;
  const IGPUSurface* surface = m_pRenderBuffer->m_apDepthStencilSurface[alternate];
  return surface != nullptr ? surface->GetD3DResource() : nullptr;
}

int32_t CPostEffect::GetMultisampleCount() const {
  const IGPUSurface* surface = GetProcessingSurface(m_iSceneEntryIndex);
  // A type of -1 marks a surface without a usable multisample description and is answered like a
  // missing surface, with 0.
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
  // Either field at -1 makes the pair unusable for the conversion, so the answer is the same -1 as
  // for no surface.
  if (static_cast<int32_t>(pixels.MultisampleType) == -1 || pixels.MultisampleQuality == -1) return -1;
  int32_t quality = -1;
  GetSampleCountAndQualityFromMultisampleType(pixels.MultisampleType, pixels.MultisampleQuality, nullptr, &quality);
  return quality;
}

// Returns the stored quality field as it is, whereas GetMultisampleQuality converts the type and
// quality pair into a sample quality.
int32_t CPostEffect::GetMultisampleQualityField() const {
  const IGPUSurface* surface = GetProcessingSurface(m_iSceneEntryIndex);
  return surface != nullptr ? surface->GetPixels().MultisampleQuality : -1;
}

// ---- Device and frames ----

ID3D11DeviceContext* CPostEffect::SetDeviceContext(ID3D11DeviceContext* context) {
  // The null returned for a refusal looks the same as the null returned without a device, so the
  // caller can't tell from the result whether the context was taken.
  if (RefuseInScene("SetDeviceContext")) return nullptr;
  ID3D11DeviceContext* previous = nullptr;
  if (m_pGPUDevice != nullptr) {
    previous = m_pGPUDevice->SetD3DDeviceContext(context);
    // Only a utility that exists is told; one made later takes the device's context.
    CTextureUtil* util = CSingleTextureUtil::GetInstance();
    if (util != nullptr && util->m_shaderSet.m_pEffect != nullptr) util->m_shaderSet.m_pEffect->SetDeviceContext(context);
  }
  // The context is remembered even when there is no device to hand it to; the return value is then
  // null.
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
  // Counts of 0 and 1 both mean a single frame. Keeping the result at 1 or more also keeps the
  // modulo in GetAlternateFrameIndex from dividing by zero.
  return count < 2 ? 1 : static_cast<int32_t>(count);
}

int32_t CPostEffect::GetAlternateFrameIndex() const {
  if (m_pGPUDevice == nullptr) return -1;
  // The device's counter is wrapped to the frame count: a counter of 7 with 3 alternate frames
  // gives index 1. The device test above also keeps the -1 of GetAlternateFrameCount out of the
  // division.
  return static_cast<int32_t>(m_pGPUDevice->GetAlternateFrame() % static_cast<uint32_t>(GetAlternateFrameCount()));
}

// ---- Continuous effects ----

HRESULT CPostEffect::InitializeContinuousEffects(int32_t view) {
  if (RefuseInScene("InitializeContinuousEffects")) return E_FAIL;
  // The glare renderer checks its own views; its result is not reported.
  if (m_pRenderGlare != nullptr) m_pRenderGlare->InitializeContinuousEffects(view, kNoAfterimage);
  // The feedback result is dropped as well, so the value returned below speaks for the temporal
  // antialiasing alone.
  InitializeFeedback(view);
  const HRESULT hr = InitializeTemporalAntialias(view);
  // InitializeTemporalAntialias answers 1 when it has nothing to reset, which counts as success
  // here.
  return hr == 1 ? S_OK : hr;
}

HRESULT CPostEffect::InitializeAfterimage(int32_t view) {
  if (RefuseInScene("InitializeAfterimage")) return E_FAIL;
  // The afterimage history lives in the glare renderer; without one there is none to clear.
  if (m_pRenderGlare == nullptr) return S_OK;
  // Here the glare renderer's result does reach the caller, unlike in InitializeContinuousEffects.
  return m_pRenderGlare->InitializeAfterimage(view, kNoAfterimage);
}

HRESULT CPostEffect::InitializeFeedback(int32_t view) {
  if (RefuseInScene("InitializeFeedback")) return E_FAIL;
  // The 1 tells that no feedback buffers exist; as a non-negative HRESULT it still passes a FAILED
  // test as success.
  if (m_ppFeedbackBuffer == nullptr) return 1;
  const int32_t views = KitArrayCount(m_ppFeedbackBuffer);
  int32_t first = 0;
  int32_t last = 0;
  SelectViewRange(view, m_iActiveView, views, &first, &last);
  HRESULT result = S_OK;
  for (int32_t i = first; i < last; ++i) {
    if (m_ppFeedbackBuffer[i] == nullptr) continue;
    // A failed clear does not stop the loop, so the remaining views are still cleared. The last
    // failure is the one reported.
    const HRESULT hr = m_ppFeedbackBuffer[i]->ClearTexture(nullptr, RENDERTEXTUREARRAY_INDEX_ALL, -1);
    if (FAILED(hr)) result = hr;
  }
  return result;
}

HRESULT CPostEffect::InitializeTemporalAntialias(int32_t view) {
  if (m_Switches.AntialiasTemporal == 0) return 1;
  // The arrays are indexed together, so the shortest count bounds the loop. If one array is
  // missing its count is 0, and nothing is reset.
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
    // The luminance scale restarts from the scene's present value, not from 1, while both weights
    // restart at 1 and the record is value-initialized.
    m_pfTemporalAntialiasLuminanceScale[i] = m_fRenderSceneLuminanceScale;
    m_pTemporalAntialiasRecord[i] = TemporalAntialiasRecord{};
  }
  return S_OK;
}

// The references held in the two pointer arrays are released before the arrays themselves are
// freed, since the pointers would be lost with them. The other arrays hold values and are freed
// directly. Null arrays count as empty, so the method also runs when only some were allocated.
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
  // Only 1 and -1 are stored as given; a 2, for example, becomes 0. No input is reported as an
  // error.
  s_iMultisampleResolveRequest = (mode == 1 || mode == -1) ? mode : 0;
  return S_OK;
}

int32_t CPostEffect::GetMultisampleResolveMode(bool ofBuffer) const {
  if (!ofBuffer) return s_iMultisampleResolveRequest;
  // -2 stands for no buffer or no surface, a value the stored request does not take through
  // SetMultisampleResolveMode.
  if (m_pRenderBuffer == nullptr) return -2;
  const IGPUSurface* surface = GetProcessingSurface(-1);
  if (surface == nullptr) return -2;
  const GPUPixelDesc& pixels = surface->GetPixels();
  int32_t count = 0;
  if (pixels.MultisampleType != GPUMULTISAMPLE_NONE) count = pixels.MultisampleType;
  // Both -1 and 1 count as a request here, since only 0 turns the last argument false. The answer
  // is then 1 or 0, not the request itself.
  return IsMultisampleResolvable(count, pixels.MultisampleQuality, pixels.Format, s_iMultisampleResolveRequest != 0)
             ? 1
             : 0;
}

// ---- Depth factor ----

int32_t CPostEffect::GetDepthCastType(const CRenderTexture* texture, bool raw, bool forceAlpha) const {
  const DXGI_FORMAT format = texture != nullptr ? texture->GetDesc().Format : DXGI_FORMAT_UNKNOWN;
  // A depth format, or a raw request, is decided by the format alone, and forceAlpha is then
  // ignored. A null texture has the UNKNOWN format, so without raw it goes on to the configured
  // type.
  if (raw || IsDepthCastFormat(format)) return FXDCT_GetDepthCastTypeFromDepthFormat(format);
  const int32_t type = forceAlpha ? 3 : m_eDepthFactorSourceType;
  // Types outside 0 to 3 are answered with -1, so a bad m_eDepthFactorSourceType does not reach
  // the caller.
  return type >= 0 && type <= 3 ? type : -1;
}

HRESULT CPostEffect::GetDepthFactorConvertVector(float* out4) {
  // The refresh must come before the test, because m_bDepthOfFieldLens is itself one of the
  // derived values that UpdateParameters_DepthOfField rewrites. Without a valid lens the method
  // returns 1 and leaves out4 unwritten.
  RefreshParameters();
  if (m_bDepthOfFieldLens == 0) return 1;
  return CopyDepthFactorConvertVector(out4);
}

// Copies the vector whether or not there is a valid lens, unlike GetDepthFactorConvertVector. A
// null target is refused before the refresh. out4 needs room for four floats.
HRESULT CPostEffect::CopyDepthFactorConvertVector(float* out4) {
  if (out4 == nullptr) return E_INVALIDARG;
  RefreshParameters();
  std::copy(m_vDepthFactorConvertVector, m_vDepthFactorConvertVector + 4, out4);
  return S_OK;
}

float CPostEffect::GetDepthFactorReferenceDistance() {
  RefreshParameters();
  return m_fDepthFactorReferenceDistance;
}

bool CPostEffect::IsHeatShimmerConfigured() const {
  const HeatShimmerParameters& h = m_HeatShimmer;
  // Particles alone are not enough: with all four strengths at zero the effect counts as not
  // configured and asks for no depth window.
  return m_bHeatShimmerParticleEnable != 0 && h.ParticleCount != 0 && h.Particles != nullptr &&
         (h.Strengths[0] != 0.0f || h.Strengths[1] != 0.0f || h.Strengths[2] != 0.0f || h.Strengths[3] != 0.0f);
}

void CPostEffect::UpdateParameters_FocusRange() {
  const float nearZ = m_Camera.Near;
  const float farZ = m_Camera.Far;
  // The outer minimum wins, so the near limit stays at or below 99% of the far plane even when the
  // configured limit lies beyond it.
  m_fFocusNear = std::min(std::max(m_afDepthOfFieldFocusLimits[0], nearZ), farZ * 0.99f);
  const float limitedFar = std::min(m_afDepthOfFieldFocusLimits[1], farZ);
  // A far limit of zero or less means no limit, and the camera's far plane is used.
  m_fFocusFar = limitedFar > 0.0f ? limitedFar : farZ;
  // Keeps the range from being empty by placing the far end 1% of the remaining depth past the
  // near end. With a camera range of 1 to 100 and limits 200 and 50, near becomes 99 and far
  // becomes 99.01.
  if (m_fFocusNear >= m_fFocusFar) m_fFocusFar = m_fFocusNear + (farZ - m_fFocusNear) * 0.01f;
}

HRESULT CPostEffect::UpdateParameters_DepthOfField() {
  m_bParametersChanged = 0;
  m_bDepthOfFieldLens = 0;
  // Must run first: the window is clamped to the focus range below, and HandOverLens passes both
  // of its ends to the lens.
  UpdateParameters_FocusRange();
  const float nearZ = m_Camera.Near;
  const float farZ = m_Camera.Far;

  // Falloff tests of the effects that blend out with distance.
  const bool motionBlurFalloff = m_MotionBlur.Enable != 0 && (m_MotionBlur.Mode == 1 || m_MotionBlur.Mode == 2) &&
                                 GPUTexUtil_IsDistanceFalloffActive(nearZ, farZ, m_MotionBlur.Falloff[0],
                                                                    m_MotionBlur.Falloff[1]);
  // The mode, enable and falloff tests are taken once here, and the window is then built from
  // those that passed.
  const bool antialiasFalloff =
      m_bAntialiasEnable != 0 &&
      GPUTexUtil_IsDistanceFalloffActive(nearZ, farZ, m_afAntialiasFalloff[0], m_afAntialiasFalloff[1]);
  const bool heatShimmerConfigured = IsHeatShimmerConfigured();
  const bool heatShimmerFalloff =
      heatShimmerConfigured && m_HeatShimmer.FalloffOn != 0 &&
      GPUTexUtil_IsDistanceFalloffActive(nearZ, farZ, m_HeatShimmer.Falloff[0], m_HeatShimmer.Falloff[1]);

  // The depth window: the smallest range holding every active falloff; the whole camera range
  // when an effect needs depth without a falloff of its own.
  float lower = farZ;
  // The window starts inverted, from far to near, so the first falloff replaces both ends and
  // later ones widen it.
  float upper = nearZ;
  bool window = false;
  // Mode 2 can pass the falloff test but adds no window of its own. It asks for the whole camera
  // range further down, and only if no other effect has opened a window.
  if (motionBlurFalloff && m_MotionBlur.Mode != 2) {
    FalloffWindow(m_MotionBlur.Falloff[0], m_MotionBlur.Falloff[1], nearZ, farZ, &lower, &upper);
    window = true;
  }
  if (heatShimmerFalloff) {
    FalloffWindow(m_HeatShimmer.Falloff[0], m_HeatShimmer.Falloff[1], nearZ, farZ, &lower, &upper);
    window = true;
  }
  if (antialiasFalloff) {
    FalloffWindow(m_afAntialiasFalloff[0], m_afAntialiasFalloff[1], nearZ, farZ, &lower, &upper);
    window = true;
  }
  if (!window) {
    // A depth source or a depth texture already in use serves ambient occlusion and temporal
    // antialiasing, so those two open the window only when neither is there. Motion blur mode 2
    // and heat shimmer open it regardless.
    const bool ownDepth = m_pDepthFactorSource != nullptr || m_bDepthTextureInUse != 0;
    const bool ambientOcclusion = m_AmbientOcclusion.Enable != 0 && m_AmbientOcclusion.P[0] > 0.0f &&
                                  m_AmbientOcclusion.P[1] > 0.0f && m_AmbientOcclusion.P[2] > 0.0f;
    const bool temporal = m_bTemporalAntialiasEnable != 0 && m_iTemporalAntialiasMode == 2;
    // Light-shaft sources are not handed to the glare renderer yet, so they need no depth here.
    if ((m_MotionBlur.Enable != 0 && m_MotionBlur.Mode == 2) || heatShimmerConfigured ||
        (!ownDepth && (ambientOcclusion || temporal))) {
      lower = nearZ;
      upper = farZ;
      window = true;
    }
  }
  if (window) {
    // Only an opened window is narrowed to the focus range; otherwise lower stays at the far plane
    // and upper at the near plane, which the conversion at the end then starts from.
    lower = std::max(lower, m_fFocusNear);
    upper = std::min(upper, m_fFocusFar);
  }

  // The lens: the depth-of-field object derives it, and depth of field runs only on a valid one.
  HRESULT result = S_OK;
  // Cleared first so that depth of field stays off when there is no depth-of-field object.
  m_bApplyDepthOfField = 0;
  if (m_pDepthOfField != nullptr) {
    // Without a window the lens gets 0 as its lower end, not the inverted start value. Validity is
    // read after this call, since the call is what supplies the lens data being judged.
    result = HandOverLens(window ? lower : 0.0f);
    m_bDepthOfFieldLens = m_pDepthOfField->IsLensValid() ? 1 : 0;
    m_fDepthOfFieldDepthScale = m_pDepthOfField->m_fCocScaleRelative;
    // Depth of field needs an open aperture, a sensible camera range, a valid lens and its own
    // switch. The lens flag is kept separately, so it can be 1 while the effect is off.
    m_bApplyDepthOfField = (m_Lens.ApertureValue > 0.0f && nearZ > 0.0f && nearZ < farZ && m_bDepthOfFieldLens != 0 &&
                            m_bDepthOfFieldEnable != 0)
                               ? 1
                               : 0;
  }
  // With depth of field on, the conversion comes from the lens object and the reference is the
  // focus distance. A valid lens with the effect switched off falls through to the lensless
  // conversion instead.
  if (m_bApplyDepthOfField != 0) {
    const float* factor = m_pDepthOfField->GetDepthConvertFactor();
    m_fDepthFactorReferenceDistance = m_Lens.FocusDistance;
    std::copy(factor, factor + 4, m_vDepthFactorConvertVector);
    return result;
  }

  // The depth-factor conversion without a lens: depth measured from the window's near end.
  float reference = lower;
  float scale = 1.0f;
  float offset = 0.0f;
  if (m_pRenderBuffer != nullptr) {
    const CRenderTexture* scene = m_pRenderBuffer->GetRenderTexture(m_iSceneEntryIndex);
    const CRenderTexture* work = m_pRenderBuffer->GetRenderTexture(m_iWorkEntryIndex);
    // The wide factors below are used only when both the scene and the work entry have float
    // formats; otherwise scale 1 and offset 0 stand.
    if (scene != nullptr && work != nullptr && IsFormatFloat(scene->GetDesc().Format) &&
        IsFormatFloat(work->GetDesc().Format)) {
      if (m_bDepthOfFieldInvertedDepthFactor != 0) {
        // An empty window would divide by zero; the plain factor then stands.
        if (upper != lower) {
          offset = -64000.0f;
          // A window of 20 to 100 gives a scale of 100 / 80 * 64000 = 80000 beside the offset of
          // -64000.
          scale = upper / (upper - lower) * 64000.0f;
        }
      } else {
        // The reference is held to at most 64000 times the near distance: a near plane of 0.01
        // caps it at 640 even if the window reaches 1000.
        reference = std::min(upper, nearZ * 64000.0f);
      }
    }
  }
  m_fDepthFactorReferenceDistance = reference;
  m_vDepthFactorConvertVector[0] = scale;
  m_vDepthFactorConvertVector[1] = offset;
  // The last two components undo the first two: if f = x * scale + offset, then x = f * (1 /
  // scale) - offset / scale. For 80000 and -64000 the last component is 0.8.
  m_vDepthFactorConvertVector[2] = 1.0f / scale;
  m_vDepthFactorConvertVector[3] = -offset / scale;
  return result;
}

HRESULT CPostEffect::HandOverLens(float windowLower) {
  CDepthOfField* dof = m_pDepthOfField;
  const CameraParameters& camera = m_Camera;
  // The lens goes in before the blur settings, because mode 2 below reads the focal length back
  // from the same object. The blur settings are sent whatever this call returns, and its result is
  // the one handed back.
  const HRESULT result = dof->SetLensParameters(
      camera.Near, camera.Far, camera.TanHalfFovY, camera.OffsetX, camera.OffsetY, m_Lens.FocusDistance,
      m_Lens.SensorSize, m_Lens.ApertureValue, GetEffectIdentityType4(m_Lens.ApertureInputType),
      m_Lens.ApertureScalePower, m_Lens.ReferenceFieldOfView, m_Lens.BlurReferenceDistance, m_Lens.BlurReferenceSize,
      windowLower, m_fFocusNear, m_fFocusFar);
  // The optical blur of the vignetting forms that blur towards the image edge.
  const VignettingParameters& v = m_Vignetting;
  const float t = std::tan(0.3926991f);
  const float T = camera.TanHalfFovY;
  // Blends between no dependence on the field of view and full dependence: a ShapeOrLensMix of 0
  // gives 1, and a mix of 1 gives t / T.
  const float lensMixRatio = t / ((T - t) * v.ShapeOrLensMix + t);
  // Modes other than 2, 3 and 4 make no blur call here.
  if (v.Mode == 2) {
    // The multiplier is the sensor size when LensScale is set and 1 otherwise, and it applies to
    // the image circle and Radius2 but not to the focal length term.
    const float c = v.LensScale != 0 ? m_Lens.SensorSize : 1.0f;
    dof->SetOpticalBlurParameters(std::fabs(v.Falloff) * c * v.ImageCircleSize,
                                  (c * v.Radius2 + dof->GetFocalLength() * v.Radius1) * v.Falloff);
  } else if (v.Mode == 3) {
    // The exponent sets how far the angle follows the camera. At 0, g is 1 and the doubled angle
    // is the camera's full vertical field; at 1, g * T is t and the angle no longer depends on the
    // camera.
    const float g = std::pow(t / T, v.ApertureExponent);
    const float angle = std::atan(g * T);
    const float r = lensMixRatio * v.ApertureScale;
    dof->SetOpticalBlurParametersFromAperture(r, r * v.ApertureRatio, angle * 2.0f);
  } else if (v.Mode == 4) {
    // A negative manual value bypasses the radius formula and passes the fixed pair 0 and -1.
    if (v.ManualValue < 0.0f) {
      dof->SetManualBlurRadii(0.0f, -1.0f);
    } else {
      const float sign = v.NearSide != 0 ? -1.0f : 1.0f;
      // Spread moves the two radii apart around the manual value, and NearSide flips only the near
      // one. With a mix ratio of 1, a value of 4 and a spread of 1, the near radius is 1.5 or -1.5
      // and the far one 2.5. The call takes the far radius first.
      const float nearRadius = (v.ManualValue * lensMixRatio - lensMixRatio * v.Spread) * sign * 0.5f;
      const float farRadius = (v.ManualValue * lensMixRatio + lensMixRatio * v.Spread) * 0.5f;
      dof->SetManualBlurRadii(farRadius, nearRadius);
    }
  }
  return result;
}

// ---- Queries ----

DXGI_FORMAT CPostEffect::GetRenderBufferFormat() const {
  const CRenderTexture* entry =
      m_pRenderBuffer != nullptr ? m_pRenderBuffer->GetRenderTexture(m_iSceneEntryIndex) : nullptr;
  // Before the scene entry exists the configured format is returned, while
  // GetSecondaryRenderBufferFormat has no such stand-by and answers DXGI_FORMAT_UNKNOWN.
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
  // A missing scene entry gives a size of 0, so callers must check before dividing by it.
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

uint32_t CPostEffect::GetRenderBufferTilingCount() const {
  const CRenderTexture* entry = GetSceneRenderTexture();
  return entry != nullptr ? entry->GetTilingCount() : 0;
}

const RenderTextureTilingRect* CPostEffect::GetRenderBufferTilingRects() const {
  const CRenderTexture* entry = GetSceneRenderTexture();
  // Null goes together with the count of 0 from GetRenderBufferTilingCount when there is no scene
  // entry.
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
  // The answer is taken before the hold is given back. A returned name list is a bare pointer, so
  // it relies on the other holder keeping the utility alive.
  const Result result = ask(util);
  CSingleTextureUtil::Release();
  return result;
}

}  // namespace

const char* CPostEffect::GetTechniqueNames(uint32_t state) const {
  // Null means that no utility is held at the moment, or that the utility itself had no list to
  // give.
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

// A missing device counts as a missing capability, so the answer is true then;
// IsRestoreTargetSupported answers false in the same case.
bool CPostEffect::IsDeviceCapabilityMissing() const {
  // Drawing into a texture that is still bound as the target is what this byte allows; the
  // in-place filtering and restore-target bytes are the device's other two that this device
  // never sets.
  return m_pGPUDevice == nullptr || m_pGPUDevice->GetDeviceCaps().m_bSupported_DirectlyRenderToSelfTexture == 0;
}

bool CPostEffect::IsRestoreTargetSupported() const {
  return m_pGPUDevice != nullptr && m_pGPUDevice->GetDeviceCaps().m_bSupported_RestoreDeviceStates != 0;
}

HRESULT CPostEffect::ResolveRenderTargets(uint32_t mask, uint32_t flags) const {
  uint32_t option = 0;
  // Being inside a scene takes precedence: flags is then ignored, and the option carries the
  // 0x10000 bit plus a second one. Outside a scene only bit 0 of flags matters.
  if (m_bInScene != 0) {
    option = 0x110000;
  } else if ((flags & 1) != 0) {
    option = 0x10000;
  }
  const HRESULT hr = CRenderTexture::ResolveCurrentRenderTargets(mask, option);
  // Other success codes are folded into S_OK, so callers may compare with it directly.
  return FAILED(hr) ? hr : S_OK;
}

}  // namespace PPFX
