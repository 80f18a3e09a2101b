#include "ppfxEntry.h"

#include <cmath>

#include "GPUInterfaceDevice.h"
#include "GPUInterfaceSurface.h"
#include "GPUMath.h"
#include "ppfxContext.h"
#include "ppfxLog.h"

#define PPFX_SOURCE_FILE "..\\src\\ppfx.cpp"

namespace PPFX {

CPostEffect* s_pSinglePostEffect = nullptr;

namespace {

// The engine has no virtual destructor, so it goes back to the allocator by hand.
void DestroyEngine(CPostEffect* engine) {
  engine->~CPostEffect();
  s_pMemoryAllocator->Free(engine);
}

float Log2(float x) { return std::log(x) / std::log(2.0f); }

// Inside [low, high]; a value below low gives low even when the limits cross.
float ClampLimit(float value, float low, float high) {
  if (value < low) return low;
  if (value > high) return high;
  return value;
}

// The exposure split on APEX values; `given` is already the aperture value (program 1) or the
// time value (program 2).
void DistributeExposure(float ev, int32_t program, float given, float shift, float ratio, float avMin, float avMax,
                        float tvMin, float tvMax, float& avOut, float& tvOut) {
  float av = 0.0f;
  float tv = 0.0f;
  switch (program) {
    case 0:
      av = ratio * ev;
      tv = (1.0f - ratio) * ev;
      break;
    case 1:
      av = given;
      tv = ev - av;
      break;
    case 2:
      tv = given;
      av = ev - tv;
      break;
    default:
      break;
  }
  av -= shift;
  tv += shift;
  float avClamped = ClampLimit(av, avMin, avMax);
  float tvClamped = ClampLimit(tv, tvMin, tvMax);
  // A program that runs into one limit hands the rest of the exposure to the other setting.
  if (program == 0) {
    if (avClamped != av) {
      tvClamped = ClampLimit(ev - avClamped, tvMin, tvMax);
    } else if (tvClamped != tv) {
      avClamped = ClampLimit(ev - tvClamped, avMin, avMax);
    }
  }
  avOut = avClamped;
  tvOut = tvClamped;
}

// Sixteen points on a 16 x 16 grid; each group of sixteen samples shifts the pattern.
constexpr uint8_t kJitterX[16] = {3, 13, 10, 4, 2, 11, 12, 5, 15, 6, 1, 8, 7, 14, 0, 9};
constexpr uint8_t kJitterY[16] = {0, 7, 9, 14, 8, 1, 15, 6, 3, 10, 4, 13, 2, 11, 12, 5};
constexpr float kJitterGroupShift[4][2] = {{0.0f, 0.0f}, {-0.5f, 2.5f}, {-2.5f, -0.5f}, {-2.0f, 1.5f}};

float WrapGrid(float c) {
  c -= 16.0f * std::trunc(c / 16.0f);
  return c < 0.0f ? c + 16.0f : c;
}

}  // namespace

// ---- engine life and frame ----

bool IsEffectViewCountWithinLimit(const PFX_INITPARAM* initParam) {
  return initParam == nullptr || initParam->m_nEffectViews <= kPfxMaxEffectViews;
}

bool ppfxInitialize(const CPostEffect::DeviceParam* deviceParam, int32_t iGlareQuality, int32_t depthOfFieldQuality,
                    uint32_t uiInitFlags, const PFX_INITPARAM* initParam) {
  PPFX_INFO("==== ppfxInitialize() ====\n");
  if (!IsEffectViewCountWithinLimit(initParam)) {
    PPFX_ERROR("ppfxInitialize(): PFX_INITPARAM::m_nEffectViews must be at most %d.\n", kPfxMaxEffectViews);
    return false;
  }
  // Allocated before the old engine goes, so that a refused block leaves the old one running.
  CPostEffect* engine = PFX_NEW("s_pSinglePostEffect") CPostEffect();
  if (engine == nullptr) {
    PPFX_ERROR("ppfxInitialize(): s_pSinglePostEffect could not be allocated.\n");
    return false;
  }
  if (s_pSinglePostEffect != nullptr) ppfxUninitialize();
  s_pSinglePostEffect = engine;
  const HRESULT hr = engine->Initialize(deviceParam, iGlareQuality, depthOfFieldQuality, uiInitFlags, initParam);
  if (FAILED(hr)) {
    PPFX_ERROR("ppfxInitialize(): s_pSinglePostEffect->Initialize() failed (0x%x: %s).\n", static_cast<unsigned>(hr),
               GetErrorCodeName(hr));
    return false;
  }
  const IGPUDevice* device = engine->GetGPUDevice();
  const uint32_t bytes = device != nullptr ? device->GetGPUAllocatedMemorySizeInBytes() : 0;
  PPFX_INFO("GPU Memory allocated: %d bytes (%.2f KB / %.2f MB) \n", static_cast<int>(bytes),
            static_cast<double>(bytes) / 1024.0, static_cast<double>(bytes) / 1048576.0);
  PPFX_INFO("==== ppfxInitialize() succeeded. ====\n");
  return true;
}

bool ppfxUninitialize() {
  PPFX_INFO("==== ppfxUninitialize() ====\n");
  if (s_pSinglePostEffect == nullptr) {
    PPFX_WARNING("ppfxUninitialize(): PPFX is not initialized.\n");
    return true;
  }
  // A kit context's wrappers hold render textures of the engine's device: they go first.
  IPfxBaseContext::ReleaseEngineWrappers();
  const HRESULT hr = s_pSinglePostEffect->Uninitialize(nullptr);
  if (FAILED(hr)) {
    PPFX_ERROR("ppfxUninitialize(): s_pSinglePostEffect->Uninitialize() failed (0x%x: %s).\n",
               static_cast<unsigned>(hr), GetErrorCodeName(hr));
  } else {
    PPFX_INFO("ppfxUninitialize(): s_pSinglePostEffect->Uninitialize() succeeded.\n");
  }
  CPostEffect* engine = s_pSinglePostEffect;
  s_pSinglePostEffect = nullptr;
  DestroyEngine(engine);
  if (FAILED(hr)) return false;
  PPFX_INFO("==== ppfxUninitialize() succeeded. ====\n");
  return true;
}

bool ppfxBindFramebuffer(uint32_t clearFlags, const float* clearColor, float clearDepth, int32_t clearStencil) {
  if (s_pSinglePostEffect == nullptr) {
    PPFX_ERROR("ppfxBindFramebuffer(): PPFX is not initialized.\n");
    return false;
  }
  const HRESULT hr = s_pSinglePostEffect->BeginPostEffectScene(clearFlags, clearColor, clearDepth,
                                                               static_cast<uint32_t>(clearStencil), -1);
  if (FAILED(hr)) {
    PPFX_ERROR("ppfxBindFramebuffer(): s_pSinglePostEffect->SetRenderTarget() failed (0x%x: %s).\n",
               static_cast<unsigned>(hr), GetErrorCodeName(hr));
    return false;
  }
  return true;
}

bool ppfxApplyEffects() {
  if (s_pSinglePostEffect == nullptr) {
    PPFX_ERROR("ppfxApplyEffects(): PPFX is not initialized.\n");
    return false;
  }
  const HRESULT hr = s_pSinglePostEffect->EndPostEffectScene(0, 0);
  if (FAILED(hr)) {
    PPFX_ERROR("ppfxApplyEffects(): s_pSinglePostEffect->EndPostEffectScene() failed (0x%x: %s).\n",
               static_cast<unsigned>(hr), GetErrorCodeName(hr));
    return false;
  }
  return true;
}

bool ppfxSetRenderSceneParameters(float nearZ, float farZ, float fovY) {
  if (s_pSinglePostEffect == nullptr) return false;
  s_pSinglePostEffect->SetRenderSceneParameters(nearZ, farZ, fovY, 1.0f / 60.0f, 1.0f);
  return true;
}

bool ppfxSetDepthOfFieldParameters(float focusDistance, float apertureValue, float sensorSize) {
  if (s_pSinglePostEffect == nullptr) return false;
  s_pSinglePostEffect->SetDepthOfFieldParameters(focusDistance, apertureValue, 0, 0.7853982f, 1.0f, sensorSize);
  return true;
}

bool ppfxSetTonemapParameters(float exposure, bool useBias, float bias, int32_t filterPair, float hdrRangeNumerator,
                              float hdrRangeDenominator, float vignetteValue, float vignetteShape, bool dither) {
  if (s_pSinglePostEffect == nullptr) return false;
  s_pSinglePostEffect->SetExposureParameters(exposure, useBias ? bias : 1.0f, filterPair,
                                             hdrRangeNumerator / hdrRangeDenominator, dither ? 1.0f / 255.0f : 0.0f);
  s_pSinglePostEffect->SetVignetteByLens(vignetteValue, vignetteShape);
  return true;
}

bool ppfxSetGlareParameters(float strength, float threshold) {
  if (s_pSinglePostEffect == nullptr) return false;
  s_pSinglePostEffect->SetGlareParameters(strength, threshold, 0, 1.0f);
  return true;
}

int32_t ppfxGetMultisampleCount() {
  return s_pSinglePostEffect != nullptr ? s_pSinglePostEffect->GetMultisampleCount() : 0;
}

int32_t ppfxGetMultisampleQuality() {
  return s_pSinglePostEffect != nullptr ? s_pSinglePostEffect->GetMultisampleQuality() : -1;
}

// ---- diagnostics and logging ----

// Reachable from the host (renderpass/Module.map): the module's debugger output is its own copy,
// which the host cannot read.
__attribute__((visibility("default"))) void ppfxSetLogCallback(PFNMESSAGECALLBACK callback) {
  s_pfnMessageCallback = callback;
}

IGPUDevice* ppfxGetDevice() { return s_pSinglePostEffect != nullptr ? s_pSinglePostEffect->GetGPUDevice() : nullptr; }

IGPUSurface* ppfxGetBackBufferSurface() {
  IGPUDevice* device = ppfxGetDevice();
  if (device == nullptr) return nullptr;
  IGPUSurface* surface = nullptr;
  if (FAILED(device->GetBackBuffer(&surface)) || surface == nullptr) return nullptr;
  // The device keeps its own reference, so the caller may borrow it.
  surface->Release();
  return surface;
}

CPostEffect* ppfxGetPostEffect() { return s_pSinglePostEffect; }
CPostEffect* ppfxGetPostEffectObject() { return s_pSinglePostEffect; }

CRenderTextureArray* ppfxGetRenderBufferArray() {
  return s_pSinglePostEffect != nullptr ? s_pSinglePostEffect->m_pRenderBuffer : nullptr;
}
CRenderGlare* ppfxGetRenderGlare() {
  return s_pSinglePostEffect != nullptr ? s_pSinglePostEffect->m_pRenderGlare : nullptr;
}
CDepthOfField* ppfxGetDepthOfField() {
  return s_pSinglePostEffect != nullptr ? s_pSinglePostEffect->m_pDepthOfField : nullptr;
}

const char* ppfxGetTechniqueNames() {
  return s_pSinglePostEffect != nullptr ? s_pSinglePostEffect->GetTechniqueNames(1) : "";
}
const char* ppfxGetVertexProgramNames() {
  return s_pSinglePostEffect != nullptr ? s_pSinglePostEffect->GetVertexProgramNames(1) : "";
}
const char* ppfxGetFragmentProgramNames() {
  return s_pSinglePostEffect != nullptr ? s_pSinglePostEffect->GetFragmentProgramNames(1) : "";
}
uint32_t ppfxGetTechniqueCount() {
  return s_pSinglePostEffect != nullptr ? s_pSinglePostEffect->GetTechniqueCount(1) : 0;
}
uint32_t ppfxGetVertexProgramCount() {
  return s_pSinglePostEffect != nullptr ? s_pSinglePostEffect->GetVertexProgramCount(1) : 0;
}
uint32_t ppfxGetFragmentProgramCount() {
  return s_pSinglePostEffect != nullptr ? s_pSinglePostEffect->GetFragmentProgramCount(1) : 0;
}

// ---- optics ----

float ppfxGetFieldOfViewAtFocus(float fieldOfView, float focusDistance, float power, float sensorSize) {
  if (focusDistance <= 0.0f || power == 0.0f) return fieldOfView;
  const float atInfinity = 0.0f;
  const float f = GetFocalLengthFromFieldOfView(&fieldOfView, &sensorSize, &atInfinity);
  const float s = focusDistance <= f ? 1.01f * f : focusDistance;
  const float v = f * s / (s - f);
  return 2.0f * std::atan((sensorSize / 2.0f) / (f * std::pow(v / f, power)));
}

float ppfxGetFocusBreathingScale(float tanHalfFieldOfView, float focusDistance, float power, float sensorSize) {
  if (focusDistance <= 0.0f || power == 0.0f) return 1.0f;
  const float f = sensorSize / (2.0f * tanHalfFieldOfView);
  // At or inside the focal length there is no image; the lens is held just outside it.
  const float s = focusDistance <= f ? 1.01f * f : focusDistance;
  const float v = f * s / (s - f);
  return 1.0f / std::pow(v / f, power);
}

void ppfxCalcCameraExposure(float* pFNumber, float* pExposureTime, float exposure, int32_t program, float given,
                            float shift, float ratio, float fNumberMin, float fNumberMax, float longestTime,
                            float shortestTime) {
  if (!(exposure > 0.0f && fNumberMin > 0.0f && fNumberMax > 0.0f && longestTime > 0.0f && shortestTime > 0.0f)) {
    return;
  }
  float givenApex = 0.0f;
  if (program == 1 || program == 2) {
    if (!(given > 0.0f)) return;
    givenApex = program == 1 ? 2.0f * Log2(given) : -Log2(given);
  }
  float av = 0.0f;
  float tv = 0.0f;
  DistributeExposure(-Log2(exposure), program, givenApex, shift, ratio, 2.0f * Log2(fNumberMin),
                     2.0f * Log2(fNumberMax), -Log2(longestTime), -Log2(shortestTime), av, tv);
  if (pFNumber != nullptr) *pFNumber = std::pow(2.0f, av / 2.0f);
  if (pExposureTime != nullptr) *pExposureTime = std::pow(2.0f, -tv);
}

void ppfxCalcExposureDistribution(float* pApertureValue, float* pTimeValue, float exposureValue, int32_t program,
                                  float given, float shift, float ratio, float apertureMin, float apertureMax,
                                  float timeMin, float timeMax) {
  float av = 0.0f;
  float tv = 0.0f;
  DistributeExposure(exposureValue, program, given, shift, ratio, apertureMin, apertureMax, timeMin, timeMax, av, tv);
  if (pApertureValue != nullptr) *pApertureValue = av;
  if (pTimeValue != nullptr) *pTimeValue = tv;
}

float ppfxGetPerspectiveNearFarFov(const float* pM, bool bMinusOneToOne, float* pNear, float* pFar, float* pFovY) {
  return GPUMath_GetPerspectiveNearFarFov(pM, bMinusOneToOne, pNear, pFar, pFovY);
}

void ppfxGetProjectionParameters(const float* pM, bool bMinusOneToOne, float* pNear, float* pFar, float* pTanHalfFovX,
                                 float* pTanHalfFovY, float* pCentreX, float* pCentreY) {
  GPUMath_GetProjectionParameters(pM, bMinusOneToOne, pNear, pFar, pTanHalfFovX, pTanHalfFovY, pCentreX, pCentreY);
}

void ppfxGetJitterOffset(int32_t sampleIndex, float* pOffsetX, float* pOffsetY) {
  // Counting back from the end of the four shifted groups keeps a negative index inside the table.
  const int32_t index = sampleIndex < 0 ? ((sampleIndex % 64) + 64) % 64 : sampleIndex;
  const int32_t point = index % 16;
  const int32_t group = index / 16;
  float x = kJitterX[point];
  float y = kJitterY[point];
  if (group >= 1 && group <= 3) {
    x = WrapGrid(x + kJitterGroupShift[group][0]);
    y = WrapGrid(y + kJitterGroupShift[group][1]);
  }
  if (pOffsetX != nullptr) *pOffsetX = (x - 7.5f) / 16.0f;
  if (pOffsetY != nullptr) *pOffsetY = (y - 7.5f) / 16.0f;
}

float* ppfxMakeJitteredProjectionMatrix(const float* pIn, int32_t handedness, float width, float height,
                                        int32_t sampleIndex, float* pOut) {
  float x = 0.0f;
  float y = 0.0f;
  ppfxGetJitterOffset(sampleIndex, &x, &y);
  return GPUMath_OffsetProjectionMatrix(pOut, pIn, handedness != 0, width, height, x, y);
}

float* ppfxMakeOffsetProjectionMatrix(const float* pIn, int32_t handedness, float width, float height, float offsetX,
                                      float offsetY, float* pOut) {
  return GPUMath_OffsetProjectionMatrix(pOut, pIn, handedness != 0, width, height, offsetX, offsetY);
}

}  // namespace PPFX
