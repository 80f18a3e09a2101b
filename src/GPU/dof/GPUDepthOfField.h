// Depth of field from a thin-lens camera: the creation record, the aperture-filter level record and
// the rules that size a level's filter, and the lens model that the post-effect front sets every
// frame and the passes read (focal length, F-number with the lens's widest aperture, circle of
// confusion, blur radii, the depth-to-blur-factor conversion and the scatter lookup position).
// Every length shares the caller's scene unit, the sensor size included; angles are radians.
#pragma once

#include <cstdint>

#include <windows.h>

#include "GPUResourceManage.h"
#include "GPUTextureUtil.h"
#include "GPUUtil.h"

namespace PPFX {

class CRenderTexture;
class CRenderTexturePool;
class CTextureUtil;
class IGPUTexture;

// Most aperture-filter levels an object builds.
constexpr int32_t EDOF_MAX_APERTURE_FILTER_LEVELS = 7;

// Aperture shapes of the gather filter, by the filter that draws them; the scatter method always
// uses the scatter shape, whose tap-table entries are lookup levels rather than tap counts. Shapes
// 6 and 7 have taps and radii but no filter of their own.
enum EAPERTUREFM : int32_t {
  EAPERTUREFM_DISC = 0,
  EAPERTUREFM_GAUSSIAN = 1,
  EAPERTUREFM_DIRECTIONAL = 2,
  EAPERTUREFM_HEXAGONAL = 3,
  EAPERTUREFM_HEXAGONAL_BOKEH = 4,
  EAPERTUREFM_SCATTER = 5,
  EAPERTUREFM_SHAPE6 = 6,
  EAPERTUREFM_SHAPE7 = 7,
  EAPERTUREFM_COUNT = 8,
};

// One entry of a level combination: a shift that grew over the previous entry halves the level
// size, and the column of the tap table. A pair with a negative value ends the list.
struct DOF_APERTURELEVELCOMBINATION {
  int32_t m_bufferSizeShift;
  int32_t m_apertureLevel;
};

struct DOF_INITPARAM {
  uint32_t m_uiTextureFlags;
  uint32_t m_uiBaseWidth;
  uint32_t m_uiBaseHeight;
  uint32_t m_uiEdgeQualityFlags;
  int32_t m_nApertureFilterLevels;
  DXGI_FORMAT m_eLevelTextureFormat;
  int32_t m_eApertureFilterMode;
  int32_t m_iApertureLevelCombinationPreset;
  DOF_APERTURELEVELCOMBINATION m_aApertureLevelCombination[EDOF_MAX_APERTURE_FILTER_LEVELS];
  int32_t m_iDepthPrecisionBits;
  uint32_t m_uiHighResolutionGatherSize;
  float m_fHighResolutionGatherRatio;
  uint8_t m_bAlternateLevelTextures;
  uint8_t m_bFrameBufferLevels;
  uint32_t m_uiFrameBufferLevelReduction;
  uint8_t m_bSinglePassLargeDisc;
  uint8_t m_bScatterMethodMode;
  int32_t m_iScatterQuality;
  float m_fAspectRatio;
  float m_fAspectScale;
  float m_fBokehShapeParam0;
  float m_fBokehShapeParam1;
  uint8_t m_bScatterOption;
  float m_fBokehOpticsParam0;
  float m_fBokehOpticsParam1;
  float m_fBokehOpticsParam2;
};

// Fills the record with the creation defaults; returns it (null stays null).
DOF_INITPARAM* InitializeDepthOfFieldInitParam(DOF_INITPARAM* param);

// One aperture-filter level.
struct DOF_LEVELPARAM {
  uint32_t m_uiWidth;
  uint32_t m_uiHeight;
  uint32_t m_uiSourceWidth;
  uint32_t m_uiSourceHeight;
  int32_t m_eApertureFilterMode;
  int32_t m_iApertureLevel;
  int32_t m_nTaps;
  int32_t m_iRadius;
  float m_fRadius;
  float m_fRadiusWithMargin;
  uint8_t m_bHighResolution;
  float m_fHighResolutionWeight;
  float m_fRelativeRadius;
  CRenderTexture* m_pSource;
  uint8_t m_bSourceNotPooled;
  CRenderTexture* m_apSourceMaskedBackground[3];
  int32_t m_nPasses;
  CRenderTexture** m_apPassTexture;
  uint8_t m_bHighResolutionGather;
  CRenderTexture** m_apHighResolutionSource;
  CRenderTexture* m_pResultSmall;
  CRenderTexture* m_pResultLarge;
  CRenderTexture* m_pResultMaskedBackgroundSmall;
  CRenderTexture* m_pResultMaskedBackgroundLarge;
  CRenderTexture* m_pResult;
  CRenderTexture* m_pResultMaskedBackground;
  CRenderTexture* m_pResultMergedScatter;
  CRenderTexture* m_pResultMergedScatterBackground;
  float m_vLevelBlendFactor[4];
  float m_vLevelBlendFactorCoc[4];
  float m_vLevelRadiusFactor[4];
};

// ---- Rules of one level's filter ----
// Taps of a shape at an aperture level; -1 for a column the shape does not offer and for a shape
// or level outside the table.
int32_t GetApertureFilterTapCount(int32_t shape, int32_t apertureLevel);
// Radius of the scatter shape's lookup level: 0 below level 0, the widest radius past level 3.
float GetScatterApertureRadius(int32_t level);
// Taps, integer and filter radius, radius with margin and relative radius from the level's shape,
// aperture level, height and high-resolution step.
void SetApertureFilterLevelRadii(DOF_LEVELPARAM* level);
// Pass count and the high-resolution gather flag from the level's shape, taps and sizes, with the
// creation record's edge-quality flags, single-pass switch and scatter quality (-1 in gather mode).
void SetApertureFilterLevelPasses(DOF_LEVELPARAM* level, uint32_t edgeQualityFlags, bool singlePassLargeDisc,
                                  int32_t scatterQuality);
// Makes the level's current result and masked result the second (large) alternatives or the first
// (small) ones; an alternative the level does not have leaves the current one in place.
void SelectApertureFilterLevelResults(DOF_LEVELPARAM* level, bool second);

// Share of light that a lens stopped down by r (0 wide open .. 1) lets through its falloff, as the
// average of 100 samples over the pupil: 1 at r = 0, falling as r grows.
float GetApertureTransmittance(float r);

// Samples of the five-ring hexagonal disc pattern (91), counted once at start-up.
extern int32_t g_nDiscTapCount;

// 2^ceil(log2 n), in double precision.
double CeilPowerOfTwo(double n);
// Each channel held to 0..1 and scaled to a byte by truncation, as 0xAARRGGBB.
uint32_t PackColorArgb8(double r, double g, double b, double a);

struct TEXSHADERSET;
// A bokeh-blur technique of the utility effect: count 1..5 rings; families 0 and 1 have a plain and
// an alternate table, family 2 one table. 0 outside those.
uint32_t SelectLevelTechnique(const TEXSHADERSET* set, int32_t count, bool option4, bool option2, bool alternate,
                              bool option1, int32_t family);
// A scatter technique from sets of eight handles (a, b, c select one) or, with a and d both set, of
// four (b, c select one); each set has a plain and an alternate form.
uint32_t SelectScatterTechnique(const uint32_t* set8, const uint32_t* alternateSet8, const uint32_t* set4,
                                const uint32_t* alternateSet4, bool a, bool b, bool c, bool alternate, bool d);

class CDepthOfField : public CGPUResourceManage {
  friend class CPostEffect;  // writes the lens limits and reads the clip planes and initial flags
 public:
  // Debug name "CDepthOfField", with a blank and the name when one is given.
  explicit CDepthOfField(const char* name = nullptr);
  ~CDepthOfField() override;

  // ---- Life cycle ----
  // Validates the record, releases what an earlier initialisation built, builds the levels and
  // their textures for the frame buffer and attaches the device held before (or registered).
  HRESULT Initialize(CRenderTexture* frameBuffer, const DOF_INITPARAM* param);
  HRESULT InitializeDevice(IGPUDevice* device) override;
  HRESULT UninitializeDevice() override;
  HRESULT Validate() override;
  HRESULT ReleaseSystemObjects() override;
  // Attaches the level textures to the device; E_FAIL without one.
  HRESULT CreateDeviceResources();
  // Clears every texture the object owns; the result of the last clear. E_INVALIDARG, nothing
  // cleared, for a colour that is not finite.
  HRESULT ClearTextures(const float* color);
  HRESULT UpdateApertureFilterLevelParams();
  // The smallest of the reduced frame-buffer copies and the front levels' sources at least this
  // wide; null when none is. A front source that lost the scattered texels' light
  // (ClearScatteredTexels), and those reduced from it, are no copy of the frame and are not offered.
  CRenderTexture* FindLevelTextureForSize(uint32_t width) const;
  int32_t GetLevelApertureDiameter(int32_t level, bool flag) const;
  bool IsLevelResultReady() const;
  // The scale's magnitude is held to [1.1920929e-7, FLT_MAX] with its sign (zero counts as
  // positive); E_INVALIDARG, nothing stored, for a scale that is not a number or a setting that is
  // not finite.
  HRESULT SetBokehShape(int32_t mode, float scale, float a, float b, float c);

  // ---- Per frame ----
  // Null source or destination: the frame buffer; drawn in place, the frame is read from a copy.
  // E_INVALIDARG, nothing drawn, for a work texture that is the source or the destination where the
  // scatter's pre-pass draws into it. The composite's result.
  HRESULT ApplyDepthOfField(CRenderTexture* source, CRenderTexture* work, CRenderTexture* destination,
                            bool resetStates);
  HRESULT ApplyDepthOfField_Source(CRenderTexture* source);
  HRESULT ApplyDepthOfField_ApertureFilterAllLevels();
  HRESULT ApplyDepthOfField_ApertureFilterLevel(int32_t level);
  HRESULT ApplyDepthOfField_ApertureFilterLevel_EAPERTUREFM_DISC_ApplyApertureFilter(
      int32_t level, bool background, CRenderTexture* source, CRenderTexture* destination, CRenderTexture** work,
      CRenderTexture* maskSource, uint32_t pair);
  HRESULT ApplyDepthOfField_ApertureFilterLevel_ThreeDirection(int32_t level);
  HRESULT ApplyDepthOfField_Composite(CRenderTexture* source, CRenderTexture* work, CRenderTexture* destination);
  // Blurs a picture to a fractional level (0 < x <= level count) without compositing; -1 pairs keep
  // the current ones. E_INVALIDARG, nothing drawn, for a level that is not a number and for a
  // picture more than eight times wider than the widest level it could be reduced into.
  HRESULT ApplyApertureFilter(float level, CRenderTexture* source, CRenderTexture* destination, int32_t downFilter,
                              int32_t upFilter, bool resetStates);

  // ---- Creation record ----
  // 0 or E_INVALIDARG: base below 16 x 16 or past the largest texture, a float field that is not
  // finite, a level count outside 1..7, an unsupported scatter
  // method, a gather shape outside the table, a malformed custom level combination, or frame-buffer
  // levels without a frame buffer.
  static HRESULT ValidateInitParam(const CRenderTexture* frameBuffer, const DOF_INITPARAM* param);
  // The working copy's normalisation: what scatter mode forces, and the zero fields that stand for
  // their defaults.
  static void NormalizeInitParam(DOF_INITPARAM* param);

  // ---- Lens ----
  // Stores the camera and lens inputs and derives the lens; 0 for a valid lens, 1 otherwise.
  // E_INVALIDARG, nothing stored, for an input that is not finite or a lens whose derived
  // quantities are not.
  // Aperture input types: 0 F-number, 1 aperture diameter, 2 F-number and 3 diameter at the
  // reference field of view, scaled to the focal length with the given power.
  HRESULT SetLensParameters(float nearClip, float farClip, float tanHalfFov, float perspective0, float perspective1,
                            float focusDistance, float sensorSize, float apertureValue, int32_t apertureInputType,
                            float apertureScalePower, float referenceFov, float blurReferenceDistance,
                            float blurReferenceSize, float farLimitDistance, float depthNear, float depthFar);
  // The lens's widest F-number at a field of view from the lens-limit points; 0 without a limit,
  // -1 when the view, the focus distance or the sensor is not positive or a segment's reference
  // focal lengths cannot carry a power law (not positive, or equal).
  float CalcMinimumFNumber(float fieldOfView, float focusDistance, float sensorSize) const;
  // N snapped to the nearest multiple of the stop step (in stops); a step of 0 or less, or an N
  // that is not positive, keeps N; a step that is not a number gives one.
  static float QuantizeFNumber(float fNumber, float stopStep);

  // ---- Blur ----
  // E_INVALIDARG, nothing stored, for a negative scale or a value that is not finite.
  HRESULT SetOpticalBlurParameters(float scale, float distance);
  // Optical blur with scale and distance derived from the lens for an aperture size, a direction
  // and a view angle; size 0 means no blur. E_INVALIDARG, nothing stored, when the lens gives no
  // usable scale (negative, or not a number because no lens has been set).
  HRESULT SetOpticalBlurParametersFromAperture(float size, float direction, float angle);
  // E_INVALIDARG, nothing stored, for a value that is not finite.
  HRESULT SetManualBlurRadii(float limit, float blur);
  // Radii (half diameters; relative: diameters over the sensor); 1 with both 0 when nothing blurs,
  // E_INVALIDARG with both 0 for a scale or distance that is not a number.
  HRESULT CalcBlurRadii(float scale, float distance, float* limit, float* blur, bool relative) const;
  HRESULT GetBlurRadii(float* limit, float* blur) const;
  HRESULT GetBlurRadiiRelative(float* limit, float* blur) const;
  // As CalcBlurRadii for the manual values; E_INVALIDARG with both 0 for a value that is not a number.
  HRESULT GetBlurRadiiManual(float limitValue, float blurValue, float* limit, float* blur, bool relative) const;
  bool HasEffectiveBlur() const;
  int32_t GetBlurMode() const { return m_eBlurMode; }

  // ---- Settings ----
  HRESULT SetDepthPrecisionBits(int32_t bits);
  int32_t GetDepthPrecisionBits() const { return m_iDepthPrecisionBits; }
  bool IsDepthConvertActive() const { return m_bDepthConvertActive != 0; }
  // -1 picks the defaults (the up filter pairs with the down one); E_INVALIDARG, nothing stored,
  // for a value that is no format pair.
  HRESULT SetApertureFilterResampleModes(int32_t downFilter, int32_t upFilter, int32_t format);
  HDRFMTPAIR GetApertureFilterDownFilter() const { return m_eApertureFilterDownFilter; }
  HDRFMTPAIR GetApertureFilterUpFilter() const { return m_eApertureFilterUpFilter; }
  HDRFMTPAIR GetApertureFilterResampleFormat() const { return m_eApertureFilterResampleFormat; }
  // E_INVALIDARG, nothing stored, for a value that is not finite.
  HRESULT SetScatterSourceSelect(float value);
  float GetScatterSourceSelect() const { return m_fScatterSourceSelect; }

  // ---- Lens quantities ----
  void GetDepthOfFieldParameters(float* focusDistance, float* focalLength, float* fNumber, float* apertureDiameter,
                                 float* sensorSize, float* cocScale, float* cocScaleRelative,
                                 float* depthConvertFactor4) const;
  float GetInverseFNumber() const;
  float GetCircleOfConfusion(float distance, bool clamp) const;
  float GetCircleOfConfusionRelative(float distance) const;
  float GetDefocusTerm(float y, bool clamp) const;
  float GetDefocusTermRelative(float y) const;
  float GetPermissibleCircleOfConfusion() const;
  float GetInverseCocDivisor() const;
  float GetHyperfocalDistance() const;
  float GetFrontDepthOfField() const;
  float GetRearDepthOfField() const;
  float GetNearFocusLimit() const;
  float GetFarFocusLimit() const;
  float GetScaledWorkingFNumber() const;
  float GetImageDistance() const;
  float GetMagnification() const;
  float GetFocalLength() const { return m_fFocalLength; }
  float GetFNumber() const { return m_fFNumber; }
  float GetApertureDiameter() const { return m_fApertureDiameter; }
  float GetRequestedFNumber() const { return m_fRequestedFNumber; }
  float GetFieldOfView() const { return m_fFieldOfView; }
  float GetWorkingFNumber() const;
  float GetEffectiveFNumber() const;
  float GetEffectiveWorkingFNumber() const;
  float GetApertureRadiusForFocalLength(float y) const;
  float GetAiryDiscDiameter(float wavelength, float unit) const;
  float GetAiryDiscDiameterRelative(float wavelength, float unit) const;
  float GetMinimumFNumber() const { return m_fMinimumFNumber; }
  float GetApertureOpeningRatio() const;
  float GetScaledApertureRatio() const;
  const float* GetDepthConvertFactor() const { return m_vDepthConvertFactor; }
  bool IsLensValid() const { return m_bLensValid != 0; }
  // Hands the depth-convert factor's scale to the shared texture utility; E_FAIL when there is none.
  HRESULT SubmitDepthConvertFactor() const;

  bool TestOpticsFeatureEnabled() const;
  bool IsScatterMethodMode() const { return m_dofParam.m_bScatterMethodMode != 0; }
  static bool IsSupported() { return true; }
  uint32_t GetEdgeQualityType() const { return m_uiEdgeQualityFlags; }
  bool UsesFullScatterLevel(int32_t level, bool flag) const;

  // ---- Scatter lookup ----
  // Position along the lookup chain (1 wide open .. 0 stopped down); 0 outside scatter mode.
  float GetScatterLutPosition() const;
  int32_t GetScatterLutIndex() const;
  float GetScatterBokehLutValue(bool useLens) const;
  float GetScatterBokehRadiusScale(bool useLens, int32_t opticsShape) const;

  // ---- Settings the post-effect front writes directly ----
  // Lens limit: up to three widest F-numbers at a reference field of view (or focal length).
  float m_fLensMinFNumber1 = 0.0f;
  float m_fLensReference1 = 0.0f;
  float m_fLensMinFNumber2 = 0.0f;
  float m_fLensReference2 = 0.0f;
  float m_fLensMinFNumber3 = 0.0f;
  float m_fLensReference3 = 0.0f;
  uint8_t m_bLensReferencesAreFocalLengths = 0;
  float m_fLensLimitExponent = 0.0f;
  float m_fFNumberStopStep = 0.0f;
  uint8_t m_bClampToMinimumFNumber = 0;
  // Depth range the level choice provides blur for; outside the clip planes means the plane.
  float m_fDepthNear = 0.0f;
  float m_fDepthFar = 0.0f;
  float m_fScatterLutPosition = 0.0f;
  uint8_t m_bScatterLutManual = 0;
  float m_fApertureFalloffScale = 0.0f;
  int32_t m_iScatterLutShape = 0;
  int32_t m_iScatterOpticsShape = 0;
  uint8_t m_bDepthConvertForced = 0;
  uint8_t m_bOpticsEnabled = 0;
  uint32_t m_uiEdgeQualityFlags = 0;
  // Layer-mask threshold and quality, level tint, rotation of the directional and hexagonal shapes
  // (the lowest float: unset), caps on a frame's front and back levels (-1: none).
  float m_fLevelBlurScale = 0.0f;
  int32_t m_iLayerMaskQuality = 0;
  uint8_t m_bApertureFilterLevelVisualize = 0;
  float m_fApertureRotation = 0.0f;
  int32_t m_iMaxFrontLevels = 0;
  int32_t m_iMaxBackLevels = 0;
  // Bokeh settings of the scatter and image-based passes.
  uint8_t m_bBokehParametersEnabled = 0;
  float m_vBokehShapeSettings[3] = {};
  float m_fSourceScale = 0.0f;
  float m_vBokehAperture[3] = {};
  // The pair that decodes the scatter sources to light where they hold an encoded scene as it is
  // (the post-effect front sets it when its scene is encoded and the levels take it unconverted);
  // HDRFMTPAIR_NONE when they hold light. The gradient mask's brightness threshold is light in units
  // of the encoding's scale, so that a scene stored in [0, 1] can reach it: the mask then compares
  // the stored values with the threshold encoded the same way.
  HDRFMTPAIR m_eScatterSourceDecode = HDRFMTPAIR_NONE;
  uint8_t m_bBokehMode = 0;
  float m_fBokehIntensity = 0.0f;
  uint8_t m_bDepthReversed = 0;
  int32_t m_iBokehShapeMode = 0;
  float m_fBokehShapeScale = 0.0f;

  static constexpr int32_t kScatterLutShapes = 4;
  static constexpr int32_t kScatterOpticsShapes = 6;

  // ---- bokeh images (region, public) ----
  // Replaces the user bokeh picture (0xAARRGGBB words, rows top to bottom, decoded with the power):
  // the old textures go first, so a failed build leaves none. A zero size or null pixels only
  // release, keeping the mean value and coverage; a side below 4 is refused (E_INVALIDARG) before
  // anything is released.
  HRESULT SetScatterBokehTexture(uint32_t width, uint32_t height, const uint32_t* pixels, float power);
  // A user picture as a mip-mapped texture and an n x n minimum-size texture (n from the disc
  // pattern), with its mean record, mean value and coverage. Every output may be null.
  HRESULT CreateScatterBokehTexture(uint32_t width, uint32_t height, const uint32_t* pixels, float power,
                                    IGPUTexture** texture, IGPUTexture** minTexture, float* mean4, float* meanValue,
                                    float* coverage);
  // An optical profile (rows over the disc radius, rim first; columns over a further parameter) as
  // a mip-mapped texture and a minimum-size texture of at most 16 rows, with its energy record,
  // energy and peak position. Every output may be null.
  HRESULT CreateScatterBokehOpticsTexture(uint32_t width, uint32_t height, const uint32_t* pixels, float power,
                                          float hue, float saturation, float luminanceExponent, IGPUTexture** texture,
                                          IGPUTexture** minTexture, float* energy4, float* energy, float* peakPosition);
  // Rescales every column in place so that each carries the disc energy (tR, tG, tB); with fold,
  // a lit rim row first moves its energy one row inwards. An energy that is not a finite,
  // non-negative number leaves the picture as it is.
  static void NormalizeBokehOpticsColumns(uint32_t* image, uint32_t width, uint32_t height, float tR, float tG,
                                          float tB, bool fold);
  // The first column of greatest luma energy; 0 when every column is black.
  static uint32_t FindBrightestBokehOpticsColumn(const uint32_t* image, uint32_t width, uint32_t height);
  // (bright, second) of the scatter and bokeh-blur passes: (0, 0.5) without the lens.
  void GetBokehBrightness(bool useLens, float* bright, float* second) const;
  IGPUTexture* GetScatterBokehTexture() const { return m_pGPUScatterBokehTexture; }
  IGPUTexture* GetScatterBokehMinTexture() const { return m_pGPUScatterBokehMinTexture; }
  // (end of bokeh images region)

  // ---- scatter resources (region, public) ----
  static constexpr int32_t kScatterLevels = 3;
  // One side of a scatter level's multi-viewport texture: the background side is the top
  // viewport, the foreground side the bottom one. The passes read the viewports, their normalised
  // rectangles and the range of blur radii the level draws (negative for the foreground).
  struct ScatterViewport {
    int32_t m_iX, m_iY, m_iWidth, m_iHeight;
    float m_fMinDepth, m_fMaxDepth;
  };
  struct ScatterLayout {
    uint32_t m_uiWidth, m_uiHeight;
    float m_vViewportScale[2];
    float m_vViewportOffset[2];
    float m_vViewportScale2[2];
    float m_vViewportOffset2[2];
    ScatterViewport m_viewport1;
    ScatterViewport m_viewport2;
    float m_vViewportRect[4];
    float m_vViewportRect2[4];
    float m_vRadiusRange[2];
  };
  // Quad vertices of a width x height level: four (x, y) pairs of signed 16-bit integers per pixel
  // in row-major order, 8 values a pixel.
  static void BuildScatterQuadVertices(uint32_t width, uint32_t height, int16_t* out);
  // Six indices per quad: {4k, 4k + 1, 4k + 2, 4k + 2, 4k + 1, 4k + 3}.
  static void BuildScatterQuadIndices(uint32_t quads, uint32_t* out);
  // The scatter level an aperture-filter level is paired with: levels 2 and 3 go with scatter
  // level 0, 4 and 5 with 1, 6 with 2; -1 for the others.
  static int32_t ScatterLevelOfLevel(int32_t level) { return level < 2 || level > 6 ? -1 : (level - 2) / 2; }
  // Opening of the polygon aperture at a lookup level (0..3); 0 outside.
  static float GetScatterLutLevelOpening(int32_t level);
  // Null outside the scatter levels or outside scatter mode.
  CRenderTexture* GetScatterResultTexture(bool front, int32_t level) const;
  CRenderTexture* GetScatterAlternateTexture(int32_t level) const;
  // A negative shape means the current lookup shape; null outside the chain.
  const POLYGONAPERTURE_PARAM* GetScatterBokehPolygon(int32_t level, int32_t shape) const;
  // (end of scatter resources region)

  // ---- scatter passes (region, public) ----
  // (end of scatter passes region)

  // ---- bokeh blur (region, public) ----
  // The image-based bokeh blur's jitter: four words shared by every object of the process, never
  // reset; each draw advances them one step.
  static void GetBokehJitterState(uint32_t* state4);
  // One step of the jitter on a state of four words, in place; u and v (either may be null) get
  // the two new words' low 31 bits as fractions of 2^31.
  static void AdvanceBokehJitter(uint32_t* state4, float* u, float* v);
  // (end of bokeh blur region)

  // ---- gather (region, public) ----
  // (end of gather region)

 protected:
  // SetLensParameters' derivation, storing as it goes.
  HRESULT DeriveLens(float nearClip, float farClip, float tanHalfFov, float perspective0, float perspective1,
                     float focusDistance, float sensorSize, float apertureValue, int32_t apertureInputType,
                     float apertureScalePower, float referenceFov, float blurReferenceDistance,
                     float blurReferenceSize, float farLimitDistance, float depthNear, float depthFar);
  // The lens-limit, blur and scatter-lookup settings every initialisation starts from.
  void ResetLensSettings();
  // The depth-to-blur-factor conversion of a valid lens with relative CoC scale t.
  void BuildDepthConvertFactor(float cocScaleRelative, float farLimitDistance, float* factor4) const;

  HRESULT InitializeSystemObjects();
  HRESULT BuildLevelRecords();
  HRESULT CreateLevelTextures();
  // Releases the level records' textures and frees the array.
  void ReleaseLevels();
  // Scatter-mode pieces: the scatter levels' textures at initialisation, their downsampling and
  // gradient masks, their passes, the composite's pre-pass and merge, and the image-based bokeh
  // blur (each in its own GPUDepthOfField*.cpp).
  HRESULT CreateScatterLevelTextures();
  HRESULT ApplyDepthOfField_ScatterSource(CRenderTexture* source);
  HRESULT ApplyDepthOfField_ScatterLevel(int32_t scatterLevel);
  HRESULT ApplyDepthOfField_CompositeScatterPrePass(CRenderTexture** source, CRenderTexture* work);
  // `source` with the light the scatter's sprites carry taken out, in the object's sharp texture
  // (made once a frame from one source): the composite's sharp picture, and where the level chains
  // start from the source itself, their start. Where the composite shows the sharp picture over a
  // scattered texel (a lone light in front of a ground in focus, whose front layer covers almost
  // nothing) it would keep that light besides the sprite's. The caller's picture is not changed;
  // `source` itself when the sharp texture cannot take it (another size or format, a failed draw).
  CRenderTexture* ComposeSharpPicture(CRenderTexture* source);
  HRESULT ImageBasedBokehBlur(int32_t rings, int32_t kind, CRenderTexture* source, CRenderTexture* destination,
                              CRenderTexture* maskSource, const float* colour4, float radius, float limit,
                              bool background, bool lowQuality, uint32_t pair);
  // Blur limit and blur of the current blur mode for the optical passes.
  void GetOpticalBlurLimits(float* limit, float* blur) const;
  // Resamples a level's filtered texture up into its result, softened for high-resolution levels.
  HRESULT EnlargeLevel(const DOF_LEVELPARAM& level, CRenderTexture* from, CRenderTexture* to);
  CRenderTexture* GetLevelGradientTexture(int32_t level) const;

  // Set while the composite's scatter pre-pass keeps failing, so that its log line is written once.
  uint8_t m_bScatterPrePassFailureLogged = 0;
  // The front source that this frame's scatter took the carried light out of (the later front
  // sources are reduced from it); null when none was, or once they are reduced again.
  CRenderTexture* m_pScatterClearedFrontSource = nullptr;
  // The picture this frame's front sources were reduced from: the source or a reduced copy of it.
  CRenderTexture* m_pScatterFrontStart = nullptr;
  // The picture m_pScatterSharpTexture was made from this frame; null when it holds none.
  const CRenderTexture* m_pScatterSharpOf = nullptr;
  // The frame the scatter sources of this frame were reduced from: the clearing reads its pixels'
  // light and blur factors to take each sprite's depth layer alone. Not held.
  CRenderTexture* m_pScatterFrame = nullptr;
  // How BuildFrontSources treats the light the scatter's sprites carry: left in, taken out of the
  // first front source that is not a scatter source, or already out of `start` (the first front
  // source made counts as the cleared one).
  enum class FrontSources { kAsTheyAre, kClearFirst, kFromCleared };
  // Reduces the front levels' sources from `start`, one from the other.
  void BuildFrontSources(CRenderTexture* start, FrontSources scattered);

  DOF_INITPARAM m_dofInitParam;
  DOF_INITPARAM m_dofParam;
  CRenderTexture* m_pFrameBuffer = nullptr;
  uint32_t m_uiFrameWidth = 0;
  uint32_t m_uiFrameHeight = 0;
  DXGI_FORMAT m_eFrameFormat = DXGI_FORMAT_UNKNOWN;
  DXGI_FORMAT m_eResultFormat = DXGI_FORMAT_UNKNOWN;
  float m_fFrameToBaseRatio = 0.0f;
  DOF_LEVELPARAM* m_pDOFLevelParam = nullptr;
  int32_t m_nDOFLevelParams = 0;
  CRenderTexturePool* m_pApertureFilterSharedLevelSourcePool = nullptr;
  uint8_t m_bFrameBufferPooled = 0;
  CRenderTexture* m_pApertureFrameBuffer = nullptr;
  CRenderTexture** m_apFrameBufferLevel = nullptr;
  int32_t m_nFrameBufferLevels = 0;
  int32_t m_nMaskedSources = 0;
  uint8_t m_bInitialized = 0;
  // Held from Initialize to release: the texture utilities whose shared pool lent the pass,
  // high-resolution and frame-buffer-chain textures.
  CTextureUtil* m_pTextureUtil = nullptr;
  // Level counts of the current frame.
  int32_t m_nFrontLevels = 0;
  int32_t m_nBackLevels = 0;
  int32_t m_nFrontMaskLevels = 0;
  int32_t m_nBackMaskLevels = 0;
  int32_t m_nLevels = 0;
  int32_t m_nScatterLevels = 0;

  // Lens inputs.
  float m_fNearClip = 0.0f;
  float m_fFarClip = 0.0f;
  float m_fDepthConvertNear = 0.0f;
  float m_fDepthConvertFar = 0.0f;
  float m_fTanHalfFieldOfView = 0.0f;
  float m_fFieldOfView = 0.0f;
  float m_fPerspectiveParam0 = 0.0f;
  float m_fPerspectiveParam1 = 0.0f;
  float m_fFocusDistance = 0.0f;
  float m_fSensorSize = 0.0f;
  uint8_t m_bLensValid = 0;
  // Derived lens.
  float m_fFocalLength = 0.0f;
  float m_fFNumber = 0.0f;
  float m_fApertureDiameter = 0.0f;
  float m_fRequestedFNumber = 0.0f;
  float m_fCocScale = 0.0f;
  float m_fCocScaleRelative = 0.0f;
  float m_vDepthConvertFactor[4] = {};
  float m_fMinimumFNumber = 0.0f;
  // Blur.
  int32_t m_eBlurMode = 0;
  float m_fOpticalBlurScale = 0.0f;
  float m_fOpticalBlurDistance = 0.0f;
  float m_fManualBlurLimit = 0.0f;
  float m_fManualBlur = 0.0f;
  // Conversion and resampling.
  int32_t m_iDepthPrecisionBits = 0;
  uint8_t m_bDepthConvertActive = 0;
  float m_fScatterSourceSelect = 0.0f;
  HDRFMTPAIR m_eApertureFilterDownFilter = HDRFMTPAIR_NONE;
  HDRFMTPAIR m_eApertureFilterUpFilter = HDRFMTPAIR_NONE;
  HDRFMTPAIR m_eApertureFilterResampleFormat = HDRFMTPAIR_NONE;
  // Scatter lookup: the chain's boundaries and, once the lookup textures exist, each shape's and
  // level's coverage and each optical image's energy.
  int32_t m_nScatterLutLevels = 4;
  float m_afScatterBokehLutBoundary[4] = {};
  float m_aafScatterBokehLutCoverage[kScatterLutShapes][4] = {};
  float m_afScatterBokehOpticsEnergy[kScatterOpticsShapes] = {};
  float m_fScatterBokehLutValueDefault = 0.0f;
  float m_fScatterBokehRadiusScaleDefault = 0.0f;

  // ---- bokeh images (region, protected) ----
  // The six optical images from the built-in profiles and the current optical parameters; an
  // image that fails holds no texture and the next is still built. The first failure.
  HRESULT CreateScatterBokehOpticsImages();
  // Releases the optical and the user images' textures; the statistics stay.
  void ReleaseScatterBokehImages();
  IGPUTexture* m_pGPUScatterBokehTexture = nullptr;
  IGPUTexture* m_pGPUScatterBokehMinTexture = nullptr;
  float m_vScatterBokehMean[4] = {};
  IGPUTexture* m_apGPUScatterBokehOpticsTexture[kScatterOpticsShapes] = {};
  IGPUTexture* m_apGPUScatterBokehOpticsMinTexture[kScatterOpticsShapes] = {};
  float m_avScatterBokehOpticsEnergy[kScatterOpticsShapes][4] = {};
  float m_afScatterBokehOpticsPeakPosition[kScatterOpticsShapes] = {};
  // (end of bokeh images region)

  // ---- scatter resources (region, protected) ----
  // CreateDeviceResources' scatter steps: quad buffers, eclipse texture, lookup chain.
  HRESULT CreateScatterQuadBuffers();
  void CreateScatterEclipseTexture();
  HRESULT CreateScatterBokehLutTextures();
  void ReleaseScatterDeviceResources();
  void ReleaseScatterLevelTextures();
  HRESULT AttachScatterTextures();
  // The result of the last clear, or `hr` when the object has no scatter textures.
  HRESULT ClearScatterTextures(const float* color, HRESULT hr);
  // Kit arrays (count in front): kScatterLevels entries, the sources one more (half of level 2).
  CRenderTexture** m_apScatterSourceTexture = nullptr;
  CRenderTexture** m_apScatterMultiViewportsTexture = nullptr;
  CRenderTexture** m_apScatterDilationBackTexture = nullptr;
  CRenderTexture** m_apScatterDilationFrontTexture = nullptr;
  CRenderTexture** m_apScatterGradiantMaskTexture = nullptr;
  // The sharp picture the composite blends, at the frame buffer's size and format, with the light
  // the sprites carry taken out (ComposeSharpPicture); none without a frame buffer.
  CRenderTexture* m_pScatterSharpTexture = nullptr;
  ScatterLayout* m_aScatterBackLayout = nullptr;
  ScatterLayout* m_aScatterFrontLayout = nullptr;
  uint32_t* m_anScatterQuadVertices = nullptr;
  uint32_t* m_anScatterQuadIndices = nullptr;
  IGPUVertexBuffer** m_apScatterQuadVertexBuffer = nullptr;
  IGPUIndexBuffer** m_apScatterQuadIndexBuffer = nullptr;
  // Blur radii that split the scatter levels: {0.035, 0.14, 0.56} x 360 / base height, then 2.
  float m_afScatterRadiusBound[kScatterLevels + 1] = {};
  IGPUTexture* m_pGPUScatterEclipseTexture = nullptr;
  IGPUTexture* m_aapGPUScatterBokehLutTexture[kScatterLutShapes][4] = {};
  IGPUTexture* m_aapGPUScatterBokehLutMinTexture[kScatterLutShapes][4] = {};
  float m_aafScatterBokehLutInradius[kScatterLutShapes][4] = {};
  POLYGONAPERTURE_PARAM m_aScatterBokehPolygon[kScatterLutShapes][4] = {};
  // (end of scatter resources region)

  // ---- scatter passes (region, protected) ----
  // What the quad pass of a scatter level uploads: V0-V14 (afUV_TexCoordOffsetV16), C0-C4
  // (afParam_TexCoordScaler8), the rotation and its inverse (am44_TransformMatrix, rows), the
  // lookup blend (afRGBA_Modulate[0]) and the lookup level it goes with. Components the pass does
  // not give a meaning are 0; docs/dof-scatter-programs.md says what the kernels make of the rest.
  struct ScatterPassConstants {
    float V[15][4];
    float C[5][4];
    float M[2][16];
    float modulate[4];
    int32_t lutLevel;
    float depthFactor[4];
  };
  void BuildScatterPassConstants(int32_t scatterLevel, ScatterPassConstants* out) const;
  // A lookup position t (0 to the level count) as the lookup level trunc(t), held to the levels
  // there are, and the blend toward the next level: t's fraction above 1, t itself up to 1.
  static void SplitScatterLutPosition(float t, int32_t levels, int32_t* level, float* blend);
  // The quad pass of a scatter level: one sprite per texel of its source into the level's
  // multi-viewport texture. The result of the technique's end.
  HRESULT ApplyDepthOfField_Scatter2(int32_t scatterLevel);
  // Takes out of the gather's picture `target` (the first level of its background chain or of its
  // front sources) the light a scatter level's sprites carry: the footprint of every texel they
  // draw, texel for texel, gets the footprint's floor in its colour, its alpha left alone. The
  // first failure; a scatter source is refused.
  HRESULT ClearScatteredTexels(CRenderTexture* target);
  // Whether `t` is one of the scatter sources (the first may be the frame buffer itself).
  bool IsScatterSource(const CRenderTexture* t) const;
  // The forms of a scatter level's point draw: its sprites, the clearing of the light they carry
  // from a picture of the gather, and the blur factors of the level's own source.
  enum class ScatterDraw { kSprites, kClearing, kFactor, kCarried };
  // The scatter level's point draw in one of its forms into `target`. `finerSource` stands for the
  // level's finer source (the level before; for the first level's factor form, the frame it is
  // reduced from).
  HRESULT DrawScatterQuads(int32_t scatterLevel, CRenderTexture* target, ScatterDraw form,
                           CRenderTexture* finerSource = nullptr);
  // Fills the gaps between the sprites of both viewports into the dilation textures.
  HRESULT ApplyDepthOfField_ScatterDilation(int32_t scatterLevel);
  // Adds the dilated sprites behind the focus into every level of the background chain, and
  // enlarges the front levels 2 to 6 into their merge targets; always 0.
  HRESULT ApplyDepthOfField_Composite_Scatter();
  // Adds every scatter level's dilated sprites in front of the focus onto the composited frame
  // `destination`, once and unweighted. The first failure.
  HRESULT ApplyDepthOfField_CompositeFrontSprites(CRenderTexture* destination);
  // (end of scatter passes region)

  // ---- bokeh blur (region, protected) ----
  // The image-based blur's tap vectors for a number of rings (four floats a tap: offset in units
  // of the blur radius with the aspect, rotation and lookup inradius applied, then the image
  // coordinates or radii the kernels weight the tap by); null taps only count. The tap count.
  uint32_t BuildBokehBlurTaps(int32_t rings, float* taps4) const;
  // The last table built for each ring count and the inputs it came from, bit for bit: every
  // level draws the blur each frame with inputs that seldom change, and a table costs a polygon
  // evaluation per tap. Bitwise keys tell -0 from 0 and hold a NaN input to the table it made.
  static constexpr int32_t kBokehTapMaxRings = 5;
  static constexpr uint32_t kBokehTapMaxTaps = 3 * kBokehTapMaxRings * (kBokehTapMaxRings + 1) + 1;
  static constexpr int32_t kBokehTapKeyWords = 11;
  struct BokehTapTable {
    uint8_t m_bValid = 0;
    uint32_t m_auiKey[kBokehTapKeyWords] = {};
    float m_afTaps[4 * kBokehTapMaxTaps] = {};
  };
  mutable BokehTapTable m_aBokehTapTable[kBokehTapMaxRings];
  // (end of bokeh blur region)

  // ---- gather (region, protected) ----
  // Writes level i's front-blur filter input (colour, and its front blend amount in alpha) into
  // target.
  HRESULT ApplyDepthOfField_FrontBlurSource(int32_t i, CRenderTexture* target);
  // The scatter shape's high-quality form of level i: the bokeh blur of the source, softened on the
  // two deepest levels, median-filtered on level 1 (which blurs into the work texture first) and,
  // on the near side, with its coverage blurred apart from its colour. The work texture must differ
  // from source and destination (E_FAIL, nothing drawn).
  HRESULT ApplyDepthOfField_ImageBasedLevel(int32_t i, bool background, CRenderTexture* source,
                                            CRenderTexture* destination, CRenderTexture* work,
                                            CRenderTexture* maskSource, const float* colour4, uint32_t pair);
  // Shape 7 of level i from input into output: a horizontal and two slanted 9-tap filters into pass
  // textures 0 to 2 (pass texture 3 their temporary), averaged into output. A refused filter leaves
  // output holding the unfiltered input and its code is returned.
  HRESULT ThreeDirectionFilter(int32_t i, CRenderTexture* input, CRenderTexture* output);
  // Stands in for a level filter that failed: the filter's input, unfiltered, goes where the filter
  // would have drawn, so that the composite reads this frame's picture rather than an old one.
  void CopyInPlaceOfFilter(CRenderTexture* input, CRenderTexture* output, uint32_t pair);
  // (end of gather region)
};

}  // namespace PPFX
