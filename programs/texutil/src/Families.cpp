// The family table of the texture-utility pack. Each family lists its techniques: its name rule
// (how the shader set forms the names it looks up) applied to its existence rule (which of those
// names the pack holds). docs/texutil-programs.md states the rules in words.
#include <initializer_list>

#include "d3dcommon.h"
#include "texutil/TexUtilNameSuffixes.h"
#include "texutil/TexUtilPrograms.h"

namespace texutil {
namespace {

using swprog::Constant;
using swprog::ProgramDecl;
using swprog::ResourceDecl;
using swprog::Stage;
using swprog::Variant;

// ---------------------------------------------------------------------------------------------
// Tone-map option bits, in the order of kOptionSuffix.
constexpr uint32_t kPreMatrix = 0x01, kDither = 0x02, kVignette = 0x04, kVignetteSim = 0x08, kExposure = 0x10;

// A set of HDR pair columns as a bit mask.
constexpr uint32_t Cols(std::initializer_list<int> columns) {
  // Each listed column sets its own bit, so Cols({0, 21}) gives 0x200001. A repeated column
  // changes nothing. Out::Row only tests bits 0 to 21, so a higher column would be dropped
  // silently.
  uint32_t mask = 0;
  for (int c : columns) mask |= 1u << c;
  return mask;
}
// Both ends are inclusive: ColRange(16, 20) sets five bits, 0x1F0000. If first is greater than
// last the mask is empty and a row using it adds no technique.
constexpr uint32_t ColRange(int first, int last) {
  uint32_t mask = 0;
  for (int c = first; c <= last; ++c) mask |= 1u << c;
  return mask;
}
// All 22 columns, 0x3FFFFF. The 21 here and the literal 22 in the loops over kPairSuffix describe
// the same table, so they have to change together.
constexpr uint32_t kAllPairs = ColRange(0, 21);
// Column 0 alone. Rows given this mask yield one technique each.
constexpr uint32_t kPlain = Cols({0});

// Collects techniques for one family function. It does not own the vector it writes to, which is
// why the one-line families can use a temporary Out: the appended entries stay in the caller's
// vector after the temporary is gone. It neither clears the vector nor checks for duplicate names.
class Out {
 public:
  // The vertex program given here is the default for every name added through this object,
  // including those from Row, List and Names. The vector has to outlive the object.
  Out(std::vector<Technique>* out, VertexProgram vertex) : m_out(out), m_vertex(vertex) {}
  // The variant's three numbers are used in this file as row (mostly a tap count), column (mostly
  // an HDR pair) and options. A family is free to put something else in them, as
  // CompositeLevelPairs and Tonemap do.
  void Add(const std::string& name, Variant variant = {}) { m_out->push_back({name, variant, m_vertex}); }
  // Overrides the vertex program for this one technique and leaves the default as it was. Families
  // use it where some forms need more coordinate sets than others.
  void Add(const std::string& name, Variant variant, VertexProgram vertex) { m_out->push_back({name, variant, vertex}); }
  // prefix + n + middle + pair suffix, for every column in the mask.
  void Row(const std::string& prefix, uint32_t n, uint32_t columns, const std::string& middle = "",
           uint32_t options = 0) {
    // Bit p of the mask selects kPairSuffix[p], and the same p goes into the variant, so name and
    // variant cannot disagree about the column. With n = 3 and columns 0 and 3 set, it adds prefix
    // + "3" + suffix 0 as {3, 0, options}, then prefix + "3" + suffix 3 as {3, 3, options}.
    for (uint32_t p = 0; p < 22; ++p) {
      if ((columns >> p) & 1u) Add(prefix + std::to_string(n) + middle + kPairSuffix[p], {n, p, options});
    }
  }
  // For rows with gaps between them. The same column mask and option value apply to every row
  // listed, so a family whose rows hold different columns makes several calls.
  void Rows(const std::string& prefix, std::initializer_list<uint32_t> rows, uint32_t columns, uint32_t options = 0) {
    for (uint32_t n : rows) Row(prefix, n, columns, "", options);
  }
  // Last is inclusive, and each row gets the same columns. First and last are unsigned, so a range
  // that starts above its end adds nothing.
  void RowRange(const std::string& prefix, uint32_t first, uint32_t last, uint32_t columns, uint32_t options = 0) {
    for (uint32_t n = first; n <= last; ++n) Row(prefix, n, columns, "", options);
  }
  // prefix + n for n in [first, last].
  void List(const std::string& prefix, uint32_t first, uint32_t last, uint32_t options = 0) {
    // No pair suffix is appended and the column stays 0. List("tech_CrossBilateralForSsao_S", 4,
    // 8) adds the five names ending in S4 to S8.
    for (uint32_t n = first; n <= last; ++n) Add(prefix + std::to_string(n), {n, 0, options});
  }
  // Single names, the option bits counting them.
  void Names(std::initializer_list<const char*> names) {
    // The position in the list becomes the option value: the first name gets 0, the second 1, and
    // so on. The order is therefore part of the meaning. Inserting or moving a name renumbers the
    // ones after it, so new names belong at the end unless the option values are meant to change.
    uint32_t i = 0;
    for (const char* name : names) Add(name, {0, 0, i++});
  }

 private:
  // Borrowed from the caller, never freed here.
  std::vector<Technique>* m_out;
  VertexProgram m_vertex;
};

// ---------------------------------------------------------------------------------------------
// Pixel kernel declarations. The constants are those the family's passes upload; the samplers
// are the shared arrays. Families whose kernels are written later refine their lists then.
constexpr ResourceDecl k2DTextures[] = {{"asamp2D_Texture", D3D_SIT_SAMPLER, 0, 16, 0},
                                       {"asamp2D_Texture", D3D_SIT_TEXTURE, 0, 16, D3D_SRV_DIMENSION_TEXTURE2D}};
// The 3D array starts at slot 16, directly after the sixteen 2D slots. Samplers and textures can
// use the same slot numbers because Direct3D numbers the two kinds of register separately.
// Samplers have no view dimension, hence the 0 in their last field.
constexpr ResourceDecl k2DAnd3DTextures[] = {
    {"asamp2D_Texture", D3D_SIT_SAMPLER, 0, 16, 0},
    {"asamp3D_Texture", D3D_SIT_SAMPLER, 16, 16, 0},
    {"asamp2D_Texture", D3D_SIT_TEXTURE, 0, 16, D3D_SRV_DIMENSION_TEXTURE2D},
    {"asamp3D_Texture", D3D_SIT_TEXTURE, 16, 16, D3D_SRV_DIMENSION_TEXTURE3D}};

// This list and the ones below are kept in name order, which makes it easy to compare them and to
// spot a constant that is already present.
constexpr Constant kTapConstants[] = {Constant::afRGBA_Modulate,
                                      Constant::afRGBA_Offset,
                                      Constant::afUV_TexCoordOffsetP32,
                                      Constant::afUV_TexCoordOffsetV16,
                                      Constant::fParam_GammaCorrection,
                                      Constant::fParam_HDRFormatFactor_LOGRGB,
                                      Constant::fParam_HDRFormatFactor_REINHARDRGB,
                                      Constant::fParam_HDRFormatFactor_RGBALUM};
// The ghosts read the tap constants and their per-ghost scalers.
constexpr Constant kGhostConstants[] = {Constant::afParam_TexCoordScaler8,
                                        Constant::afRGBA_Modulate,
                                        Constant::afRGBA_Offset,
                                        Constant::afUV_TexCoordOffsetP32,
                                        Constant::afUV_TexCoordOffsetV16,
                                        Constant::fParam_GammaCorrection,
                                        Constant::fParam_HDRFormatFactor_LOGRGB,
                                        Constant::fParam_HDRFormatFactor_REINHARDRGB,
                                        Constant::fParam_HDRFormatFactor_RGBALUM};
// Shared by families as different as the bright pass, lens distortion and the constant fills. A
// constant added here is declared for every kernel that names this list, not just for one.
constexpr Constant kColourConstants[] = {Constant::afRGBA_Constant,
                                         Constant::afRGBA_Modulate,
                                         Constant::afRGBA_Offset,
                                         Constant::afUVWQ_TexCoordScaleOffset,
                                         Constant::afUV_TexCoordOffsetP32,
                                         Constant::afUV_TexCoordOffsetV16,
                                         Constant::am44_TransformMatrix,
                                         Constant::fParam_BrightPassRemapFactor,
                                         Constant::fParam_HDRFormatFactor_LOGRGB,
                                         Constant::fParam_HDRFormatFactor_REINHARDRGB,
                                         Constant::fParam_HDRFormatFactor_RGBALUM,
                                         Constant::fParam_VignettePowerOfCosine,
                                         Constant::fParam_VignetteSimulate,
                                         Constant::fRGBA_Constant,
                                         Constant::m44_ColorTransformMatrix,
                                         Constant::vParam_LensDistortion};
// The light-shaft mask and the corona read the colour constants and the perspective factor.
constexpr Constant kShaftConstants[] = {Constant::afRGBA_Modulate,
                                        Constant::fParam_BrightPassRemapFactor,
                                        Constant::fParam_PerspectiveFactor,
                                        Constant::vParam_LensDistortion};
// Besides depth of field, this list serves ambient occlusion, temporal antialiasing, the velocity
// passes and RenderSceneRect, so a change made for one of them reaches all the others.
constexpr Constant kDepthConstants[] = {Constant::afParam_TexCoordScaler8,
                                        Constant::afRGBA_Modulate,
                                        Constant::afRGBA_Offset,
                                        Constant::afUV_TexCoordOffsetP32,
                                        Constant::afUV_TexCoordOffsetV16,
                                        Constant::afXY_DepthOfFieldLevelBlendFactor16,
                                        Constant::am44_TransformMatrix,
                                        Constant::fParam_DepthCastScaleOffset,
                                        Constant::fParam_DepthOfFieldConvertDepthFactor,
                                        Constant::fParam_DepthOfFieldFactorScaleOffset,
                                        Constant::fParam_DepthOfFieldFactorThreshold,
                                        Constant::fParam_DepthOfFieldLayerMaskThreshold,
                                        Constant::fParam_FocusDistance,
                                        Constant::fParam_HDRFormatFactor_LOGRGB,
                                        Constant::fParam_HDRFormatFactor_REINHARDRGB,
                                        Constant::fParam_HDRFormatFactor_RGBALUM,
                                        Constant::fParam_PerspectiveFactor};
// Used by TonemapHDR and OptoElectronicTransfer. It is the only list here that holds the dither
// constant and the two pre-tonemap matrices.
constexpr Constant kToneConstants[] = {Constant::afRGBA_Modulate,
                                       Constant::afRGBA_Offset,
                                       Constant::fParam_DitherOffsetScale,
                                       Constant::fParam_GammaCorrection,
                                       Constant::fParam_HDRFormatFactor_LOGRGB,
                                       Constant::fParam_HDRFormatFactor_REINHARDRGB,
                                       Constant::fParam_HDRFormatFactor_RGBALUM,
                                       Constant::fParam_TonemapMaxMappingLuminance,
                                       Constant::fParam_VignettePowerOfCosine,
                                       Constant::fParam_VignetteSimulate,
                                       Constant::m44_ColorTransformMatrix,
                                       Constant::m44_PreTonemapColorTransformMatrix,
                                       Constant::m44_PreTonemapGlareColorTransformMatrix};

// Builds both the constant's name and the program's string from one id: Alpha becomes kPsAlpha and
// "texutil.ps.Alpha". The lists are passed as named arrays because the preprocessor would split a
// braced list at its commas. A bare {} has no comma and can be passed directly.
#define TEXUTIL_PIXEL(id, constants, resources, varyings, targets)                                            \
  constexpr ProgramDecl kPs##id{"texutil.ps." #id, Stage::kPixel, {}, constants, resources, varyings, targets}

// The plain tap families share one constant list and one resource list, so these declarations
// differ only in their id.
TEXUTIL_PIXEL(MadT1_Sn, kTapConstants, k2DTextures, 1, 1);
TEXUTIL_PIXEL(MadScalarWeightT1_Sn, kTapConstants, k2DTextures, 1, 1);
TEXUTIL_PIXEL(MadAlphaT1_Sn, kTapConstants, k2DTextures, 1, 1);
TEXUTIL_PIXEL(MadT2_Sn, kTapConstants, k2DTextures, 1, 1);
TEXUTIL_PIXEL(MadAlphaColorT2_Sn, kTapConstants, k2DTextures, 1, 1);
TEXUTIL_PIXEL(Alpha, kTapConstants, k2DTextures, 1, 1);
TEXUTIL_PIXEL(TexCoordOffsetMadTn, kTapConstants, k2DTextures, 1, 1);
TEXUTIL_PIXEL(MadTn, kTapConstants, k2DTextures, 1, 1);
TEXUTIL_PIXEL(MadLumGammaTn, kTapConstants, k2DTextures, 1, 1);
TEXUTIL_PIXEL(MadOffsetTn, kTapConstants, k2DTextures, 1, 1);
// Takes the colour list rather than the tap list because the vignette constants are found there.
// The second varying matches the family's k2DTex2D2 vertex program.
TEXUTIL_PIXEL(MadOffsetVignetteTn, kColourConstants, k2DTextures, 2, 1);
TEXUTIL_PIXEL(MaxColorTn, kTapConstants, k2DTextures, 1, 1);
TEXUTIL_PIXEL(MaxColorLumGammaTn, kTapConstants, k2DTextures, 1, 1);
// One of three kernels that also declare the 3D array. The others are BlurFactorFromDepth and
// TonemapHDR.
TEXUTIL_PIXEL(MadColorGradingLutT1_Sn, kTapConstants, k2DAnd3DTextures, 1, 1);
// Two varyings cover the vignette forms, which draw with k2DTex2D2. The forms without a vignette
// draw with k2DTex2D1.
TEXUTIL_PIXEL(BrightPassT1_Sn, kColourConstants, k2DTextures, 2, 1);
TEXUTIL_PIXEL(LightShaftMask, kShaftConstants, k2DTextures, 3, 1);
TEXUTIL_PIXEL(Corona, kShaftConstants, k2DTextures, 2, 1);
TEXUTIL_PIXEL(GlareGhost, kGhostConstants, k2DTextures, 1, 1);
// Serves two entries of the family table, ValidatePixel and ValidatePixelPlain.
TEXUTIL_PIXEL(ValidatePixel, kColourConstants, k2DTextures, 1, 1);
TEXUTIL_PIXEL(MedianFilter, kColourConstants, k2DTextures, 1, 1);
TEXUTIL_PIXEL(GenerateNormalDepth, kDepthConstants, k2DTextures, 2, 1);
TEXUTIL_PIXEL(AlchemySsao, kDepthConstants, k2DTextures, 1, 1);
TEXUTIL_PIXEL(CrossBilateralForSsao, kDepthConstants, k2DTextures, 2, 1);
TEXUTIL_PIXEL(TemporalAntialias, kDepthConstants, k2DTextures, 3, 1);
TEXUTIL_PIXEL(CompositeBlurredLevels, kDepthConstants, k2DTextures, 2, 1);
TEXUTIL_PIXEL(CompositeLevelPairs, kDepthConstants, k2DTextures, 2, 1);
TEXUTIL_PIXEL(LayerMask, kDepthConstants, k2DTextures, 1, 1);
TEXUTIL_PIXEL(LayerMaskMakeColor, kDepthConstants, k2DTextures, 1, 1);
TEXUTIL_PIXEL(BlurFactorFromDepth, kDepthConstants, k2DAnd3DTextures, 1, 1);
TEXUTIL_PIXEL(DepthOfFieldFactors, kDepthConstants, k2DTextures, 1, 1);
TEXUTIL_PIXEL(MadCocT2_Sn, kDepthConstants, k2DTextures, 1, 1);
TEXUTIL_PIXEL(ScatterCoc, kDepthConstants, k2DTextures, 2, 1);
TEXUTIL_PIXEL(CompositeScatteredLevels, kDepthConstants, k2DTextures, 1, 1);
TEXUTIL_PIXEL(BokehBlur, kDepthConstants, k2DTextures, 3, 1);
TEXUTIL_PIXEL(GradientMask, kDepthConstants, k2DTextures, 1, 1);
TEXUTIL_PIXEL(DilateScatteredColor, kDepthConstants, k2DTextures, 1, 1);
TEXUTIL_PIXEL(DepthEncode, kDepthConstants, k2DTextures, 1, 1);
TEXUTIL_PIXEL(DepthFromDofFactor, kDepthConstants, k2DTextures, 1, 1);
// Serves both LensDistortion and LensDistortionUnselected, so the option values of those two
// families share one numbering.
TEXUTIL_PIXEL(LensDistortion, kColourConstants, k2DTextures, 2, 1);
TEXUTIL_PIXEL(ChromaticAberration, kColourConstants, k2DTextures, 1, 1);
TEXUTIL_PIXEL(TransformMadT1_Sn, kColourConstants, k2DTextures, 1, 1);
// Four varyings, enough for the largest form. The forms with fewer taps draw with fewer coordinate
// sets.
TEXUTIL_PIXEL(TexCoordMadT1_Sn, kTapConstants, k2DTextures, 4, 1);
TEXUTIL_PIXEL(Feedback, kColourConstants, k2DTextures, 2, 1);
TEXUTIL_PIXEL(MotionBlurCameraRotatePerspective, kColourConstants, k2DTextures, 2, 1);
TEXUTIL_PIXEL(MotionBlurMakeCameraVelocity, kDepthConstants, k2DTextures, 3, 1);
TEXUTIL_PIXEL(MotionBlurVelocity, kDepthConstants, k2DTextures, 1, 1);
// The highest varying count here, matching the k2DTex2D5 program the tone-map family draws with.
TEXUTIL_PIXEL(TonemapHDR, kToneConstants, k2DAnd3DTextures, 5, 1);
TEXUTIL_PIXEL(UpdateWaterHeight, kColourConstants, k2DTextures, 1, 1);
TEXUTIL_PIXEL(GenerateNormalMap, kColourConstants, k2DTextures, 1, 1);
// The constant fills sample nothing, so their resource list is empty.
TEXUTIL_PIXEL(ConstantColor, kColourConstants, {}, 1, 1);
// Same inputs as ConstantColor but four render targets, which is the 4 in tech_ConstantColorO4 and
// in that technique's variant.
TEXUTIL_PIXEL(ConstantColorO, kColourConstants, {}, 1, 4);
TEXUTIL_PIXEL(AnalyzeIntensity, kColourConstants, k2DTextures, 2, 1);
TEXUTIL_PIXEL(Fxaa2, kColourConstants, k2DTextures, 1, 1);
TEXUTIL_PIXEL(ColorModulateByChannel, kColourConstants, k2DTextures, 2, 1);
TEXUTIL_PIXEL(CompositeColorAndAlphaEffectsMask, kColourConstants, k2DTextures, 4, 1);
TEXUTIL_PIXEL(RenderSceneRect, kDepthConstants, k2DTextures, 1, 1);
TEXUTIL_PIXEL(HeatShimmerParticle, kColourConstants, k2DTextures, 3, 1);
TEXUTIL_PIXEL(OptoElectronicTransfer, kToneConstants, k2DTextures, 2, 1);

#undef TEXUTIL_PIXEL

// ---------------------------------------------------------------------------------------------
// Name and existence rules, one function per family. Where a pass reads a table by tap count and
// HDR pair, the rows and columns listed are those the pack holds; families without such a list
// hold every column of every row their pass accepts.

void MadT1(std::vector<Technique>* v) {
  // The rows fall into groups by the columns they hold. No row appears in two of the Rows calls,
  // so no name is added twice.
  Out o(v, VertexProgram::k2DTex2D1);
  // The same-form columns let a resample or blur of an encoded picture average light and keep the
  // picture in its form.
  const uint32_t full = ColRange(0, 15) | ColRange(16, 20) | Cols({21});
  // These twelve rows hold all 22 columns: 0 to 15, the same-form columns 16 to 20, and 21. That
  // makes 264 techniques.
  o.Rows("tech_MadT1_S", {1, 2, 3, 4, 5, 6, 7, 9, 16, 20, 24, 25}, full);
  // Only the plain column and column 21 exist for these tap counts. A lookup for another pair at
  // 8, 10 or 28 taps finds no technique.
  o.Rows("tech_MadT1_S", {8, 10, 28}, Cols({0, 21}));
  o.Rows("tech_MadT1_S", {11, 13, 14, 15, 17, 18, 19}, kPlain);
  // Row 12 stops at column 15, so it has no same-form columns, and its column 21 exists only under
  // the literal name added below.
  o.Rows("tech_MadT1_S", {12}, ColRange(0, 15));
  // Two column-21 forms carry misspelt suffixes; lookups never find them.
  o.Add("tech_MadT1_S12_ALHA_RGB", {12, 21, 0});
  // Written out as literals because Row can only form names from kPairSuffix. The variant still
  // says column 21, so it describes the same form as a regular column-21 entry.
  o.Add("tech_MadT1_S15_APLHA_RGB", {15, 21, 0});
}
// Twelve rows, S21 to S32, in the plain column only.
void MadScalarWeight(std::vector<Technique>* v) { Out(v, VertexProgram::k2DTex2D1).RowRange("tech_MadScalarWeightT1_S", 21, 32, kPlain); }
// Adds nothing, so TechniquesOf returns an empty list for this family. The function still exists
// because every entry of kFamilies needs one to call.
void MadAlpha(std::vector<Technique>*) {}  // no pass reads the table
void MadT2(std::vector<Technique>* v) { Out(v, VertexProgram::k2DTex2D1).Rows("tech_MadT2_S", {5}, kPlain); }
void MadAlphaColorT2(std::vector<Technique>* v) {
  Out o(v, VertexProgram::k2DTex2D1);
  // The index in this array becomes the option value, R = 0 to A = 3, so the order must stay.
  const char* channels[] = {"R", "G", "B", "A"};
  for (uint32_t c = 0; c < 4; ++c) {
    // The channel sits inside the prefix, giving names such as tech_MadAlphaColorT2_G_S1 plus the
    // pair suffix, with options 1. Eleven columns for four channels make 44 techniques.
    o.Row(std::string("tech_MadAlphaColorT2_") + channels[c] + "_S", 1, Cols({0, 1, 2, 4, 5, 7, 8, 10, 11, 13, 14}),
          "", c);
  }
}
void Alpha(std::vector<Technique>* v) {
  Out(v, VertexProgram::k2DTex2D1).Names({"tech_Alpha_R", "tech_Alpha_G", "tech_Alpha_B", "tech_Alpha_A"});
}
void TexCoordOffsetMad(std::vector<Technique>* v) { Out(v, VertexProgram::k2DTex2D1).Rows("tech_TexCoordOffsetMadT", {1, 2}, kPlain); }
void MadTn(std::vector<Technique>* v) {
  Out o(v, VertexProgram::k2DTex2D1);
  // The same-form columns described in MadT1. Every row of this family holds them.
  const uint32_t same = ColRange(16, 20);
  // Rows 1 to 16 are split over three calls by their encoded columns: 1, 2 and 5 add column 3,
  // rows 3 and 4 add columns 3, 6, 9 and 12, and rows 6 to 16 add none. Each row is in exactly one
  // call.
  o.Rows("tech_MadT", {1, 2, 5}, Cols({0, 3}) | same);
  o.Rows("tech_MadT", {3, 4}, Cols({0, 3, 6, 9, 12}) | same);
  o.RowRange("tech_MadT", 6, 16, kPlain | same);
}
void MadLumGamma(std::vector<Technique>* v) {
  Out o(v, VertexProgram::k2DTex2D1);
  // Tap counts 13 to 15 are absent, so row 16 needs a call of its own. MaxColorLumGamma has the
  // same gap.
  o.RowRange("tech_MadLumGammaT", 1, 12, kPlain);
  o.Rows("tech_MadLumGammaT", {16}, kPlain);
}
void MadOffset(std::vector<Technique>* v) {
  Out o(v, VertexProgram::k2DTex2D1);
  // One tap holds columns 0 to 15, two taps only the plain one. Neither has the same-form columns
  // or column 21.
  o.Rows("tech_MadOffsetT", {1}, ColRange(0, 15));
  o.Rows("tech_MadOffsetT", {2}, kPlain);
}
void MadOffsetVignette(std::vector<Technique>* v) {
  Out o(v, VertexProgram::k2DTex2D2);
  // Options 0 and 1 separate the two vignette kinds. Both hold the same six columns, so a pair
  // available for one is available for the other.
  o.Rows("tech_MadOffsetVignetteT", {1}, Cols({0, 1, 4, 7, 10, 13}), 0);
  o.Rows("tech_MadOffsetVignetteSimulateT", {1}, Cols({0, 1, 4, 7, 10, 13}), 1);
}
// Not a continuous range: 11, 13 and 15 are absent, and there is no single-tap row.
void MaxColor(std::vector<Technique>* v) { Out(v, VertexProgram::k2DTex2D1).Rows("tech_MaxColorT", {2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 14, 16}, kPlain); }
void MaxColorLumGamma(std::vector<Technique>* v) {
  Out o(v, VertexProgram::k2DTex2D1);
  o.RowRange("tech_MaxColorLumGammaT", 1, 12, kPlain);
  o.Rows("tech_MaxColorLumGammaT", {16}, kPlain);
}
void ColorGradingLut(std::vector<Technique>* v) { Out(v, VertexProgram::k2DTex2D1).Rows("tech_MadColorGradingLutT1_S", {1, 4}, kPlain); }
void BrightPass(std::vector<Technique>* v) {
  Out o(v, VertexProgram::k2DTex2D1);
  const char* thresholds[] = {"THRESHOLD", "THRESHOLD_LUMINANCE", "THRESHOLD_LUMINANCE_REMAP"};
  const char* vignettes[] = {"", "Vignette_", "VignetteSimulate_"};
  for (uint32_t t = 0; t < 3; ++t) {
    for (uint32_t g = 0; g < 3; ++g) {
      // In the name the vignette word comes before the threshold word, although the threshold is
      // the larger step in the option value.
      const std::string base = std::string("tech_BrightPassT1_") + vignettes[g] + thresholds[t] + "_S1";
      for (uint32_t p = 0; p < 22; ++p) {
        // Options are threshold * 3 + vignette, 0 to 8. THRESHOLD_LUMINANCE (1) with
        // VignetteSimulate_ (2) gives 5. The vignette forms need a second coordinate set, so the
        // vertex program depends on g alone. In total 9 forms times 22 columns give 198
        // techniques.
        o.Add(base + kPairSuffix[p], {1, p, t * 3 + g}, g == 0 ? VertexProgram::k2DTex2D1 : VertexProgram::k2DTex2D2);
      }
    }
  }
}
void LightShaft(std::vector<Technique>* v) { Out(v, VertexProgram::k2DTex2D3).Names({"tech_LightShaftMask_SM3"}); }
void Corona(std::vector<Technique>* v) { Out(v, VertexProgram::k2DTex2D2).Names({"tech_Corona"}); }
void GlareGhost(std::vector<Technique>* v) {
  Out o(v, VertexProgram::k2DTex2D1);
  const char* rows[] = {"tech_GlareGhost_PointSymmetryT4_S8_TrimT1_S8",
                        "tech_GlareGhost_PointSymmetryDistScaleT4_S8_TrimT1_S8", "tech_GlareGhost_PointSymmetryT3_S8"};
  // The row number 8 is the same for all three layouts, T3 and T4 alike, so only the option value
  // r tells them apart.
  for (uint32_t r = 0; r < 3; ++r) {
    for (uint32_t p = 0; p < 22; ++p) o.Add(std::string(rows[r]) + kPairSuffix[p], {8, p, r});
  }
}
void ValidatePixel(std::vector<Technique>* v) { Out(v, VertexProgram::k2DTex2D1).Names({"tech_ValidatePixelEx"}); }
// Gets the same variant {0, 0, 0} as the Ex name above and uses the same program. It has its own
// family so that the table can flag it differently.
void ValidatePixelPlain(std::vector<Technique>* v) { Out(v, VertexProgram::k2DTex2D1).Names({"tech_ValidatePixel"}); }
void MedianFilter(std::vector<Technique>* v) { Out(v, VertexProgram::k2DTex2D1).Names({"tech_MedianFilter_Separablex3x3"}); }
void GenerateNormalDepth(std::vector<Technique>* v) {
  Out o(v, VertexProgram::k2DTex2D1);
  const char* depths[] = {"R", "G", "B", "A", "RGBA8"};
  const char* modes[] = {"NormGen", "NormRGB", "NormGenMan"};
  // Options are depth * 3 + mode: NormGenMan with DepthB is 2 * 3 + 2 = 8. Both arrays are indexed
  // by these numbers, so their order must stay.
  for (uint32_t d = 0; d < 5; ++d) {
    for (uint32_t m = 0; m < 3; ++m) {
      // Normal mode 0 draws with the depth coordinates only, the others with a normal set too.
      o.Add(std::string("tech_GenerateNormalDepth_") + modes[m] + "_Depth" + depths[d], {0, 0, d * 3 + m},
            m == 0 ? VertexProgram::k2DTex2D1 : VertexProgram::k2DTex2D2);
    }
  }
}
void AlchemySsao(std::vector<Technique>* v) {
  Out o(v, VertexProgram::k2DTex2D1);
  // The tap count is a square, and both the name and the variant carry the square rather than the
  // side: S9, S16, S25, S36, S49 and S64.
  for (uint32_t side = 3; side <= 8; ++side) o.Add("tech_AlchemySsao_T1_S" + std::to_string(side * side), {side * side, 0, 0});
}
void CrossBilateral(std::vector<Technique>* v) {
  Out o(v, VertexProgram::k2DTex2D1);
  // These five forms, options 0, have no form word and draw with one coordinate set.
  o.List("tech_CrossBilateralForSsao_S", 4, 8, 0);
  const char* forms[] = {"MC", "MC_R", "MC_G", "MC_B", "MC_A", "MC_RGB"};
  for (uint32_t f = 0; f < 6; ++f) {
    for (uint32_t n = 4; n <= 8; ++n) {
      // f + 1 keeps option 0 for the group above, so the worded forms take 1 to 6. MC_G at 5 taps
      // is {5, 0, 3}. All of them draw with two coordinate sets.
      o.Add(std::string("tech_CrossBilateralForSsao_") + forms[f] + "_S" + std::to_string(n), {n, 0, f + 1},
            VertexProgram::k2DTex2D2);
    }
  }
}
void TemporalAntialias(std::vector<Technique>* v) {
  Out o(v, VertexProgram::k2DTex2D3);
  const char* forms[] = {"", "_DynamicPixel", "_DynamicPixel_DepthR", "_DynamicPixel_DepthG", "_DynamicPixel_DepthB",
                         "_DynamicPixel_DepthA", "_DynamicPixel_DepthRGBA8"};
  for (uint32_t t = 0; t < 2; ++t) {
    for (uint32_t f = 0; f < 7; ++f) {
      // Options are tonemap * 7 + form, 0 to 13: "_Tonemap" with "_DynamicPixel_DepthG" is 7 + 3 =
      // 10. The 7 is the length of forms, so adding a form renumbers the whole tonemap half.
      o.Add(std::string("tech_TemporalAntialias") + (t ? "_Tonemap" : "") + forms[f], {0, 0, t * 7 + f});
    }
  }
}
void CompositeBlurredLevels(std::vector<Technique>* v) {
  Out o(v, VertexProgram::k2DTex2D2);
  const char* tables[] = {"CompositeBlurredLevels_", "CompositeBlurredLevels_USNORM_", "CompositeBlurredLevelsFrontBlur_",
                          "CompositeBlurredLevelsFrontBlur_USNORM_"};
  // The table index serves as two flags: bit 0 is USNORM and bit 1 is FrontBlur. Eight rows of 22
  // columns in four tables make 704 techniques.
  for (uint32_t t = 0; t < 4; ++t) o.RowRange(std::string("tech_DepthOfField_") + tables[t] + "T", 1, 8, kAllPairs, t);
}
void CompositeLevelPairs(std::vector<Technique>* v) {
  Out o(v, VertexProgram::k2DTex2D2);
  const char* tables[] = {"CompositeBlurLevelsFrontBlur_", "CompositeBlurLevelsFrontBlur_USNORM_",
                          "CompositeMaskedBlurLevels_", "CompositeMaskedBlurLevels_USNORM_"};
  for (uint32_t t = 0; t < 4; ++t) {
    for (uint32_t i = 0; i < 8; ++i) {
      for (uint32_t j = 0; j < 8; ++j) {
        // The row number here is a packed pair of levels, i * 8 + j, not a tap count: TS3_5 is
        // stored as 29. Dividing by 8 gives back i and the remainder j. All 64 pairs are added for
        // each table, including those where i equals j.
        o.Add(std::string("tech_DepthOfField_") + tables[t] + "TS" + std::to_string(i) + "_" + std::to_string(j),
              {i * 8 + j, 0, t});
      }
    }
  }
}
void LayerMask(std::vector<Technique>* v) {
  Out o(v, VertexProgram::k2DTex2D1);
  const char* tables[] = {"Background", "Foreground"};
  const uint32_t columns = Cols({0, 1, 2, 4, 5, 7, 8, 10, 11});
  for (uint32_t t = 0; t < 2; ++t) {
    for (uint32_t r = 0; r < 2; ++r) {
      // Bit 1 of the options is the layer and bit 0 the USNORM form, so
      // ForegroundLayerMaskT1_USNORM_S has options 3. Ten rows and nine columns for four forms
      // make 360 techniques.
      o.Rows(std::string("tech_DepthOfField_") + tables[t] + "LayerMaskT1" + (r ? "_USNORM" : "") + "_S",
             {1, 2, 4, 6, 8, 9, 12, 16, 20, 25}, columns, t * 2 + r);
    }
  }
}
void LayerMaskMakeColor(std::vector<Technique>* v) {
  Out o(v, VertexProgram::k2DTex2D1);
  for (uint32_t mask = 0; mask < 2; ++mask) {
    for (uint32_t layer = 0; layer < 2; ++layer) {
      for (uint32_t dense = 0; dense < 2; ++dense) {
        for (uint32_t range = 0; range < 2; ++range) {
          // The words appear in the order layer, dense, mask, range, which differs from both the
          // nesting of the loops and the bit order of the options.
          const std::string base = std::string("tech_DepthOfField_") + (layer ? "Foreground" : "Background") +
                                   "LayerMaskMakeColor" + (dense ? "Dense" : "") + (mask ? "Mask" : "") + "T1" +
                                   (range ? "_USNORM" : "") + "_S";
          // One bit per flag, so the sixteen combinations stay distinct. Background, dense, masked
          // and USNORM is 8 + 0 + 2 + 1 = 11, named
          // BackgroundLayerMaskMakeColorDenseMaskT1_USNORM_S with its tap count.
          const uint32_t options = mask * 8 + layer * 4 + dense * 2 + range;
          static constexpr uint32_t kTaps[2][4] = {{5, 9, 13, 17}, {9, 17, 25, 33}};
          // The dense and normal lists share the counts 9 and 17, so a tap count alone does not
          // identify the form. The dense bit in the options does.
          for (uint32_t n : kTaps[dense]) o.Add(base + std::to_string(n), {n, 0, options});
        }
      }
    }
  }
}
void BlurFactorFromDepth(std::vector<Technique>* v) {
  Out o(v, VertexProgram::k2DTex2D1);
  const uint32_t columns = Cols({0, 1, 2, 3, 4, 5, 7, 8, 10, 11, 13, 14, 21});
  for (uint32_t lut = 0; lut < 2; ++lut) {
    const std::string base =
        std::string("tech_DepthOfField_BlurFactorAlphaFromDepthTextureTypeCast") + (lut ? "Lut" : "");
    // The direct forms have no tap or pair part: row 0, column 0, options 0 to 4, or 16 to 20 with
    // the lookup table.
    for (uint32_t c = 0; c <= 4; ++c) o.Add(base + kCastSuffix[c], {0, 0, lut * 16 + c});
    for (uint32_t r = 0; r < 2; ++r) {
      for (uint32_t c = 0; c <= 4; ++c) {
        // The range and cast words go between the tap count and the pair suffix, which is what
        // Row's middle argument is for. Options run from 8 to 17, or 24 to 33 with the lookup
        // table. The values 16 and 17 also occur among the direct Lut forms, but those have row 0
        // and these row 1, so the whole variant has to be compared, not the options alone.
        o.Row(base + "T1_S", 1, columns, std::string(r ? "_USNORM" : "") + kCastSuffix[c], lut * 16 + 8 + r * 5 + c);
      }
    }
  }
}
void DepthOfFieldFactors(std::vector<Technique>* v) {
  // Options 0 to 5 in the order written.
  Out(v, VertexProgram::k2DTex2D1)
      .Names({"tech_DepthOfField_NormalizeBackgroundBlurFactor", "tech_DepthOfField_NormalizeBackgroundBlurFactor_USNORM",
              "tech_DepthOfField_FrontBlurBlendFactor", "tech_DepthOfField_FrontBlurBlendFactorDilation",
              "tech_DepthOfField_FrontBlurBlendFactorMask", "tech_DepthOfField_FrontBlurBlendFactorDilationMask"});
}
void MadCoc(std::vector<Technique>* v) { Out(v, VertexProgram::k2DTex2D1).Rows("tech_MadCocT2_S", {3, 4, 5, 7, 8, 9, 15, 19}, kPlain); }

std::string FlagWords(bool rad, bool eclipse, bool separateXY) {
  // The words are joined without a separator in a fixed order: true, false, true gives
  // "RadSeparateXY". With no flag set the result is empty, and callers test for that so that they
  // do not leave a stray underscore in the name.
  return std::string(rad ? "Rad" : "") + (eclipse ? "Eclipse" : "") + (separateXY ? "SeparateXY" : "");
}
void ScatterCoc(std::vector<Technique>* v) {
  Out o(v, VertexProgram::kPointR16G16);
  const char* kinds[] = {"tech_ScatterCoc", "tech_ScatterCocLevel", "tech_ScatterCocLevelClamp"};
  for (uint32_t k = 0; k < 3; ++k) {
    for (uint32_t i = 0; i < 8; ++i) {
      // The low three bits of i are the flags: 4 for Rad, 2 for Eclipse, 1 for SeparateXY.
      // BokehBlur uses the same layout.
      const std::string words = FlagWords(i & 4, i & 2, i & 1);
      // Options are kind * 8 + flags, 0 to 23. ScatterCocLevel with Rad and SeparateXY is 8 + 5 =
      // 13 and is named tech_ScatterCocLevel_RadSeparateXY.
      o.Add(std::string(kinds[k]) + (words.empty() ? "" : "_" + words), {0, 0, k * 8 + i});
    }
  }
  // The Lerp forms exist only for the two Level kinds and only with Rad, so k starts at 1 and the
  // Rad flag is fixed.
  for (uint32_t k = 1; k < 3; ++k) {
    for (uint32_t i = 0; i < 4; ++i) {
      // Starting at 32 keeps these clear of the values above: k = 1 gives 36 to 39 and k = 2 gives
      // 40 to 43. FlagWords cannot be empty here because Rad is set, so the underscore needs no
      // test.
      o.Add(std::string(kinds[k]) + "_" + FlagWords(true, i & 2, i & 1) + "_Lerp", {0, 0, 32 + k * 4 + i});
    }
  }
}
void CompositeScatteredLevels(std::vector<Technique>* v) {
  Out(v, VertexProgram::k2DTex2D1)
      .Names({"tech_DepthOfField_CompositeScatteredLevels", "tech_DepthOfField_CompositeScatteredLevels_Eclipse",
              "tech_DepthOfField_CompositeScatteredLevels_Blur", "tech_DepthOfField_CompositeScatteredLevels_BlurEclipse",
              "tech_DepthOfField_CompositeScatteredLevels_BlurRad",
              "tech_DepthOfField_CompositeScatteredLevels_BlurRadEclipse"});
}
void BokehBlur(std::vector<Technique>* v) {
  Out o(v, VertexProgram::k2DTex2D3);
  const char* kinds[] = {"BokehBlur", "BokehBlurConditional", "BokehBlurSmallAlpha", "BokehBlurSmallAlphaConditional",
                         "BokehBlurCenterAlpha"};
  for (uint32_t taps : {7u, 19u, 37u, 61u, 91u}) {
    for (uint32_t k = 0; k < 5; ++k) {
      // The CenterAlpha kind has its eight flag forms at 7, 19 and 37 taps only. The other four
      // kinds have them at all five tap counts.
      if (k == 4 && taps > 37) continue;
      for (uint32_t i = 0; i < 8; ++i) {
        const std::string words = FlagWords(i & 4, i & 2, i & 1);
        // The underscore follows the words here, while ScatterCoc puts it before them: no flags
        // gives tech_BokehBlur_S7, and Rad with Eclipse gives tech_BokehBlur_RadEclipse_S7.
        o.Add(std::string("tech_") + kinds[k] + "_" + (words.empty() ? "" : words + "_") + "S" + std::to_string(taps),
              {taps, 0, k * 8 + i});
      }
    }
  }
  // Two CenterAlpha forms beyond 37 taps that the shader set never forms.
  o.Add("tech_BokehBlurCenterAlpha_SeparateXY_S61", {61, 0, 4 * 8 + 1});
  // 4 * 8 + 1 is the loop's own encoding for kind 4 with only SeparateXY set.
  o.Add("tech_BokehBlurCenterAlpha_SeparateXY_S91", {91, 0, 4 * 8 + 1});
}
void GradientMask(std::vector<Technique>* v) { Out(v, VertexProgram::k2DTex2D1).Add("tech_GradientMaskT1_S4", {4, 0, 0}); }
void DilateScatteredColor(std::vector<Technique>* v) {
  Out(v, VertexProgram::k2DTex2D1).Add("tech_DilateScatteredColorT1_S37", {37, 0, 0});
}
void DepthEncode(std::vector<Technique>* v) {
  Out o(v, VertexProgram::k2DTex2D1);
  o.Add("tech_DepthEncode_RVALUE", {0, 0, 0});
  // Options 4 rather than 1: RGBA8 also has index 4 in the channel lists of GenerateNormalDepth
  // and MakeCameraVelocity. The values are therefore set by hand instead of through Names.
  o.Add("tech_DepthEncode_RGBA8", {0, 0, 4});
}
void DepthFromDofFactor(std::vector<Technique>* v) {
  // The order gives a usable bit layout: the low two bits are the channel and 4 marks USNORM, so
  // USNORM_G is 5.
  Out(v, VertexProgram::k2DTex2D1)
      .Names({"tech_DepthFromDofFactor_R", "tech_DepthFromDofFactor_G", "tech_DepthFromDofFactor_B",
              "tech_DepthFromDofFactor_A", "tech_DepthFromDofFactor_USNORM_R", "tech_DepthFromDofFactor_USNORM_G",
              "tech_DepthFromDofFactor_USNORM_B", "tech_DepthFromDofFactor_USNORM_A"});
}
void Lens(std::vector<Technique>* v) {
  Out o(v, VertexProgram::k2DTex2D1);
  // Option values are written out because they share one numbering with LensUnselected: this
  // family takes 1, 2, 4, 6, 7 and 8, the other 0, 3 and 5. Both use the same pixel program, so a
  // new form needs a value free in both.
  o.Add("tech_LensDistortionConv", {0, 0, 1});
  o.Add("tech_LensDistortionFalloff", {0, 0, 2});
  // The noise forms draw a second coordinate set over the noise texture.
  o.Add("tech_LensDistortionConv_Noise", {0, 0, 4}, VertexProgram::k2DTex2D2);
  o.Add("tech_LensDistortionConv_Noise_Additive", {0, 0, 6}, VertexProgram::k2DTex2D2);
  o.Add("tech_ImageSensorNoise", {0, 0, 7}, VertexProgram::k2DTex2D2);
  o.Add("tech_ImageSensorNoise_Additive", {0, 0, 8}, VertexProgram::k2DTex2D2);
}
// Looked up by the shader set, never selected by the lens pass.
void LensUnselected(std::vector<Technique>* v) {
  Out o(v, VertexProgram::k2DTex2D1);
  // These fill the gaps 0, 3 and 5 in the numbering used by Lens.
  o.Add("tech_LensDistortion", {0, 0, 0});
  o.Add("tech_LensDistortion_Noise", {0, 0, 3}, VertexProgram::k2DTex2D2);
  o.Add("tech_LensDistortion_Noise_Additive", {0, 0, 5}, VertexProgram::k2DTex2D2);
}
void ChromaticAberration(std::vector<Technique>* v) {
  Out o(v, VertexProgram::k2DTex2D1);
  // The same eight tap counts for three forms, told apart by options 0, 1 and 2. The noise form
  // also keeps the single coordinate set, unlike the noise forms in Lens.
  o.List("tech_LateralChromaticAberration_S", 1, 8, 0);
  o.List("tech_ChromaticAberrationWithMask_S", 1, 8, 1);
  o.List("tech_ChromaticAberrationWithMask_Noise_S", 1, 8, 2);
}
void TransformMad(std::vector<Technique>* v) { Out(v, VertexProgram::k2DTex2D1).List("tech_TransformMadT1_S", 1, 8); }
void TexCoordMad(std::vector<Technique>* v) {
  // This default is not used by any entry, since each Add below passes its own vertex program.
  Out o(v, VertexProgram::k2DTex2D1);
  // One coordinate set per tap: the n-tap form draws with n sets.
  for (uint32_t n = 1; n <= 4; ++n) o.Add("tech_TexCoordMadT1_S" + std::to_string(n), {n, 0, 0}, Tex2D(n));
}
void Feedback(std::vector<Technique>* v) {
  Out o(v, VertexProgram::k2DTex2D1);
  // Bit 0 of the options is the matrix and bit 1 the blend. Only the blend forms draw with the
  // second coordinate set.
  o.Add("tech_Feedback", {0, 0, 0});
  o.Add("tech_Feedback_Matrix", {0, 0, 1});
  o.Add("tech_Feedback_Blend", {0, 0, 2}, VertexProgram::k2DTex2D2);
  o.Add("tech_Feedback_Blend_Matrix", {0, 0, 3}, VertexProgram::k2DTex2D2);
}
void CameraRotatePerspective(std::vector<Technique>* v) {
  // Only the shader-model-3 forms are in the pack.
  Out o(v, VertexProgram::k2DTex2D1);
  // Each of the three falloff kinds holds eight rows of 22 columns, 528 techniques in all, with
  // the kind as the option value.
  o.RowRange("tech_MotionBlurCameraRotatePerspective_SM3_T1_S", 1, 8, kAllPairs, 0);
  o.RowRange("tech_MotionBlurCameraRotatePerspectiveFalloff_SM3_T1_S", 1, 8, kAllPairs, 1);
  o.RowRange("tech_MotionBlurCameraRotatePerspectiveFalloffBiLinear_SM3_T1_S", 1, 8, kAllPairs, 2);
}
void MakeCameraVelocity(std::vector<Technique>* v) {
  // Drawn with two coordinate sets (depth, clip position); the overwriting forms take a third, the
  // application velocity texture's viewport, which may be smaller than its texture.
  Out o(v, VertexProgram::k2DTex2D2);
  const char* kinds[] = {"", "Falloff", "Overwrite", "OverwriteFalloff"};
  const char* channels[] = {"R", "G", "B", "A", "RGBA8"};
  for (uint32_t k = 0; k < 4; ++k) {
    // Kinds 2 and 3 are the overwriting ones, so the order of the kinds array decides which forms
    // get the third coordinate set.
    const VertexProgram vertex = k >= 2 ? VertexProgram::k2DTex2D3 : VertexProgram::k2DTex2D2;
    for (uint32_t c = 0; c < 5; ++c) {
      // Each kind takes a block of eight option values and uses the first five. OverwriteFalloff
      // with B is 3 * 8 + 2 = 26.
      o.Add(std::string("tech_MotionBlurMakeCameraVelocity") + kinds[k] + "_" + channels[c], {0, 0, k * 8 + c}, vertex);
    }
  }
}
void VelocityBlur(std::vector<Technique>* v) {
  // Only the shader-model-3 forms are in the pack.
  Out o(v, VertexProgram::k2DTex2D1);
  const char* kinds[] = {"", "Dir", "DirDepth"};
  for (uint32_t clamp = 0; clamp < 2; ++clamp) {
    for (uint32_t k = 0; k < 3; ++k) {
      for (uint32_t inner = 0; inner < 2; ++inner) {
        // Clamp is the outermost loop but the last word of the name, as in
        // tech_MotionBlurVelocityDirInnerscreenClamp_SM3_T2_S.
        const std::string base = std::string("tech_MotionBlurVelocity") + kinds[k] + (inner ? "Innerscreen" : "") +
                                 (clamp ? "Clamp" : "") + "_SM3_T2_S";
        // Options are clamp * 8 + kind * 2 + inner, so 0 to 5 without clamp and 8 to 13 with it.
        // Dir, Innerscreen and Clamp together give 8 + 2 + 1 = 11. Twelve forms of 176 techniques
        // each make 2112.
        o.RowRange(base, 1, 8, kAllPairs, clamp * 8 + k * 2 + inner);
      }
    }
  }
}
// Reads the property from the suffix text, so there is no second list to keep in step with
// kCurveSuffix. Renaming a suffix can therefore change which tone-map techniques exist. The curve
// must be a valid index, as nothing checks it.
bool IsPremapCurve(uint32_t curve) { return std::string_view(kCurveSuffix[curve]).find("PREMAP") != std::string_view::npos; }
void Tonemap(std::vector<Technique>* v) {
  Out o(v, VertexProgram::k2DTex2D5);
  // Walks all settings of seven option bits. Only the low five have named constants and rules
  // below. Bits 5 and 6 combine freely with everything else. Of the 128 words, 60 pass the three
  // tests.
  for (uint32_t word = 0; word < 128; ++word) {
    if ((word & kVignette) && (word & kVignetteSim)) continue;   // the builder fills these from the simulated form
    // For example, 0x08 alone is dropped, while 0x0A, simulated vignette with dither, is kept.
    if ((word & kVignetteSim) && !(word & kDither)) continue;    // the simulated vignette comes with dither
    if ((word & kPreMatrix) && (word & kExposure)) continue;     // never requested together
    std::string options;
    // Suffixes are appended from the lowest bit up, so the order of kOptionSuffix fixes both the
    // bit values and the word order in the name.
    for (uint32_t bit = 0; bit < 7; ++bit) {
      if ((word >> bit) & 1u) options += kOptionSuffix[bit];
    }
    for (uint32_t curve = 0; curve < 16; ++curve) {
      // Adding it would put a second technique under a name that curve 1 already has. The later
      // curve keeps its own index, so curve 15 is still stored as 15.
      if (curve == 14) continue;  // the same suffix as curve 1
      // Curves without PREMAP in their suffix exist only together with the pre-matrix or the
      // exposure option. Words with neither option get the premap curves alone.
      if (!IsPremapCurve(curve) && !(word & (kPreMatrix | kExposure))) continue;
      // The middle number is the curve here, not an HDR pair, and the options are the whole bit
      // word.
      o.Add("tech_TonemapHDR" + options + kCurveSuffix[curve], {0, curve, word});
    }
  }
}
void WaterHeight(std::vector<Technique>* v) { Out(v, VertexProgram::k2DTex2D1).Names({"tech_UpdateWaterHeight"}); }
void NormalMap(std::vector<Technique>* v) { Out(v, VertexProgram::k2DTex2D1).Names({"tech_GenerateNormalMap"}); }
void ConstantColor(std::vector<Technique>* v) { Out(v, VertexProgram::k2DTex2D1).Names({"tech_ConstantColor"}); }
void ConstantColorO(std::vector<Technique>* v) { Out(v, VertexProgram::k2DTex2D1).Add("tech_ConstantColorO4", {4, 0, 0}); }
void AnalyzeIntensity(std::vector<Technique>* v) {
  Out(v, VertexProgram::k2DTex2D2).Names({"tech_AnalyzeIntensity", "tech_AnalyzeIntensityTest"});
}
void Fxaa2(std::vector<Technique>* v) {
  // The order makes bit 0 the falloff and bit 1 the tonemap.
  Out(v, VertexProgram::k2DTex2D1).Names({"tech_Fxaa2", "tech_Fxaa2_Falloff", "tech_Fxaa2_Tonemap", "tech_Fxaa2_Tonemap_Falloff"});
}
void ColorModulate(std::vector<Technique>* v) {
  Out(v, VertexProgram::k2DTex2D2)
      .Names({"tech_ColorModulateByChannel_R", "tech_ColorModulateByChannel_G", "tech_ColorModulateByChannel_B",
              "tech_ColorModulateByChannel_A", "tech_ColorModulateByChannel_RGB"});
}
void EffectsMask(std::vector<Technique>* v) {
  Out o(v, VertexProgram::k2DTex2D4);
  const char* channels[] = {"R", "G", "B", "A"};
  for (uint32_t c = 0; c < 4; ++c) {
    const std::string base = std::string("tech_CompositeColorAndAlphaEffectsMask_") + channels[c];
    // Each channel takes a block of five option values, and the form with a single channel word
    // comes first in it.
    o.Add(base, {0, 0, c * 5});
    // The + 1 steps past the single-word form. B followed by G is 2 * 5 + 1 + 1 = 12. A channel
    // may be paired with itself, so the family holds 20 techniques.
    for (uint32_t a = 0; a < 4; ++a) o.Add(base + "_" + channels[a], {0, 0, c * 5 + 1 + a});
  }
}
void RenderSceneRect(std::vector<Technique>* v) {
  // Bit 0 of the resulting options is OutReinhard and bit 1 is InLinearDepth.
  Out(v, VertexProgram::k2DTex2D1)
      .Names({"tech_RenderSceneRect", "tech_RenderSceneRect_OutReinhard", "tech_RenderSceneRect_InLinearDepth",
              "tech_RenderSceneRect_InLinearDepth_OutReinhard"});
}
void HeatShimmer(std::vector<Technique>* v) {
  // Only the shader-model-3 forms are in the pack.
  Out o(v, VertexProgram::kHeatShimmerParticle);
  // Options 1 marks the BlendAlpha forms. Both lists run over the same four counts.
  o.List("tech_HeatShimmerParticle_SM3_S", 1, 4, 0);
  o.List("tech_HeatShimmerParticle_SM3_BlendAlpha_S", 1, 4, 1);
}
void OptoElectronic(std::vector<Technique>* v) {
  Out(v, VertexProgram::k2DTex2D2)
      .Names({"tech_OptoElectronicTransfer_PQ", "tech_OptoElectronicTransfer_HLG", "tech_OptoElectronicTransfer_CLAMP"});
}

// Ties each family's name and pixel program to the function that lists its techniques. The
// function is stored, not called, so building the table forms no names. The third field is false
// for MadAlphaT1_Sn, ValidatePixelPlain, CompositeScatteredLevels and LensDistortionUnselected. A
// new family needs a program declaration, a function and an entry here.
const Family kFamilies[] = {
    {"MadT1_Sn", kPsMadT1_Sn, true, &MadT1},
    {"MadScalarWeightT1_Sn", kPsMadScalarWeightT1_Sn, true, &MadScalarWeight},
    {"MadAlphaT1_Sn", kPsMadAlphaT1_Sn, false, &MadAlpha},
    {"MadT2_Sn", kPsMadT2_Sn, true, &MadT2},
    {"MadAlphaColorT2_Sn", kPsMadAlphaColorT2_Sn, true, &MadAlphaColorT2},
    {"Alpha", kPsAlpha, true, &Alpha},
    {"TexCoordOffsetMadTn", kPsTexCoordOffsetMadTn, true, &TexCoordOffsetMad},
    {"MadTn", kPsMadTn, true, &MadTn},
    {"MadLumGammaTn", kPsMadLumGammaTn, true, &MadLumGamma},
    {"MadOffsetTn", kPsMadOffsetTn, true, &MadOffset},
    {"MadOffsetVignetteTn", kPsMadOffsetVignetteTn, true, &MadOffsetVignette},
    {"MaxColorTn", kPsMaxColorTn, true, &MaxColor},
    {"MaxColorLumGammaTn", kPsMaxColorLumGammaTn, true, &MaxColorLumGamma},
    {"MadColorGradingLutT1_Sn", kPsMadColorGradingLutT1_Sn, true, &ColorGradingLut},
    {"BrightPassT1_Sn", kPsBrightPassT1_Sn, true, &BrightPass},
    {"LightShaftMask", kPsLightShaftMask, true, &LightShaft},
    {"Corona", kPsCorona, true, &Corona},
    {"GlareGhost", kPsGlareGhost, true, &GlareGhost},
    {"ValidatePixel", kPsValidatePixel, true, &ValidatePixel},
    {"ValidatePixelPlain", kPsValidatePixel, false, &ValidatePixelPlain},
    {"MedianFilter", kPsMedianFilter, true, &MedianFilter},
    {"GenerateNormalDepth", kPsGenerateNormalDepth, true, &GenerateNormalDepth},
    {"AlchemySsao", kPsAlchemySsao, true, &AlchemySsao},
    {"CrossBilateralForSsao", kPsCrossBilateralForSsao, true, &CrossBilateral},
    {"TemporalAntialias", kPsTemporalAntialias, true, &TemporalAntialias},
    {"CompositeBlurredLevels", kPsCompositeBlurredLevels, true, &CompositeBlurredLevels},
    {"CompositeLevelPairs", kPsCompositeLevelPairs, true, &CompositeLevelPairs},
    {"LayerMask", kPsLayerMask, true, &LayerMask},
    {"LayerMaskMakeColor", kPsLayerMaskMakeColor, true, &LayerMaskMakeColor},
    {"BlurFactorFromDepth", kPsBlurFactorFromDepth, true, &BlurFactorFromDepth},
    {"DepthOfFieldFactors", kPsDepthOfFieldFactors, true, &DepthOfFieldFactors},
    {"MadCocT2_Sn", kPsMadCocT2_Sn, true, &MadCoc},
    {"ScatterCoc", kPsScatterCoc, true, &ScatterCoc},
    {"CompositeScatteredLevels", kPsCompositeScatteredLevels, false, &CompositeScatteredLevels},
    {"BokehBlur", kPsBokehBlur, true, &BokehBlur},
    {"GradientMask", kPsGradientMask, true, &GradientMask},
    {"DilateScatteredColor", kPsDilateScatteredColor, true, &DilateScatteredColor},
    {"DepthEncode", kPsDepthEncode, true, &DepthEncode},
    {"DepthFromDofFactor", kPsDepthFromDofFactor, true, &DepthFromDofFactor},
    {"LensDistortion", kPsLensDistortion, true, &Lens},
    {"LensDistortionUnselected", kPsLensDistortion, false, &LensUnselected},
    {"ChromaticAberration", kPsChromaticAberration, true, &ChromaticAberration},
    {"TransformMadT1_Sn", kPsTransformMadT1_Sn, true, &TransformMad},
    {"TexCoordMadT1_Sn", kPsTexCoordMadT1_Sn, true, &TexCoordMad},
    {"Feedback", kPsFeedback, true, &Feedback},
    {"MotionBlurCameraRotatePerspective", kPsMotionBlurCameraRotatePerspective, true, &CameraRotatePerspective},
    {"MotionBlurMakeCameraVelocity", kPsMotionBlurMakeCameraVelocity, true, &MakeCameraVelocity},
    {"MotionBlurVelocity", kPsMotionBlurVelocity, true, &VelocityBlur},
    {"TonemapHDR", kPsTonemapHDR, true, &Tonemap},
    {"UpdateWaterHeight", kPsUpdateWaterHeight, true, &WaterHeight},
    {"GenerateNormalMap", kPsGenerateNormalMap, true, &NormalMap},
    {"ConstantColor", kPsConstantColor, true, &ConstantColor},
    {"ConstantColorO", kPsConstantColorO, true, &ConstantColorO},
    {"AnalyzeIntensity", kPsAnalyzeIntensity, true, &AnalyzeIntensity},
    {"Fxaa2", kPsFxaa2, true, &Fxaa2},
    {"ColorModulateByChannel", kPsColorModulateByChannel, true, &ColorModulate},
    {"CompositeColorAndAlphaEffectsMask", kPsCompositeColorAndAlphaEffectsMask, true, &EffectsMask},
    {"RenderSceneRect", kPsRenderSceneRect, true, &RenderSceneRect},
    {"HeatShimmerParticle", kPsHeatShimmerParticle, true, &HeatShimmer},
    {"OptoElectronicTransfer", kPsOptoElectronicTransfer, true, &OptoElectronic},
};

}  // namespace

// A view of the static table, so it stays valid for the life of the program and the caller has
// nothing to free.
std::span<const Family> Families() { return kFamilies; }

// Runs the family's function on a new vector for each call. Nothing is cached, so a caller that
// needs the list repeatedly should keep it, above all for large families such as
// MotionBlurVelocity. The order is the order of the Add calls and is the same each time.
std::vector<Technique> TechniquesOf(const Family& family) {
  std::vector<Technique> out;
  // The pointer is called without a null test, so a Family passed in must have its function set.
  // Every entry of kFamilies does.
  family.techniques(&out);
  return out;
}

}  // namespace texutil
