// The smallest calls that showed each fault the door oracles found and this change mends.
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "DoorOracles.h"
#include "GPUMath.h"

namespace door_minimal_calls_test {

using doors::Outcome;
using PPFX::CTextureUtil;
using PPFX::IGPUTexture;

namespace {

// The fixture for the tests in this namespace. It hands the base a name and adds only Run, which
// turns one call into a result code and the pixels it left, so that two calls can be compared as a
// whole.
struct DoorMinimalCalls : doors::DoorOracleTest {
  DoorMinimalCalls() : DoorOracleTest("door minimal calls") {}

  // Prepare comes first, so each call starts from the same set-up and not from what the previous
  // one drew. The utility itself is not replaced here: whatever it remembers from an earlier pass
  // is still there, which the null-texture test depends on. A caller that wants a new utility
  // calls FreshUtil itself.
  template <class Call>
  Outcome Run(const Call& call, IGPUTexture* texture) {
    Prepare();
    Outcome o;
    o.hr = call(util, texture);
    // Read back whatever the call answered. After a refusal these are the pixels the target holds
    // without a draw, so comparing two refused calls still shows whether either of them wrote
    // something.
    o.pixels = ReadFloatPixels(target.Get());
    return o;
  }
};

constexpr float kW = TexUtilTargetTest::kW, kH = TexUtilTargetTest::kH;
// No value here is zero, so a row whose taps multiply a texture cannot come out black because of
// the table. A zero pixel has to come from what was read.
const float kTaps[16] = {0.25f, 0.5f, 0.75f, 1.0f, 0.25f, 0.5f, 0.75f, 1.0f,
                         0.25f, 0.5f, 0.75f, 1.0f, 0.25f, 0.5f, 0.75f, 1.0f};
// The rows also pass it for other inputs that should be all zero, such as some of the vectors of
// DrawRectGPU_TransformMad and DrawRectGPU_Fxaa2.
const float kZero[1024] = {};  // as many zero offsets as any tap table holds
const float kOne[4] = {1.0f, 1.0f, 1.0f, 1.0f};
const float kUnitScale[4] = {1.0f, 0.0f, 1.0f, 0.0f};

// A member called with one texture argument under test, the others fixed.
struct NullRow {
  // Printed with a failure. Where a member takes several textures, the words in brackets say which
  // argument is the one under test.
  const char* member;
  // False makes no claim that the picture is anything but zero: the row is then only held against
  // the same call on a fresh utility.
  bool readsZeroAsZero;  // a null texture (read as zero) draws zero
  // The utility is an argument and not a capture, so the table can be built once, ahead of the
  // FreshUtil that starts each row. `fixed` receives the fixture's input texture; rows with a
  // single texture leave that parameter unnamed.
  std::function<HRESULT(CTextureUtil*, IGPUTexture*, IGPUTexture* fixed)> call;
};

// A member given a null texture after a pass that bound a bright picture: it answers and draws as on
// a utility that never drew, from nothing, never from the earlier pass's texture.
TEST_F(DoorMinimalCalls, NullTexturesDrawFromNothingAfterABusyPass) {
  // In each row only `t` varies between runs. The other arguments have to be good enough for a
  // real draw, because the run with the bright picture must succeed; a new row with an argument
  // the member refuses fails there.
  const std::vector<NullRow> rows = {
      {"DrawRectGPU_MadT1_Sn", true,
       [](CTextureUtil* u, IGPUTexture* t, IGPUTexture*) {
         return u->DrawRectGPU_MadT1_Sn(0, 0, kW, kH, 0, 0, 1, 1, 2, kZero, kTaps, t, 0, 0);
       }},
      {"DrawRectGPU_MadScalarWeightT1_Sn", true,
       [](CTextureUtil* u, IGPUTexture* t, IGPUTexture*) {
         return u->DrawRectGPU_MadScalarWeightT1_Sn(0, 0, kW, kH, 0, 0, 1, 1, 2, kZero, kTaps, t, 0, 0);
       }},
      {"DrawRectGPU_MadT2_Sn (second)", false,
       [](CTextureUtil* u, IGPUTexture* t, IGPUTexture* fixed) {
         return u->DrawRectGPU_MadT2_Sn(0, 0, kW, kH, 0, 0, 1, 1, 2, kZero, kTaps, fixed, t, 0, 0);
       }},
      {"DrawRectGPU_MadCocT2_Sn (first)", false,
       [](CTextureUtil* u, IGPUTexture* t, IGPUTexture* fixed) {
         const float coc[4] = {1.0f, 0.0f, 0.0f, 1.0f};
         return u->DrawRectGPU_MadCocT2_Sn(0, 0, kW, kH, 0, 0, 1, 1, 3, kZero, kTaps, coc, t, fixed, 0, 0);
       }},
      {"DrawRectGPU_TexCoordMadT1_Sn", true,
       [](CTextureUtil* u, IGPUTexture* t, IGPUTexture*) {
         // Both taps cover the full 0 to 1 range: two entries in each array, for the tap count of
         // 2 that follows them in the call.
         const float lefts[2] = {0, 0}, tops[2] = {0, 0}, rights[2] = {1, 1}, bottoms[2] = {1, 1};
         return u->DrawRectGPU_TexCoordMadT1_Sn(0, 0, kW, kH, 0, 0, 1, 1, lefts, tops, rights, bottoms, 2, kTaps, t, 0,
                                                0);
       }},
      {"DrawRectGPU_TexCoordOffsetMadTn (no list)", true,
       [](CTextureUtil* u, IGPUTexture* t, IGPUTexture*) {
         // The null case hands over no list at all, which differs from a list whose entries are
         // null. In the bright run both entries are the same picture, matching the count of 2.
         IGPUTexture* const list[2] = {t, t};
         return u->DrawRectGPU_TexCoordOffsetMadTn(0, 0, kW, kH, 0, 0, 1, 1, 2, kZero, kTaps,
                                                   t != nullptr ? list : nullptr, 0, 0);
       }},
      {"DrawRectGPU_MadOffsetT1", false,
       [](CTextureUtil* u, IGPUTexture* t, IGPUTexture*) {
         const float limits[8] = {0, 0, 0, 0, 10, 10, 10, 10}, rect[4] = {0, 0, 1, 1};
         return u->DrawRectGPU_MadOffsetT1(0, 0, kW, kH, 0, 0, 1, 1, kOne, kZero, limits, rect, 0, 1.0f, 0.5f, 0.25f,
                                           0.0f, t, 0, 0);
       }},
      {"DrawRectGPU_TransformMad (source)", false,
       [](CTextureUtil* u, IGPUTexture* t, IGPUTexture*) {
         // The value after `size` is 0 and the texture after the source is null, so only the
         // source is under test. The chromatic test below passes 0.1 and a noise texture in those
         // two places.
         const float scale[2] = {1.01f, 1.01f}, centre[2] = {0.5f, 0.5f}, size[2] = {1.0f, 1.0f};
         return u->DrawRectGPU_TransformMad(0, 0, kW, kH, 0, 0, 1, 1, 0.0f, 2.0f, 3, scale, kZero, centre, 0.2f, kZero,
                                            size, 0.0f, 1.0f, false, t, nullptr, nullptr, 0);
       }},
      {"DrawRectGPU_Fxaa2 (source)", false,
       [](CTextureUtil* u, IGPUTexture* t, IGPUTexture*) {
         // The reciprocals of the width and height, which is the step of one texel in a picture of
         // the target's size.
         const float texel[2] = {1.0f / kW, 1.0f / kH};
         return u->DrawRectGPU_Fxaa2(0, 0, kW, kH, 0, 0, 1, 1, t, texel, 1.0f, kZero, 0.5f, 0);
       }},
      {"DrawRectGPU_DepthFromDofFactor (factor)", false,
       [](CTextureUtil* u, IGPUTexture* t, IGPUTexture*) {
         const float scaleOffset[2] = {1.0f, 0.0f};
         return u->DrawRectGPU_DepthFromDofFactor(0, 0, kW, kH, 0, 0, 1, 1, scaleOffset, t, 0, 0);
       }},
      {"DrawRectGPU_MadAlphaColorT2 (first)", false,
       [](CTextureUtil* u, IGPUTexture* t, IGPUTexture* fixed) {
         const float in[2] = {1.0f, 0.0f};
         return u->DrawRectGPU_MadAlphaColorT2(0, 0, kW, kH, 0, 0, 1, 1, t, fixed, kUnitScale, kUnitScale, 0, 0,
                                               nullptr, in, in, 0.0f, kOne, 0);
       }},
      {"DrawRectGPU_DilateScatteredColor", false,
       [](CTextureUtil* u, IGPUTexture* t, IGPUTexture*) {
         return u->DrawRectGPU_DilateScatteredColor(0, 0, kW, kH, 0, 0, 1, 1, kZero, t, 0);
       }},
      {"DrawRectGPU_CompositeBlurredLevels (first level)", false,
       [](CTextureUtil* u, IGPUTexture* t, IGPUTexture* fixed) {
         // Only the first of the three levels goes null; the other two stay on the fixed texture,
         // so the pass keeps real sources beside the empty slot.
         IGPUTexture* const levels[3] = {t, fixed, fixed};
         const float blend[6] = {1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f};  // a factor pair a level
         return u->DrawRectGPU_CompositeBlurredLevels(0, 0, kW, kH, 0, 0, 1, 1, 0, 0, 1, 1, 3, levels, blend, false, 0,
                                                      0, 0);
       }},
      {"DrawRectGPU_BrightPass", false,
       [](CTextureUtil* u, IGPUTexture* t, IGPUTexture*) {
         return u->DrawRectGPU_BrightPass(0, 0, kW, kH, 0, 0, 1, 1, t, 1.0f, 0.0f, 0.5f, 1, 1.0f, nullptr, 0, 0, 0, 0,
                                          0, 0);
       }},
      {"DrawRectGPU_DepthOfFieldLayerMask", false,
       [](CTextureUtil* u, IGPUTexture* t, IGPUTexture*) {
         const float blend[2] = {1.0f, 0.0f}, threshold[2] = {0.1f, 0.9f};
         return u->DrawRectGPU_DepthOfFieldLayerMask(0, 0, kW, kH, 0, 0, 1, 1, true, true, 1, kZero, blend, threshold,
                                                     t, 0, 0, 0);
       }},
      {"DrawRectGPU_DepthOfFieldLayerMaskMakeColor", false,
       [](CTextureUtil* u, IGPUTexture* t, IGPUTexture*) {
         const float blend[2] = {1.0f, 0.0f};
         return u->DrawRectGPU_DepthOfFieldLayerMaskMakeColor(0, 0, kW, kH, 0, 0, 1, 1, true, 5, kZero, blend, t,
                                                              nullptr, 0, 0, 0, 0);
       }},
      {"DrawRectGPU_NormalizeBackgroundBlurFactor", false,
       [](CTextureUtil* u, IGPUTexture* t, IGPUTexture*) {
         const float blend[2] = {1.0f, 0.0f};
         return u->DrawRectGPU_NormalizeBackgroundBlurFactor(0, 0, kW, kH, 0, 0, 1, 1, blend, t, 0, 0);
       }},
      {"DrawRectGPU_MotionBlurCameraRotatePerspective", false,
       [](CTextureUtil* u, IGPUTexture* t, IGPUTexture*) {
         // Two 4 by 4 identity matrices end to end, 16 floats each, passed with a count of 2.
         const float identity[32] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1,
                                     1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
         return u->DrawRectGPU_MotionBlurCameraRotatePerspective(0, 0, kW, kH, 0, 0, 1, 1, 2, identity, nullptr,
                                                                 nullptr, t, 0, 0);
       }},
      {"DrawRectGPU_MotionBlurVelocity (velocity)", false,
       [](CTextureUtil* u, IGPUTexture* t, IGPUTexture* fixed) {
         // This row and the next make the same call with `t` and `fixed` exchanged, so each of the
         // two texture slots is tried empty while the other holds a picture. Keep their remaining
         // arguments alike.
         const float v[4] = {0.01f, 0.01f, 0.0f, 0.0f}, step[2] = {1.0f, 1.0f};
         return u->DrawRectGPU_MotionBlurVelocity(0, 0, kW, kH, 0, 0, 1, 1, 2, v, step, 0, 0, 0, 0, false, nullptr, t,
                                                  fixed, 0, 0);
       }},
      {"DrawRectGPU_MotionBlurVelocity (colour)", false,
       [](CTextureUtil* u, IGPUTexture* t, IGPUTexture* fixed) {
         const float v[4] = {0.01f, 0.01f, 0.0f, 0.0f}, step[2] = {1.0f, 1.0f};
         return u->DrawRectGPU_MotionBlurVelocity(0, 0, kW, kH, 0, 0, 1, 1, 2, v, step, 0, 0, 0, 0, false, nullptr,
                                                  fixed, t, 0, 0);
       }},
  };
  // Three runs a row: null on a new utility as the reference, then the bright picture, then null
  // again. FreshUtil belongs at the top only. Without it the reference could read what the
  // previous row bound, and a second one before the last run would wipe out the very state being
  // tested.
  for (const NullRow& row : rows) {
    FreshUtil();
    // `input` is read when the lambda runs, which is after Run has called Prepare, so the row gets
    // the texture as it stands at that moment.
    const auto call = [&](CTextureUtil* u, IGPUTexture* t) { return row.call(u, t, input); };
    const Outcome fresh = Run(call, nullptr);
    // All four channels are well away from zero and differ from one another, so a texture left
    // bound from this pass shows up clearly in the taps of the later one.
    const std::vector<Color> bright(kW * kH, Color{8.0f, 4.0f, 2.0f, 1.0f});
    IGPUTexture* lit = UploadColour(bright);
    // If this draw were refused, it might bind nothing, and the comparison below would pass
    // without proving anything.
    EXPECT_GE(Run(call, lit).hr, 0) << row.member << " draws from a picture";
    const Outcome afterBusy = Run(call, nullptr);
    // Only the sign is compared: both runs must be accepted or both refused, but two different
    // failure codes would still count as equal.
    EXPECT_EQ(fresh.hr < 0, afterBusy.hr < 0) << row.member;
    EXPECT_TRUE(doors::SameBytes(fresh.pixels, afterBusy.pixels))
        << row.member << ": a null texture drew what the earlier pass bound";
    // A member may also refuse a null texture. It has then drawn nothing, and the zero rule does
    // not apply to the pixels in the target.
    if (row.readsZeroAsZero && fresh.hr >= 0) {
      for (const Color& c : afterBusy.pixels) {
        // An ASSERT, so the first wrong pixel ends the test and does not print one message for
        // each pixel of the target. The parentheses around Color{...} are needed because the
        // preprocessor would otherwise split the macro's arguments at the commas inside the
        // braces.
        ASSERT_EQ(c, (Color{0.0f, 0.0f, 0.0f, 0.0f})) << row.member << ": taps of nothing sum to zero";
      }
    }
  }
}

// The chromatic pass reads its source clamped and its noise with the caller's mode: one texture
// for both is refused before anything changes, where two textures holding the same picture draw.
TEST_F(DoorMinimalCalls, ChromaticPassRefusesItsSourceAsItsNoise) {
  const float scale[2] = {1.01f, 1.01f}, centre[2] = {0.5f, 0.5f}, size[2] = {1.0f, 1.0f};
  // Both calls go through this lambda with `input` as the source, so the noise texture is the one
  // thing that differs between the accepted and the refused call.
  const auto call = [&](IGPUTexture* noise) {
    return util->DrawRectGPU_TransformMad(0, 0, kW, kH, 0, 0, 1, 1, 0.0f, 2.0f, 3, scale, kZero, centre, 0.2f, kZero,
                                          size, 0.1f, 1.0f, false, input, noise, nullptr, 0);
  };
  Prepare();
  // This shows that the arguments are good in themselves, so the refusal below can only come from
  // the shared texture.
  EXPECT_GE(call(colourCopies[0]), 0) << "a noise of its own draws";
  Prepare();
  // Taken after a second Prepare, so the state left by the accepted draw is not what the refused
  // call is measured from. An empty Diff means that nothing the snapshot records has changed.
  const doorstate::Snapshot before = Snap();
  EXPECT_EQ(call(input), E_INVALIDARG);
  EXPECT_EQ(Snap().Diff(before), "");
}

// Constants for later passes that would not be finite are refused with the constants as they were.
TEST_F(DoorMinimalCalls, ConstantsWithoutAFiniteValueAreRefusedAndKept) {
  struct Row {
    const char* what;
    // The constant read back around the call. Where a setter has more than one, a row watches just
    // the one it names, which is why the two HDR rows name different constants.
    const char* constant;
    std::function<HRESULT(CTextureUtil*)> call;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Finite in itself, so the rows that use it show that checking the arguments for NaN and
  // infinity is not enough: the value worked out from them has to be finite too.
  const float largest = std::numeric_limits<float>::max();
  // Most rows spoil one argument of the accepted calls below: the HDR range goes from 64 to 0 or
  // to the largest float, the vignette centre from 0.5 to the largest, its width from 0.25 to NaN.
  // Two of the tone curve rows also change the curve type, since the rule they test depends on it.
  const std::vector<Row> rows = {
      {"a depth-of-field factor scale of 0 has no inverse", "fParam_DepthOfFieldFactorScaleOffset",
       [](CTextureUtil* u) { return u->SetDepthOfFieldFactorScaleOffset(0.0f); }},
      {"an HDR range of 0", "fParam_HDRFormatFactor_LOGRGB",
       [](CTextureUtil* u) { return u->SetHDRFormatFactor(0.0f, 1.0f); }},
      {"an HDR range of the largest float", "fParam_HDRFormatFactor_REINHARDRGB",
       [&](CTextureUtil* u) { return u->SetHDRFormatFactor(largest, 1.0f); }},
      {"a tone curve's scale of 0", "fParam_TonemapMaxMappingLuminance",
       [](CTextureUtil* u) { return u->SetTonemapCurveParameters(2, 4.0f, 0.0f, nullptr); }},
      {"a rational tone curve whose white is its scale", "fParam_TonemapMaxMappingLuminance",
       [](CTextureUtil* u) { return u->SetTonemapCurveParameters(14, 1.0f, 1.0f, nullptr); }},
      {"a tone curve's NaN white where its type does not read it", "fParam_TonemapMaxMappingLuminance",
       [&](CTextureUtil* u) { return u->SetTonemapCurveParameters(0, nan, 1.0f, nullptr); }},
      {"a vignette centre of the largest float", "fParam_VignetteSimulate",
       [&](CTextureUtil* u) { return u->SetVignetteSimulateParameters(4.0f, largest, 0.25f, 0.5f); }},
      {"a NaN vignette width (never read as a negative one)", "fParam_VignetteSimulate",
       [&](CTextureUtil* u) { return u->SetVignetteSimulateParameters(4.0f, 0.5f, nan, 0.5f); }},
  };
  // Accepted values go in first, so the constants hold something known that a refused call could
  // spoil. These are ASSERTs because "unchanged" says little if the first value was never taken.
  ASSERT_EQ(util->SetDepthOfFieldFactorScaleOffset(0.5f), S_OK);
  ASSERT_EQ(util->SetHDRFormatFactor(64.0f, 1.0f), S_OK);
  ASSERT_EQ(util->SetTonemapCurveParameters(2, 4.0f, 1.0f, nullptr), S_OK);
  ASSERT_EQ(util->SetVignetteSimulateParameters(4.0f, 0.5f, 0.25f, 0.5f), S_OK);
  for (const Row& row : rows) {
    // Read again for each row, since the rows share one utility. A row that does write its
    // constant then fails alone and does not drag the later rows with it.
    const std::vector<float> before = Vectors(row.constant, 1);
    EXPECT_EQ(row.call(util), E_INVALIDARG) << row.what;
    // Compared as floats, where NaN equals nothing, itself included. A NaN that reached the
    // constant therefore fails here.
    EXPECT_EQ(Vectors(row.constant, 1), before) << row.what;
  }
}

// A render-texture pass whose drawing member refuses its arguments after the pass bound its
// destination: the refusal puts back the caller's target, viewport and sampler modes.
TEST_F(DoorMinimalCalls, RenderTexturePassesRefusedByTheirDrawLeaveTheBindingAsItWas) {
  using PPFX::CRenderTexture;
  CRenderTexture* source = MakeRenderTexture(TexUtilTargetTest::kW, TexUtilTargetTest::kH);
  CRenderTexture* destination = MakeRenderTexture(TexUtilTargetTest::kW, TexUtilTargetTest::kH);
  moreHandedOut = {source->GetTexture(), destination->GetTexture()};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  struct Row {
    const char* what;
    std::function<HRESULT()> call;
  };
  // Mind the argument order: Fxaa2 and TonemapHDR are given the destination first, the other
  // passes here the source first. Both have the same type, so the compiler would not notice a
  // swap.
  const std::vector<Row> rows = {
      {"a lens distortion with a NaN amount",
       [&] {
         return util->LensDistortion(source, destination, 1.0f, 2.0f, nan, 0.5f, 0.2f, 1.2f, 1.0f, 0.1f, 0.5f, 0.5f, 0,
                                     1.0f, true, 0.0f, 1.0f, false, 1.0f, false, nullptr, 0);
       }},
      {"an anti-alias with a NaN scale", [&] { return util->Fxaa2(destination, source, nan, nullptr, 0.5f, false); }},
      {"a tone map with a NaN exposure",
       [&] {
         const float curve[1] = {1.0f}, rect[4] = {0.0f, 0.0f, 1.0f, 1.0f};
         return util->TonemapHDR(destination, source, false, nan, 0.5f, 2.2f, 1, 1.0f, 1.0f, curve, 0.0f, identity,
                                 identity, rect, 1.0f, 0.5f, 0.25f, 0.0f, 1.0f);
       }},
      {"a pixel validation without its four vectors",
       [&] { return util->ValidatePixel(source, destination, 0.5f, 0.5f, nullptr, nullptr, nullptr, nullptr, 0); }},
      {"a bright pass with a program pair it has none for",
       [&] {
         // The 1000 is what gets this call refused. The bright pass row of the last test has 0 in
         // the same place and is refused for its vignette instead.
         return util->BrightPass(source, destination, 1.0f, 0.0f, 0.5f, 1, 1.0f, nullptr, 0, 0, 0, 0, 1000, 0, false);
       }},
      {"a resample with a NaN gain",
       [&] {
         return util->Resample(source, destination, 0, nullptr, 0, false, false, 0.0f, 0.0f, 1, 0.0f, nan, nullptr,
                               nullptr);
       }},
  };
  for (const Row& row : rows) {
    FreshUtil();
    Prepare();
    // Both textures get a mode before the snapshot, so a pass that sets modes of its own and is
    // then refused has a definite earlier value to put back.
    source->GetTexture()->SetSamplerStateMode(3);
    destination->GetTexture()->SetSamplerStateMode(3);
    const doorstate::Snapshot before = Snap();
    // Any failure code will do here, unlike in the tests around it that ask for E_INVALIDARG: the
    // refusal comes from the drawing member and is passed on. What counts is the state afterwards.
    EXPECT_LT(row.call(), 0) << row.what;
    EXPECT_EQ(Snap().Diff(before), "") << row.what;
  }
}

// Passes given their destination as an input: the water and normal passes read what they write, and
// are refused with nothing changed; the velocity blur cannot read one picture as both velocity and
// colour; the hexagonal bokeh reads a CoC held in its source's own alpha as it reads a separate copy.
TEST_F(DoorMinimalCalls, PassesGivenOneTextureForTwoRolesRefuseOrDrawAsFromTwo) {
  using PPFX::CRenderTexture;
  CRenderTexture* source = MakeRenderTexture(TexUtilTargetTest::kW, TexUtilTargetTest::kH);
  CRenderTexture* copy = MakeRenderTexture(TexUtilTargetTest::kW, TexUtilTargetTest::kH);
  CRenderTexture* destination = MakeRenderTexture(TexUtilTargetTest::kW, TexUtilTargetTest::kH);
  moreHandedOut = {source->GetTexture(), copy->GetTexture(), destination->GetTexture()};
  const float scaleOffset[2] = {1.0f, 0.0f}, inverse[2] = {1.0f, 1.0f};
  struct Refused {
    const char* what;
    std::function<HRESULT()> call;
  };
  // Each row repeats one texture in two roles and keeps the others distinct. The two water rows
  // put the destination in the first and then in the second input, so a check on just one of them
  // would not satisfy both.
  const std::vector<Refused> refused = {
      {"water heights read from the destination",
       [&] {
         return util->UpdateWaterHeight(destination, source, destination, scaleOffset, inverse, 1.0f, 0.5f, 0, 0);
       }},
      {"previous water heights read from the destination",
       [&] {
         return util->UpdateWaterHeight(source, destination, destination, scaleOffset, inverse, 1.0f, 0.5f, 0, 0);
       }},
      {"a normal map of the destination's heights",
       [&] { return util->GenerateNormalMap(destination, destination, 1.0f, 1.0f, 1.0f, 0); }},
      {"a turning camera's blur drawn into its own source",
       [&] {
         float projection[16];
         PPFX::GPUMath_MatrixPerspectiveFov(projection, false, true, 1.0f, 2.0f, 0.5f, 50.0f);
         const float still[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
         // A turn of about 0.1 radian around the y axis: cos 0.1 is 0.995 and sin 0.1 is 0.0998.
         // The two views therefore really differ, and the refusal cannot be put down to a camera
         // that stands still.
         const float turned[16] = {0.995f, 0, -0.0998f, 0, 0, 1, 0, 0, 0.0998f, 0, 0.995f, 0, 0, 0, 0, 1};
         const float grey[4] = {0.5f, 0.5f, 0.5f, 0.5f};
         return util->MotionBlurCameraRotatePerspective(source, source, copy, still, turned, projection, projection,
                                                        nullptr, 1.0f, 0.0f, 1, 1.0f, 0, grey, false);
       }},
      {"a directional blur drawn into its own source",
       [&] {
         // Four texels to the side, as a fraction of the width.
         const float along[2] = {4.0f / kW, 0.0f};
         const float grey[4] = {0.5f, 0.5f, 0.5f, 0.5f};
         return util->MotionBlurDirectionalPasses(source, source, copy, along, 1, 1.0f, 0, grey, false);
       }},
      {"one texture for velocity and colour",
       [&] {
         // The same values as in the two velocity rows of the null-texture test, which must draw
         // when the textures are two different ones. The shared `input` is the only difference
         // that matters.
         const float v[4] = {0.01f, 0.01f, 0.0f, 0.0f}, step[2] = {1.0f, 1.0f};
         return util->DrawRectGPU_MotionBlurVelocity(0, 0, kW, kH, 0, 0, 1, 1, 2, v, step, 0, 0, 0, 0, false, nullptr,
                                                     input, input, 0, 0);
       }},
  };
  for (const Refused& row : refused) {
    FreshUtil();
    Prepare();
    const doorstate::Snapshot before = Snap();
    // The exact code matters: a pass that failed for some other reason part of the way through
    // would not show that the shared texture was noticed.
    EXPECT_EQ(row.call(), E_INVALIDARG) << row.what;
    EXPECT_EQ(Snap().Diff(before), "") << row.what;
  }

  // The CoC from the source itself and from a copy of it: the same picture.
  std::vector<Color> picture(TexUtilTargetTest::kW * TexUtilTargetTest::kH);
  // The pixels repeat in threes with v at 0, 0.5 and 1, which gives alphas of 0.25, 0.625 and 1.
  // The alpha has to vary, since a constant one would hide a CoC read from the wrong place.
  for (size_t i = 0; i < picture.size(); ++i) {
    const float v = static_cast<float>(i % 3) / 2.0f;
    picture[i] = {v, 1.0f - v, 0.5f, 0.25f + 0.75f * v};
  }
  const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f}, coc4[4] = {1.0f, 0.0f, 0.0f, 1.0f};
  std::vector<std::vector<Color>> drawn;
  // The copy goes first, so drawn[0] is the reference with two separate textures and drawn[1] the
  // picture whose CoC comes from the source itself.
  for (CRenderTexture* coc : {copy, source}) {
    FreshUtil();
    // Both textures are filled with the same picture and given the same mode in each round, so the
    // two draws differ only in which texture supplies the CoC.
    for (CRenderTexture* t : {source, copy}) {
      // The row pitch is the width times sizeof(Color), with no padding. It holds only while the
      // render textures store their texels in the layout of Color.
      context->UpdateSubresource(t->GetTexture()->GetD3DResource(), 0, nullptr, picture.data(),
                                 TexUtilTargetTest::kW * sizeof(Color), 0);
      t->GetTexture()->SetSamplerStateMode(3);
    }
    ASSERT_EQ(
        util->HexagonalBokehFilter(source, destination, nullptr, 3, 0.5f, 1.0f, 1.0f, 0, white, coc, coc4, false, 0, 0),
        S_OK);
    // This has to come before the read below, which takes its pixels from the destination's
    // texture.
    ASSERT_EQ(CRenderTexture::ResolveCurrentRenderTargets(0xFF), S_OK);
    drawn.push_back(ReadLevel<Color>(destination->GetTexture(), 0));
  }
  // Both entries exist at this point, because a failed ASSERT in the loop would already have left
  // the test.
  EXPECT_TRUE(doors::SameBytes(drawn[0], drawn[1])) << "a CoC in the source's alpha draws as a copy of it does";
}

// Arguments that leave no finite picture (a value that is not finite, or one whose gain overflows)
// are refused before the pass binds or sets anything.
TEST_F(DoorMinimalCalls, RenderTexturePassesRefuseValuesWithoutAFinitePicture) {
  using PPFX::CRenderTexture;
  CRenderTexture* source = MakeRenderTexture(TexUtilTargetTest::kW, TexUtilTargetTest::kH);
  CRenderTexture* previous = MakeRenderTexture(TexUtilTargetTest::kW, TexUtilTargetTest::kH);
  CRenderTexture* destination = MakeRenderTexture(TexUtilTargetTest::kW, TexUtilTargetTest::kH);
  moreHandedOut = {source->GetTexture(), previous->GetTexture(), destination->GetTexture()};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float largest = std::numeric_limits<float>::max();
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f}, rect[4] = {-1.0f, -1.0f, 1.0f, 1.0f};
  const float scaleOffset[2] = {1.0f, 0.0f}, inverse[2] = {1.0f, 1.0f}, huge[2] = {largest, largest};
  // Eight ghosts of four floats each. The colours are 0.125, so eight of them add up to 1 and stay
  // far from overflow in the row that tests only the jitter.
  std::vector<float> ghosts(32), colours(32, 0.125f);
  // Sets the first two floats of each group of four, at 0 and 1, then 4 and 5, up to 28 and 29.
  // The other two keep the zero the vector started with.
  for (int i = 0; i < 8; ++i) {
    ghosts[4 * i] = -0.5f;
    ghosts[4 * i + 1] = 1.0f;
  }
  struct Row {
    const char* what;
    std::function<HRESULT()> call;
  };
  // The spoiled values are NaN, infinity and the largest float with either sign. The last kind
  // passes a plain finite check and is refused for what the pass would make of it, so each pass
  // has to test its derived values as well.
  const std::vector<Row> rows = {
      {"a vignette of the lowest lens value",
       [&] { return util->OpticalVignetting(source, destination, -largest, 1.0f, 0.5f, 1.0f, 2.0f, white, 0, 0); }},
      {"a transfer of an infinite white",
       [&] {
         return util->OptoElectronicTransferToRenderTexture(source, destination, false, 0, identity, inf, 1.0f, 2.2f,
                                                            0.0f, nullptr, 0);
       }},
      {"a transfer of the largest dither",
       [&] {
         // The white is back to 1 and the dither, 0 in the row above, takes the largest float, so
         // each of the two rows has a single cause.
         return util->OptoElectronicTransferToRenderTexture(source, destination, false, 0, identity, 1.0f, 1.0f, 2.2f,
                                                            largest, nullptr, 0);
       }},
      {"water heights with an infinite value",
       [&] { return util->UpdateWaterHeight(source, previous, destination, scaleOffset, inverse, 1.0f, inf, 0, 0); }},
      {"water heights with the largest inverse",
       [&] { return util->UpdateWaterHeight(source, previous, destination, scaleOffset, huge, 1.0f, 0.5f, 0, 0); }},
      {"a normal map of a NaN slope", [&] { return util->GenerateNormalMap(source, destination, nan, 1.0f, 1.0f, 0); }},
      {"ghosts of a NaN jitter",
       [&] {
         return util->GlareGhost_PointSymmetry(source, previous, previous, destination, ghosts.data(), nan,
                                               colours.data(), 0, 0);
       }},
      {"ghosts of the largest colours",
       [&] {
         // The jitter is 0 here, which leaves the colours as the only reason to refuse. Adding
         // just two values of this size already overflows a float to infinity.
         std::vector<float> bright(32, largest);
         return util->GlareGhost_PointSymmetry(source, previous, previous, destination, ghosts.data(), 0.0f,
                                               bright.data(), 0, 0);
       }},
      {"a bright pass whose simulated vignette has the lowest slope",
       [&] {
         return util->BrightPass(source, destination, 1.0f, 0.0f, 0.5f, 1, 1.0f, rect, 1.0f, -largest, 0.5f, 0.5f, 0, 0,
                                 false);
       }},
  };
  for (const Row& row : rows) {
    FreshUtil();
    Prepare();
    // All three textures get a mode before the snapshot, the inputs as well as the destination,
    // because a pass may set modes on what it reads too.
    for (CRenderTexture* t : {source, previous, destination}) t->GetTexture()->SetSamplerStateMode(3);
    const doorstate::Snapshot before = Snap();
    EXPECT_EQ(row.call(), E_INVALIDARG) << row.what;
    // Together with the code above this places the check: a pass that first changed something and
    // then refused would return the right code and still fail here.
    EXPECT_EQ(Snap().Diff(before), "") << row.what;
  }
}

}  // namespace

}  // namespace door_minimal_calls_test
