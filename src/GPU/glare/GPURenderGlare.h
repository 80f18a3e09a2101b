// The glare renderer: owns the glare chain's render textures, holds the glare parameters, builds
// the glare image of a frame (bright source, bloom, star streaks, anamorphic flare, lens ghosts,
// afterimage, light shafts, composite) and tonemaps scene plus glare into a destination. Each step's numbers come from a plan function below with plain inputs and outputs;
// the draw code only applies the plan.
#pragma once

#include <cstdint>

#include <dxgiformat.h>
#include <windows.h>

#include "GPUGlareDef.h"
#include "GPURenderTexture.h"
#include "GPUResourceManage.h"

namespace PPFX {

class CRenderTextureArray;
class IGPUDevice;
class IGPUSurface;
class IGPUTexture;
class IGPUVolumeTexture;
class CTextureUtil;

// The glare renderer's initialisation record.
struct GLARE_INITPARAM {
  uint32_t uiFlags = 0;
  uint32_t uiSourceWidth = 0;
  uint32_t uiSourceHeight = 0;
  uint32_t uiWidth = 0;
  uint32_t uiHeight = 0;
  uint8_t bAntialiasResult = 0;
  float fUpsampleScale = 0.0f;
  uint32_t uiUpsampleMaxWidth = 0;
  int32_t eSourceFormat = 0;
  int32_t eResultFormat = 0;
  int32_t eLightShaftFormat = 0;
  int32_t nBloomLevels = 0;
  int32_t nFullSizeLevels = 0;
  int32_t eDownsampleFilter[3] = {};
  int32_t nMaxStarLines = 0;
  float fStarSourceBlend = 0.0f;
  uint8_t bGhost = 1;
  uint8_t bAfterimage = 1;
  uint8_t bLowDynamicRangeSource = 0;
  int32_t nAfterimageViews = 1;
  uint8_t bSourceDownsampleChain = 0;
  uint32_t uiSourceDownsampleDivisor = 2;
  uint8_t bLightShaft = 0;
  int32_t nLightShafts = 1;
  uint8_t bLensDistortionFalloffResult = 0;
  uint8_t bModulator = 0;
  float fAspectNumerator = 0.0f;
  float fAspectDenominator = 0.0f;
};

constexpr uint32_t GLARE_INITFLAG_ALTERNATE_ENTRIES = 0x10000000;
constexpr int32_t GLARE_MAX_BLOOM_LEVELS = 16;
constexpr int32_t GLARE_MAX_CHAIN = 32;

HRESULT ValidateInitParam(const GLARE_INITPARAM& param);
void NormalizeInitParam(GLARE_INITPARAM& param);

// ---- Plans ----

// What each glare texture is, for its description flags.
enum class GlareTextureKind {
  kSourceEntry0,
  kSourceEntry,  // source entries 1 to 3
  kBloomEntry,
  kStarEntry,
  kGhostEntry,
  kAfterimageEntry,
  kLightShaftEntry,
  kLightShaftBlurSource,
  kResult,  // result, antialias, lens-distortion falloff, upsample, light-shaft result
  kBloomResult,  // also the star and flare results
  kChain,
};
// The description flags of a glare texture; `index` is its position in its array (or in the chain).
uint32_t GlarePlanTextureFlags(uint32_t initFlags, GlareTextureKind kind, int32_t index);

struct GlareLevelPlan {
  int32_t nReduction;  // F: how many halvings below the base size (0 for full-size levels)
  float fScale;
  float fWeightScale;  // 2^i x scale
  uint32_t uiWidth;
  uint32_t uiHeight;
  int32_t nEntries;  // 2, 3 or 4; the fourth is double size
};

struct GlareTextureSetPlan {
  int32_t nLevels;
  GlareLevelPlan levels[GLARE_MAX_BLOOM_LEVELS];
  int32_t nChain;
  uint32_t chainWidth[GLARE_MAX_CHAIN];
  uint32_t chainHeight[GLARE_MAX_CHAIN];
  uint32_t uiUpsampleWidth;  // 0: no upsample texture
  uint32_t uiUpsampleHeight;
};
// The sizes of the bloom levels, the source downsample chain and the upsample result of a
// normalised record.
void GlarePlanTextureSet(const GLARE_INITPARAM& normalized, GlareTextureSetPlan* plan);

// Remap classes of source formats.
enum class GlareRemapClass { kDefault, k16Bit, k10Bit, k8Bit };
GlareRemapClass GlareGetRemapClass(int32_t format, bool lowDynamicRangeSource);

// The bright pass of the source pass.
enum class GlareBrightPath { kPlainCopy, kTwoStep, kDirect };
struct GlareBrightPassInput {
  float fExposureRatio;
  float fRemapRange;
  float fThreshold;
  int32_t nThresholdType;
  float fThresholdRemap;
  uint32_t uiFirstFilter;
  bool bVignette;
  bool bLargeScene;
};
struct GlareBrightPassPlan {
  GlareBrightPath path;
  int32_t nType;  // the reduced threshold type
  float fCopyScale;  // r = exposure ratio / remap range (plain copy colour)
  uint32_t uiResampleFilter;  // two-step: the resample into source entry 0
  float fResampleScale;
  float fBrightScale;  // the bright pass's value
  uint32_t uiBrightFilter;
  float fInverseRemapRange;
};
void GlarePlanBrightPass(const GlareBrightPassInput& in, GlareBrightPassPlan* plan);

// The vignette rectangle of the bright pass and the tonemap (all zero while the vignette is off).
void GlarePlanVignetteRect(bool vignette, bool opticalVignetting, float aspectNumerator, float aspectDenominator,
                           float tanHalfFov, float fovBlend, float scale, float offsetX, float offsetY, float* rect4);

// The bloom: gains, blur widths and composite colours per level.
enum class GlareFormatClass { kFloat, kLowPrecision /* 8-bit and R10G10B10A2 */, kOther };
struct GlareBloomInput {
  int32_t nLevels;
  int32_t nFullSizeLevels;
  int32_t nLevelOffset;
  GlareFormatClass eSourceClass;
  float fFalloffBase;  // B
  float fBloomSizeScale;
  uint32_t uiHeight;
  bool bLowDynamicRangeSource;
  float fBaseLuminance;  // L
  const GLAREDEF* pDef;
  float afWeightScale[GLARE_MAX_BLOOM_LEVELS];  // the level records' 2^i x scale
};
struct GlareBloomPlan {
  float fSecondBase;  // B2
  float fBlurBase;
  float fLuminance;  // S
  int32_t nTintStart;
  float afScale[GLARE_MAX_BLOOM_LEVELS];  // k
  float afWidth[GLARE_MAX_BLOOM_LEVELS];  // w (red); green and blue are given negative
  bool abBoxFilter[GLARE_MAX_BLOOM_LEVELS];
  float afColor[GLARE_MAX_BLOOM_LEVELS][4];
};
void GlarePlanBloom(const GlareBloomInput& in, GlareBloomPlan* plan);
// The Gaussian widths per channel for a red width w: (w, -w 540/615, -w 465/615, -0).
void GlarePlanBloomWidths(float width, float* widths4);

// ---- Tonemap plans ----
struct GlareTonemapGamma {
  float fGamma;  // g, unadjusted
  float fAdjusted;  // handed to the tonemap
  bool bSrgbTarget;
  bool bSetSrgbWrite;
};
void GlarePlanTonemapGamma(bool gammaFlag, float gamma, uint32_t formatCaps, int32_t format, bool deviceSrgbWrite,
                           GlareTonemapGamma* out);
// -FLT_MAX: by the destination's format (hasDestination false: 0); FLT_MAX: no dither.
float GlarePlanTonemapDither(float step, bool hasDestination, int32_t format);
// The destination rectangle (left, top, right, bottom) from the offset and the size (0: the
// destination's), clamped to 0 and to the viewport size.
void GlarePlanTonemapRect(float x, float y, float width, float height, float destinationWidth,
                          float destinationHeight, float viewportWidth, float viewportHeight, float* rect4);
// Maps a texture-coordinate rectangle (u_min, v_min, u_max, v_max) through a crop record {a, b, c, d}.
void GlarePlanTonemapCrop(const float* crop4, float* rect4);
struct GlareTonemapBlend {
  bool bEnabled;
  int32_t nSourceFactor;
  int32_t nDestinationFactor;
};
GlareTonemapBlend GlarePlanTonemapBlend(int32_t mode);
// The taps of the path without a curve: n (1 or 4) offsets float4 and weights 1/n.
int32_t GlarePlanTonemapTaps(int32_t tapMode, float tapOffset, float sceneUMax, float sceneVMax, float sceneWidth,
                             float sceneHeight, float* offsets16);

// ---- Star and flare plans ----
constexpr int32_t GLARE_MAX_STAR_LINES = 16;
constexpr int32_t GLARE_MAX_STAR_PASSES = 8;

struct GlareStarInput {
  const GLARESTARDEF* pSet;
  int32_t nMaxStarLines;
  bool bFlare;  // pi/2 inclination, white passes, never spectral, lengths times the flare length scale
  float fLuminance;  // Ls
  bool bSpectral;
  float fChromatic;
  const float (*pColors)[4];  // the star colour table T (white first)
  float fInclination;
  float fViewRotation;
  float fFlareLengthScale;
  uint32_t uiWidth;  // the glare size
  uint32_t uiHeight;
  uint32_t uiPingPongWidth;
  uint32_t uiPingPongHeight;
  int32_t ePingPongFormat;
  float fSourceExtentU;  // the star source's viewport-scaled texture extents
  float fSourceExtentV;
  float fTanHalfFov;
  float fSizeExponent;
  float fAttenuationThreshold;
};
struct GlareStarPassPlan {
  int32_t nTaps;
  int32_t iDestination;  // -1: the line's own entry; 0 or 1: a ping-pong texture
  float afOffset[4][4];  // texture-coordinate offsets (u, v, 0, 0) per tap
  float afColor[4][4];
};
struct GlareStarLinePlan {
  float fWeight;  // v_i
  float fAngle;
  float fSpacing;
  float fLength;
  float fDecay;  // d of the first pass (after the spectral division)
  float fTapNeed;  // u
  int32_t nPasses;
  int32_t nLastTaps;
  GlareStarPassPlan aPass[GLARE_MAX_STAR_PASSES];
};
struct GlareStarPlan {
  int32_t nLines;
  float fPassLuminance;  // Lp
  float fInclination;  // a0 after the full-turn rule and the view rotation
  float fAspect;  // r
  float fSizeScale;  // q
  float fThreshold;  // t after the format step
  float afBlock[GLARE_MAX_STAR_PASSES][4][4];  // block k + 1 at index k
  GlareStarLinePlan aLine[GLARE_MAX_STAR_LINES];
};
// The passes of every line of a star-line set (the star or the anamorphic flare).
void GlarePlanStar(const GlareStarInput& in, GlareStarPlan* plan);
// The attenuation threshold raised to one step of the ping-pong format.
float GlarePlanStarThreshold(float threshold, int32_t format);

// ---- Ghost plans ----
// One step of a 128-bit xorshift generator over state {x, y, z, w}; returns the new w.
uint32_t GlareXorshift128(uint32_t* state4);

enum class GlareGhostSourceKind { kNone, kSourceEntry2, kLevel, kLevelDoubleSize, kGhostEntry1, kBloomResult, kFlareResult };
struct GlareGhostSource {
  GlareGhostSourceKind kind;
  int32_t level;  // for the level kinds
};
struct GlareGhostStagePlan {
  GlareGhostSource aInput[4];  // stage 2 uses the first three
  float afGhost[8][4];  // {scale, size, 0, 0 or 0.98}
  float afColor[8][4];
  float fDistanceScale;  // stage 1 only
};
struct GlareGhostInput {
  float fSizeVariation;  // v
  float fViewRotation;
  bool bDistanceScale;
  float fDistanceScale;  // the definition's ghost distance scale
  int32_t nLevels;
  int32_t nLevelOffset;
  float fFalloffBase;  // B
  float fSecondFalloffBase;  // B2
  bool abDoubleSize[GLARE_MAX_BLOOM_LEVELS];
  float fGhostLuminance;  // G = L x the definition's ghost luminance
  float fGhostLevelGain;
  bool bFlareGhost;
  float fBloomLuminance;  // the definition's
  float afFlareColor[4];
  float fFlareIntensity;
  float afFlareGhostColor[4];
  float fFlareGhostIntensity;
};
// The two ghost layouts of a frame (the generators restart from their seeds each call).
void GlarePlanGhost(const GlareGhostInput& in, GlareGhostStagePlan* stage1, GlareGhostStagePlan* stage2);

// ---- Afterimage plan ----
struct GlareAfterimagePlan {
  float fA;
  float fB;  // the previous frame's weight
  float fWeight;  // w, the new bright image's weight
  float fOffset;  // o, one step of the result format below zero
};
void GlarePlanAfterimage(float timeStep, float afterimageTime, bool highPrecision, int32_t resultFormat,
                         float baseLuminance, float afterimageLuminance, GlareAfterimagePlan* plan);

// ---- Light-shaft plan ----
struct GlareShaftPassPlan {
  int32_t nTaps;
  int32_t iDestination;  // -1: the shaft's destination; 0 or 1: a ping-pong texture
  float afLeft[4], afTop[4], afRight[4], afBottom[4];  // each tap's source rectangle
  float afColor[4][4];
};
struct GlareShaftInput {
  float fStreakLength;
  float afColor[4];
  float afTint[4];
  float fCoronaStrength;
  // K, the corona's ring scale (corona parameter 3): the corona refuses 0, so a shaft whose K is 0
  // or not finite is drawn as one without a corona.
  float fCoronaParameter3 = 0.2617994f;
  float afScreenPosition[2];
  uint32_t uiWidth;  // the glare width
  float fTanHalfFov;
  int32_t eBlurSourceFormat;
  float fBaseLuminance;  // L
  // The blur source: viewport size, texel size and origin of its texture coordinates.
  float fSourceWidth, fSourceHeight, fTexelWidth, fTexelHeight, fOriginU, fOriginV;
  float fDestinationHeight;  // D
};
struct GlareShaftPlan {
  float fThreshold;
  float fDecay;  // d of the first pass
  float fTapNeed;
  float fPassBase;  // m
  int32_t nPasses;
  int32_t nLastTaps;
  float afShaftColor[4];
  bool bCorona;  // a corona is drawn after the last pass (its strength is not 0 and its K can be drawn)
  float afLight[2];  // (cx, cy)
  GlareShaftPassPlan aPass[8];
};
void GlarePlanShaft(const GlareShaftInput& in, GlareShaftPlan* plan);

// ---- The renderer ----

struct GlareLevelRecord {
  int32_t nReduction;
  float fScale;
  float fWeightScale;
  CRenderTexture* pInput;
  CRenderTexture* pEntry0;
  CRenderTexture* pEntry1;
  CRenderTexture* pDoubleSize;
};

struct GlareLightShaftRecord {
  float afColor[4];
  float fMaskThreshold;
  float fMaskParameterA;
  float fMaskParameterB;
  float fStreakLength;
  float fMaskParameterC;
  float fCoronaStrength;
  float fCoronaParameter1;
  float fCoronaParameter2;
  float fCoronaParameter3;
  float afTint[4];
  float afScreenPosition[2];
  float afMaskVector[4];
  float fDepthParameter;
};

class CRenderGlare : public CGPUResourceManage {
 public:
  explicit CRenderGlare(const char* name = nullptr);
  ~CRenderGlare() override;

  HRESULT Initialize(const GLARE_INITPARAM& param);
  HRESULT CreateSystemObjects();
  HRESULT InitializeDevice(IGPUDevice* device) override;
  HRESULT CreateDeviceResources();
  HRESULT UninitializeDevice() override;
  HRESULT Validate() override;
  HRESULT ReleaseSystemObjects() override;

  HRESULT ClearTextures(const float* color);
  HRESULT InitializeAfterimage(int32_t view, const float* color);
  HRESULT InitializeContinuousEffects(int32_t view, const float* color) { return InitializeAfterimage(view, color); }

  // Setters.
  HRESULT SetRemapRangeDefault(float x);
  HRESULT SetRemapRange16Bit(float x);
  HRESULT SetRemapRange10Bit(float x);
  HRESULT SetRemapRange8Bit(float x);
  HRESULT SetRemapFactorDefault(float x);
  HRESULT SetRemapFactor16Bit(float x);
  HRESULT SetRemapFactor10Bit(float x);
  HRESULT SetRemapFactor8Bit(float x);
  HRESULT SetDownsampleFilters(int32_t a, int32_t b, int32_t c);
  HRESULT SetVignetteIntensity(float scale, float blend);
  HRESULT SetVignetteOptics(float a, float b, float c);
  HRESULT SetVignettePerspective(float tanHalfFov, float offsetX, float offsetY);
  HRESULT SetFieldOfView(float angle);
  HRESULT SetAnamorphicFlareParameters(float intensity, float ghostIntensity, float lengthScale);
  HRESULT SetAnamorphicFlareColors(const float* color4, const float* ghostColor4);
  HRESULT SetLensDistortionParameters(float fov, float aspect, float amount, float switchAngle, float lowerAngle,
                                      float upperAngle, float angleScale, float edge, float lensValue1,
                                      int32_t axis, float zoom);
  HRESULT SetLightShaftSource(int32_t index, const float* color4, float streakLength, float maskThreshold,
                              float depthParameter, float maskParameterC, float maskParameterA,
                              float maskParameterB);
  HRESULT SetLightShaftShape(int32_t index, float coronaStrength, float coronaParameter3, float coronaParameter1,
                             float coronaParameter2, const float* tint4);
  HRESULT SetLightShaftMaskVector(int32_t index, const float* vector4);
  HRESULT SetLightShaftScreenPosition(int32_t index, const float* position2);
  HRESULT SetGlareType(int32_t type) {
    m_iGlareType = type;
    return S_OK;
  }

  // Queries.
  float GetRemapRange() const;
  float GetDefaultRemapRange() const;
  bool IsResultFormatHighPrecision() const;
  bool IsSourceFormatHighPrecision() const;
  bool IsStarActive() const;
  bool IsAnamorphicFlareActive() const;
  bool IsGhostActive() const;
  bool IsAfterimageActive() const;
  bool IsLightShaftActive() const;

  // The frame's glare image. Glare type -1 takes userDef.
  HRESULT GenerateGlare(CRenderTexture* source, float exposure, float exposureReference, float glareStrength,
                        float threshold, int32_t thresholdType, float thresholdRemap, int32_t glareType,
                        const GLAREDEF* userDef, float afterimageTimeStep, float viewRotation, uint8_t skipAfterimage,
                        int32_t modulatorChannel, CRenderTexture* modulatorTexture);

  // Scene plus glare, tonemapped, into a rectangle of the destination (null: what is bound).
  HRESULT TonemapToSurface(IGPUSurface* destination, uint8_t bind, float width, float height, float x, float y,
                           CRenderTexture* scene, float glareWeight, uint8_t gammaFlag, float gamma, int32_t curve,
                           float curveValue, float curveScale, const float* curveData, float dither,
                           const float* preMatrix16, const float* colorMatrix16, float exposure,
                           const float* modulate4, float modulate3, float grainIntensity, float noiseValue, float q1,
                           float q2, float grainScale, float grainAspect, uint8_t animateGrain, const float* crop4,
                           int32_t blendMode, int32_t tapMode, float tapOffset, IGPUVolumeTexture* lookup);

  // Initialisation parameters: as given, and the normalised working copy.
  GLARE_INITPARAM m_InitParam;
  GLARE_INITPARAM m_Param;
  int32_t m_nBloomLevels = 0;

  // Textures.
  CRenderTextureArray* m_pGlareSource = nullptr;
  CRenderTexture* m_pGlareResult = nullptr;
  CRenderTexture* m_pGlareResultAntialias = nullptr;
  CRenderTexture* m_pGlareResultLensDistortionFalloff = nullptr;
  CRenderTexture* m_pGlareResultUpsample = nullptr;
  CRenderTextureArray** m_ppBloomGeneration = nullptr;
  CRenderTexture* m_pBloomResult = nullptr;
  CRenderTextureArray* m_pStarGeneration = nullptr;
  CRenderTexture* m_pStarResult = nullptr;
  CRenderTexture* m_pAnamorphicFlareResult = nullptr;
  CRenderTextureArray* m_pGhostGeneration = nullptr;
  CRenderTexture* m_pLightShaftBlurSource = nullptr;
  CRenderTexture* m_pLightShaftResult = nullptr;
  CRenderTextureArray* m_pLightShaftGeneration = nullptr;
  CRenderTextureArray** m_ppAfterimageGeneration = nullptr;
  int32_t m_nAfterimageArrays = 0;
  CRenderTexture** m_ppChain = nullptr;
  int32_t m_nChain = 0;
  IGPUTexture* m_pGPUTextureTrimCircle = nullptr;

  GlareLevelRecord* m_pLevels = nullptr;
  GlareLightShaftRecord* m_pLightShafts = nullptr;
  int32_t m_nLightShafts = 0;
  int32_t m_nActiveLightShafts = 0;

  // Parameters.
  float m_afRemapRange[4] = {64.0f, 2048.0f, 128.0f, 64.0f};  // default, 16-bit, 10-bit, 8-bit
  float m_afRemapFactor[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  int32_t m_aiDownsampleFilter[3] = {};
  int32_t m_iActiveView = 0;
  uint8_t m_bVignette = 1;
  float m_fVignetteScale = 1.0f;
  float m_fVignetteFovBlend = 0.05f;
  uint8_t m_bOpticalVignetting = 0;
  float m_afOpticalVignetting[3] = {1.0f, 0.0f, 0.0f};
  float m_fFieldOfView = 0.0f;
  float m_fTanHalfFov = 0.0f;
  float m_afViewOffset[2] = {};
  uint8_t m_bAnamorphicFlare = 0;
  float m_fFlareIntensity = 1.0f;
  float m_fFlareLengthScale = 1.0f;
  float m_fFlareGhostIntensity = 1.0f;
  float m_afFlareColor[4] = {0.2f, 0.2f, 1.0f, 0.0f};
  float m_afFlareGhostColor[4] = {0.2f, 0.5f, 1.0f, 0.0f};
  float m_fGhostSizeVariation = 1.0f;
  float m_fBloomFalloffBase = 1.0f;
  float m_fBloomSecondFalloffBase = 1.0f;
  float m_fBloomLuminanceGamma = 1.0f;
  float m_fStarLuminanceGamma = 1.0f;
  float m_fStarSizeExponent = 0.5f;
  float m_fBloomSizeScale = 1.0f;
  float m_fBloomGaussianCutoff = 0.01f;
  float m_fStarAttenuationThreshold = 0.001f;
  uint8_t m_bSrgbWriteRequest = 0;
  uint8_t m_bLensDistortion = 0;
  float m_afLensDistortion[10] = {};  // the ten float values; the axis is separate
  int32_t m_iLensDistortionAxis = 1;
  int32_t m_iResultHDREncoding = 0;
  float m_fHDREncodingRange = 16.0f;
  float m_fHDREncodingScale = 1.0f;
  float m_fStarSourceBlend = 0.0f;
  float m_fUpsampleWeight = 0.0f;
  int32_t m_iGlareType = 1;

  // Per-frame state.
  const GLAREDEF* m_pActiveDef = nullptr;
  float m_fGlareStrength = 1.0f;
  float m_fExposure = 1.0f;
  float m_fExposureReference = 1.0f;
  float m_fExposureRatio = 1.0f;
  float m_fThreshold = 1.0f;
  int32_t m_iThresholdType = 0;
  float m_fThresholdRemap = 1.0f;
  float m_fAfterimageTimeStep = 0.0f;
  float m_fViewRotation = 0.0f;
  float m_fCurrentRemapRange = 64.0f;
  float m_fSourceScale = 1.0f;
  int32_t m_iLevelOffset = 0;
  float m_fBloomBlurBase = 1.0f;
  uint8_t m_bStarSourceReady = 0;
  CRenderTexture* m_pCurrentGlareSource = nullptr;
  CRenderTexture* m_pGlareOutput = nullptr;

  // Steps of GenerateGlare.
  HRESULT GenerateGlare_Source(CTextureUtil* util, CRenderTexture* scene, int32_t modulatorChannel,
                               CRenderTexture* modulatorTexture);
  HRESULT GenerateGlare_Bloom(CTextureUtil* util);
  HRESULT GenerateGlare_Star(CTextureUtil* util);
  HRESULT GenerateGlare_AnamorphicFlare(CTextureUtil* util);
  HRESULT GenerateGlare_Ghost(CTextureUtil* util);
  HRESULT GenerateGlare_Afterimage(CTextureUtil* util);
  HRESULT GenerateGlare_LightShafts(CTextureUtil* util);
  HRESULT GenerateGlare_Composite(CTextureUtil* util);

  // The star or flare plan of the current frame (also read by the tests); false when the set has
  // no line to draw.
  bool PlanStar(bool flare, const GLARESTARDEF* set, GlareStarPlan* plan) const;
  float GetStarLuminance() const;
  float GetFlareLuminance() const;
  // The ghost layouts of the current frame (also read by the tests).
  void PlanGhost(GlareGhostStagePlan* stage1, GlareGhostStagePlan* stage2) const;
  CRenderTexture* GetGhostSource(const GlareGhostSource& source) const;
  // The plan of light shaft i of the current frame (also read by the tests).
  void PlanShaft(int32_t i, GlareShaftPlan* plan) const;
  // The texture the star and flare read (source entry 3 with a star source blend, else entry 2).
  CRenderTexture* GetStarSource() const;

  // The bloom plan of the current frame (also read by the tests).
  void PlanBloom(GlareBloomPlan* plan) const;
  float GetBaseGlareLuminance() const;

 private:
  void ResetFields();
  void SetParameterDefaults();
  HRESULT CreateTrimCircle();
  void BlendStarSource(CTextureUtil* util);
  void DrawShaft(CTextureUtil* util, int32_t i, CRenderTexture* destination);
  void DrawStarSet(CTextureUtil* util, const GLARESTARDEF* set, bool flare, CRenderTexture* result);
  IGPUDevice* m_pRememberedDevice = nullptr;
};

// The 64 x 64 trim-circle mask (one byte a texel, rows top to bottom).
void GlareBuildTrimCircle(uint8_t* bytes4096);

}  // namespace PPFX
