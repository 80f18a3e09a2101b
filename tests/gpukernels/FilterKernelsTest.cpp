/*
 * Checks functions that fill float arrays with texture sampling offsets, and in many cases
 * weights, for resampling, blur and sparse sampling kernels. Expected taps are mostly written as
 * texel distances and compared through ExpectTapInTexels, which undoes the division by the texture
 * size. Output arrays are often prefilled with kSentinel, so an untouched slot after the last tap
 * shows that a builder stopped where its count says, and an untouched first slot shows that
 * rejected input wrote nothing. Other expectations come from a second route to the same result: a
 * direct 3x3 convolution, reference shapes rebuilt from merged cells, or a narrower builder called
 * directly.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <numbers>
#include <numeric>
#include <set>
#include <utility>
#include <vector>

#include "GPUMathKernels.h"
#include "KernelTestUtil.h"

namespace {

using KernelTest::kSentinel;
using KernelTest::Tap;
using KernelTest::TapAt;

// Offsets are written as texel distances divided by the texture size: compare in texels.
constexpr float kTexelTolerance = 1e-5f;

// Multiplies the stored offset by width and height to get texels back. Callers testing a radius
// pass width / radius instead, which removes the radius in the same step: with width 64 and radius
// 2 they pass 32. The z and w lanes must be exactly zero, so they get no tolerance.
void ExpectTapInTexels(const float* taps, int index, float width, float height, float x, float y) {
  const Tap tap = TapAt(taps, index);
  EXPECT_NEAR(tap.x * width, x, kTexelTolerance) << "tap " << index;
  EXPECT_NEAR(tap.y * height, y, kTexelTolerance) << "tap " << index;
  EXPECT_EQ(tap.z, 0.0f) << "tap " << index;
  EXPECT_EQ(tap.w, 0.0f) << "tap " << index;
}

// ---------------------------------------------------------------------------------------------

TEST(ResampleTaps, GridFollowsTheSizeRatio) {
  struct Case {
    const char* name;
    // Texture size only converts texels to stored offsets, while source over destination size sets
    // the number of taps. A 64 wide source in a 256 wide texture going to 16 is still a 4:1
    // reduction.
    UINT textureWidth, textureHeight;
    float sourceWidth, sourceHeight, destinationWidth, destinationHeight;
    // The limit holds for one axis, not for the whole grid: at 8:1 a limit of 5 still gives 5 x 5
    // = 25 taps.
    int maxTaps;
    bool point;
    // Zero leaves the ratio to the sizes. A nonzero scale takes the place of destination / source,
    // so 0.25 yields the 4:1 taps even with a 1 x 1 destination.
    float scaleX, scaleY;
    // Stride through the grid: a 5:1 point grid has columns -2 to 2, and a step of 2 keeps -2, 0
    // and 2.
    int step;
    // Splits a lone bilinear tap into a pair at plus and minus this distance on both axes. It has
    // no effect on point taps, or when either axis already has more than one tap.
    float widening;
    std::vector<float> x, y;  // expected columns and rows, in texels
  };
  // At 4:1, point sampling needs four columns at -1.5, -0.5, 0.5 and 1.5, while bilinear taps sit
  // between two texels and cover the same span with two, at -1 and 1. Ratios just above a whole
  // number, such as 1000 / 333 = 3.003, must not gain a tap for the tiny remainder.
  const Case cases[] = {
      {"1920 to 480, bilinear", 1920, 1080, 1920, 1080, 480, 270, 5, false, 0, 0, 1, 0, {-1, 1}, {-1, 1}},
      {"1920 to 480, point",
       1920,
       1080,
       1920,
       1080,
       480,
       270,
       5,
       true,
       0,
       0,
       1,
       0,
       {-1.5f, -0.5f, 0.5f, 1.5f},
       {-1.5f, -0.5f, 0.5f, 1.5f}},
      {"1000 to 333, point: a nearly empty row is dropped",
       1000,
       1000,
       1000,
       1000,
       333,
       333,
       5,
       true,
       0,
       0,
       1,
       0,
       {-1, 0, 1},
       {-1, 0, 1}},
      {"34 to 8, bilinear: a nearly empty pair is dropped",
       34,
       34,
       34,
       34,
       8,
       8,
       5,
       false,
       0,
       0,
       1,
       0,
       {-1, 1},
       {-1, 1}},
      {"bilinear 1:1", 64, 32, 64, 32, 64, 32, 5, false, 0, 0, 1, 0, {0}, {0}},
      {"bilinear 1:1, widened", 64, 32, 64, 32, 64, 32, 5, false, 0, 0, 1, 0.5f, {-0.5f, 0.5f}, {-0.5f, 0.5f}},
      {"widening needs one tap on both axes", 1920, 1080, 1920, 1080, 480, 1080, 5, false, 0, 0, 1, 0.5f, {-1, 1}, {0}},
      {"widening is for bilinear taps only", 64, 32, 64, 32, 64, 32, 5, true, 0, 0, 1, 0.5f, {0}, {0}},
      {"step 2 on a 5 x 5 grid", 80, 80, 80, 80, 16, 16, 5, true, 0, 0, 2, 0, {-2, 0, 2}, {-2, 0, 2}},
      {"scales replace the destination size",
       1920,
       1080,
       1920,
       1080,
       1,
       1,
       5,
       false,
       0.25f,
       0.25f,
       1,
       0,
       {-1, 1},
       {-1, 1}},
      {"texture size sets the units, source size the count",
       256,
       128,
       64,
       64,
       16,
       16,
       5,
       false,
       0,
       0,
       1,
       0,
       {-1, 1},
       {-1, 1}},
      {"limited per axis", 1920, 1080, 1920, 1080, 240, 135, 5, true, 0, 0, 1, 0, {-2, -1, 0, 1, 2}, {-2, -1, 0, 1, 2}},
      {"a limit above 6 is held to 6",
       1920,
       1080,
       1920,
       1080,
       240,
       135,
       10,
       true,
       0,
       0,
       1,
       0,
       {-2.5f, -1.5f, -0.5f, 0.5f, 1.5f, 2.5f},
       {-2.5f, -1.5f, -0.5f, 0.5f, 1.5f, 2.5f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The largest expected grid is 6 x 6 = 36 taps of four floats, which leaves room for the
    // sentinel check behind it.
    std::array<float, 4 * 40> taps;
    taps.fill(kSentinel);
    const int count = PPFX::GPUMath_BuildResampleTapOffsets(
        c.textureWidth, c.textureHeight, c.sourceWidth, c.sourceHeight, c.destinationWidth, c.destinationHeight,
        taps.data(), c.maxTaps, c.point, c.scaleX, c.scaleY, c.step, c.widening);
    // A fatal check, because the loop below walks the grid by index and a different count would
    // pair taps with the wrong expectations. On failure it ends the whole test, including the
    // cases still to come.
    ASSERT_EQ(count, static_cast<int>(c.x.size() * c.y.size()));
    int index = 0;
    // Rows are the outer loop, so this also pins the output order: x runs fastest.
    for (float y : c.y) {
      for (float x : c.x) ExpectTapInTexels(taps.data(), index++, c.textureWidth, c.textureHeight, x, y);
    }
    EXPECT_EQ(taps[4 * count], kSentinel);
  }
}

// Rejected input must give a count of 0 and leave the array as it was, so a caller can rely on the
// count alone. The other arguments stay usable in each case, which ties the result to the one bad
// value.
TEST(ResampleTaps, UnusableSizesWriteNothing) {
  struct Case {
    const char* name;
    UINT textureWidth;
    float destinationWidth;
    int maxTaps;
  };
  const Case cases[] = {{"empty texture", 0, 480, 5},
                        {"empty destination", 1920, 0, 5},
                        {"negative destination", 1920, -4, 5},
                        {"no taps allowed", 1920, 480, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<float, 4 * 36> taps;
    taps.fill(kSentinel);
    EXPECT_EQ(PPFX::GPUMath_BuildResampleTapOffsets(c.textureWidth, 1080, 1920, 1080, c.destinationWidth, 270,
                                                    taps.data(), c.maxTaps, false, 0, 0, 1, 0.5f),
              0);
    EXPECT_EQ(taps[0], kSentinel);
  }
  // The sizes here are a valid 4:1 reduction, so the missing array alone is the reason for the 0.
  EXPECT_EQ(PPFX::GPUMath_BuildResampleTapOffsets(64, 64, 64, 64, 16, 16, nullptr, 5, true, 0, 0, 1, 0), 0);
}

// ---------------------------------------------------------------------------------------------

TEST(BoxTaps, TwelveTapDownsampleCoversA4x4Footprint) {
  constexpr float kW = 16, kH = 8;
  std::array<float, 48> taps;
  std::array<float, 48> weights;
  PPFX::GPUMath_BuildTwelveTapDownsampleOffsets(16, 8, taps.data(), weights.data());
  // Inner 2 x 2 block first, then two taps on each outer side. Together they are the positions of
  // a 4 x 4 block without its four corners.
  const std::pair<float, float> expected[12] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {-0.5f, 0.5f}, {0.5f, 0.5f},
                                                {-0.5f, -1.5f}, {0.5f, -1.5f}, {-0.5f, 1.5f}, {0.5f, 1.5f},
                                                {-1.5f, -0.5f}, {-1.5f, 0.5f}, {1.5f, -0.5f}, {1.5f, 0.5f}};
  float sum = 0.0f;
  for (int i = 0; i < 12; ++i) {
    ExpectTapInTexels(taps.data(), i, kW, kH, expected[i].first, expected[i].second);
    const float weight = weights[4 * i];
    // The inner and outer groups each carry half of the total: 4 x 0.125 = 0.5 and 8 x 0.0625 =
    // 0.5.
    EXPECT_FLOAT_EQ(weight, i < 4 ? 0.125f : 0.0625f) << i;
    // This builder repeats the weight in all four lanes, so its weight array needs four floats per
    // tap.
    for (int lane = 1; lane < 4; ++lane) EXPECT_EQ(weights[4 * i + lane], weight) << i;
    sum += weight;
  }
  EXPECT_FLOAT_EQ(sum, 1.0f);

  // The weights are optional.
  std::array<float, 48> again;
  PPFX::GPUMath_BuildTwelveTapDownsampleOffsets(16, 8, again.data(), nullptr);
  EXPECT_EQ(again, taps);
}

// Each tap lies at plus or minus (radius - 0.5) on both axes. Radius 1.5 gives 1 texel, while
// radius 0.5 gives 0 and puts the four taps on the same spot.
TEST(BoxTaps, FourTapDiagonalSitsHalfATexelInsideTheRadius) {
  for (float radius : {0.5f, 1.5f, 2.0f}) {
    SCOPED_TRACE(radius);
    std::array<float, 16> taps;
    std::array<float, 16> weights;
    PPFX::GPUMath_BuildFourTapDiagonalOffsets(32, 16, taps.data(), weights.data(), radius);
    const float t = radius - 0.5f;
    const std::pair<float, float> expected[4] = {{-t, -t}, {t, -t}, {-t, t}, {t, t}};
    for (int i = 0; i < 4; ++i) ExpectTapInTexels(taps.data(), i, 32, 16, expected[i].first, expected[i].second);
    // Sixteen floats are checked for four taps, as the weight fills each of the four lanes.
    for (float w : weights) EXPECT_EQ(w, 0.25f);
  }
}

// The position is a + (b - a) * wb / (wa + wb) and the weight is half the sum, not the sum. For 1,
// 2, 0.6 and 0.2 that is 1 + 0.2 / 0.8 = 1.25 and 0.8 / 2 = 0.4. A zero sum has no ratio, so the
// position is defined as b.
TEST(BlendByWeights, MergesTwoPointTapsIntoOneBilinearTap) {
  struct Case {
    float a, b, wa, wb, position, weight;
  };
  const Case cases[] = {
      {0, 1, 1, 1, 0.5f, 1.0f},     // equal weights: halfway
      {0, 1, 3, 1, 0.25f, 2.0f},    // towards the heavier a
      {-2, -3, 0, 2, -3.0f, 1.0f},  // all weight on b
      {4, 5, 0, 0, 5.0f, 0.0f},     // no weight: on b, not a division by zero
      {4, 5, 1, -1, 5.0f, 0.0f},    // weights cancelling out: on b as well
      {1, 2, 0.6f, 0.2f, 1.25f, 0.4f},
  };
  for (const Case& c : cases) {
    float position = kSentinel, weight = kSentinel;
    PPFX::GPUMath_BlendByWeights(c.a, c.b, c.wa, c.wb, &position, &weight);
    EXPECT_FLOAT_EQ(position, c.position) << c.a << " " << c.b << " " << c.wa << " " << c.wb;
    EXPECT_FLOAT_EQ(weight, c.weight) << c.a << " " << c.b << " " << c.wa << " " << c.wb;
    // Either output may be left out.
    PPFX::GPUMath_BlendByWeights(c.a, c.b, c.wa, c.wb, nullptr, &weight);
    PPFX::GPUMath_BlendByWeights(c.a, c.b, c.wa, c.wb, &position, nullptr);
    EXPECT_FLOAT_EQ(position, c.position);
    EXPECT_FLOAT_EQ(weight, c.weight);
  }
}

// ---------------------------------------------------------------------------------------------

TEST(KernelReduction, FiveBilinearTapsFilterLikeThe3x3Kernel) {
  const KernelTest::Picture picture{16, 8, KernelTest::NoisePicture(16 * 8, 7)};
  // The asymmetric kernels matter: a builder that swapped rows and columns or mirrored the cells
  // would still pass with the symmetric first one.
  const std::array<float, 9> kernels[] = {
      {1, 2, 1, 2, 4, 2, 1, 2, 1},
      {0.3f, 0.05f, 0.7f, 0.2f, 1.1f, 0.4f, 0.9f, 0.15f, 0.6f},
      {0, 0, 0.5f, 0.25f, 1, 0, 0.125f, 0, 2},  // pairs with one empty cell
  };
  for (const auto& kernel : kernels) {
    std::array<float, 20> taps;
    std::array<float, 5> weights;
    // The return value repeats the fifth weight, which the next check pins.
    const float last = PPFX::GPUMath_Build3x3KernelBilinearTaps(16, 8, kernel.data(), taps.data(), weights.data(), 1);
    EXPECT_EQ(last, weights[4]);
    // The weights keep the sum of the kernel and are not normalised. The first kernel sums to 16,
    // so a caller wanting an average must divide first.
    EXPECT_NEAR(std::accumulate(weights.begin(), weights.end(), 0.0f),
                std::accumulate(kernel.begin(), kernel.end(), 0.0f), 1e-6);
    // These pixels lie at least two texels from each edge of the 16 x 8 picture, so neither route
    // reads across a border and edge handling cannot affect the comparison.
    for (auto [ci, cj] : {std::pair{3, 3}, std::pair{8, 4}, std::pair{12, 5}}) {
      EXPECT_NEAR(picture.Filter(taps.data(), weights.data(), 5, ci, cj), picture.Convolve(kernel.data(), 1, ci, cj),
                  1e-5);
    }
  }
}

// Shows which cells share a tap. Numbering the kernel row by row from 0, tap 0 is the centre, and
// taps 1 to 4 take cells 0 and 1, 2 and 5, 3 and 6, 7 and 8. With radius 2, cells 2 and 5 sit at
// (2, -2) and (2, 0), so equal weights put their tap at (2, -1).
TEST(KernelReduction, EmptyPairAndRadius) {
  const std::array<float, 9> kernel = {0, 0, 1, 1, 1, 1, 1, 1, 1};
  std::array<float, 20> taps;
  std::array<float, 5> weights;
  PPFX::GPUMath_Build3x3KernelBilinearTaps(40, 20, kernel.data(), taps.data(), weights.data(), 2.0f);
  // An empty pair sits on its second cell with no weight.
  ExpectTapInTexels(taps.data(), 1, 40, 20, 0, -2);
  EXPECT_EQ(weights[1], 0.0f);
  // The radius spreads the cells: the even pairs land halfway between cells 2 texels apart.
  ExpectTapInTexels(taps.data(), 0, 40, 20, 0, 0);
  ExpectTapInTexels(taps.data(), 2, 40, 20, 2, -1);
  ExpectTapInTexels(taps.data(), 3, 40, 20, -2, 1);
  ExpectTapInTexels(taps.data(), 4, 40, 20, 1, 2);
}

// ---------------------------------------------------------------------------------------------

// Raw shape of a fixed kernel: offsets in texels and weights before normalising.
struct RawTap {
  float x, y, weight;
};

// The constants are merged cell pairs. Cells 1 and 2 texels out with weights 1 and 0.8 give 1 +
// 0.8 / 1.8 = 1.4444 and weight 1.8. The diagonals merge on both axes, with 1 + 0.425 / 1.425 =
// 1.2982 and weight 1.425 squared = 2.0306.
std::vector<RawTap> FixedNineReference() {
  const float s = 1.4444444f, d = 1.2982457f, ws = 1.8f, wd = 2.0306249f;
  // clang-format off
  return {{0, 0, 1},
          {-s, 0, ws}, {s, 0, ws}, {0, -s, ws}, {0, s, ws},
          {-d, -d, wd}, {d, -d, wd}, {-d, d, wd}, {d, d, wd}};
  // clang-format on
}

// Twenty-five taps, listed in the order the test compares them by index. A tap at 1.5 stands for
// the cells at 1 and 2, so it weighs 2 on an axis and 4 on a diagonal, where it covers a 2 x 2
// block. Likewise 3 + 0.75 / 1.75 = 3.4286 with weight 1.75.
std::vector<RawTap> Disc3Reference() {
  const float a = 1.5f, b = 3.4285715f, c = 3.1666667f, p = 1.4011977f, q = 3.3788047f;
  const float wc = 0.92160004f, wpq = 2.6883662f;
  // clang-format off
  return {{0, 0, 1},
          {-a, 0, 2}, {a, 0, 2}, {0, -a, 2}, {0, a, 2},
          {-a, -a, 4}, {a, -a, 4}, {-a, a, 4}, {a, a, 4},
          {-b, 0, 1.75f}, {b, 0, 1.75f}, {0, -b, 1.75f}, {0, b, 1.75f},
          {-c, -c, wc}, {c, -c, wc}, {-c, c, wc}, {c, c, wc},
          {-p, -q, wpq}, {p, -q, wpq}, {q, -p, wpq}, {q, p, wpq}, {p, q, wpq}, {-p, q, wpq}, {-q, p, wpq}, {-q, -p, wpq}};
  // clang-format on
}

// A ring without a centre tap. The form 8 - 1 / (a + 1) equals 7 + a / (a + 1), the merge of cells
// 7 and 8 with weights 1 and a: for a = 0.8 it is 7.4444. Tap weights are the products of the two
// axis sums, here 1.8 * 1.9 = 3.42 for the inner taps.
std::vector<RawTap> Disc7Reference(bool wide) {
  const double a = wide ? 0.7 : 0.8, d = wide ? 0.85 : 0.9, w = wide ? 0.05 : 0.1, z = wide ? 0.7 : 0.8;
  const float r = 7.4736843f;
  const float e = static_cast<float>(8 - 1 / (a + 1)), h = static_cast<float>(3 - 1 / (d + 1));
  const float e2 = static_cast<float>(8 - 1 / (w + 1)), h2 = static_cast<float>(5 - 1 / (z + 1));
  const float inner = static_cast<float>((a + 1) * (d + 1)), outer = static_cast<float>(0.9 * (z + 1) * (w + 1));
  std::vector<RawTap> taps = {
      {-r, 1, 1.9f},     {1, -r, 1.9f},    {r, 1, 1.9f},     {1, r, 1.9f},    {-r, -0.5f, 3.8f}, {-0.5f, -r, 3.8f},
      {r, -0.5f, 3.8f},  {-0.5f, r, 3.8f}, {-e, h, inner},   {-e, -h, inner}, {-h, -e, inner},   {h, -e, inner},
      {e, -h, inner},    {e, h, inner},    {h, e, inner},    {-h, e, inner},  {-e2, h2, outer},  {-e2, -h2, outer},
      {-h2, -e2, outer}, {h2, -e2, outer}, {e2, -h2, outer}, {e2, h2, outer}, {h2, e2, outer},   {-h2, e2, outer}};
  // The wide shape has 28 taps instead of 24. The four extra ones have negative weights and lower
  // the sum used for normalising by 2, so arrays sized for the narrow shape are too small.
  if (wide) taps.insert(taps.end(), {{-6, -6, -0.5f}, {6, -6, -0.5f}, {6, 6, -0.5f}, {-6, 6, -0.5f}});
  return taps;
}

// The wrappers give builders with different parameter lists one signature, so a single loop can
// compare them with their raw shapes.
TEST(FixedKernels, NormalisedDiscShapes) {
  using Builder = std::function<void(float*, float*)>;
  constexpr UINT kW = 64, kH = 32;
  constexpr float kRadius = 2.0f;
  struct Case {
    const char* name;
    Builder build;
    std::vector<RawTap> raw;
  };
  const Case cases[] = {
      {"fixed nine", [&](float* t, float* w) { PPFX::GPUMath_BuildFixedNineTapKernel(kW, kH, t, w, kRadius); },
       FixedNineReference()},
      {"disc radius 3", [&](float* t, float* w) { PPFX::GPUMath_BuildDiscKernelTapsRadius3(kW, kH, t, w, kRadius); },
       Disc3Reference()},
      {"disc radius 7",
       [&](float* t, float* w) { PPFX::GPUMath_BuildDiscKernelTapsRadius7(kW, kH, t, w, false, kRadius); },
       Disc7Reference(false)},
      {"disc radius 7, wide",
       [&](float* t, float* w) { PPFX::GPUMath_BuildDiscKernelTapsRadius7(kW, kH, t, w, true, kRadius); },
       Disc7Reference(true)},
  };
  for (const Case& kase : cases) {
    SCOPED_TRACE(kase.name);
    const int count = static_cast<int>(kase.raw.size());
    // One spare tap and one spare weight hold the sentinels. These builders write a single float
    // per weight, unlike the box builders with four lanes.
    std::vector<float> taps(4 * (count + 1), kSentinel);
    std::vector<float> weights(count + 1, kSentinel);
    kase.build(taps.data(), weights.data());
    double rawSum = 0.0, sum = 0.0;
    for (const RawTap& raw : kase.raw) rawSum += raw.weight;
    for (int i = 0; i < count; ++i) {
      // Dividing the texture size by the radius turns offsets scaled by 2 back into the unscaled
      // reference positions.
      ExpectTapInTexels(taps.data(), i, kW / kRadius, kH / kRadius, kase.raw[i].x, kase.raw[i].y);
      // The builder must hand out weights already divided by their sum, negative ones included.
      EXPECT_NEAR(weights[i], kase.raw[i].weight / rawSum, 1e-6) << i;
      sum += weights[i];
    }
    EXPECT_NEAR(sum, 1.0, 1e-6);
    EXPECT_EQ(weights[count], kSentinel);
    EXPECT_EQ(taps[4 * count], kSentinel);
  }
}

// ---------------------------------------------------------------------------------------------

using PatternBuilder = void (*)(UINT, UINT, float*, float);

// Returns the pattern as whole texel numbers with the radius removed. The distance to the rounded
// value is checked first, so rounding cannot hide a wrong offset, and callers can then compare
// pairs exactly.
std::vector<std::pair<float, float>> PatternInTexels(PatternBuilder build, int count, float radius) {
  std::vector<float> taps(4 * count);
  build(20, 10, taps.data(), radius);
  std::vector<std::pair<float, float>> offsets;
  for (int i = 0; i < count; ++i) {
    const Tap tap = TapAt(taps.data(), i);
    offsets.emplace_back(std::round(tap.x * 20 / radius), std::round(tap.y * 10 / radius));
    EXPECT_NEAR(tap.x * 20 / radius, offsets.back().first, kTexelTolerance);
    EXPECT_NEAR(tap.y * 10 / radius, offsets.back().second, kTexelTolerance);
    EXPECT_EQ(tap.z, 0.0f);
    EXPECT_EQ(tap.w, 0.0f);
  }
  return offsets;
}

// For each pattern the first tap must be the centre, no position may repeat, and the offsets must
// add up to zero so that the filter does not shift the image.
TEST(SparsePatterns, BalancedDistinctTapsAroundTheCentre) {
  struct Case {
    const char* name;
    PatternBuilder build;
    int count;
    std::pair<float, float> sample;  // one quoted tap
    int sampleIndex;
  };
  const Case cases[] = {
      {"five diagonal", PPFX::GPUMath_BuildFiveTapDiagonalOffsets, 5, {-1, 1}, 3},
      {"nine star", PPFX::GPUMath_BuildNineTapStarOffsets, 9, {0, -2}, 3},
      {"nine knight", PPFX::GPUMath_BuildNineTapKnightOffsets, 9, {1, -2}, 2},
      {"thirteen knight", PPFX::GPUMath_BuildThirteenTapKnightOffsets, 13, {3, 1}, 10},
      {"thirteen pinwheel", PPFX::GPUMath_BuildThirteenTapPinwheelOffsets, 13, {-4, 3}, 7},
      {"seventeen pinwheel", PPFX::GPUMath_BuildSeventeenTapPinwheelOffsets, 17, {2, -3}, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto offsets = PatternInTexels(c.build, c.count, 1.5f);
    EXPECT_EQ(offsets[0], std::make_pair(0.0f, 0.0f));
    EXPECT_EQ(offsets[c.sampleIndex], c.sample);
    std::set<std::pair<float, float>> distinct(offsets.begin(), offsets.end());
    EXPECT_EQ(distinct.size(), offsets.size());
    float sx = 0, sy = 0;
    // The offsets are small whole numbers after rounding, so the sums are exact and can be
    // compared with zero without a tolerance.
    for (auto [x, y] : offsets) sx += x, sy += y;
    EXPECT_EQ(sx, 0.0f);
    EXPECT_EQ(sy, 0.0f);
  }

  // The larger sets grow from the smaller ones.
  const auto knight9 = PatternInTexels(PPFX::GPUMath_BuildNineTapKnightOffsets, 9, 1);
  const auto knight13 = PatternInTexels(PPFX::GPUMath_BuildThirteenTapKnightOffsets, 13, 1);
  // Only the first nine taps of the larger set are compared. They must match in order too, not
  // just as a set.
  EXPECT_TRUE(std::equal(knight9.begin(), knight9.end(), knight13.begin()));
  const auto pin13 = PatternInTexels(PPFX::GPUMath_BuildThirteenTapPinwheelOffsets, 13, 1);
  const auto pin17 = PatternInTexels(PPFX::GPUMath_BuildSeventeenTapPinwheelOffsets, 17, 1);
  // The two pinwheels share taps 0 to 8 only. From index 9 the larger one has four taps on the
  // axes, 4 texels out.
  EXPECT_TRUE(std::equal(pin13.begin(), pin13.begin() + 9, pin17.begin()));
  const std::vector<std::pair<float, float>> replaced = {{-4, 0}, {4, 0}, {0, -4}, {0, 4}};
  EXPECT_TRUE(std::equal(replaced.begin(), replaced.end(), pin17.begin() + 9));
}

TEST(SparsePatterns, ChoiceByKernelSizeAndMode) {
  struct Case {
    int size, mode;
    PatternBuilder expected;
    int count;
    float radiusFactor;
  };
  // From size 8 up, the sign of the mode sets the density: negative gives 9 taps, zero 13 and
  // positive 17. The larger sizes stretch a fixed pattern, by q / 2 for the pinwheels and by q for
  // the star. The listed q values fit size / 4 rounded to nearest, halves up: size 12 has q = 3,
  // so factors 1.5 and 3.
  const Case cases[] = {
      {-2, 0, PPFX::GPUMath_BuildFiveTapDiagonalOffsets, 5, 1},
      {3, 1, PPFX::GPUMath_BuildFiveTapDiagonalOffsets, 5, 1},
      {3, -1, PPFX::GPUMath_BuildFiveTapDiagonalOffsets, 5, 1},
      {4, -1, PPFX::GPUMath_BuildNineTapStarOffsets, 9, 1},
      {5, 1, PPFX::GPUMath_BuildNineTapStarOffsets, 9, 1},
      {6, 1, PPFX::GPUMath_BuildThirteenTapKnightOffsets, 13, 1},
      {7, 0, PPFX::GPUMath_BuildNineTapKnightOffsets, 9, 1},
      {7, -3, PPFX::GPUMath_BuildNineTapKnightOffsets, 9, 1},
      {8, 2, PPFX::GPUMath_BuildSeventeenTapPinwheelOffsets, 17, 1},
      {9, 0, PPFX::GPUMath_BuildThirteenTapPinwheelOffsets, 13, 1},
      {9, -1, PPFX::GPUMath_BuildNineTapStarOffsets, 9, 2},
      {10, 1, PPFX::GPUMath_BuildSeventeenTapPinwheelOffsets, 17, 1.5f},  // q = 3
      {12, 0, PPFX::GPUMath_BuildThirteenTapPinwheelOffsets, 13, 1.5f},   // q = 3
      {12, -1, PPFX::GPUMath_BuildNineTapStarOffsets, 9, 3},
      {33, 0, PPFX::GPUMath_BuildThirteenTapPinwheelOffsets, 13, 4},  // q = 8
  };
  constexpr float kRadius = 1.25f;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << " mode " << c.mode);
    std::array<float, 4 * 18> taps, expected;
    taps.fill(kSentinel);
    expected.fill(kSentinel);
    EXPECT_EQ(PPFX::GPUMath_BuildSparseSampleOffsets(48, 24, c.size, taps.data(), kRadius, c.mode), c.count);
    // The expected taps come from the builder that should have been chosen, called with the
    // stretched radius. Comparing the whole arrays, sentinels included, also catches a tap written
    // past the count.
    c.expected(48, 24, expected.data(), c.radiusFactor * kRadius);
    for (size_t i = 0; i < taps.size(); ++i) EXPECT_FLOAT_EQ(taps[i], expected[i]) << i;
  }
}

// ---------------------------------------------------------------------------------------------

TEST(DilatedPatterns, RingsCoverTheKernelSize) {
  struct Case {
    bool box;
    int extent, size;
    // The result and the number of taps written differ when the size needs more rings than the
    // pattern holds: the result is -1, yet the taps of the four available rings are in the array.
    int result, written;
    std::pair<float, float> last;  // last tap written, in texels before the radius scale
    // Extra stretch used when the extent stops the rings short of the size: the size divided by
    // the reach.
    float radiusScale;
  };
  // Ring k reaches 2^k + 1 texels: 3, 5, 9, 17. A cross adds 4 taps per ring and a box 8, each
  // after one centre tap. A cross of size 6 needs reach 9, so 3 rings and 1 + 3 * 4 = 13 taps; a
  // box of size 5 needs 2 rings and 1 + 2 * 8 = 17.
  const Case cases[] = {
      {false, 9, 3, 5, 5, {1, 0}, 1},
      {false, 9, 5, 9, 9, {-1, 2}, 1},
      {false, 9, 7, 9, 9, {-1, 2}, 7.0f / 5},  // reach 2^2 + 1 = 5 < 7
      {false, 17, 6, 13, 13, {-1, -4}, 1},
      {false, 17, 9, 13, 13, {-1, -4}, 1},
      {false, 17, 12, 17, 17, {8, 7}, 1},
      {false, 17, 40, 17, 17, {8, 7}, 40.0f / 17},  // reach 17 < 40, size becomes 17
      {false, 33, 40, -1, 17, {8, 7}, 1},           // reach 257: beyond the pattern
      {true, 33, 3, 9, 9, {1, -1}, 1},
      {true, 33, 5, 17, 17, {-1, -2}, 1},
      {true, 33, 9, 25, 25, {2, -3}, 1},
      {true, 33, 12, 33, 33, {-8, -7}, 1},
      {true, 9, 9, 9, 9, {1, -1}, 3},       // reach 2^1 + 1 = 3 < 9
      {true, 40, 20, -1, 33, {-8, -7}, 1},  // reach 33 leaves size 20, beyond the pattern
  };
  constexpr float kRadius = 0.5f;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.box ? "box" : "cross") << " extent " << c.extent << " size " << c.size);
    // Room for the largest pattern, the 33 tap box, plus one tap of sentinels.
    std::array<float, 4 * 34> taps;
    taps.fill(kSentinel);
    EXPECT_EQ(PPFX::GPUMath_BuildDilatedSampleOffsets(30, 60, c.size, taps.data(), kRadius, c.extent, c.box), c.result);
    // Both the caller's radius and the stretch for a short reach are in the stored offsets, so
    // both are divided out before comparing with the table.
    const float scale = kRadius * c.radiusScale;
    ExpectTapInTexels(taps.data(), 0, 30, 60, 0, 0);
    ExpectTapInTexels(taps.data(), c.written - 1, 30 / scale, 60 / scale, c.last.first, c.last.second);
    EXPECT_EQ(taps[4 * c.written], kSentinel);

    std::array<float, 4 * 34> direct;
    direct.fill(kSentinel);
    const int count = c.box ? PPFX::GPUMath_BuildDilatedBoxOffsets(30, 60, c.size, direct.data(), kRadius, c.extent)
                            : PPFX::GPUMath_BuildDilatedCrossOffsets(30, 60, c.size, direct.data(), kRadius, c.extent);
    EXPECT_EQ(count, c.result);
    // An exact match over the whole array, untouched slots included: the general function and the
    // direct one must agree bit for bit on values and length.
    EXPECT_EQ(direct, taps);
  }
}

// ---------------------------------------------------------------------------------------------

TEST(HexRings, CountsSizeTheTables) {
  // The count is 1 + 3 * rings * (rings + 1), so 3 rings give 1 + 36 = 37. Ring r adds 6 * r
  // samples to one centre sample.
  const std::pair<UINT, UINT> counts[] = {{0, 1}, {1, 7}, {3, 37}, {5, 91}, {PPFX::kHexRingMaxRings, 4294802197u}};
  // With a null array the function only reports the count, which lets a caller size the array
  // first.
  for (auto [rings, count] : counts) EXPECT_EQ(PPFX::GPUMath_BuildHexRingSamplePattern(rings, nullptr, 1), count);
  // One ring more and the count no longer fits its 32 bits.
  EXPECT_EQ(PPFX::GPUMath_BuildHexRingSamplePattern(PPFX::kHexRingMaxRings + 1, nullptr, 1), 0u);
  std::array<float, 2 * 8> none;
  none.fill(kSentinel);
  // The overflow case returns 0 with an array as well, and must do so before writing a sample.
  EXPECT_EQ(PPFX::GPUMath_BuildHexRingSamplePattern(PPFX::kHexRingMaxRings + 1, none.data(), 1), 0u);
  EXPECT_EQ(none[0], kSentinel);

  std::array<float, 4> centre;
  centre.fill(kSentinel);
  // Zero rings still give the centre sample. A sample here is two floats, not four, so the third
  // float must stay untouched.
  EXPECT_EQ(PPFX::GPUMath_BuildHexRingSamplePattern(0, centre.data(), 3), 1u);
  EXPECT_EQ(centre[0], 0.0f);
  EXPECT_EQ(centre[1], 0.0f);
  EXPECT_EQ(centre[2], kSentinel);
}

TEST(HexRings, RingsAtEvenDistancesAndHalfStepAngles) {
  for (auto [rings, radius] : {std::pair{3u, 2.0f}, std::pair{5u, 0.8333333f}}) {
    const UINT count = PPFX::GPUMath_BuildHexRingSamplePattern(rings, nullptr, radius);
    std::vector<float> taps(2 * count + 2, kSentinel);
    ASSERT_EQ(PPFX::GPUMath_BuildHexRingSamplePattern(rings, taps.data(), radius), count);
    for (UINT ring = 1; ring <= rings; ++ring) {
      // Skips the centre and the smaller rings: ring 1 starts at sample 1, ring 2 at 7 and ring 3
      // at 19.
      const UINT first = 3 * ring * (ring - 1) + 1;
      for (UINT j = 0; j < 6 * ring; ++j) {
        // The samples of a ring are evenly spaced but start half a step in, so the six of ring 1
        // lie at 30, 90, 150 degrees and so on.
        const double angle = (j + 0.5) * 2 * std::numbers::pi / (6.0 * ring);
        // The outermost ring lies exactly on the radius. With 3 rings and radius 2, ring 1 is at
        // 0.6667.
        const double distance = static_cast<double>(ring) * radius / rings;
        EXPECT_NEAR(taps[2 * (first + j)], distance * std::cos(angle), 2e-6) << ring << " " << j;
        EXPECT_NEAR(taps[2 * (first + j) + 1], distance * std::sin(angle), 2e-6) << ring << " " << j;
      }
    }
    EXPECT_EQ(taps[2 * count], kSentinel);
  }
}

// The results fit a + (a / b) * c: for 2, 4 and 1 it is 2 + 0.5 = 2.5, and for 3, 2 and -1 it is 3
// - 1.5 = 1.5.
TEST(ExtendByRatio, AddsTheRatioShare) {
  EXPECT_FLOAT_EQ(PPFX::GPUMath_ExtendByRatio(2, 4, 1), 2.5f);
  EXPECT_FLOAT_EQ(PPFX::GPUMath_ExtendByRatio(3, 2, -1), 1.5f);
  EXPECT_FLOAT_EQ(PPFX::GPUMath_ExtendByRatio(0.5f, 0.25f, 0.75f), 2.0f);
}

// ---------------------------------------------------------------------------------------------

TEST(FilterKernelInput, EmptyTexturesAndMissingArraysWriteNothing) {
  std::array<float, 4 * 40> taps;
  std::array<float, 4 * 40> weights;
  const std::array<float, 9> kernel = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  // Each builder runs once for a zero width and once for a zero height.
  const std::function<int(UINT, UINT, float*)> builders[] = {
      [&](UINT w, UINT h, float* t) {
        return PPFX::GPUMath_BuildResampleTapOffsets(w, h, 64, 64, 16, 16, t, 5, true, 0, 0, 1, 0);
      },
      [&](UINT w, UINT h, float* t) {
        // Builders without a return value are wrapped to give 0, so one loop can run them all. For
        // these the sentinel checks alone decide.
        PPFX::GPUMath_BuildTwelveTapDownsampleOffsets(w, h, t, weights.data());
        return 0;
      },
      [&](UINT w, UINT h, float* t) {
        PPFX::GPUMath_BuildFourTapDiagonalOffsets(w, h, t, weights.data(), 1);
        return 0;
      },
      [&](UINT w, UINT h, float* t) {
        PPFX::GPUMath_Build3x3KernelBilinearTaps(w, h, kernel.data(), t, weights.data(), 1);
        return 0;
      },
      [&](UINT w, UINT h, float* t) {
        PPFX::GPUMath_BuildFixedNineTapKernel(w, h, t, weights.data(), 1);
        return 0;
      },
      [&](UINT w, UINT h, float* t) {
        PPFX::GPUMath_BuildDiscKernelTapsRadius3(w, h, t, weights.data(), 1);
        return 0;
      },
      [&](UINT w, UINT h, float* t) {
        PPFX::GPUMath_BuildDiscKernelTapsRadius7(w, h, t, weights.data(), true, 1);
        return 0;
      },
      [&](UINT w, UINT h, float* t) {
        PPFX::GPUMath_BuildSeventeenTapPinwheelOffsets(w, h, t, 1);
        return 0;
      },
      [&](UINT w, UINT h, float* t) { return PPFX::GPUMath_BuildSparseSampleOffsets(w, h, 12, t, 1, 0); },
      [&](UINT w, UINT h, float* t) { return PPFX::GPUMath_BuildDilatedSampleOffsets(w, h, 40, t, 1, 33, false); },
      [&](UINT w, UINT h, float* t) { return PPFX::GPUMath_BuildDilatedSampleOffsets(w, h, 40, t, 1, 33, true); },
  };
  int index = 0;
  for (const auto& build : builders) {
    for (auto [w, h] : {std::pair{0u, 16u}, std::pair{16u, 0u}}) {
      SCOPED_TRACE(testing::Message() << "builder " << index << " size " << w << " x " << h);
      taps.fill(kSentinel);
      weights.fill(kSentinel);
      // The result must be 0 for the dilated builders too. The value -1 is kept for valid input
      // whose size the pattern cannot cover.
      EXPECT_EQ(build(w, h, taps.data()), 0);
      EXPECT_EQ(taps[0], kSentinel);
      EXPECT_EQ(weights[0], kSentinel);
    }
    // A missing tap array is skipped the same way.
    weights.fill(kSentinel);
    // Without a tap array the weights must stay untouched as well, even though a valid weight
    // array was passed.
    EXPECT_EQ(build(16, 16, nullptr), 0);
    EXPECT_EQ(weights[0], kSentinel);
    ++index;
  }
}

}  // namespace
