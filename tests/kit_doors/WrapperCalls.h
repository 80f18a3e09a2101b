// The texture utility's passes over render textures that wrap a drawing member (they bind the
// destination, draw, and resolve), one call each in the argument sweep's form, so that the filters'
// door oracles run them too.
#pragma once

#include <functional>
#include <vector>

#include "FilterCalls.h"
#include "GPUMath.h"
#include "SweepArgs.h"

namespace doors {

// Builds one table of named calls, each pairing a texture-utility method's name with a lambda that
// runs it on the given CTextureUtil and returns its result. A lambda pulls its textures from the
// Args with R and its numbers with F, I, U and P, each under a name and, except for R, with a
// starting value beside it. Arguments written as bare literals, null or kIdentity have no name, so
// they stay the same whatever the Args hold. The table is built on the first call and later calls
// share it. An entry must follow its method's own argument order, since some methods take the
// destination first and others the source.
inline const std::vector<sweep::filter::Filter>& Wrappers() {
  using namespace PPFX;
  using sweep::Args;
  // Static storage is what lets the lambdas below name this array without capturing it; as an
  // ordinary local it would not compile there, and it would be gone by the time they run. An
  // identity matrix equals its own transpose, so it reads the same in row or column order.
  static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // Initialised once, on the first call, and kept until the program exits, so references to the
  // table or its entries stay valid between calls.
  static const std::vector<sweep::filter::Filter> wrappers = {
      {"LensDistortion",
       [](CTextureUtil* u, Args& a) {
         return u->LensDistortion(a.R("source"), a.R("destination"), a.F("fov", 1.0f), a.F("aspect", 2.0f),
                                  a.F("amount", 0.5f), a.F("switchAngle", 0.5f), a.F("lowerAngle", 0.2f),
                                  a.F("upperAngle", 1.2f), a.F("angleScale", 1.0f), a.F("edge", 0.1f),
                                  a.F("lensValue1", 0.5f), a.F("lensValue2", 0.5f), a.I("axis", 0), a.F("zoom", 1.0f),
                                  true, a.F("noiseIntensity", 0.0f), a.F("noiseScale", 1.0f), false,
                                  a.F("grainAspect", 1.0f), false, nullptr, 0);
       }},
      {"TransformMad",
       [](CTextureUtil* u, Args& a) {
         // The 0.0f after the destination is a fixed argument, unlike the named zeros further on.
         // The starting scale of 1.01 is slightly off 1: about the centre 0.5, a coordinate of 1.0
         // would scale to 0.5 + 0.5 * 1.01 = 1.005.
         return u->TransformMad(a.R("source"), a.R("destination"), 0.0f, a.F("aspect", 2.0f), a.I("taps", 3),
                                a.P("scale2", {1.01f, 1.01f}), a.P("shift2", {0.0f}), a.P("centre2", {0.5f, 0.5f}),
                                a.F("maskEdge", 0.2f), a.P("maskOffset2", {0.0f}), a.P("maskSize2", {1.0f}),
                                a.F("noiseAmount", 0.0f), a.F("noiseScale", 1.0f), false, nullptr, nullptr, 0);
       }},
      {"Feedback",
       [](CTextureUtil* u, Args& a) {
         // Three textures go in here, with the history between source and destination. Both
         // matrices start as the identity but are spelled out through P, because passing kIdentity
         // directly would leave them without a name in the Args.
         return u->Feedback(a.R("source"), a.R("history"), a.R("destination"), true, false, a.F("a", 0.5f),
                            a.F("b", 0.5f), a.P("colorMatrix16", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}),
                            a.P("texCoordMatrix16", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}), nullptr, 0);
       }},
      {"Fxaa2",
       [](CTextureUtil* u, Args& a) {
         // The destination comes first here, the reverse of the entries above. R hands back the
         // same pointer type for both, so the names are what shows which texture is which if the
         // order is edited.
         return u->Fxaa2(a.R("destination"), a.R("source"), a.F("scale", 1.0f), a.P("falloff2", {0.0f}),
                         a.F("cornerShift", 0.5f), false);
       }},
      {"OpticalVignetting",
       [](CTextureUtil* u, Args& a) {
         return u->OpticalVignetting(a.R("source"), a.R("destination"), a.F("lensValue", 0.5f), a.F("s", 1.0f),
                                     a.F("t", 0.5f), a.F("fov", 1.0f), a.F("aspect", 2.0f),
                                     a.P("color4", {1.0f, 1.0f, 1.0f, 1.0f}), a.U("m", 0), 0);
       }},
      {"TonemapHDR",
       [](CTextureUtil* u, Args& a) {
         // Another destination-first call. Both matrices are the fixed kIdentity, while the curve,
         // the vignette and p0 to p3 are named and can vary.
         return u->TonemapHDR(a.R("destination"), a.R("source"), false, a.F("exposure", 1.0f), a.F("glareScale", 0.5f),
                              a.F("gamma", 2.2f), a.I("curve", 1), a.F("curveValue", 1.0f), a.F("curveScale", 1.0f),
                              a.P("curveData", {1.0f}), a.F("dither", 0.0f), kIdentity, kIdentity,
                              a.P("vignetteRect4", {0.0f, 0.0f, 1.0f, 1.0f}), a.F("p0", 1.0f), a.F("p1", 0.5f),
                              a.F("p2", 0.25f), a.F("p3", 0.0f), a.F("modulate3", 1.0f));
       }},
      {"OptoElectronicTransferToRenderTexture",
       [](CTextureUtil* u, Args& a) {
         return u->OptoElectronicTransferToRenderTexture(
             a.R("source"), a.R("destination"), false, a.I("kind", 0), kIdentity, a.F("white", 1.0f), a.F("peak", 1.0f),
             a.F("gamma", 2.2f), a.F("dither", 0.0f), nullptr, a.I("displayMode", 0));
       }},
      {"BlurFactorAlphaFromDepthTexture",
       [](CTextureUtil* u, Args& a) {
         // The depth texture leads, but the colour texture comes only after the depth numbers and
         // the factor type. The starting focus of 10 lies between nearZ 1 and farZ 100, and a
         // scale and offset of {1, 0} leaves a value as it is: 0.3 * 1 + 0 = 0.3.
         return u->BlurFactorAlphaFromDepthTexture(
             a.R("depthTexture"), a.R("destination"), a.F("nearZ", 1.0f), a.F("farZ", 100.0f), a.F("focus", 10.0f),
             a.I("factorType", 0), a.R("colorTexture"), a.U("m", 0), false, a.P("postScaleOffset2", {1.0f, 0.0f}),
             nullptr, a.P("lookupIn2", {1.0f, 0.0f}), a.P("lookupOut2", {1.0f, 0.0f}), 0, a.F("lookupOffset", 0.0f),
             a.P("modulate4", {1.0f, 1.0f, 1.0f, 1.0f}), false);
       }},
      {"UpdateWaterHeight",
       [](CTextureUtil* u, Args& a) {
         // The previous height is a separate input, placed between the current height and the
         // destination.
         return u->UpdateWaterHeight(a.R("height"), a.R("previous"), a.R("destination"),
                                     a.P("scaleOffset2", {1.0f, 0.0f}), a.P("inverse2", {1.0f, 1.0f}),
                                     a.F("spacing", 1.0f), a.F("value", 0.5f), 0.0f, 0);
       }},
      {"GenerateNormalMap",
       [](CTextureUtil* u, Args& a) {
         return u->GenerateNormalMap(a.R("height"), a.R("destination"), a.F("p", 1.0f), a.F("q", 1.0f), a.F("r", 1.0f),
                                     0);
       }},
      {"TemporalAntialias",
       [](CTextureUtil* u, Args& a) {
         // Five textures, the destination first and then current, velocity, history and depth. The
         // jitter starts at zero and the depth cast at scale 1, offset 0, so neither shifts
         // anything until other values are given.
         return u->TemporalAntialias(
             a.R("destination"), a.R("current"), a.R("velocity"), a.R("history"), a.R("depth"), a.F("frameRatio", 1.0f),
             a.F("tonemapScale", 0.0f), 0, a.F("nearZ", 1.0f), a.F("farZ", 100.0f), a.I("signedJitter", 0),
             a.P("jitter2", {0.0f}), a.I("depthChannel", 0), a.P("depthCastScaleOffset2", {1.0f, 0.0f}),
             a.P("depthRange2", {0.01f, 0.0f}), a.F("clampValue", 1.0f), a.F("weightA", 0.5f), a.F("weightB", 0.5f),
             a.F("a1", 1.0f), a.F("a2", 1.0f), a.F("b1", 0.0f), a.F("b2", 0.0f), a.F("historyScale", 1.0f),
             a.P("tintA4", {1.0f, 1.0f, 1.0f, 1.0f}), a.P("tintB4", {1.0f, 1.0f, 1.0f, 1.0f}), 0);
       }},
      {"MedianFilter_Separable3x3",
       [](CTextureUtil* u, Args& a) { return u->MedianFilter_Separable3x3(a.R("source"), a.R("destination"), 0); }},
      {"ValidatePixel",
       [](CTextureUtil* u, Args& a) {
         return u->ValidatePixel(a.R("source"), a.R("destination"), a.F("s", 1.0f), a.F("t", 0.0f), a.P("v0", {0.0f}),
                                 a.P("v1", {0.0f}), a.P("v2", {1.0f}), a.P("v3", {1.0f}), 0);
       }},
      {"DilateScatteredColor",
       [](CTextureUtil* u, Args& a) {
         return u->DilateScatteredColor(a.R("source"), a.R("destination"), a.P("dilationScale2", {1.0f, 1.0f}),
                                        a.P("window4", {0.0f, 0.0f, 1.0f, 1.0f}));
       }},
      {"GradientMask",
       [](CTextureUtil* u, Args& a) {
         return u->GradientMask(a.R("source"), a.R("destination"), a.F("k", 2.0f), a.F("p", 0.2f), a.F("q", 1.0f),
                                a.P("u4", {1.0f, 1.0f, 1.0f, 1.0f}), a.P("w4", {0.0f}), a.F("r", -0.5f),
                                a.F("s", 0.5f));
       }},
      {"Resample",
       [](CTextureUtil* u, Args& a) {
         // The two closing nulls stay fixed, so this entry passes nothing in the last two places;
         // the ResampleCore entry gives named values there.
         return u->Resample(a.R("source"), a.R("destination"), a.U("pair", 0), a.P("colorScale4", {1.0f}), 0, false,
                            false, a.F("scaleX", 0.0f), a.F("scaleY", 0.0f), a.I("step", 1), a.F("widening", 0.0f),
                            a.F("gain", 1.0f), nullptr, nullptr);
       }},
      {"ResampleCore",
       [](CTextureUtil* u, Args& a) {
         // Unlike the Resample entry, this one has an extra third argument, held at null, and ends
         // with a named second colour and second source.
         return u->ResampleCore(a.R("source"), a.R("destination"), nullptr, a.U("pair", 0), a.P("colorScale4", {1.0f}),
                                0, false, false, a.F("scaleX", 0.0f), a.F("scaleY", 0.0f), a.I("step", 1),
                                a.F("widening", 0.0f), a.F("gain", 1.0f), a.P("secondColor4", {0.5f}),
                                a.R("secondSource"));
       }},
      // The wrappers that another change mends (listed in MendedElsewhere until it is merged).
      {"BrightPass",
       [](CTextureUtil* u, Args& a) {
         return u->BrightPass(a.R("source"), a.R("destination"), a.F("threshold", 0.5f), a.F("value", 1.0f),
                              a.F("remap", 0.1f), a.I("type", 1), a.F("remapWhite", 2.0f),
                              a.P("vignetteRect4", {0.0f, 0.0f, 1.0f, 1.0f}), a.F("p0", 1.0f), a.F("p1", 0.5f),
                              a.F("p2", 0.25f), a.F("p3", 0.0f), a.U("m", 0), 0, false);
       }},
      {"DepthOfFieldLayerMask",
       [](CTextureUtil* u, Args& a) {
         // The starting thresholds run from low to high, 0.1 then 0.9, which leaves a wide band
         // between them.
         return u->DepthOfFieldLayerMask(a.R("source"), a.R("destination"), a.P("blend2", {1.0f, 0.0f}),
                                         a.P("threshold2", {0.1f, 0.9f}), a.U("r", 0), a.U("m", 0), true, false, false,
                                         a.F("scaleX", 0.0f), a.F("scaleY", 0.0f), a.I("step", 1));
       }},
      {"DepthOfFieldLayerMaskMakeColor",
       [](CTextureUtil* u, Args& a) {
         // The mask is a third texture, after the destination rather than beside the source.
         return u->DepthOfFieldLayerMaskMakeColor(a.R("source"), a.R("destination"), a.R("mask"), a.I("kernelSize", 5),
                                                  a.P("blend2", {1.0f, 0.0f}), a.U("r", 0), a.I("precision", 0), true,
                                                  a.I("dense", 0), false);
       }},
      {"NormalizeBackgroundBlurFactor",
       [](CTextureUtil* u, Args& a) {
         return u->NormalizeBackgroundBlurFactor(a.R("source"), a.R("destination"), a.P("blend2", {1.0f, 0.0f}),
                                                 a.U("r", 0), false);
       }},
      {"LightShaftMask",
       [](CTextureUtil* u, Args& a) {
         return u->LightShaftMask(a.R("destination"), a.R("source"), a.F("w0", 1.0f), a.F("p1", 1.0f), a.F("p2", 0.25f),
                                  a.F("p3", 2.0f), a.F("p4", 0.1f), a.P("position2", {0.5f, 0.5f}),
                                  a.P("colour3", {1.0f}), a.F("fov", 1.0f), a.F("f", 1.0f), false);
       }},
      {"Corona",
       [](CTextureUtil* u, Args& a) {
         return u->Corona(a.R("destination"), a.R("source"), a.F("c0", 1.0f), a.F("c1", 0.1f), a.F("c2", 2.0f),
                          a.F("K", 0.5f), a.P("colour4", {1.0f, 1.0f, 1.0f, 1.0f}), a.P("position2", {0.5f, 0.5f}),
                          a.F("fov", 1.0f), false);
       }},
      {"CompositeWeightedTextures",
       [](CTextureUtil* u, Args& a) {
         // The destination leads, followed by the two textures to be combined.
         return u->CompositeWeightedTextures(a.R("destination"), a.R("source"), a.R("second"), a.P("weights4", {0.5f}),
                                             a.F("scale", 1.0f), a.F("gamma", 1.0f), a.U("m", 0), false);
       }},
      {"ColorModulateByChannel",
       [](CTextureUtil* u, Args& a) {
         return u->ColorModulateByChannel(a.R("destination"), a.R("source"), a.R("second"), a.I("channel", 1), false);
       }},
      {"GlareGhost_PointSymmetry",
       [](CTextureUtil* u, Args& a) {
         // Three input textures come before the destination. The starting colour value is one
         // eighth, so eight equal ones would add up to 8 * 0.125 = 1.
         return u->GlareGhost_PointSymmetry(a.R("source"), a.R("second"), a.R("third"), a.R("destination"),
                                            a.P("ghosts8x4", {0.5f, 0.5f, 1.0f, 0.0f}), a.F("jitter", 0.0f),
                                            a.P("colours8x4", {0.125f}), a.U("m", 0), 0);
       }},
      {"GlareGhost_PointSymmetryDistScale",
       [](CTextureUtil* u, Args& a) {
         // Fetched into a local because the call needs the texture inside it, not the render
         // texture itself. The pointer is tested before GetTexture is called on it, so a null trim
         // is passed on as a null texture.
         CRenderTexture* trim = a.R("trim");
         return u->GlareGhost_PointSymmetryDistScale(a.R("source"), a.R("second"), a.R("third"), a.R("fourth"),
                                                     trim != nullptr ? trim->GetTexture() : nullptr, a.R("destination"),
                                                     a.P("ghosts8x4", {0.5f, 0.5f, 1.0f, 0.0f}), a.F("jitter", 0.0f),
                                                     a.P("colours8x4", {0.125f}), a.U("m", 0), 0);
       }},
      {"MaxColorLumGamma",
       [](CTextureUtil* u, Args& a) {
         // The method takes its inputs as an array, which lives on this lambda's stack for the
         // length of the call. The count of 2 passed below must match its size, and the starting
         // weights also hold two values, so a further source means changing all three.
         CRenderTexture* const sources[2] = {a.R("source"), a.R("second")};
         return u->MaxColorLumGamma(a.R("destination"), 2, sources, a.P("color4", {1.0f, 1.0f, 1.0f, 1.0f}),
                                    a.P("weights", {1.0f, 0.5f}), a.F("gamma", 2.0f), a.U("m", 0), false);
       }},
      {"MotionBlurCameraRotatePerspective",
       [](CTextureUtil* u, Args& a) {
         // Computed the first time this lambda runs and reused after that. Being static and const,
         // the vector never reallocates, so the pointers from data() stay valid for every call.
         static const std::vector<float> projection = [] {
           // Sized to 16 up front because the matrix function writes through the raw pointer and
           // cannot grow the vector.
           std::vector<float> m(16);
           GPUMath_MatrixPerspectiveFov(m.data(), false, true, 1.0f, 2.0f, 0.5f, 50.0f);
           return m;
         }();
         // The named camera matrix is a turn of about 0.1 radians around the y axis, as cos 0.1 is
         // about 0.995 and sin 0.1 about 0.0998. The matrix before it is the identity and the same
         // projection is passed twice, so the turn is the only difference between the two views;
         // with an identity in both places there would be none.
         return u->MotionBlurCameraRotatePerspective(
             a.R("source"), a.R("destination"), a.R("temporary"), kIdentity,
             a.P("cameraB16", {0.995f, 0, -0.0998f, 0, 0, 1, 0, 0, 0.0998f, 0, 0.995f, 0, 0, 0, 0, 1}),
             projection.data(), projection.data(), nullptr, a.F("amount", 1.0f), a.F("maxLength", 0.0f),
             a.I("maxPasses", -1), a.F("minStep", 1.0f), a.U("m", 0), a.P("color4", {0.5f, 0.5f, 0.5f, 0.5f}), false);
       }},
      {"MotionBlurDirectional",
       [](CTextureUtil* u, Args& a) {
         // A separate static from the one in the entry above, though built with the same
         // arguments; a change to one does not reach the other.
         static const std::vector<float> projection = [] {
           std::vector<float> m(16);
           GPUMath_MatrixPerspectiveFov(m.data(), false, true, 1.0f, 2.0f, 0.5f, 50.0f);
           return m;
         }();
         // Here the named camera matrix has no rotation. Its only change from the identity is 0.05
         // at index 12, the start of the fourth row, which is a shift along x when vectors are
         // rows. The projection is passed once, not twice as in the rotation entry.
         return u->MotionBlurDirectional(a.R("source"), a.R("destination"), a.R("temporary"), kIdentity,
                                         a.P("cameraB16", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.05f, 0, 0, 1}),
                                         projection.data(), a.F("amount", 1.0f), a.F("maxLength", 0.0f),
                                         a.I("maxPasses", -1), a.F("minStep", 1.0f), a.U("m", 0),
                                         a.P("color4", {0.5f, 0.5f, 0.5f, 0.5f}), false);
       }},
  };
  return wrappers;
}

}  // namespace doors
