// The texture utility's drawing members, one call each, for the argument sweep (SweepArgs.h has
// the call builder's story) and for the door oracles of tests/kit_doors, which run the same calls
// with other textures and other histories.
#pragma once

#include <functional>
#include <vector>

#include "SweepArgs.h"
#include "TexUtilTargetFixture.h"

namespace sweep::draw {

// The target's size as floats: RECT then covers the whole target by default, and 1.0f / kWf is the
// width of one target texel in texture coordinates.
inline constexpr float kWf = static_cast<float>(TexUtilTargetTest::kW);
// Used with kWf for the vertical texel size. Both follow the fixture, so a change of target size
// there carries through to the rectangles and texel arguments in this table.
inline constexpr float kHf = static_cast<float>(TexUtilTargetTest::kH);

// One row of the table: a label and a callable that makes a single drawing call. The texture
// utility and the argument source both come from the caller, so the same row can be run again with
// other textures or one changed argument.
struct Member {
  // A string literal in every row, so the pointer stays valid for the whole program. Each one
  // spells the member its lambda calls; keep the two in step when copying a row, since nothing
  // checks it.
  const char* name;
  // Hands back the member's own HRESULT unchanged. The lambdas call through the utility pointer
  // without testing it, so it must not be null; Args is taken by reference and has to outlive only
  // the call.
  std::function<HRESULT(PPFX::CTextureUtil*, Args&)> call;
};

// The destination rectangle, one and two source rectangles.
#define RECT a.F("x", 0.0f), a.F("y", 0.0f), a.F("width", kWf), a.F("height", kHf)
// Each of these macros expands to four arguments and uses a variable called a, so they work only
// inside a lambda whose Args parameter has that name. The default 0, 0, 1, 1 is the whole texture.
#define SRC a.F("left", 0.0f), a.F("top", 0.0f), a.F("right", 1.0f), a.F("bottom", 1.0f)
// The suffix 2 keeps these names apart from those of SRC. Arguments are known by name, so a second
// rectangle reusing "left" could not be varied apart from the first.
#define SRC2 a.F("left2", 0.0f), a.F("top2", 0.0f), a.F("right2", 1.0f), a.F("bottom2", 1.0f)
// The neutral colour: multiplying by 1 changes nothing. The braces hold commas, which is harmless
// in a plain call such as a.P(...) but would split the list if it were passed to a function-like
// macro.
#define WHITE4 {1.0f, 1.0f, 1.0f, 1.0f}
// Four samples weighted 0.25 add up to 1, so a row with n = 4 keeps the brightness of a flat
// image; with n = 2 the same weight gives half.
#define QUARTER4 {0.25f, 0.25f, 0.25f, 0.25f}
// An identity matrix is its own transpose, so this default means the same whether a member reads
// rows or columns.
#define IDENTITY16 {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}
// With row vectors, (x, y, z, 1) becomes (x, y, z - 1, z), so the projected depth is 1 - 1/z: 0 at
// z = 1 and 0.99 at z = 100. Unlike IDENTITY16 this matrix is not symmetric, so the order of its
// elements matters.
#define PROJECTION16 {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, -1, 0}

// Callers walk this table and invoke call with their own Args. Each a.F, a.U, a.I, a.P, a.T or
// a.TA names an argument and, for numbers, gives its default. C++ leaves the order in which the
// arguments of one call are evaluated open, so code behind Args must go by name and never by the
// order of requests. Arguments written as bare literals or nullptr do not pass through Args and
// stay fixed in every run.
inline const std::vector<Member>& Members() {
  using namespace PPFX;
  // Built on the first call and kept until the program ends; the language makes that first
  // construction thread-safe. The lambdas capture nothing, so no state passes from one row or run
  // to the next.
  static const std::vector<Member> members = {
      {"DrawRectGPU_MadT1_Sn",
       [](CTextureUtil* u, Args& a) {
         // The offset list is shorter than the array its name announces, as are several lists
         // below. Providing the storage behind the pointer is the job of Args, so raising n here
         // also raises what that storage must cover.
         return u->DrawRectGPU_MadT1_Sn(RECT, SRC, a.U("n", 4), a.P("offsets4", {0.0f}), a.P("colors4", QUARTER4),
                                        a.T("texture"), a.U("m", 0), 0);
       }},
      {"DrawRectGPU_MadScalarWeightT1_Sn",
       [](CTextureUtil* u, Args& a) {
         // Differs from the row above in taking one scalar weight per sample where that one takes
         // a four-component colour. Four weights of 0.25 again sum to 1.
         return u->DrawRectGPU_MadScalarWeightT1_Sn(RECT, SRC, a.U("n", 4), a.P("offsets4", {0.0f}),
                                                    a.P("weights", {0.25f}), a.T("texture"), a.U("m", 0), 0);
       }},
      {"DrawRectGPU_MadT2_Sn",
       [](CTextureUtil* u, Args& a) {
         // The two textures have separate names, so either can be replaced or withheld while the
         // other stays valid.
         return u->DrawRectGPU_MadT2_Sn(RECT, SRC, a.U("n", 2), a.P("offsets4", {0.0f}), a.P("colors4", QUARTER4),
                                        a.T("textureA"), a.T("textureB"), a.U("m", 0), 0);
       }},
      {"DrawRectGPU_MadTn",
       [](CTextureUtil* u, Args& a) {
         // TA supplies a whole array of textures under one name, while the count travels
         // separately as n. Keep the default n within the number of textures the array holds.
         return u->DrawRectGPU_MadTn(RECT, SRC, a.U("n", 2), a.TA("textures"), a.P("colors4", QUARTER4), a.U("m", 0),
                                     0);
       }},
      {"DrawRectGPU_MadCocT2_Sn",
       [](CTextureUtil* u, Args& a) {
         // The row pairs three samples with two textures, so n does not count textures here as it
         // does in the MadTn row.
         return u->DrawRectGPU_MadCocT2_Sn(RECT, SRC, a.U("n", 3), a.P("offsets4", {0.0f}), a.P("colors4", QUARTER4),
                                           a.P("coc4", {1.0f, 0.0f, 0.0f, 1.0f}), a.T("textureA"), a.T("textureB"),
                                           a.U("m", 0), 0);
       }},
      {"DrawRectGPU_TexCoordOffsetMadTn",
       [](CTextureUtil* u, Args& a) {
         // The texture array comes after the colours here but before them in MadTn, so argument
         // lists cannot be copied between the two rows.
         return u->DrawRectGPU_TexCoordOffsetMadTn(RECT, SRC, a.U("n", 2), a.P("offsets4", {0.0f}),
                                                   a.P("colors4", QUARTER4), a.TA("textures"), a.U("m", 0), 0);
       }},
      {"DrawRectGPU_TexCoordMadT1_Sn",
       [](CTextureUtil* u, Args& a) {
         // Besides the SRC rectangle the member takes four parallel arrays, one for each edge.
         // Their plural names keep them distinct from SRC's "left" to "bottom", and each default
         // describes the full 0 to 1 range.
         return u->DrawRectGPU_TexCoordMadT1_Sn(RECT, SRC, a.P("lefts", {0.0f}), a.P("tops", {0.0f}),
                                                a.P("rights", {1.0f}), a.P("bottoms", {1.0f}), a.U("n", 2),
                                                a.P("colors4", QUARTER4), a.T("texture"), a.U("m", 0), 0);
       }},
      {"DrawRectGPU_MadLumGammaTn",
       [](CTextureUtil* u, Args& a) {
         return u->DrawRectGPU_MadLumGammaTn(RECT, SRC, a.F("gamma", 2.2f), a.U("n", 2), a.TA("textures"),
                                             a.P("colors4", QUARTER4), a.U("m", 0), 0);
       }},
      {"DrawRectGPU_MadOffsetTn",
       [](CTextureUtil* u, Args& a) {
         // The twelve values are laid out like offset4 followed by limits8 in the next row: four
         // zeros, four zeros, then four tens.
         return u->DrawRectGPU_MadOffsetTn(RECT, SRC, a.U("n", 2), a.TA("textures"), a.P("colors4", QUARTER4),
                                           a.P("offsets12", {0, 0, 0, 0, 0, 0, 0, 0, 10, 10, 10, 10}), a.U("m", 0),
                                           0);
       }},
      {"DrawRectGPU_MadOffsetT1",
       [](CTextureUtil* u, Args& a) {
         // The single-texture form has no count. The literal after vignetteRect4 is fixed, so p0
         // to p3 are varied only under that one setting.
         return u->DrawRectGPU_MadOffsetT1(RECT, SRC, a.P("color4", WHITE4), a.P("offset4", {0.0f}),
                                           a.P("limits8", {0, 0, 0, 0, 10, 10, 10, 10}),
                                           a.P("vignetteRect4", {0.0f, 0.0f, 1.0f, 1.0f}), 0, a.F("p0", 1.0f),
                                           a.F("p1", 0.5f), a.F("p2", 0.25f), a.F("p3", 0.0f), a.T("texture"),
                                           a.U("m", 0), 0);
       }},
      {"DrawRectGPU_MadColorGradingLutT1_Sn",
       [](CTextureUtil* u, Args& a) {
         // The argument after the texture is a fixed null, so this row runs the member only
         // without that input, whatever textures the caller supplies.
         return u->DrawRectGPU_MadColorGradingLutT1_Sn(RECT, SRC, a.U("n", 2), a.P("offsets4", {0.0f}),
                                                       a.P("colors4", QUARTER4), a.T("texture"), nullptr, a.U("m", 0),
                                                       0);
       }},
      {"DrawRectGPU_MaxColorTn",
       [](CTextureUtil* u, Args& a) {
         // One colour serves the whole call, with a scalar weight list beside it, whereas the Mad
         // rows with a texture array take a colour list and no weights.
         return u->DrawRectGPU_MaxColorTn(RECT, SRC, a.U("n", 2), a.TA("textures"), a.P("color4", WHITE4),
                                          a.P("weights", {1.0f}), a.U("m", 0), 0);
       }},
      {"DrawRectGPU_MaxColorLumGammaTn",
       [](CTextureUtil* u, Args& a) {
         return u->DrawRectGPU_MaxColorLumGammaTn(RECT, SRC, a.F("gamma", 2.2f), a.U("n", 2), a.TA("textures"),
                                                  a.P("color4", WHITE4), a.P("weights", {1.0f}), a.U("m", 0), 0);
       }},
      {"DrawRectGPU_BrightPass",
       [](CTextureUtil* u, Args& a) {
         return u->DrawRectGPU_BrightPass(RECT, SRC, a.T("source"), a.F("threshold", 0.5f), a.F("value", 1.0f),
                                          a.F("remap", 0.1f), a.I("type", 1), a.F("remapWhite", 2.0f),
                                          a.P("vignetteRect4", {0.0f, 0.0f, 1.0f, 1.0f}), a.F("p0", 1.0f),
                                          a.F("p1", 0.5f), a.F("p2", 0.25f), a.F("p3", 0.0f), a.U("m", 0), 0);
       }},
      {"DrawRectGPU_Color",
       [](CTextureUtil* u, Args& a) { return u->DrawRectGPU_Color(RECT, a.P("color4", QUARTER4), a.U("k", 1), 0); }},
      {"DrawRectGPU_ColorFrame",
       [](CTextureUtil* u, Args& a) {
         // The inner rectangle is given as position and size, not as two corners: 2, 2, 4, 2 ends
         // at x = 6 and y = 4.
         return u->DrawRectGPU_ColorFrame(RECT, a.F("innerX", 2.0f), a.F("innerY", 2.0f), a.F("innerWidth", 4.0f),
                                          a.F("innerHeight", 2.0f), a.P("color4", QUARTER4), 0);
       }},
      {"DrawRectGPU_ColorBorder",
       [](CTextureUtil* u, Args& a) {
         return u->DrawRectGPU_ColorBorder(RECT, a.F("thickness", 1.0f), a.P("color4", QUARTER4), 0);
       }},
      {"DrawRectGPU_LensDistortion",
       [](CTextureUtil* u, Args& a) {
         // The three angles are kept in order, lower 0.2, switch 0.5, upper 1.2, so the switch
         // angle lies strictly inside the range. The booleans are literals, so one combination of
         // options is covered.
         return u->DrawRectGPU_LensDistortion(
             RECT, SRC, a.F("fov", 1.0f), a.F("aspect", 2.0f), a.F("amount", 0.5f), a.F("switchAngle", 0.5f),
             a.F("lowerAngle", 0.2f), a.F("upperAngle", 1.2f), a.F("angleScale", 1.0f), a.F("edge", 0.1f),
             a.F("lensValue1", 0.5f), a.F("lensValue2", 0.5f), a.I("axis", 0), a.F("zoom", 1.0f), true,
             a.F("noiseIntensity", 0.1f), a.F("noiseScale", 1.0f), false, a.F("grainAspect", 1.0f), false,
             a.T("source"), nullptr, 0);
       }},
      {"DrawRectGPU_TransformMad",
       [](CTextureUtil* u, Args& a) {
         // A scale of exactly 1 with no shift would be no transform at all; 1.01 about the centre
         // 0.5 takes coordinate 1.0 to 1.005. The source and the noise texture are named apart so
         // that each can be swept alone.
         return u->DrawRectGPU_TransformMad(RECT, SRC, 0.0f, a.F("aspect", 2.0f), a.I("taps", 3),
                                            a.P("scale2", {1.01f, 1.01f}), a.P("shift2", {0.0f}),
                                            a.P("centre2", {0.5f, 0.5f}), a.F("maskEdge", 0.2f),
                                            a.P("maskOffset2", {0.0f}), a.P("maskSize2", {1.0f}),
                                            a.F("noiseAmount", 0.1f), a.F("noiseScale", 1.0f), false, a.T("source"),
                                            a.T("noise"), nullptr, 0);
       }},
      {"DrawRectGPU_Feedback",
       [](CTextureUtil* u, Args& a) {
         // Both matrices start as the identity, so a change to either one is seen without
         // interference from the other.
         return u->DrawRectGPU_Feedback(RECT, SRC, false, a.F("a", 0.5f), a.F("b", 0.5f), a.T("current"),
                                        a.T("history"), a.P("colorMatrix16", IDENTITY16),
                                        a.P("texCoordMatrix16", IDENTITY16), a.F("matrixParameter", 0.0f), nullptr, 0);
       }},
      {"DrawRectGPU_Fxaa2",
       [](CTextureUtil* u, Args& a) {
         // The texel size is that of the target, so it describes the source exactly only when the
         // source has the target's dimensions.
         return u->DrawRectGPU_Fxaa2(RECT, SRC, a.T("source"), a.P("texel2", {1.0f / kWf, 1.0f / kHf}),
                                     a.F("scale", 1.0f), a.P("falloff2", {0.0f}), a.F("cornerShift", 0.5f), 0);
       }},
      {"DrawRectGPU_TonemapHDR",
       [](CTextureUtil* u, Args& a) {
         // There is no SRC here: the source rectangles come packed in rects12, for which one unit
         // rectangle is listed. A sweep over "left" or "top" therefore does not reach this row.
         // The three nulls and the booleans are fixed.
         return u->DrawRectGPU_TonemapHDR(
             RECT, a.P("rects12", {0, 0, 1, 1}), a.F("exposure", 1.0f), a.F("glareScale", 0.5f), a.T("inputA"),
             a.T("inputB"), a.F("gamma", 2.2f), a.I("curve", 1), a.F("curveValue", 1.0f), a.F("curveScale", 1.0f),
             a.P("curveData", {1.0f}), a.F("dither", 0.0f), a.P("colorMatrix16", IDENTITY16),
             a.P("preMatrix16", IDENTITY16), a.F("p0", 1.0f), a.F("p1", 0.5f), a.F("p2", 0.25f), a.F("p3", 0.0f),
             nullptr, nullptr, nullptr, a.P("modulate4", WHITE4), a.F("modulate3", 1.0f), true, true,
             a.F("grainIntensity", 0.1f), a.F("noiseValue", 0.5f), a.F("q1", 1.0f), a.F("q2", 1.0f),
             a.F("grainScale", 1.0f), a.F("grainAspect", 1.0f), false, 0);
       }},
      {"DrawRectGPU_CompositeBlurredLevels",
       [](CTextureUtil* u, Args& a) {
         // Three levels come from one array, so they are replaced as a set; the two source
         // rectangles can be varied independently.
         return u->DrawRectGPU_CompositeBlurredLevels(RECT, SRC, SRC2, a.U("n", 3), a.TA("levels"),
                                                      a.P("blendFactors2", {1.0f, 0.0f}), false, a.U("r", 0),
                                                      a.U("m", 0), 0);
       }},
      {"DrawRectGPU_CompositeBlurLevelsFrontBlur",
       [](CTextureUtil* u, Args& a) {
         return u->DrawRectGPU_CompositeBlurLevelsFrontBlur(RECT, SRC, SRC2, a.U("s", 1), a.U("t", 2), a.TA("levels"),
                                                            a.P("blendFactors2", {1.0f, 0.0f}), a.U("r", 0),
                                                            a.U("m", 0), 0);
       }},
      {"DrawRectGPU_CompositeMaskedBlurLevels",
       [](CTextureUtil* u, Args& a) {
         return u->DrawRectGPU_CompositeMaskedBlurLevels(RECT, SRC, SRC2, a.U("s", 1), a.U("t", 1), a.TA("levels"),
                                                         a.P("blendFactors2", {1.0f, 0.0f}),
                                                         a.P("modulate2", {1.0f, 0.0f}), a.U("r", 0), a.U("m", 0), 0);
       }},
      {"DrawRectGPU_DepthOfFieldLayerMask",
       [](CTextureUtil* u, Args& a) {
         // The thresholds are listed low before high, 0.1 then 0.9, leaving a real interval
         // between them. Equal values would leave a width of zero.
         return u->DrawRectGPU_DepthOfFieldLayerMask(RECT, SRC, true, false, a.U("n", 5), a.P("offsets4", {0.0f}),
                                                     a.P("blend2", {1.0f, 0.0f}), a.P("threshold2", {0.1f, 0.9f}),
                                                     a.T("texture"), a.U("r", 0), a.U("m", 0), 0);
       }},
      {"DrawRectGPU_DepthOfFieldLayerMaskMakeColor",
       [](CTextureUtil* u, Args& a) {
         // Shares the sample count, offsets and blend pair of the row above, but takes a mask
         // texture in place of the threshold pair.
         return u->DrawRectGPU_DepthOfFieldLayerMaskMakeColor(RECT, SRC, true, a.U("n", 5), a.P("offsets4", {0.0f}),
                                                              a.P("blend2", {1.0f, 0.0f}), a.T("texture"),
                                                              a.T("mask"), a.U("r", 0), a.I("precision", 0),
                                                              a.I("dense", 0), 0);
       }},
      {"DrawRectGPU_NormalizeBackgroundBlurFactor",
       [](CTextureUtil* u, Args& a) {
         return u->DrawRectGPU_NormalizeBackgroundBlurFactor(RECT, SRC, a.P("blend2", {1.0f, 0.0f}), a.T("texture"),
                                                             a.U("r", 0), 0);
       }},
      {"DrawRectGPU_FrontBlurBlendFactor",
       [](CTextureUtil* u, Args& a) {
         // The two colours differ on purpose of the test data, 1 against 0.25, so exchanging them
         // changes the inputs; equal colours would hide a swap.
         return u->DrawRectGPU_FrontBlurBlendFactor(RECT, SRC, a.P("colorA4", WHITE4), a.P("colorB4", QUARTER4),
                                                    false, a.T("texture"), a.T("mask"), 0);
       }},
      {"DrawRectGPU_BlurFactorAlphaFromDepthTextureTypeCast",
       [](CTextureUtil* u, Args& a) {
         // The focus lies strictly between the planes, 1 < 10 < 100, so both sides have a depth
         // range: 9 in front and 90 behind. Pairs of 1 and 0 are a scale and an offset that leave
         // a value alone, x * 1 + 0.
         return u->DrawRectGPU_BlurFactorAlphaFromDepthTextureTypeCast(
             RECT, SRC, a.F("nearZ", 1.0f), a.F("farZ", 100.0f), a.F("focus", 10.0f), false, a.T("source"),
             a.I("factorType", 0), a.T("colorTexture"), a.U("m", 0), a.I("castType", 0),
             a.P("preScaleOffset4", {1.0f, 0.0f, 1.0f, 0.0f}), a.P("postScaleOffset2", {1.0f, 0.0f}), nullptr,
             a.P("lookupIn2", {1.0f, 0.0f}), a.P("lookupOut2", {1.0f, 0.0f}), a.F("lookupOffset", 0.0f),
             a.P("modulate4", WHITE4), 0);
       }},
      {"DrawRectGPU_BlurFactorAlphaFromDepthTexture",
       [](CTextureUtil* u, Args& a) {
         // Close to the TypeCast row but not interchangeable with it: there is no castType or
         // preScaleOffset4, the boolean sits later, and a literal separates lookupOut2 from
         // lookupOffset.
         return u->DrawRectGPU_BlurFactorAlphaFromDepthTexture(
             RECT, SRC, a.F("nearZ", 1.0f), a.F("farZ", 100.0f), a.F("focus", 10.0f), a.T("depth"),
             a.I("factorType", 0), a.T("colorTexture"), a.U("m", 0), false, a.P("postScaleOffset2", {1.0f, 0.0f}),
             nullptr, a.P("lookupIn2", {1.0f, 0.0f}), a.P("lookupOut2", {1.0f, 0.0f}), 0,
             a.F("lookupOffset", 0.0f), a.P("modulate4", WHITE4), 0);
       }},
      {"DrawRectGPU_MadAlphaColorT2",
       [](CTextureUtil* u, Args& a) {
         // The lookup texture is a fixed null although its scale and offset pairs are still
         // passed, so those pairs are varied only with no lookup bound.
         return u->DrawRectGPU_MadAlphaColorT2(RECT, SRC, a.T("textureA"), a.T("textureB"),
                                               a.P("preScaleOffset4", {1.0f, 0.0f, 1.0f, 0.0f}),
                                               a.P("postScaleOffset4", {1.0f, 0.0f, 1.0f, 0.0f}), a.U("c", 0),
                                               a.U("m", 0), nullptr, a.P("lookupIn2", {1.0f, 0.0f}),
                                               a.P("lookupOut2", {1.0f, 0.0f}), a.F("lookupOffset", 0.0f),
                                               a.P("modulate4", WHITE4), 0);
       }},
      {"DrawRectGPU_DepthEncode",
       [](CTextureUtil* u, Args& a) { return u->DrawRectGPU_DepthEncode(RECT, SRC, a.T("depth"), false, 0); }},
      {"DrawRectGPU_DepthFromDofFactor",
       [](CTextureUtil* u, Args& a) {
         return u->DrawRectGPU_DepthFromDofFactor(RECT, SRC, a.P("scaleOffset2", {1.0f, 0.0f}), a.T("factor"),
                                                  a.U("k", 0), 0);
       }},
      {"DrawRectGPU_DepthFromDofFactorNearFar",
       [](CTextureUtil* u, Args& a) {
         // Takes the planes and the focus where the row above takes a ready scale and offset pair.
         // Keep nearZ, focus and farZ distinct, so that no difference between them is zero.
         return u->DrawRectGPU_DepthFromDofFactorNearFar(RECT, SRC, a.F("nearZ", 1.0f), a.F("farZ", 100.0f),
                                                         a.F("focus", 10.0f), a.T("factor"), a.U("r", 0), a.U("c", 0),
                                                         0);
       }},
      {"DrawRectGPU_LightShaftMask",
       [](CTextureUtil* u, Args& a) {
         return u->DrawRectGPU_LightShaftMask(RECT, SRC, a.T("source"), a.F("w0", 1.0f), a.F("p1", 1.0f),
                                              a.F("p2", 0.25f), a.F("p3", 2.0f), a.F("p4", 0.1f),
                                              a.P("position2", {0.5f, 0.5f}), a.P("colour3", {1.0f}),
                                              a.F("fov", 1.0f), a.F("f", 1.0f), 0);
       }},
      {"DrawRectGPU_Corona",
       [](CTextureUtil* u, Args& a) {
         // The colour precedes the position here, the reverse of LightShaftMask. Both are built by
         // P, so do not count on the compiler to catch a swap.
         return u->DrawRectGPU_Corona(RECT, SRC, a.T("source"), a.F("c0", 1.0f), a.F("c1", 0.1f), a.F("c2", 2.0f),
                                      a.F("K", 0.5f), a.P("colour4", WHITE4), a.P("position2", {0.5f, 0.5f}),
                                      a.F("fov", 1.0f), 0);
       }},
      {"DrawRectGPU_ColorModulateByChannel",
       [](CTextureUtil* u, Args& a) {
         return u->DrawRectGPU_ColorModulateByChannel(RECT, SRC, SRC2, a.T("first"), a.T("second"),
                                                      a.I("channel", 1), 0);
       }},
      {"DrawRectGPU_AnalyzeIntensity",
       [](CTextureUtil* u, Args& a) {
         // Takes neither a destination nor a source rectangle, so sweeps over those arguments have
         // nothing to change here.
         return u->DrawRectGPU_AnalyzeIntensity(true, a.T("source"), a.P("modulate4", QUARTER4), 0);
       }},
      {"DrawRectGPU_GenerateNormalAndLinearDepth",
       [](CTextureUtil* u, Args& a) {
         // The null between the depth and normal textures is fixed. Both matrices default to the
         // identity but carry separate names, so one can be changed while the other stays neutral.
         return u->DrawRectGPU_GenerateNormalAndLinearDepth(
             RECT, SRC, SRC2, a.I("depthChannel", 0), a.I("normalMode", 0), a.F("a", 1.0f), a.F("b", 100.0f),
             a.P("castScaleOffset2", {1.0f, 0.0f}), a.P("sizeDivisor2", {1.0f, 1.0f}), a.T("depth"), nullptr,
             a.T("normal"), a.P("m1", IDENTITY16), a.P("m2", IDENTITY16), 0);
       }},
      {"DrawRectGPU_CompositeColorAndAlphaEffectsMask",
       [](CTextureUtil* u, Args& a) {
         // The source rectangles are packed in rects16 instead of SRC. The colour and alpha
         // channels are 1 and 2, so mixing up the two selectors would pick different channels.
         return u->DrawRectGPU_CompositeColorAndAlphaEffectsMask(
             RECT, a.P("rects16", {0, 0, 1, 1}), a.T("colour"), true, a.T("alpha"), a.T("third"),
             a.I("colourChannel", 1), a.I("alphaChannel", 2), a.T("mask1"), a.T("mask2"), a.T("mask3"),
             a.F("factor", 0.5f), a.F("alphaScale", 1.0f), 0);
       }},
      {"DrawRectGPU_TemporalAntialias",
       [](CTextureUtil* u, Args& a) {
         // The third source rectangle is spelled out because the macros cover two. The literal 0
         // after tonemapScale is the dynamic-pixel flag of TemporalAntialiasTest.cpp: with it off,
         // the technique is tech_TemporalAntialias whatever the depth channel, or its Tonemap form
         // once tonemapScale is positive. That test also shows a channel of 5 or a null history
         // being answered with E_INVALIDARG.
         return u->DrawRectGPU_TemporalAntialias(
             RECT, SRC, SRC2, a.F("left3", 0.0f), a.F("top3", 0.0f), a.F("right3", 1.0f), a.F("bottom3", 1.0f),
             a.T("current"), a.T("velocity"), a.T("history"), a.T("depth"),
             a.P("currentTexel2", {1.0f / kWf, 1.0f / kHf}), a.P("depthTexel2", {1.0f / kWf, 1.0f / kHf}),
             a.P("velocityTexel2", {1.0f / kWf, 1.0f / kHf}), a.F("frameRatio", 1.0f), a.F("tonemapScale", 0.0f), 0,
             a.F("nearZ", 1.0f), a.F("farZ", 100.0f), a.I("signedJitter", 0), a.P("jitter2", {0.0f}),
             a.I("depthChannel", 0), a.P("depthCastScaleOffset2", {1.0f, 0.0f}), a.P("depthRange2", {0.01f, 0.0f}),
             a.F("clampValue", 1.0f), a.F("weightA", 0.5f), a.F("weightB", 0.5f), a.F("a1", 1.0f), a.F("a2", 1.0f),
             a.F("b1", 0.0f), a.F("b2", 0.0f), a.F("historyScale", 1.0f), a.P("tintA4", WHITE4),
             a.P("tintB4", WHITE4), 0);
       }},
      {"DrawRectGPU_MedianFilter_Separable3x3",
       [](CTextureUtil* u, Args& a) {
         return u->DrawRectGPU_MedianFilter_Separable3x3(RECT, SRC, a.T("source"),
                                                         a.P("texel2", {1.0f / kWf, 1.0f / kHf}), 0);
       }},
      {"DrawRectGPU_ValidatePixel",
       [](CTextureUtil* u, Args& a) {
         return u->DrawRectGPU_ValidatePixel(RECT, SRC, a.T("source"), a.F("s", 1.0f), a.F("t", 0.0f),
                                             a.P("v0", {0.0f}), a.P("v1", {0.0f}), a.P("v2", {1.0f}),
                                             a.P("v3", {1.0f}), 0);
       }},
      {"DrawRectGPU_RenderSceneRect",
       [](CTextureUtil* u, Args& a) {
         // The call ends with depthTransform4, not with the literal 0 that closes the other rows;
         // here that literal comes just before it.
         return u->DrawRectGPU_RenderSceneRect(RECT, SRC, a.T("scene"), 0, 0, a.F("nearZ", 1.0f), a.F("farZ", 100.0f),
                                               a.F("focusDistance", 10.0f), a.F("brightness", 1.0f),
                                               a.F("output", 1.0f), a.P("color4", WHITE4),
                                               a.P("dofScaleOffset4", {1.0f, 0.0f, 1.0f, 0.0f}), 0,
                                               a.P("depthTransform4", {1.0f, 0.0f, 0.0f, 0.0f}));
       }},
      {"DrawRectGPU_DilateScatteredColor",
       [](CTextureUtil* u, Args& a) {
         // No sample count is passed, so the length of the offset array is settled by the member
         // itself and cannot be reduced from here.
         return u->DrawRectGPU_DilateScatteredColor(RECT, SRC, a.P("offsets4", {0.0f}), a.T("texture"), 0);
       }},
      {"DrawRectGPU_GradientMask",
       [](CTextureUtil* u, Args& a) {
         return u->DrawRectGPU_GradientMask(RECT, SRC, a.F("k", 2.0f), a.F("p", 0.2f), a.F("q", 1.0f),
                                            a.P("u4", WHITE4), a.P("w4", {0.0f}), a.F("r", -0.5f), a.F("s", 0.5f),
                                            a.P("offsets4", {0.0f}), a.T("texture"), 0);
       }},
      {"DrawRectGPU_AlchemySsao",
       [](CTextureUtil* u, Args& a) {
         // depthRange2 is a scale and an offset for a 0 to 1 depth: d * 99 + 1 gives 1 at d = 0
         // and 100 at d = 1, the near and far planes used in other rows. Change both numbers
         // together.
         return u->DrawRectGPU_AlchemySsao(RECT, SRC, a.P("projection16", PROJECTION16), a.P("decode2", {1.0f, 0.0f}),
                                           a.P("depthRange2", {99.0f, 1.0f}), a.T("normalDepth"), a.U("n", 9),
                                           a.F("p1", 1.0f), a.F("p2", 1.0f), a.F("p3", 0.0f), a.F("p4", 1.0f),
                                           a.F("p5", 1e-4f), 0, 0);
       }},
      {"DrawRectGPU_CrossBilateralForSsao",
       [](CTextureUtil* u, Args& a) {
         // The direction is one texel along x and nothing along y, a horizontal pass. With sigma 2
         // the distance weight exp(-i * i / 8) is 1 at the centre, about 0.61 at tap 2 and 0.14 at
         // tap 4. The wrapper refuses channel 1 without its fourth input, so all four textures are
         // supplied here.
         return u->DrawRectGPU_CrossBilateralForSsao(
             RECT, SRC, SRC2, a.F("nearZ", 1.0f), a.F("farZ", 100.0f), a.P("direction2", {1.0f / kWf, 0.0f}),
             a.F("sigma1", 2.0f), a.F("sigma2", 1.0f), a.F("sigma3", 0.5f), a.T("t0"), a.T("t1"), a.T("t2"),
             a.T("t3"), a.I("n", 4), 1, a.P("a3", {0.0f}), a.I("blendMode", 0), a.I("channel", 1), a.P("b3", {1.0f}),
             a.P("c3", {0.0f}), 0);
       }},
      {"DrawRectGPU_MotionBlurCameraRotatePerspective",
       [](CTextureUtil* u, Args& a) {
         // Four samples at 0.25 sum to 1, and an identity matrix gives no camera rotation, so the
         // default describes a camera at rest.
         return u->DrawRectGPU_MotionBlurCameraRotatePerspective(RECT, SRC, a.U("n", 4), a.P("matrices16", IDENTITY16),
                                                                 a.P("falloff2", {0.0f}), a.P("colors4", QUARTER4),
                                                                 a.T("texture"), a.U("m", 0), 0);
       }},
      {"DrawRectGPU_MotionBlurVelocity",
       [](CTextureUtil* u, Args& a) {
         // s2 is one target texel on each axis. Velocity and colour are separate textures, so
         // either can be withheld alone, while the boolean before the colours is fixed.
         return u->DrawRectGPU_MotionBlurVelocity(RECT, SRC, a.U("n", 4), a.P("v4", {1.0f, 0.0f, 1.0f, 0.0f}),
                                                  a.P("s2", {1.0f / kWf, 1.0f / kHf}), a.F("e0", 1.0f),
                                                  a.F("e1", 0.0f), a.F("e2", 1.0f), a.F("e3", 1.0f), false,
                                                  a.P("colors4", QUARTER4), a.T("velocity"), a.T("color"),
                                                  a.U("m", 0), 0);
       }},
  };
  // A reference to the static table, valid for the rest of the program; callers can keep pointers
  // to its rows because the vector is const and never grows.
  return members;
}

#undef RECT
#undef SRC
#undef SRC2
#undef WHITE4
#undef QUARTER4
#undef IDENTITY16
#undef PROJECTION16

}  // namespace sweep::draw
