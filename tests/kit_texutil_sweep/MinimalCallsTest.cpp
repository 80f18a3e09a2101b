// The smallest calls that showed a fault in the texture utility's argument sweeps (the drawing
// members, the filters, the CPU generators), one row each: the call, its expected answer, and that
// a refusal leaves what the oracle watches as it was.
#include <cfloat>
#include <climits>
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "TexUtilTargetFixture.h"

namespace minimal_calls_test {

using namespace PPFX;

namespace {

// Drives the texture utility with small hand-picked calls, held in tables of a name and a deferred
// call. For a call that must be refused, a test puts the watched state into a known condition
// (marker colour or grey fills, sampler mode 3, a bound target), runs the row, then compares the
// answer and reads the state and texels back. The later tests also draw pictures that must succeed
// and compare them with one another. The GPU tests take their device, context, kit, utility and
// target from the fixture, while the CPU generator test is a plain test without it. Where render
// textures take part, the current render targets are resolved before their texels are written or
// read.
struct MinimalCallsTest : TexUtilTargetTest {
  MinimalCallsTest() : TexUtilTargetTest("minimal") {}
};

// A blur-factor pass that finds no technique (a cast type or pair past the tables, or a colour
// input that is no depth) used to set its depth input to point filtering before it refused.
TEST_F(MinimalCallsTest, RefusedBlurFactorPassesLeaveTheSamplerModeAlone) {
  // One grey colour texture fills both the depth slot and the colour slot of these calls. It is
  // the reason for refusal only in the last row; the first two rows are refused for a table index.
  IGPUTexture* input = UploadColour(std::vector<Color>(kW * kH, Color{0.5f, 0.5f, 0.5f, 1.0f}));
  const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  const float scaleOffset4[4] = {1.0f, 0.0f, 1.0f, 0.0f};
  const float pair2[2] = {1.0f, 0.0f};
  struct Row {
    // Appended to each failed expectation, since all rows share the same assertion lines and the
    // line alone would not tell which call failed.
    const char* name;
    // The call is stored, not made, so that the loop can set the sampler mode immediately before
    // it. The lambdas capture the test's locals by reference, so a row may only run while this
    // test body is still active.
    std::function<HRESULT()> call;
  } rows[] = {
      {"type cast, cast type past the table",
       [&] {
         // The two integers after the second texture are the pair and the cast type. Here the pair
         // is 0, which the tables hold, and the cast type is 5, so only the cast type can make the
         // lookup fail.
         return util->DrawRectGPU_BlurFactorAlphaFromDepthTextureTypeCast(
             0, 0, kW, kH, 0, 0, 1, 1, 1.0f, 100.0f, 10.0f, false, input, 0, input, 0, 5, scaleOffset4, pair2, nullptr,
             pair2, pair2, 0.0f, white, 0);
       }},
      {"type cast, pair past the table",
       [&] {
         // The reverse of the row above: the cast type is the valid 0 and the pair is 1000, so the
         // other index of the lookup is the one that fails.
         return util->DrawRectGPU_BlurFactorAlphaFromDepthTextureTypeCast(
             0, 0, kW, kH, 0, 0, 1, 1, 1.0f, 100.0f, 10.0f, false, input, 0, input, 1000, 0, scaleOffset4, pair2,
             nullptr, pair2, pair2, 0.0f, white, 0);
       }},
      {"from depth, a colour format",
       [&] {
         // This member takes no cast type, so the refusal has to come from the format of the
         // texture in the depth slot. The pair stays 0 to keep it out of the question.
         return util->DrawRectGPU_BlurFactorAlphaFromDepthTexture(0, 0, kW, kH, 0, 0, 1, 1, 1.0f, 100.0f, 10.0f, input,
                                                                  0, input, 0, false, pair2, nullptr, pair2, pair2, 0,
                                                                  0.0f, white, 0);
       }},
  };
  for (const Row& row : rows) {
    // Set again for every row, because a row that did change the mode would otherwise make the
    // rows after it fail as well. The value has to differ from the point filtering a pass would
    // set, or the change could not be seen.
    input->SetSamplerStateMode(3);
    // A failing HRESULT has its top bit set and is therefore negative as a signed number. This
    // test accepts any such code; the tests below that name E_INVALIDARG or E_NOTIMPL pin the
    // exact answer.
    EXPECT_LT(row.call(), 0) << row.name;
    EXPECT_EQ(input->GetSamplerStateMode(), 3) << row.name;
  }
}

// Finite arguments that a member divides by, or inverts, where the quotient has no meaning: each
// used to draw NaN and answer S_OK; each is now refused with nothing drawn.
TEST_F(MinimalCallsTest, ZeroDivisorsAreRefusedWithNothingDrawn) {
  // The colour input of these rows. Members that need real depth get the separate single-channel
  // texture built below, so that they cannot be refused for the format before they look at the
  // divisor.
  IGPUTexture* input = UploadColour(std::vector<Color>(kW * kH, Color{0.5f, 0.5f, 0.5f, 1.0f}));
  const std::vector<float> depths(kW * kH, 0.5f);
  // One mip level, one array slice, one sample, no CPU access: the smallest texture that can be
  // bound for reading. Its format must match the one given to the wrapper below.
  D3D11_TEXTURE2D_DESC desc{kW, kH, 1, 1, DXGI_FORMAT_R32_FLOAT, {1, 0}, D3D11_USAGE_DEFAULT,
                            D3D11_BIND_SHADER_RESOURCE, 0, 0};
  // The row pitch is kW times 4 bytes because each texel is a single 32-bit float. The last value
  // is the slice pitch, which Direct3D reads only for volume textures. The texels are copied while
  // the texture is created, so the vector is not needed by the GPU afterwards.
  const D3D11_SUBRESOURCE_DATA data{depths.data(), kW * 4, 0};
  Com<ID3D11Texture2D> depthImage;
  ASSERT_EQ(device->CreateTexture2D(&desc, &data, &depthImage), S_OK);
  IGPUTexture* depth = Wrap(depthImage.Get(), DXGI_FORMAT_R32_FLOAT, "depth");
  ASSERT_NE(depth, nullptr);
  const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // Serves two rows: as four 4 x 4 matrices for the camera rotation blur, and its first 16 values
  // as one matrix without an inverse for the feedback call.
  const float zeros[4 * 16] = {};
  const float one2[2] = {1.0f, 1.0f}, zero2[2] = {0.0f, 0.0f}, pair2[2] = {1.0f, 0.0f}, centre2[2] = {0.5f, 0.5f};
  const float scaleOffset4[4] = {1.0f, 0.0f, 1.0f, 0.0f};
  // Three source rectangles of four floats each. The first two span the whole texture and the
  // third is all zero.
  const float rects12[12] = {0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 0, 0};
  // Four colours of 0.25 in every channel, one for each of the blur's four samples. They add up to
  // 1, so the colours give no reason to refuse the call.
  const float quarter4[4 * 4] = {0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f,
                                 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f};
  // Everything but the two parameters is a fixed, accepted value, so a refusal can be traced to
  // one of them. With right at 0 the source rectangle runs from 0 to 0 and has no width; with
  // right at 1 it covers the texture and only the aspect is in question.
  const auto lens = [&](float aspect, float right) {
    return util->DrawRectGPU_LensDistortion(0, 0, kW, kH, 0, 0, right, 1, 1.0f, aspect, 0.5f, 0.5f, 0.2f, 1.2f, 1.0f,
                                            0.1f, 0.5f, 0.5f, 0, 1.0f, true, 0.1f, 1.0f, false, 1.0f, false, input,
                                            nullptr, 0);
  };
  // The two scales under test sit far apart in a long argument list. Each row sets one of them to
  // 0 and leaves the other at 1, so the two divisors are tested one at a time.
  const auto tonemap = [&](float curveScale, float grainScale) {
    return util->DrawRectGPU_TonemapHDR(0, 0, kW, kH, rects12, 1.0f, 0.5f, input, input, 2.2f, 1, 1.0f, curveScale,
                                        white, 0.0f, identity, identity, 1.0f, 0.5f, 0.25f, 0.0f, nullptr, nullptr,
                                        nullptr, white, 1.0f, true, true, 0.1f, 0.5f, 1.0f, 1.0f, grainScale, 1.0f,
                                        false, 0);
  };
  // The far plane stays at 100. One row uses near 1 with focus 0, the other near 0 with focus 10,
  // so neither refusal can be put down to the other value.
  const auto depthFromFactor = [&](float nearZ, float focus) {
    return util->DrawRectGPU_DepthFromDofFactorNearFar(0, 0, kW, kH, 0, 0, 1, 1, nearZ, 100.0f, focus, input, 0, 0,
                                                       0);
  };
  struct Row {
    const char* name;
    std::function<HRESULT()> call;
  } rows[] = {
      {"lens distortion, aspect 0", [&] { return lens(0.0f, 1.0f); }},
      {"lens distortion, empty source rectangle", [&] { return lens(2.0f, 0.0f); }},
      {"chromatic transform, aspect 0",
       [&] {
         const float scale2[2] = {1.01f, 1.01f};
         // Of the two zeros before the count of 3, the second is the aspect; the chromatic rows of
         // the largest-float test pass 2 or FLT_MAX in the same place.
         return util->DrawRectGPU_TransformMad(0, 0, kW, kH, 0, 0, 1, 1, 0.0f, 0.0f, 3, scale2, zero2, centre2, 0.2f,
                                               zero2, one2, 0.1f, 1.0f, false, input, input, nullptr, 0);
       }},
      {"tone map, curve scale 0", [&] { return tonemap(0.0f, 1.0f); }},
      {"tone map, grain scale 0", [&] { return tonemap(1.0f, 0.0f); }},
      {"depth from factor, focus 0", [&] { return depthFromFactor(1.0f, 0.0f); }},
      {"depth from factor, near 0", [&] { return depthFromFactor(0.0f, 10.0f); }},
      {"corona, K 1e-30",
       [&] {
         // The 1e-30 is not zero, so a comparison with exactly 0 would let this call through. The
         // row holds the member to refusing divisors that are merely too small as well.
         return util->DrawRectGPU_Corona(0, 0, kW, kH, 0, 0, 1, 1, input, 1.0f, 0.1f, 2.0f, 1e-30f, white, centre2,
                                         1.0f, 0);
       }},
      {"normal and depth, size divisor 0",
       [&] {
         // The divisor is zero2, following pair2. The largest-float test passes one2 in that
         // place, and here the depth texture, the planes and both matrices are ordinary, which
         // leaves the zero as the only cause.
         return util->DrawRectGPU_GenerateNormalAndLinearDepth(0, 0, kW, kH, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1.0f,
                                                               100.0f, pair2, zero2, depth, nullptr, input, identity,
                                                               identity, 0);
       }},
      {"rotate-perspective blur, matrices without w",
       [&] {
         // A matrix of zeros sends every point to w = 0, and the perspective divide by w then has
         // no result. The colours are valid and the count of 4 matches both arrays: 4 x 16 matrix
         // values and 4 x 4 colour values.
         return util->DrawRectGPU_MotionBlurCameraRotatePerspective(0, 0, kW, kH, 0, 0, 1, 1, 4, zeros, zero2,
                                                                    quarter4, input, 0, 0);
       }},
      {"blur factor from depth, near 0",
       [&] {
         // Near is the 0 in front of 100 and 10. The input is the R32 float texture, so the format
         // check that the first test provokes in this member cannot answer in its stead.
         return util->DrawRectGPU_BlurFactorAlphaFromDepthTexture(0, 0, kW, kH, 0, 0, 1, 1, 0.0f, 100.0f, 10.0f,
                                                                  depth, 0, input, 0, false, pair2, nullptr, pair2,
                                                                  pair2, 0, 0.0f, white, 0);
       }},
      {"blur factor by cast with conversion, near 0",
       [&] {
         // The true after the three distances turns the depth conversion on, which is what brings
         // the near plane into the calculation. The cast type and pair are both 0, so the table
         // lookup is not what refuses.
         return util->DrawRectGPU_BlurFactorAlphaFromDepthTextureTypeCast(
             0, 0, kW, kH, 0, 0, 1, 1, 0.0f, 100.0f, 10.0f, true, depth, 0, input, 0, 0, scaleOffset4, pair2, nullptr,
             pair2, pair2, 0.0f, white, 0);
       }},
      {"feedback, singular coordinate transform",
       [&] {
         // The identity is the colour matrix and the zeros are the coordinate transform, as the
         // largest-float test shows by passing its big matrix first. Only the second one is
         // singular.
         return util->DrawRectGPU_Feedback(0, 0, kW, kH, 0, 0, 1, 1, false, 0.5f, 0.5f, input, input, identity, zeros,
                                           0.0f, nullptr, 0);
       }},
  };
  // Each channel is a sum of powers of two (0.375 is 1/4 + 1/8), so the clear and the read-back
  // reproduce it exactly and the texels can be compared without a tolerance. The four values
  // differ, so a black, white or grey drawing cannot pass for the marker.
  const float marker[4] = {0.125f, 0.25f, 0.375f, 0.5f};
  for (const Row& row : rows) {
    // Cleared for each row, so that texels drawn by one faulty row are not counted again for the
    // next.
    context->ClearRenderTargetView(targetView.Get(), marker);
    EXPECT_EQ(row.call(), E_INVALIDARG) << row.name;
    const std::vector<Color> pixels = ReadFloatPixels(target.Get());
    size_t drawn = 0;
    // Counts all changed texels where a first mismatch would do, so that the failure message tells
    // a full drawing from a few stray texels. The comparison binds tighter than the conditional,
    // which binds tighter than the addition.
    for (const Color& texel : pixels) drawn += texel != Color{0.125f, 0.25f, 0.375f, 0.5f} ? 1 : 0;
    EXPECT_EQ(drawn, 0u) << row.name << ": texels drawn";
  }
}

// The drawing members' smallest calls with a value that is not finite, or a rectangle the drawing
// core cannot place: each used to draw NaN or infinity with S_OK, or to be refused by the core only
// after the member had set its input's sampler mode. Each is now refused first.
TEST_F(MinimalCallsTest, NonFiniteArgumentsAreRefusedBeforeAnythingChanges) {
  IGPUTexture* input = UploadColour(std::vector<Color>(kW * kH, Color{0.5f, 0.5f, 0.5f, 1.0f}));
  const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const float rects12[12] = {0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 0, 0};
  // Used both as a plain fill colour and as the colour of a tap. Zero times infinity is NaN and
  // any other product is infinite, so no texel drawn with it could be finite.
  const float infinite4[4] = {INFINITY, INFINITY, INFINITY, INFINITY};
  const float noVignette[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  const float offsets4[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  // The position and the width share one lambda because both describe the destination rectangle.
  // NaN as x fails every ordered comparison, so a range check must be written so that a false
  // comparison refuses.
  const auto lens = [&](float x, float width) {
    return util->DrawRectGPU_LensDistortion(x, 0, width, kH, 0, 0, 1, 1, 1.0f, 2.0f, 0.5f, 0.5f, 0.2f, 1.2f, 1.0f, 0.1f,
                                            0.5f, 0.5f, 0, 1.0f, true, 0.1f, 1.0f, false, 1.0f, false, input, nullptr,
                                            0);
  };
  // The grain aspect is the last float of the call. FLT_MAX is a finite number, so this row is
  // refused only if the member checks the size of the value and not just whether it is finite.
  const auto tonemap = [&](float grainAspect) {
    return util->DrawRectGPU_TonemapHDR(0, 0, kW, kH, rects12, 1.0f, 0.5f, input, input, 2.2f, 1, 1.0f, 1.0f, white,
                                        0.0f, identity, identity, 1.0f, 0.5f, 0.25f, 0.0f, nullptr, nullptr, nullptr,
                                        white, 1.0f, true, true, 0.1f, 0.5f, 1.0f, 1.0f, 1.0f, grainAspect, false, 0);
  };
  struct Row {
    const char* name;
    std::function<HRESULT()> call;
  } rows[] = {
      {"bright pass, NaN threshold",
       [&] {
         // The threshold is the first float after the input texture. The vignette is all zeros and
         // the other parameters are ordinary, so NaN is the only value here that can be objected
         // to.
         return util->DrawRectGPU_BrightPass(0, 0, kW, kH, 0, 0, 1, 1, input, NAN, 1.0f, 0.1f, 1, 2.0f, noVignette,
                                             1.0f, 0.5f, 0.25f, 0.0f, 0, 0);
       }},
      {"colour, infinite colour", [&] { return util->DrawRectGPU_Color(0, 0, kW, kH, infinite4, 1, 0); }},
      {"taps, infinite tap colours",
       [&] { return util->DrawRectGPU_MadT1_Sn(0, 0, kW, kH, 0, 0, 1, 1, 1, offsets4, infinite4, input, 0, 0); }},
      {"lens distortion, NaN x", [&] { return lens(NAN, kW); }},
      {"lens distortion, the largest width", [&] { return lens(0.0f, FLT_MAX); }},
      {"tone map, the largest grain aspect", [&] { return tonemap(FLT_MAX); }},
  };
  const float marker[4] = {0.125f, 0.25f, 0.375f, 0.5f};
  for (const Row& row : rows) {
    context->ClearRenderTargetView(targetView.Get(), marker);
    // Reset together with the marker: a member that sets its input's mode first and is refused
    // further down would leave the target clean, and only this second witness would show it.
    input->SetSamplerStateMode(3);
    EXPECT_EQ(row.call(), E_INVALIDARG) << row.name;
    EXPECT_EQ(input->GetSamplerStateMode(), 3) << row.name;
    size_t drawn = 0;
    // The vector returned by the read-back is a temporary, but the range-based loop keeps it alive
    // until its last pass.
    for (const Color& texel : ReadFloatPixels(target.Get()))
      drawn += texel != Color{0.125f, 0.25f, 0.375f, 0.5f} ? 1 : 0;
    EXPECT_EQ(drawn, 0u) << row.name << ": texels drawn";
  }
}

// The drawing members' smallest calls with one of the largest floats where the member multiplies
// it: a tap colour, weight, matrix or scale (a gain that overflows a unit picture) or an offset,
// texel size or position (a coordinate with no texel to read). Each used to draw infinity or NaN
// with S_OK; each is now refused before anything changes.
TEST_F(MinimalCallsTest, LargestFloatsWhereAMemberMultipliesThemAreRefused) {
  IGPUTexture* input = UploadColour(std::vector<Color>(kW * kH, Color{0.5f, 0.5f, 0.5f, 1.0f}));
  // Members that sum several textures get the same grey texture in both places. Reading one
  // texture twice is allowed, so this sharing is no cause for refusal.
  IGPUTexture* const pair[2] = {input, input};
  const float big = FLT_MAX;
  // One array stands in for whatever a member reads through a pointer: a pair, four offsets, up to
  // four colours or a 4 x 4 matrix. Every entry is finite, so an isfinite check lets it pass, yet
  // doubling it or multiplying two entries gives infinity. A member that reads more than 16 values
  // needs a longer array, as the dilation and matrix rows build for themselves.
  const float big16[16] = {big, big, big, big, big, big, big, big, big, big, big, big, big, big, big, big};
  const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  const float zero8[8] = {};
  const float quarter8[8] = {0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f};
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // Four identity matrices one after the other, for the camera rotation row whose matrices must be
  // valid so that its colours alone are at fault.
  const float identity4x[64] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1,
                                0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0,
                                0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // With a row vector this gives z' = z - 1 and w' = z, so the depth is 1 - 1/z: 0 at z = 1 and
  // close to 1 far away. A real perspective matrix keeps the ambient occlusion call from being
  // refused for its projection.
  const float projection16[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, -1, 0};
  const float rects12[12] = {0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 0, 0};
  const float pair2[2] = {1.0f, 0.0f}, centre2[2] = {0.5f, 0.5f}, one2[2] = {1.0f, 1.0f};
  const float scaleOffset4[4] = {1.0f, 0.0f, 1.0f, 0.0f};
  // The size of one texel in texture coordinates, the ordinary step for the velocity blur when the
  // velocity scale is the value under test.
  const float texel2[2] = {1.0f / kW, 1.0f / kH};
  const float velocity4[4] = {1.0f, 0.0f, 1.0f, 0.0f};
  // A single tap with four offset values and four colour values. One row pairs zero offsets with
  // the big colour, the other big offsets with white, so gain and coordinate limits are checked
  // separately.
  const auto taps = [&](const float* offsets4, const float* colours4) {
    return util->DrawRectGPU_MadT1_Sn(0, 0, kW, kH, 0, 0, 1, 1, 1, offsets4, colours4, input, 0, 0);
  };
  // Takes the aspect, the shift and the noise amount. Each chromatic row makes one of them huge
  // and keeps the others at 2, zero and 0.1, which the member has to accept.
  const auto chromatic = [&](float aspect, const float* shift2, float noiseAmount) {
    const float scale2[2] = {1.01f, 1.01f};
    return util->DrawRectGPU_TransformMad(0, 0, kW, kH, 0, 0, 1, 1, 0.0f, aspect, 3, scale2, shift2, centre2, 0.2f,
                                          zero8, one2, noiseAmount, 1.0f, false, input, input, nullptr, 0);
  };
  const auto tonemap = [&](const float* colourMatrix16) {
    return util->DrawRectGPU_TonemapHDR(0, 0, kW, kH, rects12, 1.0f, 0.5f, input, input, 2.2f, 1, 1.0f, 1.0f, white,
                                        0.0f, colourMatrix16, identity, 1.0f, 0.5f, 0.25f, 0.0f, nullptr, nullptr,
                                        nullptr, white, 1.0f, true, true, 0.1f, 0.5f, 1.0f, 1.0f, 1.0f, 1.0f, false, 0);
  };
  // The near plane and the depth-of-field factor scale. The far plane is 100, so with the largest
  // near plane the two are also in the wrong order; the second row goes back to near 1 to isolate
  // the scale.
  const auto scene = [&](float nearZ, const float* dofScaleOffset4) {
    return util->DrawRectGPU_RenderSceneRect(0, 0, kW, kH, 0, 0, 1, 1, input, 0, 0, nearZ, 100.0f, 10.0f, 1.0f, 1.0f,
                                             white, dofScaleOffset4, 0, scaleOffset4);
  };
  // The velocity scale and the texel step are varied in turn. The eight weights of 0.25 cover the
  // two samples with four values each.
  const auto velocityBlur = [&](const float* v4, const float* s2) {
    return util->DrawRectGPU_MotionBlurVelocity(0, 0, kW, kH, 0, 0, 1, 1, 2, v4, s2, 1.0f, 0.0f, 1.0f, 1.0f, false,
                                                quarter8, input, input, 0, 0);
  };
  struct Row {
    const char* name;
    std::function<HRESULT()> call;
  } rows[] = {
      {"taps, the largest tap colour", [&] { return taps(zero8, big16); }},
      {"taps, the largest offset", [&] { return taps(big16, white); }},
      {"scalar-weight taps, the largest weight",
       [&] { return util->DrawRectGPU_MadScalarWeightT1_Sn(0, 0, kW, kH, 0, 0, 1, 1, 1, zero8, big16, input, 0, 0); }},
      {"two-texture taps, the largest colour",
       [&] { return util->DrawRectGPU_MadT2_Sn(0, 0, kW, kH, 0, 0, 1, 1, 1, zero8, big16, input, input, 0, 0); }},
      {"texture sum, the largest colour",
       [&] { return util->DrawRectGPU_MadTn(0, 0, kW, kH, 0, 0, 1, 1, 2, pair, big16, 0, 0); }},
      {"CoC taps, the largest colour",
       [&] {
         // Three taps need 12 offset values, and the big array's 16 cover their 12 colour values.
         // The circle-of-confusion vector holds only 0 and 1, so the colours are what must be
         // refused.
         const float zero12[12] = {}, coc4[4] = {1.0f, 0.0f, 0.0f, 1.0f};
         return util->DrawRectGPU_MadCocT2_Sn(0, 0, kW, kH, 0, 0, 1, 1, 3, zero12, big16, coc4, input, input, 0, 0);
       }},
      {"offset taps over textures, the largest offset",
       [&] { return util->DrawRectGPU_TexCoordOffsetMadTn(0, 0, kW, kH, 0, 0, 1, 1, 2, big16, quarter8, pair, 0, 0); }},
      {"rectangle taps, the largest colour",
       [&] {
         // The single tap has its rectangle given by four separate one-element arrays: offset 0
         // and scale 1 in both directions, which leaves the coordinates unchanged.
         const float zero[1] = {0.0f}, one[1] = {1.0f};
         return util->DrawRectGPU_TexCoordMadT1_Sn(0, 0, kW, kH, 0, 0, 1, 1, zero, zero, one, one, 1, big16, input, 0,
                                                   0);
       }},
      {"luminance gamma sum, the largest colour",
       [&] { return util->DrawRectGPU_MadLumGammaTn(0, 0, kW, kH, 0, 0, 1, 1, 2.2f, 2, pair, big16, 0, 0); }},
      {"lens distortion, the largest amount",
       [&] {
         // The huge value takes the place of the first 0.5 after the aspect of 2. The aspect and
         // the source rectangle, which the zero-divisor test showed to be refusable, are valid
         // here.
         return util->DrawRectGPU_LensDistortion(0, 0, kW, kH, 0, 0, 1, 1, 1.0f, 2.0f, big, 0.5f, 0.2f, 1.2f, 1.0f,
                                                 0.1f, 0.5f, 0.5f, 0, 1.0f, true, 0.1f, 1.0f, false, 1.0f, false, input,
                                                 nullptr, 0);
       }},
      {"chromatic transform, the largest aspect", [&] { return chromatic(big, zero8, 0.1f); }},
      {"chromatic transform, the largest shift", [&] { return chromatic(2.0f, big16, 0.1f); }},
      {"chromatic transform, the largest noise amount", [&] { return chromatic(2.0f, zero8, big); }},
      {"feedback, the largest colour matrix",
       [&] {
         return util->DrawRectGPU_Feedback(0, 0, kW, kH, 0, 0, 1, 1, false, 0.5f, 0.5f, input, input, big16, identity,
                                           0.0f, nullptr, 0);
       }},
      {"post anti-alias, the largest texel size",
       [&] { return util->DrawRectGPU_Fxaa2(0, 0, kW, kH, 0, 0, 1, 1, input, big16, 1.0f, zero8, 0.5f, 0); }},
      {"tone map, the largest colour matrix", [&] { return tonemap(big16); }},
      {"layer mask, the largest offsets",
       [&] {
         const float threshold2[2] = {0.1f, 0.9f};
         return util->DrawRectGPU_DepthOfFieldLayerMask(0, 0, kW, kH, 0, 0, 1, 1, true, false, 1, big16, pair2,
                                                        threshold2, input, 0, 0, 0);
       }},
      {"blur factor by cast, the largest post scale",
       [&] {
         // The big array sits where the other calls of this member pass an ordinary pair after the
         // scale and offset. The conversion flag is false, so the planes do not enter, and cast
         // type and pair are both in the tables.
         return util->DrawRectGPU_BlurFactorAlphaFromDepthTextureTypeCast(0, 0, kW, kH, 0, 0, 1, 1, 1.0f, 100.0f, 10.0f,
                                                                          false, input, 0, input, 0, 0, scaleOffset4,
                                                                          big16, nullptr, pair2, pair2, 0.0f, white, 0);
       }},
      {"alpha colour, the largest pre scale",
       [&] {
         return util->DrawRectGPU_MadAlphaColorT2(0, 0, kW, kH, 0, 0, 1, 1, input, input, big16, scaleOffset4, 0, 0,
                                                  nullptr, pair2, pair2, 0.0f, white, 0);
       }},
      {"depth from factor, the largest scale",
       [&] { return util->DrawRectGPU_DepthFromDofFactor(0, 0, kW, kH, 0, 0, 1, 1, big16, input, 0, 0); }},
      {"light shafts, the largest position",
       [&] {
         return util->DrawRectGPU_LightShaftMask(0, 0, kW, kH, 0, 0, 1, 1, input, 1.0f, 1.0f, 0.25f, 2.0f, 0.1f, big16,
                                                 white, 1.0f, 1.0f, 0);
       }},
      {"intensity analysis, the largest modulation",
       [&] { return util->DrawRectGPU_AnalyzeIntensity(true, input, big16, 0); }},
      {"normal and depth, the largest near plane",
       [&] {
         // The near plane is the largest float and the far plane 100. The size divisor is 1 in
         // both directions here, which sets this refusal apart from the one in the zero-divisor
         // test.
         return util->DrawRectGPU_GenerateNormalAndLinearDepth(0, 0, kW, kH, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, big, 100.0f,
                                                               pair2, one2, input, nullptr, input, identity, identity,
                                                               0);
       }},
      {"effect-mask composite, every source rectangle at the largest float",
       [&] {
         return util->DrawRectGPU_CompositeColorAndAlphaEffectsMask(0, 0, kW, kH, big16, input, true, input, input, 1,
                                                                    2, input, input, input, 0.5f, 1.0f, 0);
       }},
      {"scene rectangle, the largest near plane", [&] { return scene(big, scaleOffset4); }},
      {"scene rectangle, the largest factor scale", [&] { return scene(1.0f, big16); }},
      {"dilation, the largest offsets",
       [&] {
         // 148 floats, that is 37 offsets of four values. The shared 16-value array would be too
         // short for them. The vector lives until the lambda returns, which is after the call has
         // finished with the pointer.
         std::vector<float> offsets(4 * 37, big);
         return util->DrawRectGPU_DilateScatteredColor(0, 0, kW, kH, 0, 0, 1, 1, offsets.data(), input, 0);
       }},
      {"ambient occlusion, the largest negative contrast",
       [&] {
         const float range2[2] = {99.0f, 1.0f};
         // The contrast is the largest float with a minus sign. A limit that only compared the
         // value with an upper bound would accept it, so the row asks for a limit on the
         // magnitude.
         return util->DrawRectGPU_AlchemySsao(0, 0, kW, kH, 0, 0, 1, 1, projection16, pair2, range2, input, 9, 1.0f,
                                              1.0f, 0.0f, -big, 1e-4f, 0, 0);
       }},
      {"rotate-perspective blur, the largest matrices",
       [&] {
         // Four full matrices of 16 values each, built here because the shared array holds only
         // one. The colours are null, so no gain can be the reason for the refusal.
         std::vector<float> matrices(16 * 4, big);
         return util->DrawRectGPU_MotionBlurCameraRotatePerspective(0, 0, kW, kH, 0, 0, 1, 1, 4, matrices.data(), zero8,
                                                                    nullptr, input, 0, 0);
       }},
      {"rotate-perspective blur, the largest colours",
       [&] {
         // The counterpart of the row above: identity matrices, and the big array read as four
         // colours of four channels. Together the two rows separate the coordinate limit from the
         // gain limit.
         return util->DrawRectGPU_MotionBlurCameraRotatePerspective(0, 0, kW, kH, 0, 0, 1, 1, 4, identity4x, zero8,
                                                                    big16, input, 0, 0);
       }},
      {"velocity blur, the largest velocity scale", [&] { return velocityBlur(big16, texel2); }},
      {"velocity blur, the largest texel step", [&] { return velocityBlur(velocity4, big16); }},
  };
  const float marker[4] = {0.125f, 0.25f, 0.375f, 0.5f};
  for (const Row& row : rows) {
    context->ClearRenderTargetView(targetView.Get(), marker);
    input->SetSamplerStateMode(3);
    EXPECT_EQ(row.call(), E_INVALIDARG) << row.name;
    EXPECT_EQ(input->GetSamplerStateMode(), 3) << row.name;
    size_t drawn = 0;
    for (const Color& texel : ReadFloatPixels(target.Get()))
      drawn += texel != Color{0.125f, 0.25f, 0.375f, 0.5f} ? 1 : 0;
    EXPECT_EQ(drawn, 0u) << row.name << ": texels drawn";
  }
}

// The gain bound sits at half the largest float: a tap colour a quarter of it still draws (a grey
// of 0.5 to an eighth of the largest float, in pixels), one past the half is refused.
TEST_F(MinimalCallsTest, TapColoursUpToHalfTheLargestFloatStillDraw) {
  IGPUTexture* input = UploadColour(std::vector<Color>(kW * kH, Color{0.5f, 0.5f, 0.5f, 1.0f}));
  const float offsets4[4] = {};
  // A quarter is about 8.5e37. The other value is about 1.703e38, just past the bound of about
  // 1.701e38 and still well below FLT_MAX at about 3.4e38, so it is the gain bound and not an
  // infinity that refuses it.
  const float quarter = 0.25f * FLT_MAX, past = 0.5f * FLT_MAX * 1.001f;
  const float drawable4[4] = {quarter, quarter, quarter, quarter};
  const float refused4[4] = {past, past, past, past};
  const float marker[4] = {0.125f, 0.25f, 0.375f, 0.5f};
  context->ClearRenderTargetView(targetView.Get(), marker);
  // Stops the test when the call is refused, because the comparison of every texel below would
  // then only repeat the same failure.
  ASSERT_EQ(util->DrawRectGPU_MadT1_Sn(0, 0, kW, kH, 0, 0, 1, 1, 1, offsets4, drawable4, input, 0, 0), S_OK);
  for (const Color& texel : ReadFloatPixels(target.Get())) {
    // One tap at offset 0 reads the grey texel itself, so the result is texel times colour: 0.5
    // times the quarter in red, green and blue, and 1 times the quarter in alpha. Halving changes
    // only the exponent of a float, so exact equality holds. The extra parentheses keep the commas
    // inside the braces from splitting the macro's arguments.
    ASSERT_EQ(texel, (Color{0.5f * quarter, 0.5f * quarter, 0.5f * quarter, quarter}));
  }
  // The first call has filled the target with its picture, so the marker must be restored before
  // the refused call can be shown to have drawn nothing.
  context->ClearRenderTargetView(targetView.Get(), marker);
  EXPECT_EQ(util->DrawRectGPU_MadT1_Sn(0, 0, kW, kH, 0, 0, 1, 1, 1, offsets4, refused4, input, 0, 0), E_INVALIDARG);
  for (const Color& texel : ReadFloatPixels(target.Get())) ASSERT_EQ(texel, (Color{0.125f, 0.25f, 0.375f, 0.5f}));
}

// The CPU texel generators' smallest faulty calls, each at the centre texel of a 9 x 9 image or
// with a degenerate texel size: each used to write NaN and now writes a finite value.
TEST(MinimalGeneratorCalls, WriteFiniteValues) {
  // The centre of the middle texel of a 9 x 9 image: index 4 gives (4 + 0.5) / 9 = 0.5. It is the
  // one texel of such an image that lies exactly on the image's centre, where a distance from the
  // centre is 0.
  const float centre[2] = {0.5f, 0.5f};
  const float ninth[2] = {1.0f / 9.0f, 1.0f / 9.0f};
  // A texel size of 1 means that a single texel covers the whole image, so the coordinate 0.5 is
  // its centre.
  const float whole[2] = {1.0f, 1.0f};
  const float none[2] = {0.0f, 0.0f};
  struct Row {
    const char* name;
    std::function<void(float*)> call;
  } rows[] = {
      {"radius fade, texel size 0",
       [&](float* out) {
         float inner = 0.5f;
         GPUTexUtil_FillRadiusFade(out, centre, none, &inner);
       }},
      {"Gaussian fade, the largest sharpness at the centre",
       [&](float* out) {
         // The largest finite sharpness, used at the very centre. With a distance of 0 the result
         // hangs on how the generator orders its products, since 0 times an overflowed
         // intermediate is NaN.
         float sharpness = FLT_MAX;
         GPUTexUtil_FillRadiusGaussianFade(out, centre, ninth, &sharpness);
       }},
      {"cosine ring, a texel as large as the image",
       [&](float* out) {
         float ring[2] = {3.0f, 0.5f};
         GPUTexUtil_FillCosineRing(out, centre, whole, ring);
       }},
      {"cosine ring, the largest frequency",
       [&](float* out) {
         // The centre of texel (2, 1), away from the middle and off the diagonal, so that the
         // frequency is multiplied by a distance that is not 0.
         const float uv[2] = {2.5f / 9.0f, 1.5f / 9.0f};
         float ring[2] = {FLT_MAX, 0.5f};
         GPUTexUtil_FillCosineRing(out, uv, ninth, ring);
       }},
      {"polygon aperture, no blades",
       [&](float* out) {
         // The blade count is the first member and is 0 here; the remaining values describe an
         // ordinary aperture, so only a division by the number of blades can go wrong.
         POLYGONAPERTURE_PARAM aperture{0, 0.3f, 0.5f, 0.5f, 0.5f, 0.0f};
         GPUTexUtil_FillPolygonAperture(out, centre, ninth, &aperture);
       }},
  };
  for (const Row& row : rows) {
    // Starts at zero for each row, so a NaN or infinity found afterwards was written by this call
    // and is not left over from the one before.
    float out[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    row.call(out);
    for (float v : out) EXPECT_TRUE(std::isfinite(v)) << row.name;
  }
}

// The filters' smallest faulty calls. A pair or count that a later pass has no program for used
// to be refused only after the first pass had bound its target (and drawn); a step or iteration
// count in the millions ran for hours; a non-finite float was drawn, and so was infinity from a
// CoC vector holding every tap's factor at the largest float. Each is now refused with the
// destination, the bound target, the viewport and the source's sampler mode as they were.
TEST_F(MinimalCallsTest, FiltersRefuseBeforeChangingAnything) {
  // The texels are written straight into the resource, so preparing a texture does not involve the
  // drawing members under test. The row pitch is kW times the size of a Color, four floats per
  // texel.
  const auto make = [&](float v) {
    CRenderTexture* t = MakeRenderTexture(kW, kH);
    const std::vector<Color> texels(kW * kH, Color{v, v, v, 1.0f});
    context->UpdateSubresource(t->GetTexture()->GetD3DResource(), 0, nullptr, texels.data(), kW * sizeof(Color), 0);
    return t;
  };
  CRenderTexture* source = make(0.5f);
  CRenderTexture* temporary = make(0.25f);
  CRenderTexture* destination = make(0.125f);
  CRenderTexture* second = make(0.25f);
  const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  const float sigma[4] = {1.5f, 1.5f, 1.5f, 1.5f};
  const float nan4[4] = {NAN, NAN, NAN, NAN};
  // A circle-of-confusion image and a vector whose bounds hold the factor at the largest float.
  CRenderTexture* circle = make(0.75f);
  // The first two values are an ordinary scale and offset. The last two bound the factor, and with
  // both at FLT_MAX every tap gets the largest float, so that adding the taps up would overflow.
  const float largestCoc4[4] = {1.0f, 0.0f, FLT_MAX, FLT_MAX};
  struct Row {
    const char* name;
    // The expected code tells two kinds of refusal apart: E_NOTIMPL for a pair that has no program
    // in the tables, E_INVALIDARG for a value that is out of range.
    HRESULT expected;
    std::function<HRESULT()> call;
  } rows[] = {
      {"directional with a CoC image, the largest factor bounds", E_INVALIDARG,
       [&] {
         return util->DirectionalFilter(source, temporary, destination, 5, 0.5f, nullptr, true, 4.0f, 1.0f, 0, white,
                                        circle, largestCoc4, false, 0, 0);
       }},
      {"rotated box with a CoC image, the largest factor bounds", E_INVALIDARG,
       [&] {
         return util->DirectionalFilterCoc(source, temporary, destination, 2, 0.5f, 1.0f, 0, white, circle, largestCoc4,
                                           false, 0, 0);
       }},
      {"hexagon with a CoC image, the largest factor bounds", E_INVALIDARG,
       [&] {
         return util->HexagonalFilter(source, destination, temporary, second, 3, 0.5f, 1.0f, 1.0f, 1.0f, 0, white,
                                      circle, largestCoc4, false, 0, 0);
       }},
      {"hexagonal bokeh with a CoC image, the largest factor bounds", E_INVALIDARG,
       [&] {
         return util->HexagonalBokehFilter(source, destination, nullptr, 3, 0.5f, 1.0f, 2.0f, 0, white, circle,
                                           largestCoc4, false, 0, 0);
       }},
      {"separable, pair past the tables", E_NOTIMPL,
       [&] {
         return util->SeparableFilter(source, temporary, destination, 5, nullptr, true, 1.0f, 1000, white, false, 0, 0);
       }},
      {"directional, pair past the tables", E_NOTIMPL,
       [&] {
         return util->DirectionalFilter(source, temporary, destination, 5, 0.5f, nullptr, true, 4.0f, 1.0f, 1000, white,
                                        nullptr, nullptr, false, 0, 0);
       }},
      {"directional uniform, pair past the tables", E_NOTIMPL,
       [&] {
         return util->DirectionalFilterUniform(source, temporary, destination, 5, 0.5f, 4.0f, 1.0f, 1000, white,
                                               nullptr, nullptr, false, 0, 0);
       }},
      {"rotated box, pair past the tables", E_NOTIMPL,
       [&] {
         return util->DirectionalFilterCoc(source, temporary, destination, 2, 0.5f, 1.0f, 1000, white, nullptr, nullptr,
                                           false, 0, 0);
       }},
      {"rotated box, a runaway step count", E_INVALIDARG,
       [&] {
         // The count has to be refused before any pass runs. If it were accepted, the row would
         // not fail quickly but keep the test busy for up to two thousand million steps.
         return util->DirectionalFilterCoc(source, temporary, destination, INT32_MAX, 0.5f, 1.0f, 0, white, nullptr,
                                           nullptr, false, 0, 0);
       }},
      {"hexagon, a runaway iteration count", E_INVALIDARG,
       [&] {
         return util->HexagonalFilter(source, destination, temporary, second, INT32_MAX, 0.5f, 1.0f, 1.0f, 1.0f, 0,
                                      white, nullptr, nullptr, false, 0, 0);
       }},
      {"hexagon, pair past the tables", E_NOTIMPL,
       [&] {
         return util->HexagonalFilter(source, destination, temporary, second, 3, 0.5f, 1.0f, 1.0f, 1.0f, 1000, white,
                                      nullptr, nullptr, false, 0, 0);
       }},
      {"Gaussian, pair past the tables", E_NOTIMPL,
       [&] {
         return util->GaussianFilterMax29x29_2Pass(source, temporary, destination, sigma, 1.0f, 0.01f, 1000, white,
                                                   false, false, false, 0, 0);
       }},
      {"Gaussian radius 1, pair past the tables", E_NOTIMPL,
       [&] {
         return util->GaussianFilterRadius1_2Pass(source, temporary, destination, sigma, 1.0f, 0.0f, 1000, white, false,
                                                  false, false, 0, 0);
       }},
      {"pyramid blur, a level count past the pyramid", E_INVALIDARG,
       [&] {
         // Each pyramid level takes two textures, an image and its temporary, so this array
         // describes one level. The level count of 1000 in the call would run far past its end,
         // and the refusal has to come before any entry beyond the second is read.
         CRenderTexture* const pyramid[2] = {second, temporary};
         return util->GaussianBlurFilter(source, temporary, nullptr, destination, sigma, 1.0f, 0.01f, 0, white, 1000,
                                         pyramid, 0.5f, 2, false, false, false, 0, 0);
       }},
      {"pyramid blur, pair past the tables after a level down", E_NOTIMPL,
       [&] {
         CRenderTexture* const pyramid[2] = {second, temporary};
         // The threshold is 0.5 and the sigma 1.5, so the blur moves down to level 1 before it
         // reaches the pair of 1000. The lookup must therefore be checked ahead of the resampling
         // that fills the level, or a texture is already drawn when the refusal comes.
         return util->GaussianBlurFilter(source, temporary, nullptr, destination, sigma, 1.0f, 0.01f, 1000, white, 1,
                                         pyramid, 0.5f, 2, false, false, false, 0, 0);
       }},
      {"disc, the largest scale", E_INVALIDARG,
       [&] { return util->DiscFilter5(source, destination, FLT_MAX, 0, white, false, false, 0, 0); }},
      {"separable, NaN scale", E_INVALIDARG,
       [&] {
         return util->SeparableFilter(source, temporary, destination, 5, nullptr, true, NAN, 0, white, false, 0, 0);
       }},
      {"directional, infinite angle", E_INVALIDARG,
       [&] {
         // The angle is the value after the tap count. The sine and cosine of infinity are NaN, so
         // an accepted call would give every tap a meaningless direction.
         return util->DirectionalFilter(source, temporary, destination, 5, INFINITY, nullptr, true, 4.0f, 1.0f, 0,
                                        white, nullptr, nullptr, false, 0, 0);
       }},
      {"Gaussian, NaN sigmas", E_INVALIDARG,
       [&] {
         return util->GaussianFilter(source, temporary, destination, nan4, 1.0f, 0.01f, 0, white, false, false, false,
                                     0, 0);
       }},
  };
  const GPUViewport full{0, 0, kW, kH, 0.0f, 1.0f};
  for (const Row& row : rows) {
    // Resolves what the previous row may have left current before the fixture's own target is
    // bound, so each row begins from the same state. The grey fills are not renewed here: they
    // stay valid because every row is refused, and one that drew would be reported again by the
    // rows after it.
    ASSERT_EQ(CRenderTexture::ResolveCurrentRenderTargets(0xFF), S_OK);
    ID3D11RenderTargetView* views[] = {targetView.Get()};
    context->OMSetRenderTargets(1, views, nullptr);
    ASSERT_EQ(kit->SetViewport(&full), S_OK);
    source->GetTexture()->SetSamplerStateMode(3);
    temporary->GetTexture()->SetSamplerStateMode(3);
    EXPECT_EQ(row.call(), row.expected) << row.name;
    // OMGetRenderTargets adds a reference to the view it returns, and the smart pointer gives it
    // back at the end of each pass through the loop.
    Com<ID3D11RenderTargetView> bound;
    context->OMGetRenderTargets(1, &bound, nullptr);
    EXPECT_EQ(bound.Get(), targetView.Get()) << row.name << ": the bound target";
    GPUViewport viewport{};
    kit->GetViewport(&viewport);
    EXPECT_EQ(viewport.Width, kW) << row.name;
    EXPECT_EQ(source->GetTexture()->GetSamplerStateMode(), 3) << row.name;
    EXPECT_EQ(temporary->GetTexture()->GetSamplerStateMode(), 3) << row.name;
    ASSERT_EQ(CRenderTexture::ResolveCurrentRenderTargets(0xFF), S_OK);
    for (CRenderTexture* t : {temporary, destination, second}) {
      // Must match the greys given to make above: 0.125 for the destination and 0.25 for the
      // temporary and the second texture. A changed fill there has to be changed here too.
      const float v = t == destination ? 0.125f : 0.25f;
      for (const Color& texel : ReadLevel<Color>(t->GetTexture(), 0)) {
        if (texel != Color{v, v, v, 1.0f}) {
          ADD_FAILURE() << row.name << ": a texture was drawn";
          // One report per texture is enough; without the break a full drawing would add a failure
          // for each of its texels.
          break;
        }
      }
    }
  }
}

// A member that reads the target it draws into used to be refused only by the pass, after it had
// set its inputs' sampler modes (and renewed the ambient occlusion's tables). Each is now refused at
// its entry, also through a second wrapper of the target's texture.
TEST_F(MinimalCallsTest, DrawMembersReadingTheBoundTargetRefuseBeforeAnythingChanges) {
  // Both bind flags are needed: this texture is the render target and is offered to the members as
  // an input as well.
  Com<ID3D11Texture2D> readable =
      MakeTexture(kW, kH, DXGI_FORMAT_R32G32B32A32_FLOAT, D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE);
  Com<ID3D11RenderTargetView> readableView;
  ASSERT_EQ(device->CreateRenderTargetView(readable.Get(), nullptr, &readableView), S_OK);
  IGPUTexture* drawn = Wrap(readable.Get(), DXGI_FORMAT_R32G32B32A32_FLOAT, "drawn");
  // A second wrapper object over the same Direct3D texture. A check that only compared wrapper
  // pointers would take it for a different texture, so the member has to compare the resources
  // behind them.
  IGPUTexture* alias = Wrap(readable.Get(), DXGI_FORMAT_R32G32B32A32_FLOAT, "drawn again");
  IGPUTexture* input = UploadColour(std::vector<Color>(kW * kH, Color{0.5f, 0.5f, 0.5f, 1.0f}));
  ASSERT_NE(drawn, nullptr);
  ASSERT_NE(alias, nullptr);
  const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  const float scaleOffset4[4] = {1.0f, 0.0f, 1.0f, 0.0f};
  const float pair2[2] = {1.0f, 0.0f};
  const float projection16[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, -1, 0};
  const float range2[2] = {99.0f, 1.0f};
  const auto lens = [&](IGPUTexture* source) {
    return util->DrawRectGPU_LensDistortion(0, 0, kW, kH, 0, 0, 1, 1, 1.0f, 2.0f, 0.5f, 0.5f, 0.2f, 1.2f, 1.0f, 0.1f,
                                            0.5f, 0.5f, 0, 1.0f, true, 0.1f, 1.0f, false, 1.0f, false, source, nullptr,
                                            0);
  };
  // The depth source and the colour input are separate parameters so that the target can be put
  // into either place while the other holds an unrelated texture.
  const auto typeCast = [&](IGPUTexture* source, IGPUTexture* colour) {
    return util->DrawRectGPU_BlurFactorAlphaFromDepthTextureTypeCast(0, 0, kW, kH, 0, 0, 1, 1, 1.0f, 100.0f, 10.0f,
                                                                     false, source, 0, colour, 0, 0, scaleOffset4,
                                                                     pair2, nullptr, pair2, pair2, 0.0f, white, 0);
  };
  struct Row {
    const char* name;
    std::function<HRESULT()> call;
  } rows[] = {
      {"lens distortion, the target as source", [&] { return lens(drawn); }},
      {"lens distortion, another wrapper of the target as source", [&] { return lens(alias); }},
      {"blur factor by cast, the target as source", [&] { return typeCast(drawn, input); }},
      {"blur factor by cast, the target as colour", [&] { return typeCast(input, drawn); }},
      {"blur factor from depth, the target as colour",
       [&] {
         return util->DrawRectGPU_BlurFactorAlphaFromDepthTexture(0, 0, kW, kH, 0, 0, 1, 1, 1.0f, 100.0f, 10.0f, input,
                                                                  0, drawn, 0, false, pair2, nullptr, pair2, pair2, 0,
                                                                  0.0f, white, 0);
       }},
      {"ambient occlusion, the target as normals and depth",
       [&] {
         // Projection, range and contrast are ordinary values, so the call is refused for its
         // input alone. This is also the row for which the seed counter below matters.
         return util->DrawRectGPU_AlchemySsao(0, 0, kW, kH, 0, 0, 1, 1, projection16, pair2, range2, drawn, 9, 1.0f,
                                              1.0f, 0.0f, 1.0f, 1e-4f, 1, 0);
       }},
  };
  const float marker[4] = {0.125f, 0.25f, 0.375f, 0.5f};
  for (const Row& row : rows) {
    context->ClearRenderTargetView(readableView.Get(), marker);
    ID3D11RenderTargetView* views[] = {readableView.Get()};
    // The target must be bound before the call, since the member has no target argument and can
    // recognise the conflict only by looking at what is currently bound.
    context->OMSetRenderTargets(1, views, nullptr);
    for (IGPUTexture* t : {drawn, alias, input}) t->SetSamplerStateMode(3);
    // Read just before the call, because the check is relative: renewing the tables moves the
    // counter, whatever its value was. An unchanged counter shows that the refusal came before
    // that work.
    const uint32_t seeds = GPUTexUtil_GetSsaoSeedCounter();
    EXPECT_EQ(row.call(), E_INVALIDARG) << row.name;
    for (IGPUTexture* t : {drawn, alias, input}) EXPECT_EQ(t->GetSamplerStateMode(), 3) << row.name;
    EXPECT_EQ(GPUTexUtil_GetSsaoSeedCounter(), seeds) << row.name << ": the disc tables were renewed";
    size_t changed = 0;
    for (const Color& texel : ReadFloatPixels(readable.Get())) changed += texel != Color{0.125f, 0.25f, 0.375f, 0.5f};
    EXPECT_EQ(changed, 0u) << row.name << ": texels drawn";
  }
  // Binds the fixture's own target again, so that the context does not go on drawing into the
  // texture that belonged to this test.
  ID3D11RenderTargetView* views[] = {targetView.Get()};
  context->OMSetRenderTargets(1, views, nullptr);
}

// A filter naming one texture for both ends of one of its passes: a work texture that is also the
// source or the destination, a one-pass filter's source that is its destination. Each used to be
// refused only by the pass that read its own target, after earlier passes had bound their targets
// and drawn; each is now refused at its entry. What two different passes read and write may be one
// texture: a two-pass filter draws back into its source, the hexagon's first temporary may be its
// destination, and both still draw.
TEST_F(MinimalCallsTest, FiltersNamingOneTextureTwiceRefuseBeforeChangingAnything) {
  const auto make = [&](float v) {
    CRenderTexture* t = MakeRenderTexture(kW, kH);
    const std::vector<Color> texels(kW * kH, Color{v, v, v, 1.0f});
    context->UpdateSubresource(t->GetTexture()->GetD3DResource(), 0, nullptr, texels.data(), kW * sizeof(Color), 0);
    return t;
  };
  CRenderTexture* source = make(0.5f);
  CRenderTexture* temporary = make(0.25f);
  CRenderTexture* destination = make(0.125f);
  // A fourth grey, different from the other three, so that a texture filled from another one, or
  // swapped with it, cannot look unchanged.
  CRenderTexture* second = make(0.375f);
  // Pairs each texture with its grey. The same list fills the textures before a row and checks
  // them after it, so the two steps cannot disagree about the expected value.
  const std::vector<std::pair<CRenderTexture*, float>> watched = {
      {source, 0.5f}, {temporary, 0.25f}, {destination, 0.125f}, {second, 0.375f}};
  const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  const float sigma[4] = {1.5f, 1.5f, 1.5f, 1.5f};
  const auto separable = [&](CRenderTexture* s, CRenderTexture* t, CRenderTexture* d) {
    return util->SeparableFilter(s, t, d, 5, nullptr, true, 1.0f, 0, white, false, 0, 0);
  };
  const auto hexagon = [&](CRenderTexture* d, CRenderTexture* a, CRenderTexture* b) {
    return util->HexagonalFilter(source, d, a, b, 3, 0.5f, 1.0f, 1.0f, 1.0f, 0, white, nullptr, nullptr, false, 0, 0);
  };
  // The pyramid blur at a sigma just below its threshold blurs the top level and blends level 1 in;
  // at the threshold it blurs level 1 alone and resamples it into the destination.
  CRenderTexture* levels[4] = {make(0.0f), make(0.0f), make(0.0f), make(0.0f)};
  const auto pyramidBlur = [&](CRenderTexture* zero, CRenderTexture* d, std::vector<CRenderTexture*> pyramid,
                               float s = 3.6f) {
    const float sigmas[4] = {s, s, s, s};
    // Two levels with a threshold of 4. The default sigma of 3.6 stays below it, so the top level
    // is blurred and level 1 blended in; 4 and 7 reach it and start from level 1. The sharing that
    // is forbidden depends on which textures the chosen route uses, hence the different sigmas in
    // the rows. The pyramid is taken by value, so its storage lasts for the whole call.
    return util->GaussianBlurFilter(source, temporary, zero, d, sigmas, 1.0f, 0.01f, 0, white, 2, pyramid.data(), 4.0f,
                                    2, false, false, false, 0, 0);
  };
  struct Row {
    const char* name;
    std::function<HRESULT()> call;
  } refused[] = {
      {"separable, temporary the destination", [&] { return separable(source, destination, destination); }},
      {"separable, temporary the source", [&] { return separable(source, source, destination); }},
      {"directional, temporary the destination",
       [&] {
         return util->DirectionalFilter(source, destination, destination, 5, 0.5f, nullptr, true, 4.0f, 1.0f, 0, white,
                                        nullptr, nullptr, false, 0, 0);
       }},
      {"rotated box, temporary the source",
       [&] {
         return util->DirectionalFilterCoc(source, source, destination, 2, 0.5f, 1.0f, 0, white, nullptr, nullptr,
                                           false, 0, 0);
       }},
      {"Gaussian, temporary the destination",
       [&] {
         return util->GaussianFilter(source, destination, destination, sigma, 1.0f, 0.01f, 0, white, false, false,
                                     false, 0, 0);
       }},
      {"Gaussian radius 3, temporary the source",
       [&] {
         return util->GaussianFilterRadius3_2Pass(source, source, destination, sigma, 1.0f, 0.0f, 0, white, false,
                                                  false, false, 0, 0);
       }},
      {"3 x 3 kernel, source the destination",
       [&] {
         // Nine equal weights make a plain box. The filter has a single pass, so a source that is
         // also the destination would be read and written by that same pass.
         const float box[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
         return util->KernelFilter3x3(source, source, box, true, 0, white, false, false, 0, 0);
       }},
      {"disc 5, source the destination",
       [&] { return util->DiscFilter5(source, source, 1.0f, 0, white, false, false, 0, 0); }},
      {"Gaussian 3 x 3, source the destination",
       [&] {
         return util->GaussianFilter3x3(source, source, sigma, 1.0f, 0, white, false, false, false, 0, 0);
       }},
      {"hexagon, first temporary the source", [&] { return hexagon(destination, source, second); }},
      {"hexagon, second temporary the destination", [&] { return hexagon(destination, temporary, destination); }},
      {"bokeh, source the destination",
       [&] {
         return util->HexagonalBokehFilter(source, source, nullptr, 3, 0.5f, 1.0f, 2.0f, 0, white, nullptr, nullptr,
                                           false, 0, 0);
       }},
      // It used to blur the source in place before it found the level it blends in aliased.
      {"pyramid blur, level 1's temporary its image",
       [&] { return pyramidBlur(nullptr, destination, {levels[0], levels[0], levels[2], levels[3]}); }},
      {"pyramid blur, level-0 result the temporary",
       [&] { return pyramidBlur(temporary, destination, {levels[0], levels[1], levels[2], levels[3]}); }},
      {"pyramid blur, level 1 the source",
       [&] { return pyramidBlur(nullptr, destination, {source, levels[1], levels[2], levels[3]}); }},
      {"pyramid blur on level 1, level 1 the destination",
       [&] { return pyramidBlur(nullptr, destination, {destination, levels[1], levels[2], levels[3]}, 4.0f); }},
      {"pyramid blur on level 1, level 2 level 1's temporary",
       [&] { return pyramidBlur(nullptr, destination, {levels[0], levels[1], levels[1], levels[3]}, 7.0f); }},
  };
  const GPUViewport full{0, 0, kW, kH, 0.0f, 1.0f};
  // The fatal assertions return only from this lambda and not from the test. Each caller therefore
  // wraps it in ASSERT_NO_FATAL_FAILURE, so that no row runs on a half-prepared state.
  const auto prepare = [&] {
    ASSERT_EQ(CRenderTexture::ResolveCurrentRenderTargets(0xFF), S_OK);
    for (const auto& [t, v] : watched) {
      const std::vector<Color> texels(kW * kH, Color{v, v, v, 1.0f});
      context->UpdateSubresource(t->GetTexture()->GetD3DResource(), 0, nullptr, texels.data(), kW * sizeof(Color), 0);
      t->GetTexture()->SetSamplerStateMode(3);
    }
    ID3D11RenderTargetView* views[] = {targetView.Get()};
    context->OMSetRenderTargets(1, views, nullptr);
    ASSERT_EQ(kit->SetViewport(&full), S_OK);
  };
  for (const Row& row : refused) {
    ASSERT_NO_FATAL_FAILURE(prepare());
    EXPECT_EQ(row.call(), E_INVALIDARG) << row.name;
    Com<ID3D11RenderTargetView> bound;
    context->OMGetRenderTargets(1, &bound, nullptr);
    EXPECT_EQ(bound.Get(), targetView.Get()) << row.name << ": the bound target";
    GPUViewport viewport{};
    kit->GetViewport(&viewport);
    EXPECT_EQ(viewport.Width, kW) << row.name;
    ASSERT_EQ(CRenderTexture::ResolveCurrentRenderTargets(0xFF), S_OK);
    for (const auto& [t, v] : watched) {
      EXPECT_EQ(t->GetTexture()->GetSamplerStateMode(), 3) << row.name;
      const std::vector<Color> texels = ReadLevel<Color>(t->GetTexture(), 0);
      const size_t changed = std::count_if(texels.begin(), texels.end(),
                                           [v = v](const Color& c) { return c != Color{v, v, v, 1.0f}; });
      EXPECT_EQ(changed, 0u) << row.name << ": a texture was drawn";
    }
  }
  // Each legitimate sharing draws the picture the same call draws with textures of its own.
  struct Shared {
    const char* name;
    // The same filter call twice: first with a separate texture for every role, then with one
    // texture in two roles. The first provides the reference, so no expected picture has to be
    // written down.
    std::function<HRESULT()> apart, shared;
    // The texture to read after each call. The two may be the same object, as in the hexagon row,
    // because the reference has been copied to memory before the second call draws.
    CRenderTexture* apartEnd;
    CRenderTexture* sharedEnd;
  } drawn[] = {
      {"separable back into its source", [&] { return separable(source, temporary, second); },
       [&] { return separable(source, temporary, source); }, second, source},
      {"hexagon, first temporary the destination", [&] { return hexagon(second, temporary, destination); },
       [&] { return hexagon(second, second, destination); }, second, second},
      // The blend of the two levels used to read the destination it drew into: refused (or, before
      // the effect checked a program's first pass, drawn from a black image) with a dimmer picture.
      {"pyramid blur with a blend, in place",
       [&] { return pyramidBlur(nullptr, second, {levels[0], levels[1], levels[2], levels[3]}); },
       [&] { return pyramidBlur(nullptr, source, {levels[0], levels[1], levels[2], levels[3]}); }, second, source},
      {"pyramid blur with a blend, the level-0 result the destination",
       [&] { return pyramidBlur(second, destination, {levels[0], levels[1], levels[2], levels[3]}); },
       [&] { return pyramidBlur(destination, destination, {levels[0], levels[1], levels[2], levels[3]}); },
       destination, destination},
  };
  for (const Shared& row : drawn) {
    ASSERT_NO_FATAL_FAILURE(prepare());
    ASSERT_EQ(row.apart(), S_OK) << row.name;
    ASSERT_EQ(CRenderTexture::ResolveCurrentRenderTargets(0xFF), S_OK);
    const std::vector<Color> expected = ReadLevel<Color>(row.apartEnd->GetTexture(), 0);
    // Restores the source and the other greys, which the first call may have drawn over. Both
    // calls must start from the same inputs for their pictures to be comparable.
    ASSERT_NO_FATAL_FAILURE(prepare());
    EXPECT_EQ(row.shared(), S_OK) << row.name;
    ASSERT_EQ(CRenderTexture::ResolveCurrentRenderTargets(0xFF), S_OK);
    const std::vector<Color> got = ReadLevel<Color>(row.sharedEnd->GetTexture(), 0);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      // Exact equality, since both calls are to run the same passes on the same inputs, and which
      // texture holds an intermediate result must not change a single bit.
      for (int c = 0; c < 4; ++c) ASSERT_EQ(got[i][c], expected[i][c]) << row.name << " texel " << i;
    }
  }
}

// The support-pass wrappers of the glare, the luminance and the depth of field used to draw into a
// render texture they also read, or to sample the texture an earlier pass left bound when a source
// had no texture, and to answer S_OK. Each is refused at its entry: the bound target, the inputs'
// sampler modes and every texture stay as they were.
TEST_F(MinimalCallsTest, WrappersReadingTheirDestinationOrANoTextureSourceRefuseBeforeAnythingChanges) {
  const auto make = [&](float v) {
    CRenderTexture* t = MakeRenderTexture(kW, kH);
    const std::vector<Color> texels(kW * kH, Color{v, v, v, 1.0f});
    context->UpdateSubresource(t->GetTexture()->GetD3DResource(), 0, nullptr, texels.data(), kW * sizeof(Color), 0);
    return t;
  };
  CRenderTexture* source = make(0.5f);
  CRenderTexture* other = make(0.25f);
  CRenderTexture* destination = make(0.125f);
  // Only constructed, with no device and no size, so it is a render texture object without a
  // texture behind it. It is different from a null pointer: the wrapper has to look inside to
  // notice.
  CRenderTexture empty("no texture");
  const std::vector<std::pair<CRenderTexture*, float>> watched = {
      {source, 0.5f}, {other, 0.25f}, {destination, 0.125f}};
  const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  const float centre2[2] = {0.5f, 0.5f}, pair2[2] = {1.0f, 0.0f};
  // Room for eight ghosts with four values each, and a colour of four channels for each ghost.
  float ghosts[8 * 4], colours[8 * 4];
  for (int i = 0; i < 8; ++i) {
    // The first value runs from -0.5 for ghost 0 in steps of -0.1 down to -1.2 for ghost 7; the
    // second is a constant 1. All of them are finite and distinct, so the ghosts themselves give
    // no cause for refusal.
    const float ghost[4] = {-0.5f - 0.1f * static_cast<float>(i), 1.0f, 0.0f, 0.0f};
    std::copy(ghost, ghost + 4, ghosts + 4 * i);
    std::copy(white, white + 4, colours + 4 * i);
  }
  // The utility's wrappers differ in where they take the destination: some first, some last, some
  // in the middle. This lambda and the ones after it take the sources first and the destination
  // last, so the rows can be read the same way.
  const auto ghost4 = [&](CRenderTexture* s, IGPUTexture* trim, CRenderTexture* d) {
    return util->GlareGhost_PointSymmetryDistScale(s, other, other, other, trim, d, ghosts, 0.0f, colours, 0, 0);
  };
  const auto ghost3 = [&](CRenderTexture* third, CRenderTexture* d) {
    return util->GlareGhost_PointSymmetry(source, other, third, d, ghosts, 0.0f, colours, 0, 0);
  };
  const auto lightShaft = [&](CRenderTexture* s, CRenderTexture* d) {
    return util->LightShaftMask(d, s, 1.0f, 1.0f, 0.5f, 1.0f, 1.0f, centre2, white, 1.0f, 1.0f, false);
  };
  const auto corona = [&](CRenderTexture* s, CRenderTexture* d) {
    return util->Corona(d, s, 1.0f, 1.0f, 1.0f, 2.0f, white, centre2, 1.0f, false);
  };
  const auto composite = [&](CRenderTexture* second, CRenderTexture* d) {
    return util->CompositeWeightedTextures(d, source, second, nullptr, 0.5f, 1.0f, 0, false);
  };
  // The count of 2 has to match the array. The first entry stays the real source, so the row puts
  // the conflict in the second one and a check of the first source alone would miss it.
  const auto maxColour = [&](CRenderTexture* second, CRenderTexture* d) {
    CRenderTexture* const sources[2] = {source, second};
    return util->MaxColorLumGamma(d, 2, sources, white, nullptr, 1.0f, 0, false);
  };
  const auto modulate = [&](CRenderTexture* first, CRenderTexture* second, CRenderTexture* d) {
    return util->ColorModulateByChannel(d, first, second, 2, false);
  };
  const auto brightPass = [&](CRenderTexture* s, CRenderTexture* d) {
    return util->BrightPass(s, d, 0.25f, 1.0f, 1.0f, 0, 1.0f, nullptr, 0.0f, 0.0f, 0.0f, 0.0f, 0, 0, false);
  };
  const auto layerMask = [&](CRenderTexture* s, CRenderTexture* d) {
    return util->DepthOfFieldLayerMask(s, d, pair2, pair2, 0, 0, false, false, false, 0.0f, 0.0f, 1);
  };
  // The mask may be null, as one row passes it, so the check for a shared texture must allow for a
  // mask that is not there. Another row makes the mask the destination and keeps the source apart.
  const auto layerMaskColour = [&](CRenderTexture* s, CRenderTexture* mask, CRenderTexture* d) {
    return util->DepthOfFieldLayerMaskMakeColor(s, d, mask, 3, pair2, 0, 0, false, 0, false);
  };
  const auto normalise = [&](CRenderTexture* s, CRenderTexture* d) {
    return util->NormalizeBackgroundBlurFactor(s, d, pair2, 0, false);
  };
  struct Row {
    const char* name;
    std::function<HRESULT()> call;
  } rows[] = {
      {"ghosts by distance, the destination as first source",
       [&] { return ghost4(destination, source->GetTexture(), destination); }},
      {"ghosts by distance, the destination as trim",
       [&] { return ghost4(source, destination->GetTexture(), destination); }},
      {"ghosts, the destination as third source", [&] { return ghost3(destination, destination); }},
      {"light-shaft mask into its source", [&] { return lightShaft(destination, destination); }},
      {"corona into its source", [&] { return corona(destination, destination); }},
      {"weighted composite into its second source", [&] { return composite(destination, destination); }},
      {"largest colour into its second source", [&] { return maxColour(destination, destination); }},
      {"channel modulation into its second source", [&] { return modulate(source, destination, destination); }},
      {"channel modulation, a first source without a texture", [&] { return modulate(&empty, source, destination); }},
      {"bright pass into its source", [&] { return brightPass(destination, destination); }},
      {"bright pass, a source without a texture", [&] { return brightPass(&empty, destination); }},
      {"layer mask into its source", [&] { return layerMask(destination, destination); }},
      {"layer mask colour into its source", [&] { return layerMaskColour(destination, nullptr, destination); }},
      {"layer mask colour into its mask", [&] { return layerMaskColour(source, destination, destination); }},
      {"normalised blur factor into its source", [&] { return normalise(destination, destination); }},
      {"normalised blur factor, a source without a texture", [&] { return normalise(&empty, destination); }},
  };
  const GPUViewport full{0, 0, kW, kH, 0.0f, 1.0f};
  for (const Row& row : rows) {
    ASSERT_EQ(CRenderTexture::ResolveCurrentRenderTargets(0xFF), S_OK);
    for (const auto& [t, v] : watched) {
      const std::vector<Color> texels(kW * kH, Color{v, v, v, 1.0f});
      // Refilled for each row, so that a row that draws is reported once and does not spoil the
      // ones after it.
      context->UpdateSubresource(t->GetTexture()->GetD3DResource(), 0, nullptr, texels.data(), kW * sizeof(Color), 0);
      t->GetTexture()->SetSamplerStateMode(3);
    }
    ID3D11RenderTargetView* views[] = {targetView.Get()};
    context->OMSetRenderTargets(1, views, nullptr);
    ASSERT_EQ(kit->SetViewport(&full), S_OK);
    EXPECT_EQ(row.call(), E_INVALIDARG) << row.name;
    Com<ID3D11RenderTargetView> bound;
    context->OMGetRenderTargets(1, &bound, nullptr);
    EXPECT_EQ(bound.Get(), targetView.Get()) << row.name << ": the bound target";
    ASSERT_EQ(CRenderTexture::ResolveCurrentRenderTargets(0xFF), S_OK);
    for (const auto& [t, v] : watched) {
      EXPECT_EQ(t->GetTexture()->GetSamplerStateMode(), 3) << row.name;
      const std::vector<Color> texels = ReadLevel<Color>(t->GetTexture(), 0);
      // The capture v = v makes a copy under the same name, because a structured binding cannot be
      // captured by its plain name before C++20.
      const size_t changed = std::count_if(texels.begin(), texels.end(),
                                           [v = v](const Color& c) { return c != Color{v, v, v, 1.0f}; });
      EXPECT_EQ(changed, 0u) << row.name << ": a texture was drawn";
    }
  }
}

// A negative gain used to reach pow() as the base of a fractional root and draw NaN with S_OK;
// now its magnitude is shared out and its sign taken by the last pass. The rotated box keeps its
// gain, so -1 draws the negated picture of +1; the hexagon normalises its weights, so its gain
// cancels and -1 draws what +1 draws.
TEST_F(MinimalCallsTest, NegativeGainsKeepTheirSign) {
  CRenderTexture* source = MakeRenderTexture(kW, kH);
  std::vector<Color> texels(kW * kH);
  // Red repeats 0, 0.25, 0.5, 0.75, 1 along the texels, so neighbouring taps read different values
  // and a misplaced or missing tap changes the result. The other channels are constant.
  for (uint32_t i = 0; i < kW * kH; ++i) texels[i] = {static_cast<float>(i % 5) / 4.0f, 0.5f, 0.25f, 1.0f};
  context->UpdateSubresource(source->GetTexture()->GetD3DResource(), 0, nullptr, texels.data(), kW * sizeof(Color), 0);
  CRenderTexture* temporary = MakeRenderTexture(kW, kH);
  CRenderTexture* spare = MakeRenderTexture(kW, kH);
  CRenderTexture* destination = MakeRenderTexture(kW, kH);
  const struct {
    const char* name;
    float sign;  // of the -1 picture against the +1 picture
    std::function<HRESULT(float)> call;
  } rows[] = {
      {"rotated box", -1.0f,
       [&](float gain) {
         return util->DirectionalFilterCoc(source, temporary, destination, 2, 0.5f, gain, 0, nullptr, nullptr, nullptr,
                                           false, 0, 0);
       }},
      {"hexagon", 1.0f,
       [&](float gain) {
         return util->HexagonalFilter(source, destination, temporary, spare, 2, 0.5f, gain, 1.0f, 1.0f, 0, nullptr,
                                      nullptr, nullptr, false, 0, 0);
       }},
  };
  for (const auto& row : rows) {
    // Entry 0 is the picture of gain +1 and entry 1 that of gain -1. Both are read back into
    // memory because the two calls draw into the same destination.
    std::vector<Color> pictures[2];
    for (int k = 0; k < 2; ++k) {
      ASSERT_EQ(row.call(k == 0 ? 1.0f : -1.0f), S_OK) << row.name;
      ASSERT_EQ(CRenderTexture::ResolveCurrentRenderTargets(0xFF), S_OK);
      pictures[k] = ReadLevel<Color>(destination->GetTexture(), 0);
    }
    ASSERT_EQ(pictures[0].size(), pictures[1].size());
    for (size_t i = 0; i < pictures[0].size(); ++i) {
      for (int c = 0; c < 4; ++c) {
        ASSERT_TRUE(std::isfinite(pictures[1][i][c])) << row.name << " texel " << i;
        // The sign turns the first picture into the expected second one: for the rotated box a
        // value of 0.5 must come back as -0.5, for the hexagon as 0.5 again. Alpha is compared
        // like the colours. The small tolerance allows for rounding in the passes.
        ASSERT_NEAR(pictures[1][i][c], row.sign * pictures[0][i][c], 1e-5f) << row.name << " texel " << i;
      }
    }
  }
}

// The pattern and hexagonal filters normalise each iteration's weights, so their gain has no part
// in the picture; a gain of 0 (or one whose root underflows) used to make every weight 0 and draw
// black with S_OK. Every finite gain now draws the picture of gain 1.
TEST_F(MinimalCallsTest, PatternFiltersDrawTheSamePictureWhateverTheGain) {
  CRenderTexture* source = MakeRenderTexture(kW, kH);
  std::vector<Color> texels(kW * kH);
  for (uint32_t i = 0; i < kW * kH; ++i) texels[i] = {static_cast<float>(i % 7) / 6.0f, 0.5f, 0.25f, 1.0f};
  context->UpdateSubresource(source->GetTexture()->GetD3DResource(), 0, nullptr, texels.data(), kW * sizeof(Color), 0);
  CRenderTexture* temporary = MakeRenderTexture(kW, kH);
  CRenderTexture* spare = MakeRenderTexture(kW, kH);
  CRenderTexture* destination = MakeRenderTexture(kW, kH);
  // Five taps of four floats, of which the first two are the position: the centre, then one step
  // right, left, down the second axis and back up it. The values sum to zero in both directions,
  // so the pattern is balanced about its centre.
  const float cross[4 * 5] = {0, 0, 0, 0, 1, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, -1, 0, 0};
  const struct {
    const char* name;
    std::function<HRESULT(float)> call;
  } filters[] = {
      {"pattern",
       [&](float gain) {
         return util->IteratedPatternFilter(source, destination, temporary, spare, 5, cross, 3, 0.3f, gain, 1.0f, 2.0f,
                                            1.0f, 2.0f, 0, nullptr, nullptr, nullptr, false, 0, 0);
       }},
      {"hexagon",
       [&](float gain) {
         return util->HexagonalFilter(source, destination, temporary, spare, 2, 0.5f, gain, 1.0f, 1.0f, 0, nullptr,
                                      nullptr, nullptr, false, 0, 0);
       }},
  };
  // Both zeros, a tiny and a huge gain, a negative one and the largest float. A root of the raw
  // gain would give weights of 0 for the zeros and NaN for -3, so these are the values at which
  // normalising by the sum of the weights could break down.
  const float gains[] = {0.0f, -0.0f, 1e-30f, 1e30f, -3.0f, FLT_MAX};
  for (const auto& filter : filters) {
    ASSERT_EQ(filter.call(1.0f), S_OK) << filter.name;
    ASSERT_EQ(CRenderTexture::ResolveCurrentRenderTargets(0xFF), S_OK);
    const std::vector<Color> expected = ReadLevel<Color>(destination->GetTexture(), 0);
    ASSERT_EQ(expected.size(), size_t{kW} * kH);
    // Guards the comparison below: if the reference itself were black, black pictures for the
    // other gains would match it and the test would pass. Green is a constant 0.5 in the source,
    // so normalised weights should leave the middle texel near 0.5, well above 0.25.
    EXPECT_GT(expected[kW * (kH / 2) + kW / 2][1], 0.25f) << filter.name << ": the picture of gain 1 is black";
    for (float gain : gains) {
      ASSERT_EQ(filter.call(gain), S_OK) << filter.name << " gain " << gain;
      ASSERT_EQ(CRenderTexture::ResolveCurrentRenderTargets(0xFF), S_OK);
      const std::vector<Color> got = ReadLevel<Color>(destination->GetTexture(), 0);
      ASSERT_EQ(got.size(), expected.size());
      for (size_t i = 0; i < got.size(); ++i) {
        for (int c = 0; c < 4; ++c) {
          // Each gain is held to the reference within 1e-6, an absolute limit that suits values
          // between 0 and 1. It leaves room for the rounding of rescaled weights but not for a
          // gain that gets through to the picture.
          ASSERT_NEAR(got[i][c], expected[i][c], 1e-6f) << filter.name << " gain " << gain << " texel " << i;
        }
      }
    }
  }
}

}  // namespace

}  // namespace minimal_calls_test
