// The records that carry the game's post-effect settings to the kit. Every one of them is copied
// whole into graphics-device command memory and read back when the device plays the frame, so
// their byte layouts are formats: sizes and offsets are asserted below, reserved bytes stay where
// they are. Reserved bytes are zeroed by the constructors so that command memory never carries
// stale heap contents; nothing reads them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "GPUPostEffectInitParam.h"
#include "postfx/PostFxInitConfig.h"
#include "qocore/Types.h"

struct ID3D11DeviceContext;
struct ID3D11RenderTargetView;
struct ID3D11ShaderResourceView;

namespace PPFX {
class IPfxContext_Dx11;
}

namespace Qo::PostFx {

// The space a point is given in before it is taken to clip coordinates.
enum PfxCoordinateSys : int32_t {
  PFX_COORDINATE_SYS_WORLD = 0,
  PFX_COORDINATE_SYS_VIEW = 1,
  PFX_COORDINATE_SYS_CLIP = 2,
};

// The space of the radial-blur centre; the values match PfxCoordinateSys one to one.
enum PfxRadialBlurCoordinateSys : int32_t {
  PFX_RADIAL_BLUR_COORDINATE_SYS_WORLD = 0,
  PFX_RADIAL_BLUR_COORDINATE_SYS_VIEW = 1,
  PFX_RADIAL_BLUR_COORDINATE_SYS_CLIP = 2,
};

// One screen's post-effect parameters.
struct alignas(16) PostFxState_Pelta {
  // Switches.
  uint8_t glareEnable = 1;  // 0: the glare type sent is 0
  uint8_t autoFocusEnable = 0;
  uint8_t depthOfFieldEnable = 0;  // with motionBlurEnable: the frame uses the optimized depth factor
  uint8_t motionBlurEnable = 0;    // also: the frame renders velocity
  uint8_t radialBlurEnable = 0;    // turns the motion blur into a zoom towards radialBlurCenter
  uint8_t keepExposureParameters = 0;  // 0: the default exposure parameters are sent every frame
  uint8_t autoExposureEnable = 0;
  uint8_t colorMatrixEnable = 0;  // 0: colour matrix 0 is reset after it was built
  uint8_t exposureLimitEnable = 0;
  uint8_t chromaticAberrationEnable = 0;
  uint8_t antiAliasingEnable = 1;
  uint8_t multisampleModeSwitch = 0;  // set: multisample mode 0, else mode 3
  uint8_t lensDistortionEnable = 0;
  uint8_t feedbackEnable = 0;
  uint8_t lightShaftEnable = 0;
  uint8_t heatShimmerParticleEnable = 0;
  uint8_t imageSensorNoiseEnable = 0;
  uint8_t lensVignetteEnable = 0;
  uint8_t gaussianBlurEnable = 0;  // full-screen blur
  uint8_t reserved19 = 0;

  // Glare.
  float glareStrength = 3.0f;
  float glareThreshold = 0.0f;
  float glareRemapFactor = 1.0f;  // sent as at least the smallest normal float
  int32_t glareType = 1;
  uint8_t glareModulatorEnable = 1;  // the configuration's glare-modulator canvas is the modulator
  uint8_t reserved37[3] = {};

  // Depth of field and motion blur.
  float focusDistance = 6.1f;  // clamped to the camera's near..far range
  float apertureFNumber = 1.4f;
  int32_t depthOfFieldFrontMaxLevel = -1;  // also: the depth-factor near range is 0 unless this is 0
  int32_t depthOfFieldBackMaxLevel = -1;
  float velocityScale = 1.0f;
  float motionBlurStrength60 = 1.0f;  // strength at 60 frames per second
  float motionBlurDepthParameter = 0.15f;
  int32_t unused68 = -1;
  int32_t radialBlurCenterCoordinateSys = PFX_RADIAL_BLUR_COORDINATE_SYS_WORLD;
  uint8_t reserved76[4] = {};
  Qo::Eva::EmVector radialBlurCenter = {0.0f, 0.0f, 0.0f, 1.0f};
  float radialBlurAngle = 0.0f;  // radians: the field of view lost to the zoom

  // Exposure.
  float exposure = 1.0f;  // used while auto exposure is off
  float exposureModeValue = 32.0f;
  float autoExposureKey = 0.18f;

  // Colour.
  float hue = 0.0f;  // degrees
  float saturation = 1.0f;
  float brightness[3] = {1.0f, 1.0f, 1.0f};
  float contrast[3] = {1.0f, 1.0f, 1.0f};
  float tint[3] = {0.0f, 0.0f, 0.0f};
  float colorTemperature = 6500.0f;  // kelvin
  float colorTemperatureWeight = 1.0f;
  uint8_t reserved164[12] = {};
  float fadeColor[3] = {1.0f, 1.0f, 1.0f};
  float fadeAmount = 0.0f;  // 0 none, 1 the fade colour only
  float exposureLimit = 1.0f;
  float lensDistortionScale = 1.0f;
  float feedbackParameters[3] = {0.2f, 0.8f, 0.4f};
  uint8_t reserved212[12] = {};

  // Light shaft.
  Qo::Eva::EmVector lightShaftPosition = {0.0f, 0.0f, 0.0f, 1.0f};  // world space; w unused
  uint8_t lightShaftWithoutDepth = 0;  // set: the source depth sent is 0
  uint8_t reserved241[15] = {};
  float lightShaftColor[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  float lightShaftIntensity = 1.0f;  // scales red, green and blue
  float lightShaftParameters[5] = {1.0f, 0.25f, 1.0f, 1.0f, 1.0f};

  // Heat shimmer.
  float heatShimmerFalloffDistance[2] = {0.0f, 0.0f};
  float heatShimmerColor[3] = {1.0f, 1.0f, 1.0f};
  float unused316 = 1.0f;
  uint8_t heatShimmerDebugEnable = 0;
  uint8_t reserved321[3] = {};
  float heatShimmerDebugValue = 1.0f;

  // Image sensor noise, vignette, full-screen blur, screen weight.
  float imageSensorNoiseParameters[5] = {1.0f, 1.0f, 0.0f, 0.5f, 0.5f};
  float lensVignetteStrength = 0.0f;
  float gaussianBlurStrength = 0.0f;  // the blur sigma of all four channels
  float screenWeight = 1.0f;          // interpolates the configuration's brightness and contrast ranges
  uint8_t reserved360[8] = {};
};

// One screen's colour filter, applied after the state's own colour steps.
struct alignas(16) PostFxColorFilterState_Pelta {
  float hue = 0.0f;  // degrees
  float saturation = 1.0f;
  float brightness[3] = {1.0f, 1.0f, 1.0f};
  float contrast[3] = {1.0f, 1.0f, 1.0f};
  float tint[3] = {0.0f, 0.0f, 0.0f};
  float colorTemperature = 6500.0f;  // kelvin
  float colorTemperatureWeight = 1.0f;
  uint8_t reserved52[12] = {};
  float unused64[3] = {1.0f, 1.0f, 1.0f};
  float unused76 = 0.0f;
};

// The current and the previous camera as the device side needs them; matrices are for row vectors.
struct alignas(16) PostFxCameraState {
  float nearClip = 0.0f;
  float farClip = 0.0f;
  float fovY = 0.0f;  // vertical, radians
  float aspect = 1.0f;
  float prevNearClip = 0.0f;
  float prevFarClip = 0.0f;
  float prevFovY = 0.0f;
  float prevAspect = 1.0f;
  Qo::Eva::EmMatrix viewMatrix = {{{1.0f, 0.0f, 0.0f, 0.0f},
                                   {0.0f, 1.0f, 0.0f, 0.0f},
                                   {0.0f, 0.0f, 1.0f, 0.0f},
                                   {0.0f, 0.0f, 0.0f, 1.0f}}};
  Qo::Eva::EmMatrix prevViewMatrix = {{{1.0f, 0.0f, 0.0f, 0.0f},
                                       {0.0f, 1.0f, 0.0f, 0.0f},
                                       {0.0f, 0.0f, 1.0f, 0.0f},
                                       {0.0f, 0.0f, 0.0f, 1.0f}}};
};

// One heat-shimmer particle, fourteen floats in the order the kit reads them.
struct PostFxHeatShimmerParticle {
  static constexpr int DRAW_PARAM_NUM = 9;

  float position[3] = {0.0f, 0.0f, 0.0f};  // world space
  float size = 1.0f;                       // widens the kit's view-edge test
  // Taken over unchanged by the kit's particle drawing.
  float drawParams[DRAW_PARAM_NUM] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f};
  float nearTest = 1.0f;  // above 0: the kit applies its near-distance test
};

// Per-frame values that are not parameters.
struct alignas(16) PostFxRuntimeState_Pelta {
  ID3D11ShaderResourceView* glareModulatorSource = nullptr;
  uint32_t glareModulatorWidth = 0;
  uint32_t glareModulatorHeight = 0;
  uint8_t clearFeedbackRequest = 0;
  uint8_t optimizedDepthFactor = 0;
  uint8_t reserved18[6] = {};
  const PostFxHeatShimmerParticle* heatShimmerParticles = nullptr;  // in command memory
  int32_t heatShimmerParticleNum = 0;
  uint8_t reserved36[4] = {};
  float frameRate = 60.0f;
  uint8_t reserved44[4] = {};
};

// The pixel-shader constant that turns a depth-map value into the kit's depth factor.
struct alignas(16) PostFxDepthFactorShaderConstant {
  float convertVector[2] = {0.0f, 0.0f};
  float referenceDistance = 0.0f;
  float zero = 0.0f;
};

// The payload data of the context initialisation. 360 bytes: it is not a multiple of 16, so the
// record keeps its natural alignment and command memory for it is requested at alignment 16.
struct PostFxContextInitDescAligned {
  // The kit's device record, field by field.
  ID3D11DeviceContext* deviceContext = nullptr;  // the native immediate context
  uint32_t deviceFrameCount = 0;
  uint32_t reserved12 = 0;
  ID3D11RenderTargetView* targetSurface = nullptr;  // the final pass's target
  PPFX::PFX_INITPARAM initParam;
  uint32_t initFlags = 0;
  float frameRate = 60.0f;
  ID3D11ShaderResourceView* effectSource = nullptr;
  uint32_t effectSourceWidth = 0;
  uint32_t effectSourceHeight = 0;
  ID3D11ShaderResourceView* depthFactorSource = nullptr;
  uint32_t depthFactorSourceWidth = 0;
  uint32_t depthFactorSourceHeight = 0;
  ID3D11ShaderResourceView* velocitySource = nullptr;
  uint32_t velocitySourceWidth = 0;
  uint32_t velocitySourceHeight = 0;
};

// The payload data of the state command: everything the device needs to apply one frame's state.
struct alignas(16) PostFxStateBufferAligned {
  PostFxInitConfig config;
  PostFxState_Pelta state;  // the active screen's current-frame state
  PostFxColorFilterState_Pelta colorFilter;
  PostFxState_Pelta prevState;
  PostFxCameraState camera;
  PostFxRuntimeState_Pelta runtime;
  PostFxDepthFactorShaderConstant* depthFactorConstant = nullptr;  // in command memory
  uint8_t reserved1224[8] = {};
};

// User-command payloads: the bytes the device hands the command function.
struct PostFxInitContextPayload {
  PPFX::IPfxContext_Dx11* context = nullptr;
  const PostFxContextInitDescAligned* desc = nullptr;
};

struct PostFxApplyStatePayload {
  PPFX::IPfxContext_Dx11* context = nullptr;
  const PostFxStateBufferAligned* buffer = nullptr;
};

struct PostFxSetActiveViewPayload {
  PPFX::IPfxContext_Dx11* context = nullptr;
  uint32_t view = 0;  // screen index
  uint32_t reserved12 = 0;
};

// 28 bytes: packed so that no tail padding follows the format word.
#pragma pack(push, 4)
struct PostFxSetDestinationPayload {
  PPFX::IPfxContext_Dx11* context = nullptr;
  uint64_t texture = 0;  // device texture handle
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t format = 0;
};
#pragma pack(pop)

struct PostFxApplyEffectsPayload {
  PPFX::IPfxContext_Dx11* context = nullptr;
  int32_t clearFeedbackRequest = 0;
  uint32_t reserved12 = 0;
  ID3D11RenderTargetView* destination = nullptr;  // null: the kit's own target
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t format = 0;
  int32_t one = 1;
  int32_t zero = 0;
  uint32_t reserved44 = 0;
};

// Layouts.
#define QO_POSTFX_RECORD_AT(record, field, offset) \
  static_assert(offsetof(record, field) == (offset), #record "::" #field " moved")

static_assert(sizeof(PostFxState_Pelta) == 368);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, glareEnable, 0);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, autoFocusEnable, 1);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, depthOfFieldEnable, 2);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, motionBlurEnable, 3);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, radialBlurEnable, 4);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, keepExposureParameters, 5);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, autoExposureEnable, 6);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, colorMatrixEnable, 7);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, exposureLimitEnable, 8);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, chromaticAberrationEnable, 9);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, antiAliasingEnable, 10);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, multisampleModeSwitch, 11);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, lensDistortionEnable, 12);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, feedbackEnable, 13);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, lightShaftEnable, 14);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, heatShimmerParticleEnable, 15);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, imageSensorNoiseEnable, 16);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, lensVignetteEnable, 17);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, gaussianBlurEnable, 18);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, glareStrength, 20);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, glareThreshold, 24);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, glareRemapFactor, 28);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, glareType, 32);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, glareModulatorEnable, 36);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, focusDistance, 40);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, apertureFNumber, 44);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, depthOfFieldFrontMaxLevel, 48);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, depthOfFieldBackMaxLevel, 52);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, velocityScale, 56);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, motionBlurStrength60, 60);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, motionBlurDepthParameter, 64);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, unused68, 68);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, radialBlurCenterCoordinateSys, 72);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, radialBlurCenter, 80);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, radialBlurAngle, 96);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, exposure, 100);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, exposureModeValue, 104);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, autoExposureKey, 108);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, hue, 112);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, saturation, 116);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, brightness, 120);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, contrast, 132);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, tint, 144);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, colorTemperature, 156);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, colorTemperatureWeight, 160);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, fadeColor, 176);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, fadeAmount, 188);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, exposureLimit, 192);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, lensDistortionScale, 196);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, feedbackParameters, 200);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, lightShaftPosition, 224);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, lightShaftWithoutDepth, 240);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, lightShaftColor, 256);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, lightShaftIntensity, 272);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, lightShaftParameters, 276);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, heatShimmerFalloffDistance, 296);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, heatShimmerColor, 304);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, unused316, 316);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, heatShimmerDebugEnable, 320);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, heatShimmerDebugValue, 324);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, imageSensorNoiseParameters, 328);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, lensVignetteStrength, 348);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, gaussianBlurStrength, 352);
QO_POSTFX_RECORD_AT(PostFxState_Pelta, screenWeight, 356);

static_assert(sizeof(PostFxColorFilterState_Pelta) == 80);
QO_POSTFX_RECORD_AT(PostFxColorFilterState_Pelta, hue, 0);
QO_POSTFX_RECORD_AT(PostFxColorFilterState_Pelta, saturation, 4);
QO_POSTFX_RECORD_AT(PostFxColorFilterState_Pelta, brightness, 8);
QO_POSTFX_RECORD_AT(PostFxColorFilterState_Pelta, contrast, 20);
QO_POSTFX_RECORD_AT(PostFxColorFilterState_Pelta, tint, 32);
QO_POSTFX_RECORD_AT(PostFxColorFilterState_Pelta, colorTemperature, 44);
QO_POSTFX_RECORD_AT(PostFxColorFilterState_Pelta, colorTemperatureWeight, 48);
QO_POSTFX_RECORD_AT(PostFxColorFilterState_Pelta, unused64, 64);
QO_POSTFX_RECORD_AT(PostFxColorFilterState_Pelta, unused76, 76);

static_assert(sizeof(PostFxCameraState) == 160);
QO_POSTFX_RECORD_AT(PostFxCameraState, nearClip, 0);
QO_POSTFX_RECORD_AT(PostFxCameraState, farClip, 4);
QO_POSTFX_RECORD_AT(PostFxCameraState, fovY, 8);
QO_POSTFX_RECORD_AT(PostFxCameraState, aspect, 12);
QO_POSTFX_RECORD_AT(PostFxCameraState, prevNearClip, 16);
QO_POSTFX_RECORD_AT(PostFxCameraState, prevFarClip, 20);
QO_POSTFX_RECORD_AT(PostFxCameraState, prevFovY, 24);
QO_POSTFX_RECORD_AT(PostFxCameraState, prevAspect, 28);
QO_POSTFX_RECORD_AT(PostFxCameraState, viewMatrix, 32);
QO_POSTFX_RECORD_AT(PostFxCameraState, prevViewMatrix, 96);

static_assert(sizeof(PostFxHeatShimmerParticle) == 56);
QO_POSTFX_RECORD_AT(PostFxHeatShimmerParticle, position, 0);
QO_POSTFX_RECORD_AT(PostFxHeatShimmerParticle, size, 12);
QO_POSTFX_RECORD_AT(PostFxHeatShimmerParticle, drawParams, 16);
QO_POSTFX_RECORD_AT(PostFxHeatShimmerParticle, nearTest, 52);

static_assert(sizeof(PostFxRuntimeState_Pelta) == 48);
QO_POSTFX_RECORD_AT(PostFxRuntimeState_Pelta, glareModulatorSource, 0);
QO_POSTFX_RECORD_AT(PostFxRuntimeState_Pelta, glareModulatorWidth, 8);
QO_POSTFX_RECORD_AT(PostFxRuntimeState_Pelta, glareModulatorHeight, 12);
QO_POSTFX_RECORD_AT(PostFxRuntimeState_Pelta, clearFeedbackRequest, 16);
QO_POSTFX_RECORD_AT(PostFxRuntimeState_Pelta, optimizedDepthFactor, 17);
QO_POSTFX_RECORD_AT(PostFxRuntimeState_Pelta, heatShimmerParticles, 24);
QO_POSTFX_RECORD_AT(PostFxRuntimeState_Pelta, heatShimmerParticleNum, 32);
QO_POSTFX_RECORD_AT(PostFxRuntimeState_Pelta, frameRate, 40);

static_assert(sizeof(PostFxDepthFactorShaderConstant) == 16);
QO_POSTFX_RECORD_AT(PostFxDepthFactorShaderConstant, convertVector, 0);
QO_POSTFX_RECORD_AT(PostFxDepthFactorShaderConstant, referenceDistance, 8);
QO_POSTFX_RECORD_AT(PostFxDepthFactorShaderConstant, zero, 12);

static_assert(sizeof(PostFxContextInitDescAligned) == 360);
QO_POSTFX_RECORD_AT(PostFxContextInitDescAligned, deviceContext, 0);
QO_POSTFX_RECORD_AT(PostFxContextInitDescAligned, deviceFrameCount, 8);
QO_POSTFX_RECORD_AT(PostFxContextInitDescAligned, targetSurface, 16);
QO_POSTFX_RECORD_AT(PostFxContextInitDescAligned, initParam, 24);
QO_POSTFX_RECORD_AT(PostFxContextInitDescAligned, initFlags, 304);
QO_POSTFX_RECORD_AT(PostFxContextInitDescAligned, frameRate, 308);
QO_POSTFX_RECORD_AT(PostFxContextInitDescAligned, effectSource, 312);
QO_POSTFX_RECORD_AT(PostFxContextInitDescAligned, effectSourceWidth, 320);
QO_POSTFX_RECORD_AT(PostFxContextInitDescAligned, effectSourceHeight, 324);
QO_POSTFX_RECORD_AT(PostFxContextInitDescAligned, depthFactorSource, 328);
QO_POSTFX_RECORD_AT(PostFxContextInitDescAligned, depthFactorSourceWidth, 336);
QO_POSTFX_RECORD_AT(PostFxContextInitDescAligned, depthFactorSourceHeight, 340);
QO_POSTFX_RECORD_AT(PostFxContextInitDescAligned, velocitySource, 344);
QO_POSTFX_RECORD_AT(PostFxContextInitDescAligned, velocitySourceWidth, 352);
QO_POSTFX_RECORD_AT(PostFxContextInitDescAligned, velocitySourceHeight, 356);

static_assert(sizeof(PostFxStateBufferAligned) == 1232);
QO_POSTFX_RECORD_AT(PostFxStateBufferAligned, config, 0);
QO_POSTFX_RECORD_AT(PostFxStateBufferAligned, state, 192);
QO_POSTFX_RECORD_AT(PostFxStateBufferAligned, colorFilter, 560);
QO_POSTFX_RECORD_AT(PostFxStateBufferAligned, prevState, 640);
QO_POSTFX_RECORD_AT(PostFxStateBufferAligned, camera, 1008);
QO_POSTFX_RECORD_AT(PostFxStateBufferAligned, runtime, 1168);
QO_POSTFX_RECORD_AT(PostFxStateBufferAligned, depthFactorConstant, 1216);

static_assert(sizeof(PostFxInitContextPayload) == 16);
QO_POSTFX_RECORD_AT(PostFxInitContextPayload, desc, 8);
static_assert(sizeof(PostFxApplyStatePayload) == 16);
QO_POSTFX_RECORD_AT(PostFxApplyStatePayload, buffer, 8);
static_assert(sizeof(PostFxSetActiveViewPayload) == 16);
QO_POSTFX_RECORD_AT(PostFxSetActiveViewPayload, view, 8);
static_assert(sizeof(PostFxSetDestinationPayload) == 28);
QO_POSTFX_RECORD_AT(PostFxSetDestinationPayload, texture, 8);
QO_POSTFX_RECORD_AT(PostFxSetDestinationPayload, width, 16);
QO_POSTFX_RECORD_AT(PostFxSetDestinationPayload, height, 20);
QO_POSTFX_RECORD_AT(PostFxSetDestinationPayload, format, 24);
static_assert(sizeof(PostFxApplyEffectsPayload) == 48);
QO_POSTFX_RECORD_AT(PostFxApplyEffectsPayload, clearFeedbackRequest, 8);
QO_POSTFX_RECORD_AT(PostFxApplyEffectsPayload, destination, 16);
QO_POSTFX_RECORD_AT(PostFxApplyEffectsPayload, width, 24);
QO_POSTFX_RECORD_AT(PostFxApplyEffectsPayload, height, 28);
QO_POSTFX_RECORD_AT(PostFxApplyEffectsPayload, format, 32);
QO_POSTFX_RECORD_AT(PostFxApplyEffectsPayload, one, 36);
QO_POSTFX_RECORD_AT(PostFxApplyEffectsPayload, zero, 40);

#undef QO_POSTFX_RECORD_AT

}  // namespace Qo::PostFx
