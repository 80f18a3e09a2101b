// The kit's free functions: a context-free route to the one engine, parameter shortcuts,
// diagnostics accessors, the log callback, and the camera-optics calculations an application
// needs to match the kit's lens model and temporal jitter.
#pragma once

#include <cstdint>

#include <windows.h>

#include "GPUPostEffectInitParam.h"
#include "GPUPostEffectObject.h"
#include "ppfx.h"

namespace PPFX {

class IGPUDevice;
class IGPUSurface;
class CRenderTextureArray;
class CRenderGlare;
class CDepthOfField;

// The process-wide engine, shared by the kit context and the functions below: an application
// drives it through one route or the other.
extern CPostEffect* s_pSinglePostEffect;

// The most views an engine is made for. Each view has its own records and adaptation textures,
// so a count far past any screen count would ask for a block no allocator holds (a view count of
// the largest int asked for over 200 GB); both doors refuse it before anything changes, as the
// post-effect object's own Initialize does.
constexpr int32_t kPfxMaxEffectViews = PFX_EFFECT_VIEWS_MAX;
// Whether an initialisation record's view count is within it (null: the default record's one view).
bool IsEffectViewCountWithinLimit(const PFX_INITPARAM* initParam);

// ---- engine life and frame ----
// Replaces any engine with a new one and initialises it. False when the engine could not be
// allocated or the record asks for more than kPfxMaxEffectViews views (nothing changed in both),
// or its Initialize failed (the uninitialised engine stays).
bool ppfxInitialize(const CPostEffect::DeviceParam* deviceParam, int32_t iGlareQuality,
                    int32_t depthOfFieldQuality, uint32_t uiInitFlags, const PFX_INITPARAM* initParam);
// Releases and frees the engine whatever its Uninitialize answered; true without an engine.
bool ppfxUninitialize();
// Opens the scene on the engine's render buffer (the scene entry). False without an engine.
bool ppfxBindFramebuffer(uint32_t clearFlags, const float* clearColor, float clearDepth, int32_t clearStencil);
// Closes the scene and runs the effects. False without an engine.
bool ppfxApplyEffects();

// Shortcuts: true once handed to an engine, whatever it answered; false without one.
bool ppfxSetRenderSceneParameters(float nearZ, float farZ, float fovY);
bool ppfxSetDepthOfFieldParameters(float focusDistance, float apertureValue, float sensorSize);
bool ppfxSetTonemapParameters(float exposure, bool useBias, float bias, int32_t filterPair, float hdrRangeNumerator,
                              float hdrRangeDenominator, float vignetteValue, float vignetteShape, bool dither);
bool ppfxSetGlareParameters(float strength, float threshold);
// 0 / -1 without an engine.
int32_t ppfxGetMultisampleCount();
int32_t ppfxGetMultisampleQuality();

// ---- diagnostics and logging ----
// Every finished log text goes to the callback; null sends it to the debugger output again.
void ppfxSetLogCallback(PFNMESSAGECALLBACK callback);
// Null without an engine (or without its device, for the first two).
IGPUDevice* ppfxGetDevice();
// Borrowed: the caller holds no reference.
IGPUSurface* ppfxGetBackBufferSurface();
CPostEffect* ppfxGetPostEffect();
CPostEffect* ppfxGetPostEffectObject();
CRenderTextureArray* ppfxGetRenderBufferArray();
CRenderGlare* ppfxGetRenderGlare();
CDepthOfField* ppfxGetDepthOfField();
// An empty string / 0 without an engine.
const char* ppfxGetTechniqueNames();
const char* ppfxGetVertexProgramNames();
const char* ppfxGetFragmentProgramNames();
uint32_t ppfxGetTechniqueCount();
uint32_t ppfxGetVertexProgramCount();
uint32_t ppfxGetFragmentProgramCount();

// ---- optics (no engine needed) ----
// Field of view of a lens of the given field of view at infinity when focused at focusDistance;
// power scales how strongly the image grows (0: not at all). Sizes share one unit.
float ppfxGetFieldOfViewAtFocus(float fieldOfView, float focusDistance, float power, float sensorSize);
// Factor on tan(field of view / 2) for the same change.
float ppfxGetFocusBreathingScale(float tanHalfFieldOfView, float focusDistance, float power, float sensorSize);
// Exposure program. program 0 splits the exposure value by ratio (aperture share), 1 takes the
// given value as the F-number (aperture priority), 2 as the exposure time (shutter priority).
// The shift moves exposure from the aperture to the time; both end inside their limits. Either
// output may be null; a non-positive exposure or limit leaves both untouched.
void ppfxCalcCameraExposure(float* pFNumber, float* pExposureTime, float exposure, int32_t program, float given,
                            float shift, float ratio, float fNumberMin, float fNumberMax, float longestTime,
                            float shortestTime);
// The same in APEX units: exposure value, aperture value, time value.
void ppfxCalcExposureDistribution(float* pApertureValue, float* pTimeValue, float exposureValue, int32_t program,
                                  float given, float shift, float ratio, float apertureMin, float apertureMax,
                                  float timeMin, float timeMax);
float ppfxGetPerspectiveNearFarFov(const float* pM, bool bMinusOneToOne, float* pNear, float* pFar, float* pFovY);
void ppfxGetProjectionParameters(const float* pM, bool bMinusOneToOne, float* pNear, float* pFar,
                                 float* pTanHalfFovX, float* pTanHalfFovY, float* pCentreX, float* pCentreY);
// Sub-pixel offset (pixels, within +-0.5) of a sample of the temporal jitter sequence. A negative
// index counts back from 64. Either output may be null.
void ppfxGetJitterOffset(int32_t sampleIndex, float* pOffsetX, float* pOffsetY);
// The projection moved by the sample's offset (or the given one) on a width x height target;
// returns pOut.
float* ppfxMakeJitteredProjectionMatrix(const float* pIn, int32_t handedness, float width, float height,
                                        int32_t sampleIndex, float* pOut);
float* ppfxMakeOffsetProjectionMatrix(const float* pIn, int32_t handedness, float width, float height,
                                      float offsetX, float offsetY, float* pOut);

}  // namespace PPFX
