/*
 * Checks weight and filter-tap builders against references computed independently in double
 * precision. The tests run from plain one-sided weights through multi-pass blur plans and square
 * kernels to 1D kernels, and end with rejected input. Point kernels are compared entry by entry.
 * Bilinear kernels are also run over a noise picture, or spread back onto texels, and must give
 * what the point kernel gives. Where an output array is filled with kSentinel first, the entry
 * after the last expected one must keep that value, which shows how far the builder wrote.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>
#include <vector>

#include "GPUMathKernels.h"
#include "KernelTestUtil.h"

namespace {

using KernelTest::kSentinel;
using KernelTest::TapAt;

const double kSqrtTwoPi = std::sqrt(2 * std::numbers::pi);

// Unnormalised, so the value at t = 0 is 1; callers apply the analytic scale or divide by the sum
// themselves. Gauss(1, 1) is e^-0.5, about 0.6065.
double Gauss(double t, double sigma) { return std::exp(-t * t / (2 * sigma * sigma)); }

// The 0.0 start value makes std::accumulate add in double, so the tolerances on totals measure the
// float weights and not the error of a float running sum.
double Sum(const float* values, int count) { return std::accumulate(values, values + count, 0.0); }

// ---------------------------------------------------------------------------------------------

TEST(BinomialWeights, QuotedRows) {
  struct Case {
    int n;
    // One side of a symmetric kernel, centre first: order n has n + 1 entries, and the mirrored
    // side is implied.
    std::vector<float> weights;
  };
  const Case cases[] = {
      {1, {0.5f, 0.25f}},
      {2, {0.375f, 0.25f, 0.0625f}},
      {3, {0.3125f, 0.234375f, 0.09375f, 0.015625f}},
  };
  for (const Case& c : cases) {
    std::array<float, 8> weights;
    weights.fill(kSentinel);
    PPFX::GPUMath_BuildBinomialWeights(c.n, weights.data());
    // Exact comparison is sound here because the quoted values are small multiples of powers of
    // two, which float holds without rounding. For n = 2 they are 6/16, 4/16 and 1/16.
    for (size_t k = 0; k < c.weights.size(); ++k) EXPECT_EQ(weights[k], c.weights[k]) << c.n << " " << k;
    EXPECT_EQ(weights[c.weights.size()], kSentinel) << c.n;
  }
}

TEST(BinomialWeights, HalfOfTheBinomialKernelOfOrder2n) {
  for (int n = 1; n <= PPFX::kBinomialMaxOrder; ++n) {
    // Order 31 fills entries 0 to 31, which leaves entry 32 for the sentinel check. A higher
    // maximum order needs a larger array.
    std::array<float, 33> weights;
    weights.fill(kSentinel);
    PPFX::GPUMath_BuildBinomialWeights(n, weights.data());
    // C(2n, n + k) / 4^n, built up from C(2n, n) by the ratio of neighbouring coefficients.
    double coefficient = std::pow(0.25, n);
    // The product of (n + i) / i gives C(2n, n). For n = 2 it is 3 x 2 = 6, and 6 x 0.0625 =
    // 0.375, the centre weight. Starting from 4^-n avoids forming the large coefficient on its
    // own.
    for (int i = 1; i <= n; ++i) coefficient *= static_cast<double>(n + i) / i;
    double total = 0.0;
    for (int k = 0; k <= n; ++k) {
      // Comparing the ratio with 1 makes the tolerance relative. An absolute one would accept
      // nearly anything at the tail, where the last weight of order 31 is 4^-31, about 2e-19.
      EXPECT_NEAR(weights[k] / coefficient, 1.0, 2e-6) << "n " << n << " k " << k;
      // Side weights count twice because only one half is stored: for n = 2, 0.375 + 2 x 0.25 + 2
      // x 0.0625 = 1.
      total += (k == 0 ? 1 : 2) * weights[k];
      // Steps from C(2n, n + k) to C(2n, n + k + 1), so it must follow both uses of the current
      // value. For n = 2, k = 0 it gives 0.375 x 2/3 = 0.25. At k = n the factor is 0, but the
      // loop ends there.
      coefficient *= static_cast<double>(n - k) / (n + k + 1);
    }
    EXPECT_NEAR(total, 1.0, 1e-6) << n;
    EXPECT_EQ(weights[n + 1], kSentinel) << n;
  }
}

TEST(BinomialWeights, OrdersOutsideOneTo31WriteNothing) {
  // Orders above 31 would overrun the 32-entry scratch; clamping instead would leave the
  // caller's entries past 32 unwritten.
  for (int n : {0, -1, 32, 100, std::numeric_limits<int>::max()}) {
    // Large enough for the 101 weights that order 100 would have, so an unwanted write for that
    // order lands inside the array and is seen.
    std::array<float, 128> weights;
    weights.fill(kSentinel);
    PPFX::GPUMath_BuildBinomialWeights(n, weights.data());
    for (float w : weights) ASSERT_EQ(w, kSentinel) << n;
  }
  // There is no result to compare; the check is that a valid order with a null array returns
  // normally.
  PPFX::GPUMath_BuildBinomialWeights(3, nullptr);
}

// ---------------------------------------------------------------------------------------------

TEST(GaussianWeights, OneSidedSamples) {
  struct Case {
    float sigma;
    int count;
    bool analytic;
  };
  // The analytic scale applies whatever the sigma here, 0.3 included.
  const Case cases[] = {{1, 15, false}, {2.5f, 15, true}, {0.3f, 4, true}, {6, 3, false}};
  for (const Case& c : cases) {
    std::array<float, 16> weights;
    weights.fill(kSentinel);
    PPFX::GPUMath_ComputeGaussianWeights(c.sigma, c.count, weights.data(), c.analytic);
    // Without the analytic flag the expected samples are the bare exponentials, starting at 1 and
    // not divided by their sum.
    const double scale = c.analytic ? 1 / (kSqrtTwoPi * c.sigma) : 1;
    for (int i = 0; i < c.count; ++i) {
      const double expected = scale * Gauss(i, c.sigma);
      // The relative part follows the falling samples. The 1e-30 floor covers the far tail: sigma
      // 1 at distance 14 gives e^-98, about 3e-43, where float is denormal and has few digits
      // left.
      EXPECT_NEAR(weights[i], expected, 2e-6 * expected + 1e-30) << c.sigma << " " << i;
    }
    EXPECT_EQ(weights[c.count], kSentinel);
  }
  // A zero or negative count must leave the caller's array alone.
  std::array<float, 2> none = {kSentinel, kSentinel};
  PPFX::GPUMath_ComputeGaussianWeights(1, 0, none.data(), false);
  PPFX::GPUMath_ComputeGaussianWeights(1, -3, none.data(), false);
  EXPECT_EQ(none[0], kSentinel);
}

// ---------------------------------------------------------------------------------------------

TEST(BlurPasses, Plans) {
  // The first five fields are the inputs and the last three the expected plan. Where the distance
  // is not 0 it equals length / (taps^(passes - 1) x lastTaps - 1): 10 pixels with 4 taps in 2
  // passes, the last of 3, gives 10 / (4 x 3 - 1) = 10/11.
  struct Case {
    const char* name;
    float length;
    // In the rows below, parity 0 and 1 both keep a last pass of 3 taps, while 2 raises it to 4. A
    // maxPasses of -1 sets no cap, and 0 allows no pass at all.
    int taps, parity, maxPasses;
    float minStep;
    int passes, lastTaps;
    float distance;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {"10 pixels, 4 taps", 10, 4, 0, -1, 1, 2, 3, 10.0f / 11},
      {"odd parity keeps 3", 10, 4, 1, -1, 1, 2, 3, 10.0f / 11},
      {"even parity makes 4", 10, 4, 2, -1, 1, 2, 4, 10.0f / 15},
      {"capped at one pass", 10, 4, 0, 1, 1, 1, 4, 10.0f / 3},
      {"too short to blur", 0.05f, 4, 0, -1, 1, 0, 0, 0},
      {"negative length", -5, 4, 0, -1, 1, 0, 0, 0},
      {"an exact power of the tap count", 15, 4, 0, -1, 1, 2, 4, 1},
      // ln 125 / ln 5 is 3 in single precision; in double precision it rounds above 3 and would
      // ask for a fourth pass.
      {"an exact power in single precision", 124, 5, 0, -1, 1, 3, 5, 1},
      {"a long blur", 100, 4, 0, -1, 1, 4, 2, 100.0f / 127},
      {"an odd count made even is held to the taps", 100, 5, 2, -1, 1, 3, 5, 100.0f / 124},
      {"minimum step within one pass's reach", 10, 4, 0, -1, 4, 2, 2, 10.0f / 7},
      {"minimum step kept for a long blur", 100, 4, 0, -1, 2, 3, 4, 100.0f / 63},
      // Mended: one tap per pass cannot spread a blur, so the plan is that single tap.
      {"one tap per pass", 10, 1, 0, -1, 1, 1, 1, 0},
      // Mended: no passes allowed leaves no tap spacing to compute.
      {"no passes allowed", 10, 4, 0, 0, 1, 0, 4, 0},
      {"no taps", 10, 0, 0, -1, 1, 0, 0, 0},
      {"unbounded length", inf, 4, 0, -1, 1, 0, 0, 0},
      {"zero minimum step", 10, 4, 0, -1, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No row expects -7 or kSentinel, so an output left unwritten fails its check, even in the
    // rows whose whole plan is zeros.
    int passes = -7, lastTaps = -7;
    float distance = kSentinel;
    PPFX::GPUMath_SplitBlurIntoPasses(c.length, c.taps, c.parity, c.maxPasses, c.minStep, &passes, &lastTaps,
                                      &distance);
    EXPECT_EQ(passes, c.passes);
    EXPECT_EQ(lastTaps, c.lastTaps);
    // The tolerance scales with the expected distance, so the rows that expect 0 accept nothing
    // but 0.
    EXPECT_NEAR(distance, c.distance, 1e-6f * c.distance);
  }
  // Every output is optional.
  int passes = -7;
  // Same input as the first row, so 2 passes must still come out when the other two outputs are
  // null.
  PPFX::GPUMath_SplitBlurIntoPasses(10, 4, 0, -1, 1, &passes, nullptr, nullptr);
  EXPECT_EQ(passes, 2);
  PPFX::GPUMath_SplitBlurIntoPasses(10, 4, 0, -1, 1, nullptr, nullptr, nullptr);
}

// ---------------------------------------------------------------------------------------------

// Reference square Gaussian table of side 2h + 1, rows from the top.
std::vector<double> SquareReference(int halfSide, double sigma, double analyticScale) {
  std::vector<double> weights;
  for (int j = -halfSide; j <= halfSide; ++j) {
    // Entries are stored row by row with i running fastest, so offset (i, j) sits at (j +
    // halfSide) x (2 x halfSide + 1) + (i + halfSide). The nine and twenty-five tap checks rely on
    // this order.
    for (int i = -halfSide; i <= halfSide; ++i) weights.push_back(std::exp(-(i * i + j * j) / (2 * sigma * sigma)));
  }
  const double total = std::accumulate(weights.begin(), weights.end(), 0.0);
  // An analyticScale of 0 selects division by the sum; a positive value multiplies the raw
  // exponentials and leaves the total as it falls.
  for (double& w : weights) w = analyticScale > 0 ? w * analyticScale : w / total;
  return weights;
}

TEST(GaussianSquares, WeightTables) {
  struct Case {
    float sigma;
    bool analytic;
    // True only when the flag is set and sqrt(2 pi) x sigma exceeds 1. The two close rows bracket
    // that limit: 0.3989 gives about 0.9999 and 0.399 about 1.0001.
    bool analyticHonoured;
  };
  const Case cases[] = {
      {1, false, false},      {1, true, true},
      {0.5f, false, false},   {0.3f, true, false},  // sqrt(2 pi) x 0.3 < 1: divided by the sum instead
      {0.3989f, true, false},                       // just below the threshold
      {0.399f, true, true},                         // just above it
      {0, false, false},                            // raised to 1e-08: the centre alone
      {-3, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "sigma " << c.sigma << (c.analytic ? " analytic" : ""));
    // Repeats the lower bound expected of the builders, so sigma 0 and -3 both become 1e-8. The
    // exponentials beside the centre then vanish, and dividing by the sum leaves a centre weight
    // of 1.
    const double sigma = std::max<double>(c.sigma, 1e-8);
    const double scale = c.analyticHonoured ? 1 / (kSqrtTwoPi * sigma) : 0;
    const std::vector<double> expected3 = SquareReference(1, sigma, scale);
    const std::vector<double> expected5 = SquareReference(2, sigma, scale);

    std::array<float, 9> table;
    PPFX::GPUMath_BuildGaussian3x3Weights(table.data(), c.sigma, c.analytic);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(table[i], expected3[i], 1e-6) << i;

    // Each tap takes four floats, so nine taps need 36 and twenty-five need 100. Only x and y are
    // checked.
    std::array<float, 36> taps9;
    std::array<float, 10> weights9;
    weights9.fill(kSentinel);
    PPFX::GPUMath_BuildGaussian3x3NineTaps(30, 20, taps9.data(), weights9.data(), c.sigma, c.analytic, 2);
    for (int i = 0; i < 9; ++i) {
      // The weights must equal the plain table exactly although this call uses a step of 2: the
      // step moves the taps and does not enter the Gaussian here.
      EXPECT_EQ(weights9[i], table[i]) << i;
      // Column is i % 3 and row is i / 3, each less 1 to centre it. Tap 0 is at (-2/30, -2/20) in
      // texture coordinates; the unequal width and height would expose swapped axes.
      EXPECT_FLOAT_EQ(TapAt(taps9.data(), i).x, (i % 3 - 1) * 2.0f / 30) << i;
      EXPECT_FLOAT_EQ(TapAt(taps9.data(), i).y, (i / 3 - 1) * 2.0f / 20) << i;
    }
    EXPECT_EQ(weights9[9], kSentinel);

    std::array<float, 100> taps25;
    std::array<float, 26> weights25;
    weights25.fill(kSentinel);
    PPFX::GPUMath_BuildGaussian5x5TwentyFiveTaps(30, 20, taps25.data(), weights25.data(), c.sigma, c.analytic, 2);
    for (int i = 0; i < 25; ++i) {
      EXPECT_NEAR(weights25[i], expected5[i], 1e-6) << i;
      EXPECT_FLOAT_EQ(TapAt(taps25.data(), i).x, (i % 5 - 2) * 2.0f / 30) << i;
      EXPECT_FLOAT_EQ(TapAt(taps25.data(), i).y, (i / 5 - 2) * 2.0f / 20) << i;
    }
    EXPECT_EQ(weights25[25], kSentinel);
    // The sum is checked only for normalised tables. With the analytic scale the total is not 1:
    // for sigma 1 the 3 x 3 entries add up to about 1.95.
    if (!c.analyticHonoured) {
      EXPECT_NEAR(Sum(table.data(), 9), 1.0, 1e-6);
      EXPECT_NEAR(Sum(weights25.data(), 25), 1.0, 1e-6);
    }
  }
}

TEST(GaussianSquares, BilinearFormsFilterLikeThePointForms) {
  const KernelTest::Picture picture{20, 12, KernelTest::NoisePicture(20 * 12, 11)};
  for (float sigma : {0.6f, 1.0f, 1.7f}) {
    SCOPED_TRACE(sigma);
    // 3 x 3: five bilinear taps, normalised or analytic, against the nine-entry table.
    for (bool analytic : {false, true}) {
      std::array<float, 9> table;
      std::array<float, 20> taps;
      std::array<float, 5> weights;
      PPFX::GPUMath_BuildGaussian3x3Weights(table.data(), sigma, analytic);
      PPFX::GPUMath_BuildGaussian3x3FiveBilinearTaps(20, 12, taps.data(), weights.data(), sigma, analytic, 1);
      EXPECT_NEAR(Sum(weights.data(), 5), Sum(table.data(), 9), 1e-6);
      // The centres must stay clear of the border, because Picture reads its texels without a
      // bounds check and a bilinear fetch also reads the next column and row.
      for (auto [ci, cj] : {std::pair{4, 4}, std::pair{15, 7}}) {
        EXPECT_NEAR(picture.Filter(taps.data(), weights.data(), 5, ci, cj), picture.Convolve(table.data(), 1, ci, cj),
                    1e-5);
      }
    }
    // 5 x 5: nine bilinear taps against the twenty-five point taps, both divided by their sums.
    std::array<float, 100> taps25;
    std::array<float, 25> weights25;
    std::array<float, 36> taps9;
    std::array<float, 9> weights9;
    PPFX::GPUMath_BuildGaussian5x5TwentyFiveTaps(20, 12, taps25.data(), weights25.data(), sigma, false, 1);
    PPFX::GPUMath_BuildGaussian5x5NineBilinearTaps(20, 12, taps9.data(), weights9.data(), sigma, false, 1);
    EXPECT_NEAR(Sum(weights9.data(), 9), 1.0, 1e-6);
    // The 5 x 5 kernel reaches 2 texels and a fetch may read one more, so around (14, 6) the
    // furthest read is column 17 of 20 and row 9 of 12.
    for (auto [ci, cj] : {std::pair{4, 4}, std::pair{14, 6}}) {
      EXPECT_NEAR(picture.Filter(taps9.data(), weights9.data(), 9, ci, cj),
                  picture.Filter(taps25.data(), weights25.data(), 25, ci, cj), 1e-5);
    }
  }
}

TEST(GaussianSquares, FiveByFiveBilinearAnalyticScale) {
  const double sigma = 1.5;
  const double w1 = Gauss(1, sigma), w2 = Gauss(2, sigma), side = w1 + w2;
  // Distance at which one fetch splits its weight between texels 1 and 2 as w1 : w2. For sigma
  // 1.5, w1 is 0.801 and w2 is 0.411, so o is about 1.339: texel 1 receives 0.661 of the weight
  // and texel 2 receives 0.339.
  const double o = 2 - w1 / side;
  const double scale = 0.36 / (kSqrtTwoPi * sigma);
  std::array<float, 36> taps;
  std::array<float, 9> weights;
  PPFX::GPUMath_BuildGaussian5x5NineBilinearTaps(40, 10, taps.data(), weights.data(), 1.5f, true, 1);
  // Before scaling, the centre counts 1, an axis tap stands for two texels (w1 + w2), and a
  // diagonal tap for a block of four, whose weights sum to the square of that. The order must
  // match the signs table below.
  const double expected[9] = {1, side, side, side, side, side * side, side * side, side * side, side * side};
  const int signs[9][2] = {{0, 0}, {-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
  for (int i = 0; i < 9; ++i) {
    EXPECT_NEAR(weights[i], expected[i] * scale, 1e-6) << i;
    EXPECT_NEAR(TapAt(taps.data(), i).x * 40, signs[i][0] * o, 1e-5) << i;
    EXPECT_NEAR(TapAt(taps.data(), i).y * 10, signs[i][1] * o, 1e-5) << i;
  }
}

// ---------------------------------------------------------------------------------------------

using Builder1D = void (*)(UINT, float*, float*, float, bool, float);

TEST(Gaussian1D, PointTaps) {
  struct Case {
    Builder1D build;
    int radius;
    float sigma;
    bool analytic;
    float step;
    // Differs from the flag for sigma 0.3, where sqrt(2 pi) x sigma is about 0.75 and the weights
    // are divided by their sum instead.
    bool analyticHonoured;
  };
  const Case cases[] = {
      {PPFX::GPUMath_BuildGaussian1DRadius1Taps, 1, 1, false, 1, false},
      {PPFX::GPUMath_BuildGaussian1DRadius1Taps, 1, 0.3f, true, 1, false},
      {PPFX::GPUMath_BuildGaussian1DRadius3Taps, 3, 1.2f, false, 1, false},
      {PPFX::GPUMath_BuildGaussian1DRadius3Taps, 3, 1.2f, false, 2, false},  // step widens the Gaussian's argument
      {PPFX::GPUMath_BuildGaussian1DRadius5Taps, 5, 2, true, 1, true},
      {PPFX::GPUMath_BuildGaussian1DRadius7Taps, 7, 2.5f, false, 1, false},
      {PPFX::GPUMath_BuildGaussian1DRadius7Taps, 7, 2.5f, true, 0.5f, true},
  };
  constexpr UINT kSize = 64;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "radius " << c.radius << " sigma " << c.sigma << " step " << c.step);
    const int count = 2 * c.radius + 1;
    // The largest kernel, radius 7, has 15 taps, leaving one entry for the sentinel.
    std::array<float, 16> offsets, weights;
    offsets.fill(kSentinel);
    weights.fill(kSentinel);
    c.build(kSize, offsets.data(), weights.data(), c.sigma, c.analytic, c.step);
    std::vector<double> expected(count);
    // Taps run 0, +1, -1, +2, -2 and so on, so (i + 1) / 2 is the distance of tap i: taps 3 and 4
    // both give 2.
    for (int i = 0; i < count; ++i) expected[i] = Gauss(((i + 1) / 2) * c.step, c.sigma);
    const double total = std::accumulate(expected.begin(), expected.end(), 0.0);
    for (int i = 0; i < count; ++i) {
      const int texel = (i % 2 == 1 ? 1 : -1) * ((i + 1) / 2);
      // The offset stays at whole texels whatever the step; only the weight changes. With step 2,
      // tap 1 still sits at texel 1 but is weighted as Gauss(2, sigma).
      EXPECT_FLOAT_EQ(offsets[i] * kSize, static_cast<float>(texel)) << i;
      const double weight = c.analyticHonoured ? expected[i] / (kSqrtTwoPi * c.sigma) : expected[i] / total;
      EXPECT_NEAR(weights[i], weight, 1e-6) << i;
    }
    EXPECT_EQ(offsets[count], kSentinel);
    EXPECT_EQ(weights[count], kSentinel);
  }
  // The quoted radius-1 case: 1 / (1 + 2 e^-0.5) and e^-0.5 times that.
  std::array<float, 3> offsets, weights;
  PPFX::GPUMath_BuildGaussian1DRadius1Taps(kSize, offsets.data(), weights.data(), 1, false, 1);
  EXPECT_NEAR(weights[0], 0.45186, 5e-6);
  EXPECT_NEAR(weights[1], 0.27407, 5e-6);
  EXPECT_NEAR(weights[2], 0.27407, 5e-6);
}

struct BilinearFamily {
  const char* name;
  Builder1D build;
  // Texels covered on each side. Merging neighbours lets radius + 1 taps stand for 2 x radius + 1
  // texels.
  int radius;
};
// BilinearTapOrder picks entries by index: 0 to 2 for the families that alternate sides and 4 to 5
// for the mirrored ones. Keep that order when adding a family.
const BilinearFamily kBilinearFamilies[] = {
    {"radius 1", PPFX::GPUMath_BuildGaussian1DRadius1BilinearTaps, 1},
    {"radius 3", PPFX::GPUMath_BuildGaussian1DRadius3BilinearTaps, 3},
    {"radius 5", PPFX::GPUMath_BuildGaussian1DRadius5BilinearTaps, 5},
    {"radius 8", PPFX::GPUMath_BuildGaussian1DRadius8BilinearTaps, 8},
    {"radius 14", PPFX::GPUMath_BuildGaussian1DRadius14BilinearTaps, 14},
    {"radius 30", PPFX::GPUMath_BuildGaussian1DRadius30BilinearTaps, 30},
};

TEST(Gaussian1D, BilinearTapsFilterLikeThePointKernel) {
  constexpr UINT kSize = 96;
  // Two rows are needed although only row 0 is filtered: a fetch at y = 0 still reads row 1, with
  // weight 0.
  const KernelTest::Picture row{kSize, 2, KernelTest::NoisePicture(kSize * 2, 5)};
  for (const BilinearFamily& family : kBilinearFamilies) {
    for (float sigma : {0.7f, 1.5f, 4.0f, 9.0f}) {
      SCOPED_TRACE(testing::Message() << family.name << " sigma " << sigma);
      const int count = family.radius + 1;
      std::array<float, 33> offsets, weights;
      offsets.fill(kSentinel);
      weights.fill(kSentinel);
      family.build(kSize, offsets.data(), weights.data(), sigma, false, 1);
      EXPECT_NEAR(Sum(weights.data(), count), 1.0, 1e-6);
      EXPECT_EQ(offsets[count], kSentinel);
      EXPECT_EQ(weights[count], kSentinel);

      std::vector<double> kernel;
      for (int t = -family.radius; t <= family.radius; ++t) kernel.push_back(Gauss(t, sigma));
      const double total = std::accumulate(kernel.begin(), kernel.end(), 0.0);
      // Far enough in for the widest kernel: radius 30 spans texels 10 to 70, and the extra texel
      // of a fetch is still within the 96.
      const int centre = 40;
      double expected = 0.0, filtered = 0.0;
      for (int t = -family.radius; t <= family.radius; ++t) {
        expected += kernel[t + family.radius] / total * row.At(centre + t, 0);
      }
      for (int i = 0; i < count; ++i) filtered += weights[i] * row.Sample(centre + offsets[i] * kSize, 0);
      EXPECT_NEAR(filtered, expected, 1e-5);
    }
  }
}

TEST(Gaussian1D, BilinearTapOrder) {
  constexpr UINT kSize = 128;
  std::array<float, 31> offsets, weights;
  // Radius 1, 3 and 5: the centre pair first and -R alone last.
  for (int f = 0; f < 3; ++f) {
    const BilinearFamily& family = kBilinearFamilies[f];
    family.build(kSize, offsets.data(), weights.data(), 2, false, 1);
    EXPECT_GT(offsets[0], 0.0f) << family.name;
    EXPECT_LT(offsets[0] * kSize, 1.0f) << family.name;
    EXPECT_FLOAT_EQ(offsets[family.radius] * kSize, -static_cast<float>(family.radius)) << family.name;
    // Tap k merges texels k and k + 1 on one side, negative for odd k. At radius 3 the taps cover
    // {0, 1}, {-1, -2}, {2, 3} and {-3}, which is each texel from -3 to 3 once.
    for (int k = 1; k < family.radius; ++k) {
      const float texels = offsets[k] * kSize;
      EXPECT_EQ(texels < 0, k % 2 == 1) << family.name << " " << k;
      EXPECT_GT(std::fabs(texels), static_cast<float>(k)) << family.name << " " << k;
      EXPECT_LT(std::fabs(texels), static_cast<float>(k + 1)) << family.name << " " << k;
    }
  }
  // Radius 8: the four positive pairs, then the four negative ones.
  PPFX::GPUMath_BuildGaussian1DRadius8BilinearTaps(kSize, offsets.data(), weights.data(), 3, false, 1);
  EXPECT_EQ(offsets[0], 0.0f);
  for (int i = 0; i < 4; ++i) {
    EXPECT_GT(offsets[1 + i] * kSize, 2.0f * i + 1) << i;
    EXPECT_LT(offsets[1 + i] * kSize, 2.0f * i + 2) << i;
    // Mirrored taps must match exactly, not just closely, so the kernel has no bias to either
    // side.
    EXPECT_EQ(offsets[5 + i], -offsets[1 + i]) << i;
    EXPECT_EQ(weights[5 + i], weights[1 + i]) << i;
  }
  // Radius 14 and 30: each positive pair followed by its mirror.
  for (int f = 4; f < 6; ++f) {
    const BilinearFamily& family = kBilinearFamilies[f];
    family.build(kSize, offsets.data(), weights.data(), 6, false, 1);
    for (int i = 0; i < family.radius / 2; ++i) {
      EXPECT_GT(offsets[1 + 2 * i] * kSize, 2.0f * i + 1) << family.name << " " << i;
      EXPECT_LT(offsets[1 + 2 * i] * kSize, 2.0f * i + 2) << family.name << " " << i;
      EXPECT_EQ(offsets[2 + 2 * i], -offsets[1 + 2 * i]) << family.name << " " << i;
      EXPECT_EQ(weights[2 + 2 * i], weights[1 + 2 * i]) << family.name << " " << i;
    }
  }
}

TEST(Gaussian1D, BilinearAnalyticScaleAndStep) {
  constexpr UINT kSize = 50;
  const float sigma = 2.0f;
  // Twice the closed-form factor; the checks on the symmetric form halve it again, so the centre
  // weight is 1 / (sqrt(2 pi) x 2), about 0.1995.
  const double scale = 2 / (kSqrtTwoPi * sigma);
  const double cellScale = 1 / (kSqrtTwoPi * sigma);
  std::array<float, 15> offsets, weights, offsets2, weights2;

  // Paired form: cells scaled by 1 / (sqrt(2 pi) sigma), not divided by their sum.
  PPFX::GPUMath_BuildGaussian1DRadius3BilinearTaps(kSize, offsets.data(), weights.data(), sigma, true, 1);
  const double c[4] = {cellScale * Gauss(0, sigma), cellScale * Gauss(1, sigma), cellScale * Gauss(2, sigma),
                       cellScale * Gauss(3, sigma)};
  const double pairs[4] = {c[0] + c[1], c[1] + c[2], c[2] + c[3], c[3]};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(weights[i], pairs[i], 1e-6) << i;
  // The pair {-1, -2} sits at its weighted mean: for sigma 2 the Gaussians are 0.8825 and 0.6065,
  // which puts the tap at about -1.407 texels.
  EXPECT_NEAR(offsets[1] * kSize, -(1 + c[2] / (c[1] + c[2])), 1e-5);
  // The step moves the paired taps but leaves the Gaussian at whole texels.
  PPFX::GPUMath_BuildGaussian1DRadius3BilinearTaps(kSize, offsets2.data(), weights2.data(), sigma, true, 2);
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(offsets2[i], 2 * offsets[i]) << i;
    EXPECT_EQ(weights2[i], weights[i]) << i;
  }

  // Symmetric form: centre 1 / (sqrt(2 pi) sigma), pairs (w(a) + w(b)) / (sqrt(2 pi) sigma),
  // with the step scaling both the distances and the Gaussian's argument.
  for (float step : {1.0f, 1.5f}) {
    PPFX::GPUMath_BuildGaussian1DRadius14BilinearTaps(kSize, offsets.data(), weights.data(), sigma, true, step);
    EXPECT_NEAR(weights[0], scale / 2, 1e-6);
    for (int i = 0; i < 7; ++i) {
      const double a = (2 * i + 1) * step, b = (2 * i + 2) * step;
      const double wa = Gauss(a, sigma), wb = Gauss(b, sigma);
      EXPECT_NEAR(weights[1 + 2 * i], scale * (wa + wb) / 2, 1e-6) << step << " " << i;
      // Weighted mean of the distances a and b. With step 1 and i = 0 it is 2 - 0.8825 / 1.489,
      // about 1.407.
      EXPECT_NEAR(offsets[1 + 2 * i] * kSize, b - (b - a) * wa / (wa + wb), 1e-5) << step << " " << i;
    }
  }
  PPFX::GPUMath_BuildGaussian1DRadius14BilinearTaps(kSize, offsets.data(), weights.data(), sigma, true, 1);
  EXPECT_NEAR(Sum(weights.data(), 15), 1.0, 1e-4);  // the sampled Gaussian's own sum, close to 1
}

// With the analytic flag the merged taps must hand every texel the closed-form density, exactly
// as the point taps do, so a filter keeps its mass whichever form the texture allows.
TEST(Gaussian1D, AnalyticBilinearTapsWeighEachTexelLikeThePointTaps) {
  struct Family {
    int radius;
    Builder1D point;
    Builder1D bilinear;
  };
  const Family families[] = {
      {1, PPFX::GPUMath_BuildGaussian1DRadius1Taps, PPFX::GPUMath_BuildGaussian1DRadius1BilinearTaps},
      {3, PPFX::GPUMath_BuildGaussian1DRadius3Taps, PPFX::GPUMath_BuildGaussian1DRadius3BilinearTaps},
      {5, PPFX::GPUMath_BuildGaussian1DRadius5Taps, PPFX::GPUMath_BuildGaussian1DRadius5BilinearTaps},
  };
  constexpr UINT kSize = 64;
  constexpr int kReach = 7;  // texels -7..7, wider than any kernel so that a stray spread shows
  for (const Family& family : families) {
    for (float sigma : {1.5f, 3.0f}) {
      SCOPED_TRACE(testing::Message() << "radius " << family.radius << " sigma " << sigma);
      std::array<float, 11> pointOffsets, pointWeights;
      std::array<float, 6> offsets, weights;
      family.point(kSize, pointOffsets.data(), pointWeights.data(), sigma, true, 1);
      family.bilinear(kSize, offsets.data(), weights.data(), sigma, true, 1);

      std::array<double, 2 * kReach + 1> byPoint{}, byBilinear{};
      for (int i = 0; i < 2 * family.radius + 1; ++i) {
        // Rounding recovers the whole texel from the float product. Adding instead of assigning
        // makes two taps on one texel show up as too much weight.
        byPoint[kReach + static_cast<int>(std::lround(pointOffsets[i] * kSize))] += pointWeights[i];
      }
      // A bilinear fetch at o texels gives (1 - f) of its weight to texel floor(o) and f to the next.
      for (int i = 0; i < family.radius + 1; ++i) {
        const double position = static_cast<double>(offsets[i]) * kSize;
        // For sigma 1.5 the pair {-1, -2} lies at about -1.339, so the floor is -2 and texel -1
        // gets a fraction of 0.661. If rounding puts a lone tap just below its texel, the fraction
        // is near 1 and the weight still lands correctly.
        const double lower = std::floor(position);
        const double fraction = position - lower;
        const int texel = kReach + static_cast<int>(lower);
        // These are assertions because the two additions below would write outside the array if a
        // tap lay beyond the reach.
        ASSERT_GE(texel, 0);
        ASSERT_LT(texel + 1, 2 * kReach + 1);
        byBilinear[texel] += weights[i] * (1 - fraction);
        byBilinear[texel + 1] += weights[i] * fraction;
      }

      for (int t = -kReach; t <= kReach; ++t) {
        // Texels beyond the radius must receive nothing, so weight leaking out of the kernel fails
        // as well.
        const double density = std::abs(t) <= family.radius ? Gauss(t, sigma) / (kSqrtTwoPi * sigma) : 0.0;
        EXPECT_NEAR(byPoint[kReach + t], density, 1e-6) << "point, texel " << t;
        EXPECT_NEAR(byBilinear[kReach + t], density, 2e-6) << "bilinear, texel " << t;
      }
    }
  }
}

TEST(Gaussian1D, EmptyPairsSitOnACell) {
  // With sigma 0.05 every texel but the centre underflows to a weight of 0 (sigma 0 is raised to
  // 1e-08 and behaves the same).
  constexpr UINT kSize = 10;
  for (float sigma : {0.05f, 0.0f}) {
    SCOPED_TRACE(sigma);
    std::array<float, 15> offsets, weights;
    PPFX::GPUMath_BuildGaussian1DRadius5BilinearTaps(kSize, offsets.data(), weights.data(), sigma, false, 1);
    // Tap 0 keeps the centre; negative pairs sit on their inner cell, positive pairs on their outer.
    const float expected[6] = {0, -1, 3, -3, 5, -5};
    for (int i = 0; i < 6; ++i) {
      EXPECT_FLOAT_EQ(offsets[i] * kSize, expected[i]) << i;
      EXPECT_EQ(weights[i], i == 0 ? 1.0f : 0.0f) << i;
    }
    PPFX::GPUMath_BuildGaussian1DRadius14BilinearTaps(kSize, offsets.data(), weights.data(), sigma, false, 1);
    EXPECT_EQ(weights[0], 1.0f);
    for (int i = 0; i < 7; ++i) {
      // In the symmetric form the positive pair {2i + 1, 2i + 2} falls back to its outer cell, so
      // i = 0 sits at 2 and i = 6 at 14.
      EXPECT_FLOAT_EQ(offsets[1 + 2 * i] * kSize, 2.0f * i + 2) << i;
      EXPECT_EQ(weights[1 + 2 * i], 0.0f) << i;
    }
  }
}

// ---------------------------------------------------------------------------------------------

TEST(GaussianKernelInput, EmptyTexturesAndMissingArraysWriteNothing) {
  // Sized for the largest builder listed, whose twenty-five taps of four floats take 100 entries.
  std::array<float, 128> taps, weights;
  using Build = void (*)(UINT, float*, float*);
  // The lambdas capture nothing, so they convert to plain function pointers. They give square and
  // 1D builders one signature, with s serving as both width and height for the squares.
  const Build builders[] = {
      [](UINT s, float* t, float* w) { PPFX::GPUMath_BuildGaussian3x3FiveBilinearTaps(s, s, t, w, 1, false, 1); },
      [](UINT s, float* t, float* w) { PPFX::GPUMath_BuildGaussian3x3NineTaps(s, s, t, w, 1, false, 1); },
      [](UINT s, float* t, float* w) { PPFX::GPUMath_BuildGaussian5x5NineBilinearTaps(s, s, t, w, 1, false, 1); },
      [](UINT s, float* t, float* w) { PPFX::GPUMath_BuildGaussian5x5TwentyFiveTaps(s, s, t, w, 1, false, 1); },
      [](UINT s, float* t, float* w) { PPFX::GPUMath_BuildGaussian1DRadius7Taps(s, t, w, 1, false, 1); },
      [](UINT s, float* t, float* w) { PPFX::GPUMath_BuildGaussian1DRadius5BilinearTaps(s, t, w, 1, false, 1); },
      [](UINT s, float* t, float* w) { PPFX::GPUMath_BuildGaussian1DRadius30BilinearTaps(s, t, w, 1, false, 1); },
  };
  for (Build build : builders) {
    taps.fill(kSentinel);
    weights.fill(kSentinel);
    build(0, taps.data(), weights.data());
    // With one array missing, the other must stay untouched too, so a caller never gets weights
    // without taps or the reverse.
    build(16, nullptr, weights.data());
    build(16, taps.data(), nullptr);
    EXPECT_EQ(taps[0], kSentinel);
    EXPECT_EQ(weights[0], kSentinel);
  }
  PPFX::GPUMath_BuildGaussian3x3Weights(nullptr, 1, false);
}

}  // namespace
